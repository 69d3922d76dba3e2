// The endpoint rows of this engine's own, in class order (cv::engine::class_order
// places them among the rows shared with the other engine client).
#include "frw_api/frw_api.hpp"

namespace frw {
namespace {

namespace ep = cv::ep;
using Verb = ep::Verb;

// The engine names the pipeline of a dynamic preview: "previewerId", then "pipelineId".
nb::object dynamic_preview(const ep::Endpoint& ep, cv::Args a) {
    // The request is sent once; response_json is then applied to the same response once for each
    // id.
    nb::object response = ep.request(a);
    nb::object previewer_id = cv::getitem(cv::response_json(response), CV_ID("previewerId"));
    nb::object pipeline_id = cv::getitem(cv::response_json(response), CV_ID("pipelineId"));
    // The ids are read previewerId first but passed pipeline_id first, matching the preview
    // commands' constructor order "pipeline_id, previewer_id". For example, {"previewerId": "p1",
    // "pipelineId": "x"} gives pipeline_id "x" and previewer_id "p1".
    return ep.command(a, response, {pipeline_id, previewer_id});
}

// A query of "-a, b" lists the arguments kept out of the query, as the existing comments on
// capture_snapshot and create_fragment show. validate_pipeline instead maps names explicitly,
// sending timeout_sec as timeout. Rows with .custom carry no .sig; their arguments come from the
// cv::Method string. Both dynamic-preview rows share a path and body and differ only in the result
// class. capture_snapshot and get_snapshot_data both yield a SnapshotCommand from the same three
// result_args. delete_snapshot fills the path with snapshot_id where the other snapshot rows use
// snapshot_name.
const ep::Row rows[] = {
    {.name = "get_frw_directories",
     .sig = "",
     .verb = Verb::Get,
     .path = "/v{0}/system/directories",
     .flags = ep::JsonDict},
    {.name = "get_frw_configuration", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/configuration"},
    {.name = "get_frw_ui_configuration", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/configuration/ui"},
    {.name = "validate_pipeline",
     .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/validate",
     .path_args = "pipeline_id",
     .query = "rev=rev, timeout=timeout_sec",
     .result = "ValidateCommand",
     .custom = ep::named<cv::engine::previewer_command<cv::Method<"pipeline_id, rev=0, timeout_sec=2000">>>},
    // Multipart upload of one part "file", without the session's JSON content type.
    {.name = "import_pipelines",
     .sig = "pipelines_file",
     .verb = Verb::Post,
     .path = "/v{}/pipelines/import",
     .flags = ep::JsonDict,
     .upload = "pipelines_file"},
    {.name = "export_pipeline",
     .sig = "pipeline_id, rev=0, attachment=False, include_library_definitions=False, "
            "include_plain_text_credentials=True",
     .verb = Verb::Get,
     .path = "/v{0}/pipeline/{1}/export",
     .path_args = "pipeline_id",
     .query = "-pipeline_id",
     .flags = ep::JsonDict},
    {.name = "export_pipelines",
     .sig = "body, include_library_definitions=False, include_plain_text_credentials=True",
     .verb = Verb::Post,
     .path = "/v{}/pipelines/export",
     .query = "-body",
     .body = "body"},
    // The body goes out as given, and only as the body: never in the query.
    {.name = "create_fragment",
     .sig = "title, description=None, draft=None, execution_mode=None, body=None",
     .verb = Verb::Put,
     .path = "/v{0}/fragment/{1}",
     .path_args = "title",
     .query = "-title, body",
     .body = "body",
     .flags = ep::NotJson},
    {.name = "create_pipeline",
     .verb = Verb::Put,
     .path = "/v{0}/pipeline/{1}",
     .path_args = "pipeline_title",
     .query = "-pipeline_title",
     .custom = ep::named<cv::engine::create_pipeline<
         cv::Method<"pipeline_title, description=None, auto_generate_pipeline_id=None, draft=None, "
                    "pipeline_type='FERROWELL'">>>},
    {.name = "get_pipeline_error_messages",
     .sig = "pipeline_id, stage_instance_name, rev=0, size=10, edge=False",
     .verb = Verb::Get,
     .path = "/v{0}/pipeline/{1}/errorMessages",
     .path_args = "pipeline_id",
     .query = "-pipeline_id"},
    {.name = "get_frw_id", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/info/id"},
    {.name = "get_logs",
     .sig = "ending_offset=-1, extra_message=None, pipeline=None, severity=None",
     .verb = Verb::Get,
     .path = "/v{0}/system/logs",
     .query = "*"},
    {.name = "get_connection_definitions", .sig = "", .verb = Verb::Get, .path = "/v{0}/definitions/connections"},
    {.name = "get_snapshots", .sig = "", .verb = Verb::Get, .path = "/v{0}/pipelines/snapshots", .flags = ep::JsonList},
    {.name = "get_snapshots_by_pipeline",
     .sig = "pipeline_id",
     .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/snapshots",
     .path_args = "pipeline_id"},
    // runtime_parameters is the body only; it stays out of the query.
    {.name = "capture_snapshot",
     .sig = "pipeline_id, snapshot_name, snapshot_label, rev=0, batches=1, batch_size=10, start_pipeline=False, "
            "runtime_parameters=None",
     .verb = Verb::Put,
     .path = "/v{}/pipeline/{}/snapshot/{}",
     .path_args = "pipeline_id, snapshot_name",
     .query = "-pipeline_id, snapshot_name, runtime_parameters",
     .body = "runtime_parameters",
     .result = "SnapshotCommand",
     .result_args = "pipeline_id, snapshot_name, snapshot_label"},
    {.name = "get_snapshot_status",
     .sig = "pipeline_id, snapshot_name, rev=0",
     .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/snapshot/{}/status",
     .path_args = "pipeline_id, snapshot_name",
     .query = "-pipeline_id, snapshot_name"},
    {.name = "get_snapshot_data",
     .sig = "pipeline_id, snapshot_name, snapshot_label, rev=0",
     .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/snapshot/{}",
     .path_args = "pipeline_id, snapshot_name",
     .query = "-pipeline_id, snapshot_name",
     .result = "SnapshotCommand",
     .result_args = "pipeline_id, snapshot_name, snapshot_label"},
    {.name = "delete_snapshot",
     .sig = "pipeline_id, snapshot_id, rev=0",
     .verb = Verb::Delete,
     .path = "/v{}/pipeline/{}/snapshot/{}",
     .path_args = "pipeline_id, snapshot_id",
     .query = "-pipeline_id, snapshot_id"},
    {.name = "run_pipeline_preview",
     .verb = Verb::Post,
     .path = "/v{}/pipeline/{}/preview",
     .path_args = "pipeline_id",
     .query = "-pipeline_id",
     .result = "PreviewCommand",
     .custom = ep::named<cv::engine::previewer_command<
         cv::Method<"pipeline_id, rev=0, batches=1, batch_size=10, skip_targets=True, end_stage=None, "
                    "timeout=2000, test_origin=False, stage_outputs_to_override_json=None">>>},
    {.name = "run_dynamic_pipeline_preview",
     .sig = "preview_json",
     .verb = Verb::Post,
     .path = "/v{0}/pipeline/dynamicPreview",
     .body = "preview_json",
     .result = "PreviewCommand",
     .custom = dynamic_preview},
    {.name = "run_dynamic_pipeline_preview_for_connection",
     .sig = "preview_json",
     .verb = Verb::Post,
     .path = "/v{0}/pipeline/dynamicPreview",
     .body = "preview_json",
     .result = "ConnectionValidateCommand",
     .custom = dynamic_preview},
    {.name = "get_stage_libraries_list",
     .sig = "repo_url, installed_only",
     .verb = Verb::Get,
     .path = "/v{}/stageLibraries/list",
     .query = "*"},
    {.name = "get_health_categories", .sig = "", .verb = Verb::Get, .path = "/v{}/system/health/categories"},
    {.name = "get_health_report",
     .sig = "categories=None",
     .verb = Verb::Get,
     .path = "/v{}/system/health/report",
     .query = "*"},
};

}  // namespace

// Returns a view over this file-scope array, which lives as long as the process; build_client in
// module.cpp passes it to cv::engine::build_client.
std::span<const ep::Row> endpoint_rows() { return rows; }

}  // namespace frw
