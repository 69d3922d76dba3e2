// Endpoint rows that the two engine clients share: the same method, path,
// query and result on both engines. Each client's own table places them in
// its class order by name: cv::engine::shared("get_alerts").
#pragma once

#include "engine/methods.hpp"
#include "runtime/endpoints.hpp"

#include <string_view>

namespace cv::engine {

namespace shared_rows_detail {

using ep::Verb;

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

// Not a constant expression: a name that is no shared row fails the build here.
inline void not_a_shared_row() {}

}  // namespace shared_rows_detail

// The shared row called `name`.
consteval ep::Row shared(std::string_view name) {
    for (const ep::Row& row : shared_rows_detail::rows)
        if (name == row.name)
            return row;
    shared_rows_detail::not_a_shared_row();
    return shared_rows_detail::rows[0];
}

}  // namespace cv::engine
