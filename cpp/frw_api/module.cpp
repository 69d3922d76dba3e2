// The module: what it binds before its classes, then ApiClient and the command classes.
#include "frw_api/frw_api.hpp"

namespace frw {

// These stay null until NB_MODULE assigns them, and every build function dereferences them, so no
// class may be built before the module init sets them.
cv::Module* mod = nullptr;
const cv::ep::Api* api = nullptr;
const cv::engine::WaitTraits* waits = nullptr;

namespace {

using Init = cv::Method<
    "server_url, roster_authentication_token=None, roster_server_url=None, "
    "authentication_method=None, username=None, password=None, "
    "api_version=DEFAULT_FRW_API_VERSION, session_attributes=None, headers=None, **kwargs">;

void build_client() {
    // Made at each load: the traits point at this load's module.
    const auto* traits = new cv::engine::Traits{
        .mod = mod,
        .doc = "Client of one Ferrowell engine's REST interface.",
        .info_method = "get_frw_info",
        .server = "Ferrowell",
        .engine = "FRW",
        .store_version_twice = true,
        .post_takes_files = true,
        .put_takes_json_flag = true,
    };
    // Init defaults api_version to DEFAULT_FRW_API_VERSION, the same constant passed as
    // version_constant to start_module.
    cv::engine::build_client<Init>(*traits, *api, endpoint_rows());
}

}  // namespace

}  // namespace frw

NB_MODULE(frw_api, m) {
    using namespace frw;
    // mod, api and waits are set and start_module runs before build_client and build_commands,
    // both of which read these globals.
    mod = new cv::Module(m);
    mod->set("__doc__", nb::str("Client of one Ferrowell engine's REST interface."));
    api = new cv::ep::Api{.mod = mod, .sorted_params = false, .pass_app = false, .version_attr = "api_version"};
    waits = new cv::engine::WaitTraits{.mod = mod, .error_statuses_on_class = true, .paced = false};
    cv::engine::start_module(*mod, {.models = "frw_models",
                                    .log_dump = false,
                                    .pipeline_type = nullptr,
                                    .requested_by = "frw",
                                    .version_constant = "DEFAULT_FRW_API_VERSION"});

    // The client is built first and the command classes after, in the order build_commands fixes.
    build_client();
    build_commands();
}
