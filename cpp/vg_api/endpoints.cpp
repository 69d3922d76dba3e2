// The endpoint methods of ApiClient, in class order: the rows of this engine
// and, by name, the rows shared with the other engine client.
#include "vg_api/vg_api.hpp"

namespace vg {
namespace {

using cv::engine::shared;

using CreatePipeline = cv::Method<"pipeline_title, description=None, auto_generate_pipeline_id=None, draft=None, "
                                  "pipeline_type=VORTIGAN_PIPELINE_TYPE">;
using ValidatePipeline = cv::Method<"pipeline_id, rev=0, timeout=2000, remote=False">;
using RunPipelinePreview =
    cv::Method<"pipeline_id, rev=0, batches=1, batch_size=10, skip_targets=True, end_stage=None, timeout=2000, "
               "stage_outputs_to_override_json=None, remote=None">;

// The rows before set_user.
const ep::Row system_rows[] = {
    {.name = "get_vortigan_configuration", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/configuration"},
    {.name = "get_vg_directories", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/directories",
     .flags = ep::JsonDict},
    shared("get_pipeline_committed_offsets"),
    shared("update_pipeline_committed_offsets"),
};

// The rows after set_user.
const ep::Row rows[] = {
    {.name = "validate_pipeline", .verb = Verb::Get, .path = "/v{}/pipeline/{}/validate", .path_args = "pipeline_id",
     .query = "rev=rev, timeout=timeout, remote=remote", .result = "ValidateCommand",
     .custom = ep::named<cv::engine::previewer_command<ValidatePipeline>>},
    shared("reset_origin_offset"),
    shared("get_pipeline_configuration"),
    shared("update_pipeline_configuration"),
    shared("import_fragment"),
    shared("import_pipeline"),
    {.name = "export_pipeline", .sig = "pipeline_id, rev=0, attachment=False, include_library_definitions=False",
     .verb = Verb::Get, .path = "/v{0}/pipeline/{1}/export", .path_args = "pipeline_id", .query = "-pipeline_id",
     .flags = ep::JsonDict},
    {.name = "export_pipelines", .sig = "body, include_library_definitions=None", .verb = Verb::Post,
     .path = "/v{}/pipelines/export", .query = "-body", .body = "body"},
    shared("update_pipeline"),
    shared("get_all_pipeline_configuration_info"),
    {.name = "create_pipeline", .verb = Verb::Put, .path = "/v{0}/pipeline/{1}", .path_args = "pipeline_title",
     .query = "-pipeline_title", .custom = ep::named<cv::engine::create_pipeline<CreatePipeline>>},
    shared("delete_pipeline"),
    shared("start_pipeline"),
    shared("get_pipeline_status"),
    shared("get_pipeline_rules"),
    shared("update_pipeline_rules"),
    shared("get_pipeline_metrics"),
    shared("get_pipeline_history"),
    {.name = "get_vortigan_id", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/info/id"},
    shared("opt_for_system_stats"),
    shared("get_system_stats"),
    shared("get_jmx_metrics"),
    shared("get_current_user"),
    shared("change_password"),
    // The log-dump wrapper reads this, without arguments, when a command fails.
    {.name = "get_logs", .sig = "ending_offset=-1, extra_message=None, pipeline=None, severity=None",
     .verb = Verb::Get, .path = "/v{0}/system/logs", .query = "*", .flags = ep::JsonDict},
    {.name = "get_driver_logs", .sig = "pipeline_id=None, run_count=None, ending_offset=-1", .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/driverLogs", .path_args = "pipeline_id", .query = "-pipeline_id",
     .flags = ep::Text},
    shared("stop_pipeline"),
    shared("force_stop_pipeline"),
    shared("get_definitions"),
    // The preview options travel in the query, stage output overrides included; no body.
    {.name = "run_pipeline_preview", .verb = Verb::Post, .path = "/v{}/pipeline/{}/preview",
     .path_args = "pipeline_id", .query = "-pipeline_id", .result = "PreviewCommand",
     .custom = ep::named<cv::engine::previewer_command<RunPipelinePreview>>},
    shared("get_preview_status"),
    shared("get_preview_data"),
    shared("get_classpath_health"),
    shared("get_alerts"),
    shared("get_bundle_generators"),
    shared("get_bundle"),
    shared("get_acl_subjects"),
    shared("set_acl_subjects"),
    shared("get_pipeline_acl"),
    shared("set_pipeline_acl"),
    shared("get_pipeline_permissions"),
};

}  // namespace

void add_endpoints(cv::ClassBuilder& client) {
    ep::add(client, *api, nullptr, system_rows);
    cv::engine::add_set_user(client);
    ep::add(client, *api, nullptr, rows);
}

}  // namespace vg
