/*
 * Builds the roster_api extension: an ApiClient class that keeps a base URL, a token, an API
 * version and its own requests.Session, plus a Command class that holds a client and a response.
 * login and logout add and remove the bearer Authorization header on that session. _get, _delete,
 * _post and _put join the base URL, /api/<app> and an endpoint, then send through the session.
 * Each response passes through _handle_http_error before it is returned. mod and api are set once
 * at import and are read by the methods at call time.
 */
#include "roster_api/roster_api.hpp"

namespace roster {

// All lookups of json, requests, REQUIRED_HEADERS and wait_for_condition-style helpers go through
// this object at call time.
cv::Module* mod = nullptr;
// Allocated once in NB_MODULE and never freed. Its version_attr names the attribute that
// client_init sets, so the two names must stay in step.
const ep::Api* api = nullptr;

namespace {

using cv::http::query_of;

// --- Client --------------------------------------------------------------------

using Init = cv::Method<
    "server_url, authentication_token, api_version=DEFAULT_ROSTER_API_VERSION, "
    "session_attributes=None, headers=None, **kwargs">;
// Stores each argument on a private attribute that is read later: _base_url by url_for and
// _authentication_token by login. Each client gets its own Session, so one client's login header
// never reaches another client's requests.
nb::object client_init(const void*, Init::Args a) {
    nb::handle self = a.self();
    cv::set_attr(self, CV_ID("_base_url"), a.get<"server_url">());
    cv::set_attr(self, CV_ID("_authentication_token"), a.get<"authentication_token">());
    cv::set_attr(self, CV_ID("_api_version"), a.get<"api_version">());
    nb::object session = cv::call(cv::attr(mod->lookup(CV_ID("requests")), CV_ID("Session")), {});
    cv::set_attr(self, CV_ID("_session"), session);
    cv::http::configure_session(*mod, session, mod->lookup(CV_ID("REQUIRED_HEADERS")), a.get<"headers">(),
                                a.get<"session_attributes">());
    return nb::none();
}

// The token goes into a header: refuse what is no credential or would split
// the header. Messages never repeat the token.
using SelfOnly = cv::Method<"">;
// Any token object is formatted to text first, so a token of 123 gives "Bearer 123". None and an
// empty text raise the same ValueError.
nb::object login(const void*, SelfOnly::Args a) {
    nb::handle self = a.self();
    nb::object token = cv::attr(self, CV_ID("_authentication_token"));
    if (token.is_none())
        cv::raise_value_error("authentication_token is required to log in");
    nb::object text = cv::steal_or_throw(PyObject_Format(token.ptr(), nullptr));
    // Searched character by character: an encoding error would quote the token.
    Py_ssize_t len = PyUnicode_GetLength(text.ptr());
    // A negative length means Python raised an error, so it is rethrown rather than treated as
    // empty.
    if (len < 0)
        throw nb::python_error();
    if (len == 0)
        cv::raise_value_error("authentication_token is required to log in");
    for (Py_UCS4 c : {Py_UCS4('\r'), Py_UCS4('\n')}) {
        // PyUnicode_FindChar searches forward over the whole text. It returns -2 on error, -1 when
        // the character is absent and the index otherwise.
        Py_ssize_t at = PyUnicode_FindChar(text.ptr(), c, 0, len, 1);
        if (at == -2)
            throw nb::python_error();
        if (at >= 0)
            cv::raise_value_error("authentication_token must not contain a line break");
    }
    nb::object value = cv::steal_or_throw(PyUnicode_FromFormat("Bearer %U", text.ptr()));
    nb::object headers = cv::attr(cv::attr(self, CV_ID("_session")), CV_ID("headers"));
    // The header stays on the session, so every later request carries it until logout removes it.
    cv::setitem(headers, CV_ID("Authorization"), value);
    return nb::none();
}

nb::object logout(const void*, SelfOnly::Args a) {
    nb::object headers = cv::attr(cv::attr(a.self(), CV_ID("_session")), CV_ID("headers"));
    // Deleting a header that no login set makes the mapping's error propagate as a Python
    // exception.
    if (PyObject_DelItem(headers.ptr(), CV_ID("Authorization").ptr()) < 0)
        throw nb::python_error();
    return nb::none();
}

// --- Request layer -------------------------------------------------------------

nb::object url_for(nb::handle self, nb::handle app, nb::handle endpoint) {
    // The application is formatted to text, so "security" gives the prefix /api/security before
    // join_url adds the endpoint.
    nb::object name = cv::steal_or_throw(PyObject_Format(app.ptr(), nullptr));
    nb::object prefix = cv::steal_or_throw(PyUnicode_FromFormat("/api/%U", name.ptr()));
    return cv::join_url(*mod, {cv::attr(self, CV_ID("_base_url")), prefix, endpoint});
}

// Wraps the payload under "data" and serializes it: {"a": 1} becomes '{"data": {"a": 1}}'.
nb::object data_json(nb::handle data) {
    nb::dict wrapped;
    wrapped["data"] = data;
    return cv::call(cv::attr(mod->lookup(CV_ID("json")), CV_ID("dumps")), {wrapped});
}

// Calls _handle_http_error by attribute lookup, so a subclass override takes effect. The response
// is returned only if that call does not raise.
nb::object checked(nb::handle self, nb::object response) {
    cv::call_method_kw(self, CV_ID("_handle_http_error"), {response});
    return response;
}

// _get and _delete: the same request through the session's `verb` method.
using Plain = cv::Method<"app, endpoint, params=None">;
// verb names the session method, either "get" or "delete". params passes through query_of before
// it is sent as the params keyword.
nb::object plain_request(nb::handle verb, Plain::Args a) {
    nb::handle self = a.self();
    nb::object url = url_for(self, a.get<"app">(), a.get<"endpoint">());
    nb::object session = cv::attr(self, CV_ID("_session"));
    nb::handle names = CV_KW("params");
    return checked(self, cv::call_method_kw(session, verb, {url, query_of(a.get<"params">())}, names));
}

nb::object get(const void*, Plain::Args a) { return plain_request(CV_ID("get"), a); }
nb::object delete_(const void*, Plain::Args a) { return plain_request(CV_ID("delete"), a); }

using Post = cv::Method<"app, endpoint, params=None, data=None, files=None, headers=None">;
nb::object post(const void*, Post::Args a) {
    nb::handle self = a.self();
    nb::object url = url_for(self, a.get<"app">(), a.get<"endpoint">());
    nb::object data = nb::borrow(a.get<"data">());
    // Only truthy data that is not a string is wrapped: {"x": 1} is sent as '{"data": {"x": 1}}'.
    // A string is sent unchanged, and None or an empty dict go through as given.
    if (cv::truthy(data) && !PyUnicode_Check(data.ptr()))
        data = data_json(data);
    nb::object session = cv::attr(self, CV_ID("_session"));
    nb::handle names = CV_KW("params", "data", "files", "headers");
    return checked(self, cv::call_method_kw(
                             session, CV_ID("post"),
                             {url, query_of(a.get<"params">()), data, a.get<"files">(), a.get<"headers">()}, names));
}

using Put = cv::Method<"app, endpoint, params=None, data=None">;
nb::object put(const void*, Put::Args a) {
    nb::handle self = a.self();
    nb::object url = url_for(self, a.get<"app">(), a.get<"endpoint">());
    nb::handle given = a.get<"data">();
    // Unlike _post, this wraps any data, strings included, and falsy data becomes an empty dict,
    // so a bare PUT sends '{"data": {}}'.
    nb::object data = data_json(cv::truthy(given) ? nb::borrow(given) : nb::object(nb::dict()));
    nb::object session = cv::attr(self, CV_ID("_session"));
    nb::handle names = CV_KW("params", "data");
    return checked(self, cv::call_method_kw(session, CV_ID("put"), {url, query_of(a.get<"params">()), data}, names));
}

using HandleError = cv::Method<"response">;
nb::object handle_http_error(const void*, HandleError::Args a) {
    cv::http::map_error_status(*mod, a.get<"response">());
    return nb::none();
}

// Runs before the client class is built, whose __init__ default names DEFAULT_ROSTER_API_VERSION.
void set_constants() {
    mod->set("DEFAULT_ROSTER_API_VERSION", nb::int_(3));
    cv::http::set_required_headers(*mod, "Roster");
    // Header table for form-encoded token requests; part of the public surface.
    nb::dict token_headers;
    token_headers["content-Type"] = "application/x-www-form-urlencoded";
    token_headers["X-Requested-By"] = "Roster";
    mod->set("ACCESS_TOKEN_REQUIRED_HEADERS", token_headers);
}

}  // namespace

}  // namespace roster

