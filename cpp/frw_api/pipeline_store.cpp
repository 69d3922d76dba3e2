// The engine's pipeline store: create, read, update, list, delete; rules.
#include "frw_api/frw_api.hpp"

namespace frw {
namespace {

const ep::Row rows[] = {
    {.name = "create_pipeline",
     .sig = "pipeline_title, description=None, auto_generate_pipeline_id=None, draft=None, pipeline_type='FERROWELL'",
     .verb = Verb::Put, .path = "/v{0}/pipeline/{1}", .path_args = "pipeline_title", .query = "-pipeline_title",
     .custom = cv::engine::create_pipeline},
    {.name = "delete_pipeline", .sig = "pipeline_id", .verb = Verb::Delete, .path = "/v{0}/pipeline/{1}",
     .path_args = "pipeline_id"},
    {.name = "get_pipeline_configuration", .sig = "pipeline_id, rev=0, get='pipeline'", .verb = Verb::Get,
     .path = "/v{}/pipeline/{}", .path_args = "pipeline_id", .query = "-pipeline_id", .flags = ep::JsonDict},
    {.name = "update_pipeline_configuration", .sig = "pipeline_id, pipeline_json, rev=0, description=None",
     .verb = Verb::Post, .path = "/v{}/pipeline/{}", .path_args = "pipeline_id",
     .query = "rev=rev, description=description", .body = "pipeline_json", .flags = ep::JsonDict},
    {.name = "update_pipeline", .sig = "pipeline_id, pipeline, rev=0, description=None", .verb = Verb::Post,
     .path = "/v{}/pipeline/{}", .path_args = "pipeline_id", .query = "-pipeline_id, pipeline", .body = "pipeline"},
    {.name = "get_all_pipeline_configuration_info",
     .sig = "filter_text=None, label=None, offset=None, len_=-1, order_by='NAME', order='ASC', include_status=None",
     .verb = Verb::Get, .path = "/v{}/pipelines", .query = "*"},
    {.name = "get_pipeline_rules", .sig = "pipeline_id, rev=0", .verb = Verb::Get, .path = "/v{}/pipeline/{}/rules",
     .path_args = "pipeline_id", .query = "-pipeline_id"},
    {.name = "update_pipeline_rules", .sig = "pipeline_id, pipeline, rev=0", .verb = Verb::Post,
     .path = "/v{}/pipeline/{}/rules", .path_args = "pipeline_id", .query = "-pipeline_id, pipeline",
     .body = "pipeline"},
};

}  // namespace

void add_pipeline_store(cv::ClassBuilder& client) { add_rows(client, rows); }

}  // namespace frw
