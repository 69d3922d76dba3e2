#include "engine/engine.hpp"

#include <vector>

namespace cv::engine {
namespace {

using http::query_of;


// --- Constructor ---------------------------------------------------------------

struct InitCtx {
    const Traits* t;
    int username, password, api_version, session_attributes, headers, extra;
    nb::object condition;
    nb::object info;  // t->info_method, interned
};

nb::object connectivity_condition(const void* ctx, Args a) {
    auto* c = static_cast<const InitCtx*>(ctx);
    const Traits* t = c->t;
    Module& mod = *t->mod;
    nb::handle client = a[0];
    try {
        nb::object info = call_method_kw(client, c->info, {});
        nb::object version = cv::getitem(info, CV_ID("version"));
        set_attr(client, CV_ID("version"), version);
        log(mod.lookup(CV_ID("logger")), Level::Debug, t->msg_connected, attr(client, CV_ID("version")));
        return nb::borrow(Py_True);
    } catch (nb::python_error& e) {
        nb::object http_error = attr(attr(mod.lookup(CV_ID("requests")), CV_ID("exceptions")), CV_ID("HTTPError"));
        if (e.matches(http_error)) {
            log(mod.lookup(CV_ID("logger")), Level::Debug, t->msg_call_failed);
            return nb::none();
        }
        if (e.matches(PyExc_KeyError)) {
            log(mod.lookup(CV_ID("logger")), Level::Debug, t->msg_invalid);
            return nb::none();
        }
        throw;
    }
}

// The token as it goes into the Authorization header. Refuses what is no
// credential or would split the header; messages never repeat the token.
nb::object bearer_token(nb::handle token) {
    nb::object text = steal_or_throw(PyObject_Str(token.ptr()));
    Py_ssize_t len = PyUnicode_GET_LENGTH(text.ptr());
    if (len == 0)
        raise_value_error("roster_authentication_token is required to sign in");
    // Code points, not UTF-8: an encoding error would quote the token.
    for (Py_UCS4 brk : {Py_UCS4('\r'), Py_UCS4('\n')}) {
        Py_ssize_t at = PyUnicode_FindChar(text.ptr(), brk, 0, len, 1);
        if (at == -2)
            throw nb::python_error();
        if (at >= 0)
            raise_value_error("roster_authentication_token must not contain a line break");
    }
    return text;
}

nb::object constructor(const void* ctx, Args a) {
    auto* c = static_cast<const InitCtx*>(ctx);
    const Traits& t = *c->t;
    Module& mod = *t.mod;
    nb::handle self = a[0];
    set_attr(self, CV_ID("server_url"), a[1]);
    set_attr(self, CV_ID("authentication_method"), a[4]);
    set_attr(self, CV_ID("roster_authentication_token"), a[2]);
    set_attr(self, CV_ID("roster_server_url"), a[3]);
    nb::object session = call(attr(mod.lookup(CV_ID("requests")), CV_ID("Session")), {});
    set_attr(self, CV_ID("session"), session);
    set_attr(self, CV_ID("api_version"), a[size_t(c->api_version)]);
    nb::object method = attr(self, CV_ID("authentication_method"));
    log(mod.lookup(CV_ID("logger")), Level::Info, "Authentication method = %s", method);

    if (equals(method, mod.lookup(CV_ID("ENGINE_AUTHENTICATION_METHOD_FORM")))) {
        nb::handle user = a[size_t(c->username)], password = a[size_t(c->password)];
        if (user.is_none() || password.is_none())
            raise_value_error("username and password are mandatory parameters");
        set_attr(session, CV_ID("auth"), nb::make_tuple(user, password));
    } else if (equals(method, mod.lookup(CV_ID("ENGINE_AUTHENTICATION_METHOD_OSKIN")))) {
        nb::object token = attr(self, CV_ID("roster_authentication_token"));
        if (token.is_none() || attr(self, CV_ID("roster_server_url")).is_none())
            raise_value_error("roster_authentication_token and roster_server_url are mandatory parameters");
        // OSKIN: the engine accepts the Roster token as a bearer credential.
        nb::object value = steal_or_throw(PyUnicode_FromFormat("Bearer %U", bearer_token(token).ptr()));
        nb::object headers = attr(session, CV_ID("headers"));
        cv::setitem(headers, CV_ID("Authorization"), value);
    }

    http::configure_session(mod, session, mod.lookup(CV_ID("REQUIRED_HEADERS")), a[size_t(c->headers)],
                            a[size_t(c->session_attributes)]);
    if (t.store_version_twice)
        set_attr(self, CV_ID("api_version"), a[size_t(c->api_version)]);
    if (c->extra >= 0)
        set_attr(self, t.extra_field, a[size_t(c->extra)]);
    log(mod.lookup(CV_ID("logger")), Level::Debug, t.msg_confirming);

    nb::list condition_args;
    condition_args.append(self);
    call(mod.lookup(CV_ID("wait_for_condition")), {c->condition, condition_args});
    return nb::none();
}

// --- Request layer -------------------------------------------------------------

nb::object url_for(Module& mod, nb::handle self, nb::handle endpoint, bool absolute) {
    if (absolute)
        return nb::borrow(endpoint);
    return join_url(mod, {attr(self, CV_ID("server_url")), constants(mod).rest, endpoint});
}

nb::object check_response(nb::handle self, nb::object response) {
    call_method_kw(self, CV_ID("_handle_http_error"), {response});
    return response;
}

nb::object get_(const void* ctx, Args a) {
    Module& mod = *static_cast<const Traits*>(ctx)->mod;
    nb::handle self = a[0];
    nb::object url = url_for(mod, self, a[1], truthy(a[3]));
    nb::object params = query_of(a[2]);
    nb::object session = attr(self, CV_ID("session"));
    nb::handle names = CV_KW("params");
    return check_response(self, call_method_kw(session, CV_ID("get"), {url, params}, names));
}

nb::object json_text(Module& mod, nb::handle data, bool with_encoder) {
    nb::object dumps = attr(mod.lookup(CV_ID("json")), CV_ID("dumps"));
    if (!with_encoder)
        return call(dumps, {data});
    nb::handle names = CV_KW("default");
    return call(dumps, {data, mod.lookup(CV_ID("pipeline_json_encoder"))}, names);
}

nb::object post_(const void* ctx, Args a) {
    const Traits& t = *static_cast<const Traits*>(ctx);
    Module& mod = *t.mod;
    nb::handle self = a[0];
    size_t headers_i = t.post_has_files ? 6 : 5, json_i = headers_i + 1;
    nb::object url = url_for(mod, self, a[1], truthy(a[2]));
    nb::object data = nb::borrow(a[4]);
    if (truthy(a[json_i]))
        data = truthy(data) ? json_text(mod, data, true) : nb::none();
    nb::object params = query_of(a[3]);
    nb::object session = attr(self, CV_ID("session"));
    nb::object response;
    if (t.post_has_files) {
        nb::handle names = CV_KW("params", "data", "files", "headers");
        response = call_method_kw(session, CV_ID("post"), {url, params, data, a[5], a[6]}, names);
    } else {
        nb::handle names = CV_KW("params", "data", "headers");
        response = call_method_kw(session, CV_ID("post"), {url, params, data, a[5]}, names);
    }
    return check_response(self, response);
}

nb::object put_(const void* ctx, Args a) {
    const Traits& t = *static_cast<const Traits*>(ctx);
    Module& mod = *t.mod;
    nb::handle self = a[0];
    nb::object url = url_for(mod, self, a[1], false);
    nb::object data = nb::borrow(a[3]);
    if (!t.put_has_json_flag || truthy(a[4])) {
        nb::object payload = truthy(data) ? data : nb::object(nb::dict());
        data = json_text(mod, payload, false);
    }
    nb::object params = query_of(a[2]);
    nb::object session = attr(self, CV_ID("session"));
    nb::handle names = CV_KW("params", "data");
    return check_response(self, call_method_kw(session, CV_ID("put"), {url, params, data}, names));
}

nb::object delete_(const void* ctx, Args a) {
    Module& mod = *static_cast<const Traits*>(ctx)->mod;
    nb::handle self = a[0];
    nb::object url = url_for(mod, self, a[1], false);
    nb::object params = query_of(a[2]);
    nb::object session = attr(self, CV_ID("session"));
    nb::handle names = CV_KW("params");
    nb::object response = call_method_kw(session, CV_ID("delete"), {url, params}, names);
    call_method_kw(response, CV_ID("raise_for_status"), {});
    return response;
}

nb::object handle_http_error(const void* ctx, Args a) {
    http::map_error_status(*static_cast<const Traits*>(ctx)->mod, a[1]);
    return nb::none();
}

struct StatusErrorInit {
    nb::object missing;  // stand-in message, or invalid: the record must have one
    bool message_as_text;
};

nb::object status_error_init(const void* ctx, Args a) {
    auto* shape = static_cast<const StatusErrorInit*>(ctx);
    nb::handle self = a[0], response = a[1];
    set_attr(self, CV_ID("response"), response);
    nb::object message = shape->missing.is_valid()
                             ? call_method_kw(response, CV_ID("get"), {CV_ID("message"), shape->missing})
                             : cv::getitem(response, CV_ID("message"));
    set_attr(self, CV_ID("message"), message);
    if (shape->message_as_text)
        call(attr(PyExc_Exception, CV_ID("__init__")), {self, message});
    return nb::none();
}

nb::object info_read(const ep::Endpoint& ep, Args a) {
    nb::object endpoint = ep.path(a);
    nb::handle names = CV_KW("endpoint");
    nb::object response = call_method_kw(a[0], CV_ID("_get"), {endpoint}, names);
    return json_or_empty_dict(response);
}

// One entry per loaded client module. The modules live as long as the process;
// so do their entries (never destroyed: that would run after the interpreter).
std::vector<std::pair<const Module*, const Constants*>>& registry() {
    static auto* all = new std::vector<std::pair<const Module*, const Constants*>>();
    return *all;
}

}  // namespace

const Constants& constants(const Module& mod) {
    for (auto& [m, c] : registry())
        if (m == &mod)
            return *c;
    PyErr_Format(PyExc_RuntimeError, "%s: engine constants not made", mod.name().c_str());
    throw nb::python_error();
}

void add_constructor(ClassBuilder& cls, const Traits& t) {
    auto* c = new InitCtx{&t, 0, 0, 0, 0, 0, -1, nb::object(), intern(t.info_method)};
    nb::object fn = cls.function(FunctionSpec{"__init__", t.init_signature, constructor, c, nullptr});
    auto names = argument_names(fn);
    auto at = [&](const char* n) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == n)
                return int(i);
        return -1;
    };
    c->username = at("username");
    c->password = at("password");
    c->api_version = at("api_version");
    c->session_attributes = at("session_attributes");
    c->headers = at("headers");
    c->extra = t.extra_field ? at(t.extra_field) : -1;

    // The connectivity condition closes over nothing; one function serves all clients.
    std::string qualname = cls.qualname() + ".__init__.<locals>." + t.condition_name;
    c->condition =
        make_function(*t.mod, FunctionSpec{t.condition_name, "api_client", connectivity_condition, c}, qualname);
}

