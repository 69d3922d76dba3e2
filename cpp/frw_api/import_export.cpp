// Import of several pipelines, export; fragment creation.
#include "frw_api/frw_api.hpp"

namespace frw {
namespace {

const ep::Row rows[] = {
    // Multipart upload of one part "file", without the session's JSON content type.
    {.name = "import_pipelines", .sig = "pipelines_file", .verb = Verb::Post, .path = "/v{}/pipelines/import",
     .flags = ep::JsonDict, .upload = "pipelines_file"},
    {.name = "export_pipeline",
     .sig = "pipeline_id, rev=0, attachment=False, include_library_definitions=False, "
            "include_plain_text_credentials=True",
     .verb = Verb::Get, .path = "/v{0}/pipeline/{1}/export", .path_args = "pipeline_id", .query = "-pipeline_id",
     .flags = ep::JsonDict},
    {.name = "export_pipelines", .sig = "body, include_library_definitions=False, include_plain_text_credentials=True",
     .verb = Verb::Post, .path = "/v{}/pipelines/export", .query = "-body", .body = "body"},
    // The body goes out as given, and only as the body: never in the query.
    {.name = "create_fragment", .sig = "title, description=None, draft=None, execution_mode=None, body=None",
     .verb = Verb::Put, .path = "/v{0}/fragment/{1}", .path_args = "title", .query = "-title, body", .body = "body",
     .flags = ep::NotJson},
};

}  // namespace

void add_import_export(cv::ClassBuilder& client) { add_rows(client, rows); }

}  // namespace frw
