#include "frw_api/frw_api.hpp"

namespace frw {

cv::Module* mod = nullptr;
const ep::Api* api = nullptr;

namespace {

const cv::engine::Traits* make_traits() {
    return new cv::engine::Traits{
        mod,
        "server_url, roster_authentication_token=None, roster_server_url=None, authentication_method=None, "
        "username=None, password=None, api_version=DEFAULT_FRW_API_VERSION, session_attributes=None, "
        "headers=None, **kwargs",
        "get_frw_info",
        "frw_connectivity_established",
        "Confirming connectivity to Ferrowell server ...",
        "Connected to FRW v%s",
        "Call to FRW info endpoint failed. Trying again ...",
        "Invalid FRW info received. Trying again ...",
        true,
        nullptr,
        "endpoint, absolute_endpoint=False, params=None, data=None, files=None, headers=None, "
        "is_data_format_json=True",
        true,
        true,
    };
}

}  // namespace

}  // namespace frw

NB_MODULE(frw_api, m) {
    using namespace frw;
    mod = new cv::Module(m);
    api = new ep::Api{mod, false, false, "api_version"};
    cv::engine::import_common(*mod, "frw_models");
    mod->import_from("constants", {"ENGINE_AUTHENTICATION_METHOD_OSKIN", "ENGINE_AUTHENTICATION_METHOD_FORM"});
    mod->import_from("exceptions", {"BadRequestError", "InternalServerError"});
    mod->import_from("utils", {"Version", "get_params", "join_url_parts", "pipeline_json_encoder", "wait_for_condition"});

    mod->make_logger();
    nb::dict required;
    required["X-Requested-By"] = "frw";
    required["content-type"] = "application/json";
    mod->set("REQUIRED_HEADERS", required);
    mod->set("DEFAULT_FRW_API_VERSION", nb::int_(1));

    const cv::engine::Traits* traits = make_traits();
    cv::ClassBuilder client(*mod, "ApiClient", {}, "Client of one Ferrowell engine's REST interface.");
    cv::engine::add_constructor(client, *traits);
    cv::engine::add_info(client, *traits, *api);
    cv::engine::add_request_layer(client, *traits);
    client.build();

    cv::ClassBuilder command(*mod, "Command", {}, "Holds the client that sent a request and its response.");
    cv::engine::add_command_init(command);
    nb::object command_cls = command.build();

    cv::ClassBuilder status_error(*mod, "StatusError", {PyExc_Exception}, "A pipeline reached an error status.");
    cv::engine::add_status_error_init(status_error, nullptr);
    nb::object status_error_cls = status_error.build();
    for (const char* name : {"StartError", "RunningError", "RunError", "ConnectError"})
        cv::ClassBuilder(*mod, name, {status_error_cls}).build();
}
