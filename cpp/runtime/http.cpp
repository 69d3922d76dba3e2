#include "http.hpp"

namespace cv::http {

nb::object query_of(nb::handle params) {
    if (truthy(params))
        return nb::borrow(params);
    return nb::dict();
}

void configure_session(Module& mod, nb::handle session, nb::handle required, nb::handle headers,
                       nb::handle attributes) {
    nb::object session_headers = attr(session, CV_ID("headers"));
    call_method_kw(session_headers, CV_ID("update"), {required});
    if (truthy(headers))
        call_method_kw(session_headers, CV_ID("update"), {headers});
    if (truthy(attributes)) {
        nb::object items = call_method_kw(attributes, CV_ID("items"), {});
        for (nb::handle item : items) {
            nb::object key, value;
            unpack_pair(item, key, value);
            if (PyObject_SetAttr(session.ptr(), key.ptr(), value.ptr()) < 0)
                throw nb::python_error();
        }
    }
    if (!truthy(attr(session, CV_ID("verify")))) {
        nb::object urllib3 = mod.lookup(CV_ID("urllib3"));
        nb::object warning = attr(attr(urllib3, CV_ID("exceptions")), CV_ID("InsecureRequestWarning"));
        call(attr(urllib3, CV_ID("disable_warnings")), {warning});
    }
}

void set_required_headers(Module& mod, const char* requested_by, bool rest_call) {
    nb::dict required;
    required["X-Requested-By"] = requested_by;
    if (rest_call)
        required["X-CV-REST-CALL"] = "true";
    required["content-type"] = "application/json";
    mod.set("REQUIRED_HEADERS", required);
}

void init(Module& mod) {
    nb::object models = steal_or_throw(PyImport_ImportModule("requests.models"));
    mod.http.response_type = attr(models, CV_ID("Response"));
    mod.http.raise_for_status = attr(mod.http.response_type, CV_ID("raise_for_status"));
}

// ---------------------------------------------------------------------------
// Credentials that stay on the server

namespace {

using KeepHook = Function<"response, **kwargs">;

// Drop every name in `names` from the headers of `request`; an earlier
// response that a hook made by hand may have no request.
void drop_headers(nb::handle request, nb::handle names) {
    if (request.is_none())
        return;
    nb::object headers = attr(request, CV_ID("headers"));
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(names.ptr()); i < n; ++i)
        call_method_kw(headers, CV_ID("pop"), {PyTuple_GET_ITEM(names.ptr(), i), Py_None});
}

// requests runs a session's response hooks on every response, each hop of a
// redirect included, before it copies that hop's request for the next hop.
// The request copied is the response's own or, when an earlier hook sent it
// again and kept the first answer in the history (requests' digest auth
// does), that answer's.
nb::object keep_hook(const void* ctx, KeepHook::Args a) {
    const Module::Http& h = static_cast<const Module*>(ctx)->http;
    nb::handle response = a.get<"response">();
    nb::object target = call_method_kw(h.redirect_rules, CV_ID("get_redirect_target"), {response});
    if (target.is_none())
        return nb::none();
    nb::object request = attr(response, CV_ID("request"));
    // Judged where requests itself will go: a relative or scheme-relative
    // location taken against the response's URL.
    bool leaves = true;
    nb::object error;
    try {
        nb::object to = call(h.urljoin, {attr(response, CV_ID("url")), target});
        leaves =
            truthy(call_method_kw(h.redirect_rules, CV_ID("should_strip_auth"), {attr(request, CV_ID("url")), to}));
    } catch (nb::python_error& e) {
        error = take_error(e);
    }
    // A location that urllib cannot read counts as leaving; requests then
    // refuses it with its own error.
    if (error.is_valid() && !error_matches(error, PyExc_ValueError))
        rethrow(error);
    if (!leaves)
        return nb::none();
    drop_headers(request, h.kept_headers);
    nb::object history = attr(response, CV_ID("history"));
    for (nb::handle earlier : history)
        drop_headers(attr(earlier, CV_ID("request")), h.kept_headers);
    return nb::none();
}

}  // namespace

void init_keep_on_server(Module& mod, const char* hook_name, std::initializer_list<const char*> names) {
    nb::object sessions = steal_or_throw(PyImport_ImportModule("requests.sessions"));
    nb::object parse = steal_or_throw(PyImport_ImportModule("urllib.parse"));
    // The mixin has no state of its own: an instance is requests' redirect
    // rules without a session.
    mod.http.redirect_rules = call(attr(sessions, CV_ID("SessionRedirectMixin")), {});
    mod.http.urljoin = attr(parse, CV_ID("urljoin"));
    nb::object kept = steal_or_throw(PyTuple_New(Py_ssize_t(names.size())));
    Py_ssize_t i = 0;
    for (const char* name : names)
        PyTuple_SET_ITEM(kept.ptr(), i++, intern(name).release().ptr());
    mod.http.kept_headers = kept;
    mod.http.keep_hook_name = intern(hook_name);
    mod.def(fn<keep_hook>(hook_name, &mod));
}

