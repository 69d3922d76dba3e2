#include "frw_api/frw_api.hpp"

namespace frw {

cv::Module* mod = nullptr;
const ep::Api* api = nullptr;
const cv::engine::WaitTraits* waits = nullptr;

void add_rows(cv::ClassBuilder& client, std::span<const ep::Row> rows) { ep::add(client, *api, nullptr, rows); }

namespace {

using Init = cv::Method<"server_url, roster_authentication_token=None, roster_server_url=None, "
                        "authentication_method=None, username=None, password=None, "
                        "api_version=DEFAULT_FRW_API_VERSION, session_attributes=None, headers=None, **kwargs">;

const cv::engine::Traits* make_traits() {
    return new cv::engine::Traits{
        .mod = mod,
        .info_method = "get_frw_info",
        .condition_name = "frw_connectivity_established",
        .msg_confirming = "Confirming connectivity to Ferrowell server ...",
        .msg_connected = "Connected to FRW v%s",
        .msg_call_failed = "Call to FRW info endpoint failed. Trying again ...",
        .msg_invalid = "Invalid FRW info received. Trying again ...",
        .store_version_twice = true,
        .post_takes_files = true,
        .put_takes_json_flag = true,
    };
}

void build_client() {
    const cv::engine::Traits* traits = make_traits();
    cv::ClassBuilder client(*mod, "ApiClient", {}, "Client of one Ferrowell engine's REST interface.");
    cv::engine::add_constructor<Init>(client, *traits);
    cv::engine::add_info(client, *traits, *api);
    cv::engine::add_shared_rows(client, *api);
    add_system(client);
    add_pipeline_store(client);
    add_preview(client);
    add_import_export(client);
    add_snapshots(client);
    add_definitions(client);
    cv::engine::add_request_layer(client, *traits);
    client.order({
        "__init__", "get_frw_info", "get_frw_directories", "get_frw_configuration", "get_frw_ui_configuration",
        "get_pipeline_committed_offsets", "update_pipeline_committed_offsets", "set_user", "validate_pipeline",
        "reset_origin_offset", "get_pipeline_configuration", "update_pipeline_configuration", "import_fragment",
        "import_pipeline", "import_pipelines", "export_pipeline", "export_pipelines", "update_pipeline",
        "get_all_pipeline_configuration_info", "create_fragment", "create_pipeline", "delete_pipeline",
        "start_pipeline", "get_pipeline_status", "get_pipeline_rules", "update_pipeline_rules",
        "get_pipeline_metrics", "get_pipeline_history", "get_pipeline_error_messages", "get_frw_id",
        "opt_for_system_stats", "get_system_stats", "get_jmx_metrics", "get_current_user", "change_password",
        "get_logs", "stop_pipeline", "force_stop_pipeline", "get_definitions", "get_connection_definitions",
        "get_snapshots", "get_snapshots_by_pipeline", "capture_snapshot", "get_snapshot_status",
        "get_snapshot_data", "delete_snapshot", "run_pipeline_preview", "get_preview_status", "get_preview_data",
        "run_dynamic_pipeline_preview", "run_dynamic_pipeline_preview_for_connection", "get_stage_libraries_list",
        "get_classpath_health", "get_alerts", "get_bundle_generators", "get_health_categories",
        "get_health_report", "get_bundle", "get_acl_subjects", "set_acl_subjects", "get_pipeline_acl",
        "set_pipeline_acl", "get_pipeline_permissions", "_delete", "_get", "_post", "_put", "_handle_http_error",
    });
    client.build();
}

}  // namespace

}  // namespace frw

NB_MODULE(frw_api, m) {
    using namespace frw;
    mod = new cv::Module(m);
    mod->set("__doc__", nb::str("Client of one Ferrowell engine's REST interface."));
    api = new ep::Api{.mod = mod, .sorted_params = false, .pass_app = false, .version_attr = "api_version"};
    waits = new cv::engine::WaitTraits{.mod = mod, .error_statuses_on_class = true, .paced = false};
    cv::engine::start_module(*mod, {.models = "frw_models",
                                    .log_dump = false,
                                    .pipeline_type = nullptr,
                                    .requested_by = "frw",
                                    .version_constant = "DEFAULT_FRW_API_VERSION"});

    build_client();

    cv::ClassBuilder command(*mod, "Command", {}, "Holds the client that sent a request and its response.");
    cv::engine::add_command_init(command);
    command.build();

    nb::dict error_statuses =
        cv::engine::build_status_errors(*mod, std::span(cv::engine::error_statuses, 4), nullptr, true);

    build_pipeline_command(error_statuses);
    build_snapshot_command();
    build_start_stop_commands();
    build_preview_commands();
}
