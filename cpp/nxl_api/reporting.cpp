// Endpoint methods of the reporting application: report definitions and reports.
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

// Each path's first "{}" takes the API version, and each later one takes a name from path_args, in
// that order. For example, download_report fills "/v{}/report/{}/{}/download" with the version,
// report_definition_id and report_id. Every query that starts with "-" lists the same arguments as
// its row's path_args. "*" appears only on rows without path_args. Creating a definition uses Put
// on "/v{}/reports"; updating one uses Post on "/v{}/report/{}".
const Row rows[] = {
    {.name = "return_all_report_definitions",
     .sig = "organization, offset, len, order_by, order, filter_text",
     .verb = Verb::Get,
     .path = "/v{}/reports",
     .query = "*"},
    {.name = "return_all_reports_from_definition",
     .sig = "report_definition_id, offset, len",
     .verb = Verb::Get,
     .path = "/v{}/report/{}/reports",
     .path_args = "report_definition_id",
     .query = "-report_definition_id"},
    {.name = "get_report_for_given_report_id",
     .sig = "report_definition_id, report_id",
     .verb = Verb::Get,
     .path = "/v{}/report/{}/{}",
     .path_args = "report_definition_id, report_id"},
    {.name = "create_new_report_definition", .sig = "body", .verb = Verb::Put, .path = "/v{}/reports", .body = "body"},
    {.name = "update_report_definition",
     .sig = "report_definition_id, body",
     .verb = Verb::Post,
     .path = "/v{}/report/{}",
     .path_args = "report_definition_id",
     .body = "body"},
    {.name = "delete_report_definition",
     .sig = "report_definition_id",
     .verb = Verb::Delete,
     .path = "/v{}/report/{}",
     .path_args = "report_definition_id"},
    {.name = "generate_report_for_report_definition",
     .sig = "report_definition_id, trigger_time",
     .verb = Verb::Post,
     .path = "/v{}/report/{}/generateReport",
     .path_args = "report_definition_id",
     .query = "-report_definition_id"},
    {.name = "download_report",
     .sig = "report_definition_id, report_id, report_format",
     .verb = Verb::Get,
     .path = "/v{}/report/{}/{}/download",
     .path_args = "report_definition_id, report_id",
     .query = "-report_definition_id, report_id"},
    {.name = "get_report_definition_acl",
     .sig = "report_definition_id",
     .verb = Verb::Get,
     .path = "/v{}/report/{}/acl",
     .path_args = "report_definition_id"},
    {.name = "set_report_definition_acl",
     .sig = "report_definition_id, report_definition_acl_json",
     .verb = Verb::Post,
     .path = "/v{}/report/{}/acl",
     .path_args = "report_definition_id",
     .body = "report_definition_acl_json"},
    {.name = "update_report_definition_permissions",
     .sig = "data, report_definition_id, subject_id",
     .verb = Verb::Post,
     .path = "/v{}/report/{}/permissions/{}",
     .path_args = "report_definition_id, subject_id",
     .body = "data"},
};

// The table sits in an unnamed namespace, so `table` is private to this file and does not clash
// with the `table` of the other application files. It is built during static initialization and
// pairs the name "reporting" with the rows above.
const nxl::Table table{"reporting", rows};

}  // namespace