void keep_on_server(Module& mod, nb::handle session) {
    if (!mod.http.keep_hook_name.is_valid())
        raise(PyExc_SystemError, "keep_on_server: the module made no hook when it loaded");
    // Found by name, as the code of a Python module would find it; pickles
    // of the session then name that same function.
    nb::object hook = mod.lookup(mod.http.keep_hook_name);
    nb::object hooks = optional_attr(session, CV_ID("hooks"));
    nb::list added;
    if (!hooks.is_valid() || hooks.is_none()) {
        // None is no hooks to requests; a session of the caller's own making
        // may have none at all.
        added.append(hook);
        nb::dict fresh;
        fresh[CV_ID("response")] = added;
        set_attr(session, CV_ID("hooks"), fresh);
        return;
    }
    nb::object current = call_method_kw(hooks, CV_ID("get"), {CV_ID("response")});
    // Last, after the hooks the session has: it sees the response that
    // requests goes on with, whichever earlier hook made it.
    if (PyCallable_Check(current.ptr())) {  // requests also takes a single callable
        if (current.ptr() == hook.ptr())
            return;
        added.append(current);
    } else if (!current.is_none()) {
        nb::object items = PyList_Check(current.ptr()) ? current : steal_or_throw(PySequence_List(current.ptr()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i)
            if (PyList_GET_ITEM(items.ptr(), i) == hook.ptr())
                return;
        if (items.ptr() == current.ptr()) {
            call_method_kw(current, CV_ID("append"), {hook});
            return;
        }
        added = nb::borrow<nb::list>(items);
    }
    added.append(hook);
    setitem(hooks, CV_ID("response"), added);
}

namespace {

// A status code that is an exact int in machine range, read without a Python
// call; false for anything else, which Python's own comparison must judge.
bool small_status(nb::handle status, long& code) {
    if (!PyLong_CheckExact(status.ptr()))
        return false;
    int overflow = 0;
    code = PyLong_AsLongAndOverflow(status.ptr(), &overflow);
    if (code == -1 && PyErr_Occurred())
        throw nb::python_error();
    return !overflow;
}

// status == code, by Python rules.
bool is_status(nb::handle status, bool small, long value, long code) {
    if (small || PyLong_CheckExact(status.ptr()))
        return small && value == code;
    nb::object c = steal_or_throw(PyLong_FromLong(code));
    return equals(status, c);
}

}  // namespace

void map_error_status(Module& mod, nb::handle response) {
    nb::object status = attr(response, CV_ID("status_code"));
    long code = 0;
    bool small = small_status(status, code);
    if (is_status(status, small, code, 500))
        raise_object(call(mod.lookup(CV_ID("InternalServerError")), {response}));
    if (is_status(status, small, code, 400))
        raise_object(call(mod.lookup(CV_ID("BadRequestError")), {response}));
    // The method found as a call response.raise_for_status() would find it,
    // without making the instance's __dict__.
#if PY_VERSION_HEX < 0x030D0000
    // _PyObject_GetMethod is private, declared up to 3.12: no bound method on the hot path.
    PyObject* found = nullptr;
    int unbound = _PyObject_GetMethod(response.ptr(), CV_ID("raise_for_status").ptr(), &found);
    nb::object method = steal_or_throw(found);
#else
    // No public look-up leaves a method unbound; one bound to the response
    // stands for its function called with the response.
    nb::object method = attr(response, CV_ID("raise_for_status"));
    bool unbound = PyMethod_Check(method.ptr()) && PyMethod_GET_SELF(method.ptr()) == response.ptr();
    if (unbound)
        method = nb::borrow(PyMethod_GET_FUNCTION(method.ptr()));
#endif
    // A plain requests.Response's raise_for_status does nothing below 400;
    // skip the call on the hot path, but honour any replacement of it.
    const Module::Http& h = mod.http;
    bool plain = unbound && method.ptr() == h.raise_for_status.ptr() && h.response_type.is_valid() &&
                 Py_TYPE(response.ptr()) == reinterpret_cast<PyTypeObject*>(h.response_type.ptr());
    if (plain && small && code >= 0 && code < 400)
        return;
    if (unbound)
        call(method, {response});
    else
        call(method, {});
}

namespace {

using CommandInit = Method<"api_client, response">;

nb::object init_command(const void*, CommandInit::Args a) {
    set_attr(a.self(), CV_ID("api_client"), a.get<"api_client">());
    set_attr(a.self(), CV_ID("response"), a.get<"response">());
    return nb::none();
}

}  // namespace

nb::object command_init(const void* ctx, Args a) { return init_command(ctx, CommandInit::Args{a}); }

}  // namespace cv::http
