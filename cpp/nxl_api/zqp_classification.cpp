// Endpoint methods of the data-protection classification application: catalogs,
// rules and classifiers. Its paths carry the client's zqp_api_version.
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

// The trailing pageId=... segment is part of the path, not a query.
const Row rows[] = {
    {.name = "get_classification_catalog_list",
     .sig = "",
     .verb = Verb::Get,
     .path = "/v{}/classification/catalog/o:list/pageId=CatalogListPage"},
    {.name = "commit_classification_rules",
     .sig = "id_",
     .verb = Verb::Post,
     .path = "/v{}/classification/catalog/o:commit/{}/pageId=CatalogManagePage",
     .path_args = "id_"},
    {.name = "get_new_classification_rule",
     .sig = "id_",
     .verb = Verb::Get,
     .path = "/v{}/classification/rule/o:new/{}/pageId=RuleNewPage",
     .path_args = "id_"},
    {.name = "create_classification_rule",
     .sig = "body",
     .verb = Verb::Put,
     .path = "/v{}/classification/rule/o:create/pageId=RuleManagePage",
     .body = "body"},
    {.name = "get_new_classification_classifier",
     .sig = "id_",
     .verb = Verb::Get,
     .path = "/v{}/classification/classifier/o:new/{}/pageId=ClassifierNewPage",
     .path_args = "id_"},
    {.name = "create_classification_classifier",
     .sig = "body",
     .verb = Verb::Put,
     .path = "/v{}/classification/classifier/o:create/pageId=ClassifierManagePage",
     .body = "body"},
    {.name = "get_classification_classifier_list",
     .sig = "id_",
     .verb = Verb::Get,
     .path = "/v{}/classification/classifier/o:list/{}/pageId=ClassifierListPage",
     .path_args = "id_"},
    {.name = "delete_classification_classifier",
     .sig = "id_",
     .verb = Verb::Delete,
     .path = "/v{}/classification/classifier/o:delete/{}/pageId=ClassifierManagePage",
     .path_args = "id_"},
};

// Unlike the timeseries and topology tables, this one passes nxl::zqp as a third argument. No row
// has a query field: each argument fills the path or, for the two create methods, the PUT body.
// Each id_ fills the single {} after the version; for example,
// delete_classification_classifier("c1") gets the path
// /v{}/classification/classifier/o:delete/c1/pageId=ClassifierManagePage.
// get_classification_catalog_list takes no arguments beyond self.
const nxl::Table table{"zqp_classification", rows, nxl::zqp};

}  // namespace