void add_info(ClassBuilder& cls, const Traits& t, const ep::Api& api) {
    // Kept for the life of the class.
    auto* row = new ep::Row{t.info_method, "", ep::Verb::Get, "/v{0}/system/info"};
    row->custom = info_read;
    ep::add(cls, api, nullptr, std::span<const ep::Row>(row, 1));
}

void add_request_layer(ClassBuilder& cls, const Traits& t) {
    cls.method("_delete", "endpoint, params=None", delete_, &t);
    cls.method("_get", "endpoint, params=None, absolute_endpoint=False", get_, &t);
    cls.method("_post", t.post_signature, post_, &t);
    cls.method("_put",
               t.put_has_json_flag ? "endpoint, params=None, data=None, is_data_format_json=True"
                                   : "endpoint, params=None, data=None",
               put_, &t);
    cls.method("_handle_http_error", "response", handle_http_error, &t);
}

void add_status_error_init(ClassBuilder& cls, const char* missing_message, bool message_as_text) {
    nb::object missing = missing_message ? nb::object(nb::str(missing_message)) : nb::object();
    cls.method("__init__", "response", status_error_init, new StatusErrorInit{missing, message_as_text});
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
    add_status_error_init(base, missing_message, message_as_text);
    nb::object status_error = base.build();
    nb::dict table;
    for (const ErrorStatus& e : statuses)
        table[e.status] = ClassBuilder(mod, e.cls, {status_error}, e.doc).build();
    return table;
}

