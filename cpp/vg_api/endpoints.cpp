// The endpoint rows of this engine's own, in class order (cv::engine::class_order
// places them among the rows shared with the other engine client).
#include "vg_api/vg_api.hpp"

namespace vg {
namespace {

namespace ep = cv::ep;
using Verb = ep::Verb;

// Each row describes one endpoint: its name, HTTP verb, path template and how arguments reach the
// query or body. Rows with no .sig take their parameter list from the cv::Method inside .custom,
// where the defaults live; an empty .sig means the endpoint takes no arguments. get_logs gives
// every parameter a default, which lets it be called with none. .flags such as JsonDict or Text
// pick the reply handling.
const ep::Row rows[] = {
    {.name = "get_vortigan_configuration", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/configuration"},
    {.name = "get_vg_directories",
     .sig = "",
     .verb = Verb::Get,
     .path = "/v{0}/system/directories",
     .flags = ep::JsonDict},
    {.name = "validate_pipeline",
     .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/validate",
     .path_args = "pipeline_id",
     .query = "rev=rev, timeout=timeout, remote=remote",
     .result = "ValidateCommand",
     .custom = ep::named<cv::engine::previewer_command<cv::Method<"pipeline_id, rev=0, timeout=2000, remote=False">>>},
    {.name = "export_pipeline",
     .sig = "pipeline_id, rev=0, attachment=False, include_library_definitions=False",
     .verb = Verb::Get,
     .path = "/v{0}/pipeline/{1}/export",
     .path_args = "pipeline_id",
     .query = "-pipeline_id",
     .flags = ep::JsonDict},
    {.name = "export_pipelines",
     .sig = "body, include_library_definitions=None",
     .verb = Verb::Post,
     .path = "/v{}/pipelines/export",
     .query = "-body",
     .body = "body"},
    {.name = "create_pipeline",
     .verb = Verb::Put,
     .path = "/v{0}/pipeline/{1}",
     .path_args = "pipeline_title",
     .query = "-pipeline_title",
     .custom = ep::named<cv::engine::create_pipeline<
         cv::Method<"pipeline_title, description=None, auto_generate_pipeline_id=None, draft=None, "
                    "pipeline_type=VORTIGAN_PIPELINE_TYPE">>>},
    {.name = "get_vortigan_id", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/info/id"},
    // The log-dump wrapper reads this, without arguments, when a command fails.
    {.name = "get_logs",
     .sig = "ending_offset=-1, extra_message=None, pipeline=None, severity=None",
     .verb = Verb::Get,
     .path = "/v{0}/system/logs",
     .query = "*",
     .flags = ep::JsonDict},
    {.name = "get_driver_logs",
     .sig = "pipeline_id=None, run_count=None, ending_offset=-1",
     .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/driverLogs",
     .path_args = "pipeline_id",
     .query = "-pipeline_id",
     .flags = ep::Text},
    // The preview options travel in the query, stage output overrides included; no body.
    {.name = "run_pipeline_preview",
     .verb = Verb::Post,
     .path = "/v{}/pipeline/{}/preview",
     .path_args = "pipeline_id",
     .query = "-pipeline_id",
     .result = "PreviewCommand",
     .custom = ep::named<cv::engine::previewer_command<
         cv::Method<"pipeline_id, rev=0, batches=1, batch_size=10, skip_targets=True, end_stage=None, "
                    "timeout=2000, stage_outputs_to_override_json=None, remote=None">>>},
};

}  // namespace

// The span covers the whole static array, so its length of ten rows follows the table and a new
// row needs no change here. The array has static storage, so the span stays valid after
// build_client hands it to cv::engine::build_client.
std::span<const ep::Row> endpoint_rows() { return rows; }

}  // namespace vg
