// Endpoint rows that the two engine clients share: the same method, path,
// query and result on both engines; and the class order of ApiClient's
// endpoint methods, which places them among each engine's own rows.
#pragma once

#include "engine/methods.hpp"
#include "runtime/endpoints.hpp"

#include <string_view>

namespace cv::engine {

namespace shared_rows_detail {

using ep::Verb;

// Each row describes one endpoint method shared by both engine clients: its method name, its
// signature text, the HTTP verb, and a path template under a versioned prefix. path_args names the
// signature arguments that go into the path's later braces. The optional fields add the query
// text, the argument sent as the body, the decoding flags and a result command class.
// change_password and get_bundle have no sig and take their behaviour from the named functions in
// methods.hpp. The order of this array does not set the order of the class's methods; class_order
// below does.
inline constexpr ep::Row rows[] = {
    // The engine as a whole: statistics, users.
    {.name = "opt_for_system_stats", .sig = "opt", .verb = Verb::Post, .path = "/v{0}/system/stats",
     .query = "active=opt"},
    {.name = "get_system_stats", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/stats"},
    {.name = "get_jmx_metrics", .sig = "", .verb = Verb::Get, .path = "/v{}/system/jmx"},
    {.name = "get_current_user", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/info/currentUser",
     .flags = ep::JsonDict},
    {.name = "change_password", .verb = Verb::Post, .path = "/v{}/usermanagement/users/{}/changePassword",
     .body = "data_json", .custom = ep::named<change_password>},

    // Stage definitions, stage libraries, alerts, support bundles.
    // Decoded without a test for content: an empty body is a decoding error.
    {.name = "get_definitions", .sig = "", .verb = Verb::Get, .path = "/v{0}/definitions", .flags = ep::Json},
    {.name = "get_classpath_health", .sig = "", .verb = Verb::Get, .path = "/v{}/stageLibraries/classpathHealth",
     .flags = ep::JsonList},
    {.name = "get_alerts", .sig = "", .verb = Verb::Get, .path = "/v{}/pipelines/alerts", .flags = ep::JsonList},
    {.name = "get_bundle_generators", .sig = "", .verb = Verb::Get, .path = "/v{}/system/bundle/list",
     .flags = ep::JsonList},
    {.name = "get_bundle", .verb = Verb::Get, .path = "/v{}/system/bundle/generate", .query = "generators=generators",
     .custom = ep::named<get_bundle>},

    // The pipeline store: read, update, list, delete; rules.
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

    // Import of one pipeline or fragment.
    {.name = "import_pipeline",
     .sig = "pipeline_id, pipeline_json, rev=0, overwrite=False, draft=False, include_library_definitions=None, "
            "auto_generate_pipeline_id=None",
     .verb = Verb::Post, .path = "/v{}/pipeline/{}/import", .path_args = "pipeline_id",
     .query = "-pipeline_id, pipeline_json", .body = "pipeline_json", .flags = ep::JsonDict},
    {.name = "import_fragment", .sig = "fragment_id, fragment_json, draft=False, include_library_definitions=None",
     .verb = Verb::Post, .path = "/v{}/fragment/{}/import", .path_args = "fragment_id",
     .query = "-fragment_id, fragment_json", .body = "fragment_json", .flags = ep::JsonDict},

    // Pipeline runs: start, stop, status, metrics, history.
    {.name = "start_pipeline", .sig = "pipeline_id, rev=0, runtime_parameters=None", .verb = Verb::Post,
     .path = "/v{}/pipeline/{}/start", .path_args = "pipeline_id", .query = "rev=rev", .body = "runtime_parameters",
     .result = "StartPipelineCommand"},
    {.name = "get_pipeline_status", .sig = "pipeline_id, rev=0, only_if_exists=None", .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/status", .path_args = "pipeline_id", .query = "-pipeline_id",
     .result = "PipelineCommand"},
    {.name = "get_pipeline_metrics", .sig = "pipeline_id, rev=0", .verb = Verb::Get,
     .path = "/v{0}/pipeline/{1}/metrics", .path_args = "pipeline_id", .query = "rev=rev"},
    {.name = "get_pipeline_history", .sig = "pipeline_id, rev=0", .verb = Verb::Get,
     .path = "/v{0}/pipeline/{1}/history", .path_args = "pipeline_id", .query = "rev=rev", .flags = ep::JsonList},
    {.name = "stop_pipeline", .sig = "pipeline_id, rev=0", .verb = Verb::Post, .path = "/v{}/pipeline/{}/stop",
     .path_args = "pipeline_id", .query = "rev=rev", .result = "StopPipelineCommand"},
    {.name = "force_stop_pipeline", .sig = "pipeline_id, rev=0", .verb = Verb::Post,
     .path = "/v{}/pipeline/{}/forceStop", .path_args = "pipeline_id", .query = "rev=rev",
     .result = "StopPipelineCommand"},

    // Committed offsets.
    {.name = "get_pipeline_committed_offsets", .sig = "pipeline_id, rev=0", .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/committedOffsets", .path_args = "pipeline_id", .query = "rev=rev"},
    {.name = "update_pipeline_committed_offsets", .sig = "pipeline_id, rev=0, body=None", .verb = Verb::Post,
     .path = "/v{}/pipeline/{}/committedOffsets", .path_args = "pipeline_id", .query = "-pipeline_id, body",
     .body = "body"},
    {.name = "reset_origin_offset", .sig = "pipeline_id, rev=0", .verb = Verb::Post,
     .path = "/v{}/pipeline/{}/resetOffset", .path_args = "pipeline_id", .query = "-pipeline_id"},

    // A validation or preview run: status and data.
    {.name = "get_preview_status", .sig = "pipeline_id, previewer_id", .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/preview/{}/status", .path_args = "pipeline_id, previewer_id"},
    {.name = "get_preview_data", .sig = "pipeline_id, previewer_id", .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/preview/{}", .path_args = "pipeline_id, previewer_id", .result = "PreviewCommand",
     .result_args = "pipeline_id, previewer_id"},

    // Pipeline ACLs. Subjects are read under "pipelines" and written under "pipeline".
    {.name = "get_acl_subjects", .sig = "", .verb = Verb::Get, .path = "/v{}/pipelines/subjects",
     .flags = ep::JsonDict},
    {.name = "set_acl_subjects", .sig = "subjects_json", .verb = Verb::Post, .path = "/v{0}/pipeline/subjects",
     .body = "subjects_json"},
    {.name = "get_pipeline_acl", .sig = "pipeline_id", .verb = Verb::Get, .path = "/v{}/acl/{}",
     .path_args = "pipeline_id", .flags = ep::JsonDict},
    {.name = "set_pipeline_acl", .sig = "pipeline_id, pipeline_acl_json", .verb = Verb::Post, .path = "/v{}/acl/{}",
     .path_args = "pipeline_id", .body = "pipeline_acl_json"},
    {.name = "get_pipeline_permissions", .sig = "pipeline_id", .verb = Verb::Get, .path = "/v{}/acl/{}/permissions",
     .path_args = "pipeline_id", .flags = ep::JsonList},
};

}  // namespace shared_rows_detail

// ApiClient's endpoint methods in class order, on both engines: the shared
// rows and the names of each engine's own rows (an engine passes over the
// names it has no row for). "set_user" is the plain method between the
// system rows and the others.
inline constexpr std::string_view class_order[] = {
    // Ferrowell
    "get_frw_directories", "get_frw_configuration", "get_frw_ui_configuration",
    // Vortigan
    "get_vortigan_configuration", "get_vg_directories",
    // Both
    "get_pipeline_committed_offsets", "update_pipeline_committed_offsets", "set_user", "validate_pipeline",
    "reset_origin_offset", "get_pipeline_configuration", "update_pipeline_configuration", "import_fragment",
    "import_pipeline", "import_pipelines", "export_pipeline", "export_pipelines", "update_pipeline",
    "get_all_pipeline_configuration_info", "create_fragment", "create_pipeline", "delete_pipeline", "start_pipeline",
    "get_pipeline_status", "get_pipeline_rules", "update_pipeline_rules", "get_pipeline_metrics",
    "get_pipeline_history", "get_pipeline_error_messages", "get_frw_id", "get_vortigan_id", "opt_for_system_stats",
    "get_system_stats", "get_jmx_metrics", "get_current_user", "change_password", "get_logs", "get_driver_logs",
    "stop_pipeline", "force_stop_pipeline", "get_definitions", "get_connection_definitions", "get_snapshots",
    "get_snapshots_by_pipeline", "capture_snapshot", "get_snapshot_status", "get_snapshot_data", "delete_snapshot",
    "run_pipeline_preview", "get_preview_status", "get_preview_data", "run_dynamic_pipeline_preview",
    "run_dynamic_pipeline_preview_for_connection", "get_stage_libraries_list", "get_classpath_health", "get_alerts",
    "get_bundle_generators", "get_health_categories", "get_health_report", "get_bundle", "get_acl_subjects",
    "set_acl_subjects", "get_pipeline_acl", "set_pipeline_acl", "get_pipeline_permissions",
};

}  // namespace cv::engine
