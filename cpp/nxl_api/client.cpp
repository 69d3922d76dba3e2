// ApiClient: construction, log-in, the reads of the server's own documents,
// and the Command holder.
#include "nxl_api/nxl_api.hpp"

#include <iterator>
#include <utility>

namespace nxl {
namespace {

using cv::ep::Row;
using cv::ep::Verb;

// `name, value = item`, with the errors of that statement.
std::pair<nb::object, nb::object> unpack_pair(nb::handle item) {
    if (!Py_TYPE(item.ptr())->tp_iter && !PySequence_Check(item.ptr())) {
        PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(item.ptr())->tp_name);
        throw nb::python_error();
    }
    nb::object it = cv::steal_or_throw(PyObject_GetIter(item.ptr()));
    nb::object got[2];
    for (int i = 0; i < 2; ++i) {
        got[i] = nb::steal(PyIter_Next(it.ptr()));
        if (!got[i].is_valid()) {
            cv::check();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            throw nb::python_error();
        }
    }
    if (nb::steal(PyIter_Next(it.ptr())).is_valid())
        cv::raise_value_error("too many values to unpack (expected 2)");
    cv::check();
    return {got[0], got[1]};
}

nb::object client_init(const void*, cv::Args a) {
    nb::handle self = a[0];
    init_client(self, a, 5);
    nb::handle attributes = a[6];
    if (cv::truthy(attributes)) {
        nb::object items = cv::call_method_kw(attributes, CV_ID("items"), {});
        for (nb::handle item : items) {
            auto [name, value] = unpack_pair(item);
            nb::object session = cv::attr(self, CV_ID("session"));
            if (PyObject_SetAttr(session.ptr(), name.ptr(), value.ptr()) < 0)
                throw nb::python_error();
        }
    }
    cv::set_attr(self, CV_ID("connection_pool_disabled"), Py_False);
    return nb::none();
}

nb::object login(const void*, cv::Args a) {
    nb::handle self = a[0];
    // The version is one path segment, like every identifier of a path.
    nb::object version = cv::path_segment(cv::attr(self, CV_ID("api_version")));
    nb::object endpoint = format("/v{}/authentication/login", {version});
    nb::dict body;
    body["userName"] = cv::attr(self, CV_ID("username"));
    body["password"] = cv::attr(self, CV_ID("password"));
    nb::handle names = CV_KW("app", "endpoint", "rest", "data");
    nb::object response = cv::call_method_kw(self, CV_ID("_post"),
                                             {nb::str("security"), endpoint, nb::str("public-rest"), body}, names);
    nb::object cookies = cv::attr(response, CV_ID("cookies"));
    nb::object token = cv::call_method_kw(cookies, CV_ID("get"), {nb::str("CV-SSO-LOGIN")});
    nb::dict header;
    header["X-CV-User-Auth-Token"] = token;
    nb::object headers = cv::attr(cv::attr(self, CV_ID("session")), CV_ID("headers"));
    cv::call_method_kw(headers, CV_ID("update"), {header});
    return cv::call(mod->lookup(CV_ID("Command")), {self, response});
}

// _get with a REST prefix of the row's own.
nb::object get_with_prefix(const cv::ep::Endpoint& ep, cv::Args a, const char* rest) {
    nb::handle names = CV_KW("app", "endpoint", "rest");
    nb::handle app = ep.app().is_valid() ? ep.app() : nb::handle(Py_None);
    return cv::call_method_kw(a[0], CV_ID("_get"), {app, ep.path(a), nb::str(rest)}, names);
}

nb::object read_translations(const cv::ep::Endpoint& ep, cv::Args a) {
    return cv::response_json(get_with_prefix(ep, a, "i18n"));
}

nb::object read_server_info(const cv::ep::Endpoint& ep, cv::Args a) {
    return ep.result(a, get_with_prefix(ep, a, "rest"));
}

// The API description of one application: GET <app>/rest/swagger.json, decoded.
constexpr Row description(const char* name, const char* app) {
    Row row{name, "", Verb::Get, "swagger.json"};
    row.flags = cv::ep::NoVersion | cv::ep::Json;
    row.app = app;
    return row;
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
    {"get_translations_json", "", Verb::Get, "en.json", nullptr, nullptr, nullptr, nullptr, cv::ep::NoVersion,
     nullptr, "assets", read_translations},
    {"get_server_info", "", Verb::Get, "/v{}/server/info", nullptr, nullptr, nullptr, "Command", 0, nullptr, nullptr,
     read_server_info},
};

}  // namespace

void init_client(nb::handle client, cv::Args a, size_t kept) {
    const nb::handle names[] = {CV_ID("base_url"), CV_ID("username"), CV_ID("password"), CV_ID("api_version"),
                                CV_ID("zqp_api_version")};
    for (size_t i = 0; i < kept && i < std::size(names); ++i)
        cv::set_attr(client, names[i], a[i + 1]);
    cv::set_attr(client, CV_ID("session"), cv::call(cv::attr(mod->lookup(CV_ID("requests")), CV_ID("Session")), {}));
    nb::object headers = cv::attr(cv::attr(client, CV_ID("session")), CV_ID("headers"));
    cv::call_method_kw(headers, CV_ID("update"), {mod->lookup(CV_ID("REQUIRED_HEADERS"))});
}

void add_client_init(cv::ClassBuilder& cls) {
    cls.method("__init__",
               "server_url, username, password, api_version=DEFAULT_NXL_API_VERSION, "
               "zqp_api_version=DEFAULT_ZQP_API_VERSION, session_attributes=None, **kwargs",
               client_init);
    cls.method("login", "", login, nullptr, "Log in and put the server's token on the session.");
}

void add_client_reads(cv::ClassBuilder& cls) { cv::ep::add(cls, *api, nullptr, reads); }

void add_command_init(cv::ClassBuilder& cls) {
    cls.method("__init__", "api_client, response", cv::http::command_init);
}

}  // namespace nxl
