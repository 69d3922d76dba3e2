/*
 * Builds the parts of an engine ApiClient class from a Traits value. The constructor stores its
 * arguments, creates a requests session with form or bearer credentials, then blocks in
 * wait_for_condition until the info call works. The underscore request methods join an endpoint to
 * server_url plus "/rest", send it through the stored session and check the response. The file
 * also binds the info endpoint row and builds the StatusError hierarchy. Each bound function reads
 * its Traits or context through a pointer allocated once and never freed. Every method looks up
 * requests, json, logger and the kit helpers in the module, so start_module must run first.
 */
#include "engine/engine.hpp"

#include <cctype>
#include <string>
#include <vector>

namespace cv::engine {

// Built once per client class by constructor_ctx and shared by every instance's constructor. The
// messages already hold the engine name, so the condition only fills in the version.
struct ConstructorCtx {
    const Traits* t;
    nb::object condition;
    nb::object info;  // t->info_method, interned
    // The connectivity messages, with the engine's names filled in.
    std::string confirming, connected, call_failed, invalid;
};

namespace {

using http::query_of;

// --- Constructor ---------------------------------------------------------------

using Condition = Function<"api_client">;

// Returns True once the info call works. Returns None on a requests HTTPError, or on a KeyError
// when the answer has no "version". Any other error is rethrown and leaves the constructor. On
// success the version is stored on the client, where send_create_pipeline later reads it.
nb::object connectivity_condition(const void* ctx, Condition::Args a) {
    auto* c = static_cast<const ConstructorCtx*>(ctx);
    const Traits* t = c->t;
    Module& mod = *t->mod;
    nb::handle client = a.get<"api_client">();
    nb::object error;
    try {
        // c->info is the info method's name, so this calls the client's bound info read, which
        // goes through _get and _handle_http_error.
        nb::object info = call_method_kw(client, c->info, {});
        nb::object version = cv::getitem(info, CV_ID("version"));
        set_attr(client, CV_ID("version"), version);
        // The "%s" in the connected message takes the version read back from the client.
        log(mod.lookup(CV_ID("logger")), Level::Debug, c->connected.c_str(), attr(client, CV_ID("version")));
        return nb::borrow(Py_True);
    } catch (nb::python_error& e) {
        // The error is taken out of the exception so that it can still be matched after the catch
        // block ends.
        error = take_error(e);
    }
    // HTTPError is looked up on every failed attempt rather than cached.
    nb::object http_error = attr(attr(mod.lookup(CV_ID("requests")), CV_ID("exceptions")), CV_ID("HTTPError"));
    if (error_matches(error, http_error)) {
        log(mod.lookup(CV_ID("logger")), Level::Debug, c->call_failed.c_str());
        return nb::none();
    }
    if (error_matches(error, PyExc_KeyError)) {
        log(mod.lookup(CV_ID("logger")), Level::Debug, c->invalid.c_str());
        return nb::none();
    }
    rethrow(error);
}

// The token as it goes into the Authorization header. Refuses what is no
// credential or would split the header; messages never repeat the token.
nb::object bearer_token(nb::handle token) {
    // Calls str() on the token, so a non-string token is converted first; a failing __str__
    // propagates.
    nb::object text = steal_or_throw(PyObject_Str(token.ptr()));
    Py_ssize_t len = PyUnicode_GET_LENGTH(text.ptr());
    if (len == 0)
        raise_value_error("roster_authentication_token is required to sign in");
    // Code points, not UTF-8: an encoding error would quote the token.
    for (Py_UCS4 brk : {Py_UCS4('\r'), Py_UCS4('\n')}) {
        // Searches forward over the whole string. Returns -2 with an exception set on error, -1
        // when the character is absent, otherwise its index.
        Py_ssize_t at = PyUnicode_FindChar(text.ptr(), brk, 0, len, 1);
        if (at == -2)
            throw nb::python_error();
        if (at >= 0)
            raise_value_error("roster_authentication_token must not contain a line break");
    }
    return text;
}

}  // namespace

// Authentication reads the token and roster URL back from self, not from args. Form auth sets
// session.auth; the token method sets an Authorization header; any other method adds no
// credentials. The call blocks in the wait at the end and returns None, as __init__ must.
nb::object construct(const ConstructorCtx& c, const ConstructorArgs& args) {
    const Traits& t = *c.t;
    Module& mod = *t.mod;
    nb::handle self = args.self;
    set_attr(self, CV_ID("server_url"), args.server_url);
    set_attr(self, CV_ID("authentication_method"), args.authentication_method);
    set_attr(self, CV_ID("roster_authentication_token"), args.roster_authentication_token);
    set_attr(self, CV_ID("roster_server_url"), args.roster_server_url);
    nb::object session = call(attr(mod.lookup(CV_ID("requests")), CV_ID("Session")), {});
    set_attr(self, CV_ID("session"), session);
    set_attr(self, CV_ID("api_version"), args.api_version);
    nb::object method = attr(self, CV_ID("authentication_method"));
    log(mod.lookup(CV_ID("logger")), Level::Info, "Authentication method = %s", method);

    if (equals(method, mod.lookup(CV_ID("ENGINE_AUTHENTICATION_METHOD_FORM")))) {
        if (args.username.is_none() || args.password.is_none())
            raise_value_error("username and password are mandatory parameters");
        // requests sends a two-item tuple in auth as HTTP Basic credentials.
        set_attr(session, CV_ID("auth"), nb::make_tuple(args.username, args.password));
    } else if (equals(method, mod.lookup(CV_ID("ENGINE_AUTHENTICATION_METHOD_OSKIN")))) {
        nb::object token = attr(self, CV_ID("roster_authentication_token"));
        if (token.is_none() || attr(self, CV_ID("roster_server_url")).is_none())
            raise_value_error("roster_authentication_token and roster_server_url are mandatory parameters");
        // OSKIN: the engine accepts the Roster token as a bearer credential.
        nb::object value = steal_or_throw(PyUnicode_FromFormat("Bearer %U", bearer_token(token).ptr()));
        nb::object headers = attr(session, CV_ID("headers"));
        cv::setitem(headers, CV_ID("Authorization"), value);
    }

    // Runs after authentication, so the session it configures already carries the credentials.
    http::configure_session(mod, session, mod.lookup(CV_ID("REQUIRED_HEADERS")), args.headers, args.session_attributes);
    if (t.store_version_twice)
        set_attr(self, CV_ID("api_version"), args.api_version);
    // Holds a handle only when the constructor signature declares dump_log_on_error, since
    // constructor() fills it only then. An explicit None is still stored.
    if (args.dump_log_on_error.is_valid())
        set_attr(self, CV_ID("dump_log_on_error"), args.dump_log_on_error);
    log(mod.lookup(CV_ID("logger")), Level::Debug, c.confirming.c_str());

    nb::list condition_args;
    condition_args.append(self);
    // The condition gets self as its one positional argument through this list.
    call(mod.lookup(CV_ID("wait_for_condition")), {c.condition, condition_args});
    return nb::none();
}

namespace {

// --- Request layer -------------------------------------------------------------

nb::object url_for(Module& mod, nb::handle self, nb::handle endpoint, bool absolute) {
    // An absolute endpoint is used unchanged. Otherwise, server_url "h" and endpoint "/v1/x" go to
    // join_url as the parts "h", "/rest", "/v1/x".
    if (absolute)
        return nb::borrow(endpoint);
    return join_url(mod, {attr(self, CV_ID("server_url")), CV_ID("/rest"), endpoint});
}

// _handle_http_error is looked up on self, so a subclass override is what runs; the response is
// returned unchanged.
nb::object check_response(nb::handle self, nb::object response) {
    call_method_kw(self, CV_ID("_handle_http_error"), {response});
    return response;
}

using Delete = Method<"endpoint, params=None">;
using Get = Method<"endpoint, params=None, absolute_endpoint=False">;
using Post =
    Method<"endpoint, absolute_endpoint=False, params=None, data=None, headers=None, is_data_format_json=True">;
using PostWithFiles = Method<
    "endpoint, absolute_endpoint=False, params=None, data=None, files=None, headers=None, "
    "is_data_format_json=True">;
using Put = Method<"endpoint, params=None, data=None">;
using PutWithJsonFlag = Method<"endpoint, params=None, data=None, is_data_format_json=True">;
using HandleHttpError = Method<"response">;

nb::object get_(const void* ctx, Get::Args a) {
    Module& mod = *static_cast<const Traits*>(ctx)->mod;
    nb::handle self = a.self();
    nb::object url = url_for(mod, self, a.get<"endpoint">(), truthy(a.get<"absolute_endpoint">()));
    nb::object params = query_of(a.get<"params">());
    nb::object session = attr(self, CV_ID("session"));
    nb::handle names = CV_KW("params");
    return check_response(self, call_method_kw(session, CV_ID("get"), {url, params}, names));
}

// With the encoder, json.dumps gets default=pipeline_json_encoder for objects it cannot serialise
// itself. PUT bodies are dumped without it.
nb::object json_text(Module& mod, nb::handle data, bool with_encoder) {
    nb::object dumps = attr(mod.lookup(CV_ID("json")), CV_ID("dumps"));
    if (!with_encoder)
        return call(dumps, {data});
    nb::handle names = CV_KW("default");
    return call(dumps, {data, mod.lookup(CV_ID("pipeline_json_encoder"))}, names);
}

// One body serves both POST signatures; files is passed only when S declares it. With the JSON
// flag, a truthy body is dumped with the encoder and an empty or None body becomes None. Without
// the flag the data reaches requests as given. headers is passed as given, None included.
template <class S>
nb::object post_(const void* ctx, typename S::Args a) {
    Module& mod = *static_cast<const Traits*>(ctx)->mod;
    nb::handle self = a.self();
    nb::object url = url_for(mod, self, a.template get<"endpoint">(), truthy(a.template get<"absolute_endpoint">()));
    nb::object data = nb::borrow(a.template get<"data">());
    if (truthy(a.template get<"is_data_format_json">()))
        data = truthy(data) ? json_text(mod, data, true) : nb::none();
    nb::object params = query_of(a.template get<"params">());
    nb::object session = attr(self, CV_ID("session"));
    nb::handle headers = a.template get<"headers">();
    nb::object response;
    if constexpr (S::template has<"files">) {
        nb::handle names = CV_KW("params", "data", "files", "headers");
        response =
            call_method_kw(session, CV_ID("post"), {url, params, data, a.template get<"files">(), headers}, names);
    } else {
        nb::handle names = CV_KW("params", "data", "headers");
        response = call_method_kw(session, CV_ID("post"), {url, params, data, headers}, names);
    }
    return check_response(self, response);
}

// PUT always builds its URL from server_url. In JSON mode, which the Put signature always uses, an
// empty or None body is sent as the text {}.
template <class S>
nb::object put_(const void* ctx, typename S::Args a) {
    Module& mod = *static_cast<const Traits*>(ctx)->mod;
    nb::handle self = a.self();
    nb::object url = url_for(mod, self, a.template get<"endpoint">(), false);
    nb::object data = nb::borrow(a.template get<"data">());
    bool as_json = true;
    if constexpr (S::template has<"is_data_format_json">)
        as_json = truthy(a.template get<"is_data_format_json">());
    if (as_json) {
        nb::object payload = truthy(data) ? data : nb::object(nb::dict());
        data = json_text(mod, payload, false);
    }
    nb::object params = query_of(a.template get<"params">());
    nb::object session = attr(self, CV_ID("session"));
    nb::handle names = CV_KW("params", "data");
    return check_response(self, call_method_kw(session, CV_ID("put"), {url, params, data}, names));
}

// Unlike the other verbs, the status is checked only by requests' raise_for_status;
// _handle_http_error is not called.
nb::object delete_(const void* ctx, Delete::Args a) {
    Module& mod = *static_cast<const Traits*>(ctx)->mod;
    nb::handle self = a.self();
    nb::object url = url_for(mod, self, a.get<"endpoint">(), false);
    nb::object params = query_of(a.get<"params">());
    nb::object session = attr(self, CV_ID("session"));
    nb::handle names = CV_KW("params");
    nb::object response = call_method_kw(session, CV_ID("delete"), {url, params}, names);
    call_method_kw(response, CV_ID("raise_for_status"), {});
    return response;
}

nb::object handle_http_error(const void* ctx, HandleHttpError::Args a) {
    http::map_error_status(*static_cast<const Traits*>(ctx)->mod, a.get<"response">());
    return nb::none();
}

// Shared by StatusError's __init__. Each build_status_errors call makes one, never freed.
struct StatusErrorInit {
    nb::object missing;  // stand-in message, or invalid: the record must have one
    // When set, the message is passed to Exception.__init__ and so becomes the error's args and
    // str().
    bool message_as_text;
};

using StatusErrorConstructor = Method<"response">;

// response is the pipeline-status record, indexed for "message". Exception.__init__ is skipped
// unless message_as_text, so args stay as the call gave them. For example, StatusError(record) has
// str() equal to str(record).
nb::object status_error_init(const void* ctx, StatusErrorConstructor::Args a) {
    auto* shape = static_cast<const StatusErrorInit*>(ctx);
    nb::handle self = a.self(), response = a.get<"response">();
    set_attr(self, CV_ID("response"), response);
    nb::object message = shape->missing.is_valid()
                             ? call_method_kw(response, CV_ID("get"), {CV_ID("message"), shape->missing})
                             : cv::getitem(response, CV_ID("message"));
    set_attr(self, CV_ID("message"), message);
    if (shape->message_as_text)
        call(attr(PyExc_Exception, CV_ID("__init__")), {self, message});
    return nb::none();
}

using Info = Method<"">;

// Sends the formatted row path through _get, so the response is status-checked, and returns
// json_or_empty_dict of it.
nb::object info_read(const ep::Endpoint& ep, Info::Args a) {
    nb::object endpoint = ep.path(a);
    nb::handle names = CV_KW("endpoint");
    nb::object response = call_method_kw(a.self(), CV_ID("_get"), {endpoint}, names);
    return json_or_empty_dict(response);
}

}  // namespace

// The context is never freed, because the condition function and the bound __init__ both point at
// it. Engine "FRW" gives the condition name "frw_connectivity_established".
const ConstructorCtx* constructor_ctx(ClassBuilder& cls, const Traits& t) {
    // The connectivity condition closes over nothing; one function serves all clients.
    std::string engine = t.engine;
    auto* c = new ConstructorCtx{
        .t = &t,
        .condition = nb::object(),
        .info = intern(t.info_method),
        .confirming = std::string("Confirming connectivity to ") + t.server + " server ...",
        .connected = "Connected to " + engine + " v%s",
        .call_failed = "Call to " + engine + " info endpoint failed. Trying again ...",
        .invalid = "Invalid " + engine + " info received. Trying again ...",
    };
    std::string condition_name = engine + "_connectivity_established";
    for (char& ch : condition_name)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The qualname makes the condition look like a function nested inside __init__.
    std::string qualname = cls.qualname() + ".__init__.<locals>." + condition_name;
    // condition is filled only after c exists, because the function's own context is c.
    c->condition = make_function(*t.mod, fn<connectivity_condition>(condition_name.c_str(), c), qualname);
    return c;
}

void add_info(ClassBuilder& cls, const Traits& t, const ep::Api& api) {
    // Kept for the life of the class.
    auto* row = new ep::Row{
        .name = t.info_method, .verb = ep::Verb::Get, .path = "/v{0}/system/info", .custom = ep::named<info_read>};
    // One GET row whose path has a "{0}" placeholder after "/v". Its custom body info_read
    // replaces the generic send.
    ep::add(cls, api, nullptr, std::span<const ep::Row>(row, 1));
}

void add_request_layer(ClassBuilder& cls, const Traits& t) {
    cls.method(fn<delete_>("_delete", &t));
    cls.method(fn<get_>("_get", &t));
    // Both variants are bound as _post; the trait decides, so the Python signature differs per
    // engine.
    cls.method(t.post_takes_files ? fn<post_<PostWithFiles>>("_post", &t) : fn<post_<Post>>("_post", &t));
    cls.method(t.put_takes_json_flag ? fn<put_<PutWithJsonFlag>>("_put", &t) : fn<put_<Put>>("_put", &t));
    cls.method(fn<handle_http_error>("_handle_http_error", &t));
}

const ErrorStatus error_statuses[5] = {
    {"START_ERROR", "StartError", "Pipeline start error."},
    {"RUNNING_ERROR", "RunningError", "Pipeline running error."},
    {"RUN_ERROR", "RunError", "Pipeline run error."},
    {"CONNECT_ERROR", "ConnectError", "Pipeline connect error."},
    {"INVALID", "InvalidError", "Invalid stage config error."},
};

nb::dict build_status_errors(Module& mod, std::span<const ErrorStatus> statuses, const char* missing_message,
                             bool message_as_text) {
    ClassBuilder base(mod, "StatusError", {PyExc_Exception}, "Parent class for pipeline status errors.");
    // A null missing_message leaves missing invalid. That selects indexing, so a record without
    // "message" raises KeyError.
    nb::object missing = missing_message ? nb::object(nb::str(missing_message)) : nb::object();
    base.method(
        fn<status_error_init>("__init__", new StatusErrorInit{.missing = missing, .message_as_text = message_as_text}));
    nb::object status_error = base.build();
    nb::dict table;
    // Subclasses inherit the base __init__. The table is keyed by status, for example "RUN_ERROR"
    // maps to RunError.
    for (const ErrorStatus& e : statuses)
        table[e.status] = ClassBuilder(mod, e.cls, {status_error}, e.doc).build();
    return table;
}

void add_command_init(ClassBuilder& cls) { cls.method("__init__", "api_client, response", http::command_init); }

void start_module(Module& mod, const ModuleFrame& f) {
    if (f.log_dump)
        mod.import("datetime");
    mod.import("io");
    mod.import("json");
    mod.import("logging");
    mod.import("urllib3");
    mod.import("zipfile");
    if (f.log_dump)
        mod.set("wraps", nb::module_::import_("functools").attr("wraps"));
    // sleep and time are bound as bare functions from the time module, not the module itself.
    nb::object time = nb::module_::import_("time");
    mod.set("sleep", time.attr("sleep"));
    mod.set("time", time.attr("time"));
    mod.import("requests");
    http::init(mod);
    // The models module is imported by its dotted name under the package, for example
    // "p.frw_models". It is bound under its short name, and a failed import raises.
    nb::object models = steal_or_throw(PyImport_ImportModule((mod.package() + "." + f.models).c_str()));
    mod.set(f.models, models);
    mod.import_from("constants", {"ENGINE_AUTHENTICATION_METHOD_OSKIN", "ENGINE_AUTHENTICATION_METHOD_FORM"});
    mod.import_from("exceptions", {"BadRequestError", "InternalServerError"});
    if (f.pipeline_type)
        mod.import_from("utils", {f.pipeline_type});
    mod.import_from("utils",
                    {"Version", "get_params", "join_url_parts", "pipeline_json_encoder", "wait_for_condition"});

    mod.make_logger();
    http::set_required_headers(mod, f.requested_by, false);
    mod.set(f.version_constant, nb::int_(1));
}

}  // namespace cv::engine