// Order matters: mod must exist before api and the imports are set up, and api must be assigned
// before add_endpoints reads it.
NB_MODULE(roster_api, m) {
    using namespace roster;
    // The kit is only ever found relative to the package that holds this
    // module, never as a top-level "exceptions" or "utils" of the caller's path.
    mod = cv::Module::in_package(m, "exceptions");
    mod->set("__doc__", nb::str("Client of the Roster service."));
    api = new ep::Api{.mod = mod, .sorted_params = false, .pass_app = true, .version_attr = "_api_version"};
    // client_init and data_json look up requests and json through mod at call time, so both must
    // be imported here.
    mod->import({"json", "requests"});
    cv::http::init(*mod);
    mod->import("urllib3");
    mod->import_from("exceptions", {"BadRequestError", "InternalServerError"});
    mod->import_from("utils", {"get_params", "join_url_parts"});
    set_constants();

    cv::ClassBuilder client(*mod, "ApiClient", {}, "Client of the Roster service's REST interface.");
    client.method(cv::fn<client_init>("__init__"));
    client.method(cv::fn<login>("login", nullptr,
                                "Send the authentication token as a bearer credential on every later request."));
    client.method(cv::fn<logout>("logout", nullptr, "Stop sending the bearer credential."));
    add_endpoints(client);
    client.method(cv::fn<delete_>("_delete"));
    client.method(cv::fn<get>("_get"));
    client.method(cv::fn<post>("_post"));
    client.method(cv::fn<put>("_put"));
    client.method(cv::fn<handle_http_error>("_handle_http_error"));
    client.build();

    cv::ClassBuilder(*mod, "Command", {}, "Holds the client that sent a request and its response.")
        .method("__init__", "api_client, response", cv::http::command_init)
        .build();
}
