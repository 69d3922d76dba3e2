// ApiClient: construction, log-in, the reads of the server's own documents,
// and the Command holder.
#include "nxl_api/nxl_api.hpp"

namespace nxl {
namespace {

using cv::ep::Row;
using cv::ep::Verb;

using Init = cv::Method<
    "server_url, username, password, api_version=DEFAULT_NXL_API_VERSION, "
    "zqp_api_version=DEFAULT_ZQP_API_VERSION, session_attributes=None, **kwargs">;
// The server_url argument is stored as base_url, since the shared request layer reads that name.
// Each pair in session_attributes becomes an attribute of the new session. For example, {"verify":
// False} sets session.verify to False. A None or empty mapping sets nothing.
nb::object client_init(const void*, Init::Args a) {
    nb::handle self = a.self();
    cv::set_attr(self, CV_ID("base_url"), a.get<"server_url">());
    cv::store_args<"username", "password", "api_version", "zqp_api_version">(a);
    open_session(self);
    nb::handle attributes = a.get<"session_attributes">();
    if (cv::truthy(attributes)) {
        nb::object items = cv::call_method_kw(attributes, CV_ID("items"), {});
        for (nb::handle item : items) {
            nb::object name, value;
            cv::unpack_pair(item, name, value);
            nb::object session = cv::attr(self, CV_ID("session"));
            if (PyObject_SetAttr(session.ptr(), name.ptr(), value.ptr()) < 0)
                throw nb::python_error();
        }
    }
    // Set after the session and its attributes are in place.
    cv::set_attr(self, CV_ID("connection_pool_disabled"), Py_False);
    return nb::none();
}

// POSTs userName and password to the security application's public-rest login path. It takes the
// CV-SSO-LOGIN cookie from the response and sends it as X-CV-User-Auth-Token on every later
// session request. If the server sent no such cookie, cookies.get gives None, and that None is
// what goes into the header. Returns a Command built from the client and the login response.
nb::object login(const void*, SelfOnly::Args a) {
    nb::handle self = a.self();
    // The version is one path segment, like every identifier of a path.
    nb::object version = cv::path_segment(cv::attr(self, CV_ID("api_version")));
    nb::object endpoint = format("/v{}/authentication/login", {version});
    nb::dict body;
    body["userName"] = cv::attr(self, CV_ID("username"));
    body["password"] = cv::attr(self, CV_ID("password"));
    nb::handle names = CV_KW("app", "endpoint", "rest", "data");
    nb::object response =
        cv::call_method_kw(self, CV_ID("_post"), {nb::str("security"), endpoint, nb::str("public-rest"), body}, names);
    nb::object cookies = cv::attr(response, CV_ID("cookies"));
    nb::object token = cv::call_method_kw(cookies, CV_ID("get"), {nb::str("CV-SSO-LOGIN")});
    nb::dict header;
    header[CV_ID("X-CV-User-Auth-Token")] = token;
    nb::object session = cv::attr(self, CV_ID("session"));
    // Guarded before the token is on it: a session that cannot be guarded does not get it.
    cv::http::keep_on_server(*mod, session);
    cv::call_method_kw(cv::attr(session, CV_ID("headers")), CV_ID("update"), {header});
    return cv::call(mod->lookup(CV_ID("Command")), {self, response});
}

// _get with a REST prefix of the row's own.
nb::object get_with_prefix(const cv::ep::Endpoint& ep, SelfOnly::Args a, const char* rest) {
    // A row without an application passes None as app to _get.
    nb::handle names = CV_KW("app", "endpoint", "rest");
    nb::handle app = ep.app().is_valid() ? ep.app() : nb::handle(Py_None);
    return cv::call_method_kw(a.self(), CV_ID("_get"), {app, ep.path(a), nb::str(rest)}, names);
}

// Returns the decoded JSON directly and does not go through the row's result handling.
nb::object read_translations(const cv::ep::Endpoint& ep, SelfOnly::Args a) {
    return cv::response_json(get_with_prefix(ep, a, "i18n"));
}

// Unlike the translations, this read goes through the row's result handling.
nb::object read_server_info(const cv::ep::Endpoint& ep, SelfOnly::Args a) {
    return ep.result(a, get_with_prefix(ep, a, "rest"));
}

// The API description of one application: GET <app>/rest/swagger.json, decoded.
constexpr Row description(const char* name, const char* app) {
    // NoVersion keeps any version segment out of the path, and Json decodes the body. For example,
    // get_job_api reads swagger.json from the jobrunner application.
    return {.name = name,
            .sig = "",
            .verb = Verb::Get,
            .path = "swagger.json",
            .flags = cv::ep::NoVersion | cv::ep::Json,
            .app = app};
}

const Row reads[] = {
    description("get_connection_api", "connection"),
    description("get_security_api", "security"),
    description("get_pipelinestore_api", "pipelinestore"),
    description("get_job_api", "jobrunner"),
    description("get_topology_api", "topology"),
    description("get_scheduler_api", "scheduler"),
    description("get_notification_api", "notification"),
    description("get_report_api", "reporting"),
    description("get_sla_api", "sla"),
    {.name = "get_translations_json",
     .verb = Verb::Get,
     .path = "en.json",
     .flags = cv::ep::NoVersion,
     .app = "assets",
     .custom = cv::ep::named<read_translations>},
    {.name = "get_server_info",
     .verb = Verb::Get,
     .path = "/v{}/server/info",
     .custom = cv::ep::named<read_server_info>},
};

}  // namespace

// Replaces any existing session with a new requests.Session that carries REQUIRED_HEADERS. Both
// clients' __init__ call it, so calling it again drops the headers and token that login put on the
// old session.
void open_session(nb::handle client) {
    cv::set_attr(client, CV_ID("session"), cv::call(cv::attr(mod->lookup(CV_ID("requests")), CV_ID("Session")), {}));
    nb::object headers = cv::attr(cv::attr(client, CV_ID("session")), CV_ID("headers"));
    cv::call_method_kw(headers, CV_ID("update"), {mod->lookup(CV_ID("REQUIRED_HEADERS"))});
}

void add_client_init(cv::ClassBuilder& cls) {
    cls.method(cv::fn<client_init>("__init__"));
    cls.method(cv::fn<login>("login", nullptr, "Log in and put the server's token on the session."));
}

void add_client_reads(cv::ClassBuilder& cls) { cv::ep::add(cls, *api, nullptr, reads); }

// Command's constructor takes the client and the login response that login passes it.
void add_command_init(cv::ClassBuilder& cls) { cls.method("__init__", "api_client, response", cv::http::command_init); }

}  // namespace nxl