void add_command_init(ClassBuilder& cls) { cls.method("__init__", "api_client, response", http::command_init); }

void start_module(Module& mod, const ModuleFrame& f) {
    registry().emplace_back(&mod, new Constants{nb::str("/rest"), nb::str("2.5.0.0"), nb::int_(1)});
    if (f.log_dump)
        mod.import("datetime");
    mod.import("io");
    mod.import("json");
    mod.import("logging");
    mod.import("urllib3");
    mod.import("zipfile");
    if (f.log_dump)
        mod.set("wraps", nb::module_::import_("functools").attr("wraps"));
    nb::object time = nb::module_::import_("time");
    mod.set("sleep", time.attr("sleep"));
    mod.set("time", time.attr("time"));
    mod.import("requests");
    http::init(mod);
    nb::object models = steal_or_throw(PyImport_ImportModule((mod.package() + "." + f.models).c_str()));
    mod.set(f.models, models);
    mod.import_from("constants", {"ENGINE_AUTHENTICATION_METHOD_OSKIN", "ENGINE_AUTHENTICATION_METHOD_FORM"});
    mod.import_from("exceptions", {"BadRequestError", "InternalServerError"});
    if (f.pipeline_type)
        mod.import_from("utils", {f.pipeline_type});
    mod.import_from("utils",
                    {"Version", "get_params", "join_url_parts", "pipeline_json_encoder", "wait_for_condition"});

    mod.make_logger();
    nb::dict required;
    required["X-Requested-By"] = f.requested_by;
    required["content-type"] = "application/json";
    mod.set("REQUIRED_HEADERS", required);
    mod.set(f.version_constant, nb::int_(1));
}

}  // namespace cv::engine
