// AdminToolApiClient: the client of the server's administration tool. It
// shares the request layer's URL and body rules but makes no repeat and maps
// no error body.
#include "nxl_api/nxl_api.hpp"

namespace nxl {
namespace {

using cv::ep::Row;
using cv::ep::Verb;

// How much of an error body the failure log shows.
constexpr Py_ssize_t kLoggedBody = 500;

using Init = cv::Method<"base_url, username, password, api_version=DEFAULT_NXL_API_VERSION">;
// Stores base_url, username, password and api_version on the instance and opens a fresh session
// with the required headers. No credentials go on the session here: they are added only by login.
nb::object admin_init(const void*, Init::Args a) {
    cv::store_args<"base_url", "username", "password", "api_version">(a);
    open_session(a.self());
    return nb::none();
}

// Builds an HTTP Basic header from "username:password", encoded as UTF-8, then base64, then
// decoded as ASCII. For example, "a" and "b" give "a:b", then "YTpi", then "Basic YTpi". It then
// checks the credentials with get_system_components. Success returns None. A 401 HTTPError becomes
// InvalidCredentialsError. Any other error is re-raised as it was. The header is left on the
// session even when the check fails.
nb::object admin_login(const void*, SelfOnly::Args a) {
    nb::handle self = a.self();
    nb::object credentials = format("{}:{}", {cv::attr(self, CV_ID("username")), cv::attr(self, CV_ID("password"))});
    nb::object raw = cv::call_method_kw(credentials, CV_ID("encode"), {nb::str("utf-8")});
    nb::object encoded = cv::call(cv::attr(mod->lookup(CV_ID("base64")), CV_ID("b64encode")), {raw});
    nb::object line = cv::call_method_kw(encoded, CV_ID("decode"), {nb::str("ascii")});
    nb::dict header;
    header["Authorization"] = format("Basic {}", {line});
    cv::call_method_kw(cv::attr(cv::attr(self, CV_ID("session")), CV_ID("headers")), CV_ID("update"), {header});
    nb::object error;
    try {
        cv::call_method_kw(self, CV_ID("get_system_components"), {});
    } catch (nb::python_error& e) {
        // The error is taken out of the catch block so it can be inspected and re-raised after it.
        error = cv::take_error(e);
    }
    if (!error.is_valid())
        return nb::none();
    nb::object http_error = requests_exception(CV_ID("HTTPError"));
    if (!cv::error_matches(error, http_error))
        cv::rethrow(error);
    cv::Handling handling(error);
    nb::object status = cv::attr(cv::attr(error, CV_ID("response")), CV_ID("status_code"));
    nb::object unauthorized = nb::int_(401);
    // The status is compared as a Python object. A comparison that raises passes its own error on,
    // because the result is -1.
    int rejected = PyObject_RichCompareBool(status.ptr(), unauthorized.ptr(), Py_EQ);
    if (rejected < 0)
        throw nb::python_error();
    if (!rejected)
        cv::rethrow(error);
    cv::raise_object(
        cv::call(mod->lookup(CV_ID("InvalidCredentialsError")), {nb::str("Invalid credentials specified")}));
}

// Removes the Authorization header set by login. If there is none, the headers mapping's deletion
// error propagates.
nb::object admin_logout(const void*, SelfOnly::Args a) {
    nb::object headers = cv::attr(cv::attr(a.self(), CV_ID("session")), CV_ID("headers"));
    if (PyObject_DelItem(headers.ptr(), CV_ID("Authorization").ptr()) < 0)
        throw nb::python_error();
    return nb::none();
}

// Status, reason and the start of the body: enough to see what failed,
// without the response's cookies, headers or the request's credentials.
nb::object summary(nb::handle response) {
    // The body is cut to kLoggedBody characters plus "...". For example, a 1200-character text
    // logs its first 500 characters followed by "...". A body of exactly 500 characters, or text
    // that is not a str, is logged whole.
    nb::object body = cv::attr(response, CV_ID("text"));
    if (PyUnicode_Check(body.ptr()) && PyUnicode_GetLength(body.ptr()) > kLoggedBody) {
        nb::object head = cv::steal_or_throw(PyUnicode_Substring(body.ptr(), 0, kLoggedBody));
        body = cv::steal_or_throw(PyUnicode_Concat(head.ptr(), CV_ID("...").ptr()));
    }
    return format("{} {}: {}", {cv::attr(response, CV_ID("status_code")), cv::attr(response, CV_ID("reason")), body});
}

using HandleHttpError = cv::Method<"response">;
// Returns None when raise_for_status passes. Otherwise it logs the method, the URL without
// userinfo, and the summary, and then re-raises the original HTTPError unchanged. Reading the
// response text for the summary happens only when the error level is enabled.
nb::object admin_handle_http_error(const void*, HandleHttpError::Args a) {
    nb::handle response = a.get<"response">();
    nb::object error;
    try {
        cv::call_method_kw(response, CV_ID("raise_for_status"), {});
    } catch (nb::python_error& e) {
        error = cv::take_error(e);
    }
    if (!error.is_valid())
        return nb::none();
    nb::object logger = mod->lookup(CV_ID("logger"));
    if (cv::log_enabled(logger, cv::Level::Error)) {
        nb::object request = cv::attr(response, CV_ID("request"));
        cv::log(logger, cv::Level::Error, "Encountered an error while doing %s on %s. Response: %s",
                cv::attr(request, CV_ID("method")), cv::without_userinfo(cv::attr(request, CV_ID("url"))),
                summary(response));
    }
    cv::rethrow(error);
}

// These paths carry no leading slash, unlike the other applications' rows. With query "*",
// get_system_logs sends its arguments, including ending_offset (default -1), as query parameters.
const Row rows[] = {
    {.name = "get_system_components", .sig = "", .verb = Verb::Get, .path = "v{}/system/components"},
    {.name = "get_system_logs",
     .sig = "component_url, ending_offset=-1",
     .verb = Verb::Get,
     .path = "v{}/system/log",
     .query = "*"},
};

}  // namespace

// Registered in this order: __init__, login and logout, the endpoint rows, the shared request
// methods, and finally _handle_http_error.
void add_admin_tool(cv::ClassBuilder& cls) {
    cls.method(cv::fn<admin_init>("__init__"));
    cls.method(cv::fn<admin_login>("login", nullptr, "Log in with HTTP Basic credentials and check them."));
    cls.method(cv::fn<admin_logout>("logout", nullptr, "Drop the credentials from the session."));
    cv::ep::add(cls, *api, nullptr, rows);
    add_admin_requests(cls);
    cls.method(cv::fn<admin_handle_http_error>("_handle_http_error"));
}

}  // namespace nxl
