#include "http.hpp"

#include <utility>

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

// Drop every name in the tuple `names` from `headers`.
void pop_headers(nb::handle headers, nb::handle names) {
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(names.ptr()); i < n; ++i)
        call_method_kw(headers, CV_ID("pop"), {PyTuple_GET_ITEM(names.ptr(), i), Py_None});
}

// The same for the headers of `request`; an earlier response that a hook
// made by hand may have no request.
void drop_headers(nb::handle request, nb::handle names) {
    if (!request.is_none())
        pop_headers(attr(request, CV_ID("headers")), names);
}

// Whether a redirect between the URLs that `urls()` gives leaves the server,
// by `rules`.should_strip_auth. A URL that urllib cannot read counts as
// leaving: requests then refuses it with its own error, as without a log-in.
template <class Urls>
bool leaves_server(nb::handle rules, Urls urls) {
    nb::object error;
    try {
        auto [from, to] = urls();
        return truthy(call_method_kw(rules, CV_ID("should_strip_auth"), {from, to}));
    } catch (nb::python_error& e) {
        error = take_error(e);
    }
    if (!error_matches(error, PyExc_ValueError))
        rethrow(error);
    return true;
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
    if (!leaves_server(h.redirect_rules, [&] {
            return std::pair{attr(request, CV_ID("url")), call(h.urljoin, {attr(response, CV_ID("url")), target})};
        }))
        return nb::none();
    drop_headers(request, h.kept_headers);
    nb::object history = attr(response, CV_ID("history"));
    for (nb::handle earlier : history)
        drop_headers(attr(earlier, CV_ID("request")), h.kept_headers);
    return nb::none();
}

// What a weak reference names, or an invalid object once it is gone.
nb::object referent(nb::handle ref) {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* o = nullptr;
    if (PyWeakref_GetRef(ref.ptr(), &o) < 0)
        throw nb::python_error();
    return nb::steal(o);
#else
    PyObject* o = PyWeakref_GetObject(ref.ptr());
    if (!o)
        throw nb::python_error();
    return o == Py_None ? nb::object() : nb::borrow(o);
#endif
}

// The data of a session's own guard: (weak reference to the session, header
// names[, the rebuild_auth the session had as an instance attribute]).
enum : Py_ssize_t { kSession, kNames, kPrevious };

using RebuildAuth = Function<"prepared_request, response">;

// The session's rebuild_auth as it would be without the guard, called as
// requests calls it; then Authorization's rule for the kept headers. Unlike
// the hook, requests calls it whatever hooks a call brings and whatever
// response they answer with, on the URL the session chose and on the copy
// that is sent next.
nb::object rebuild_auth(const void* ctx, RebuildAuth::Args a) {
    if (!ctx)
        raise_type_error("rebuild_auth() guards no session");
    // Held for the whole call: the code called below may drop the guard.
    nb::object data = nb::borrow(closure_data(ctx));
    nb::handle names = PyTuple_GET_ITEM(data.ptr(), kNames);
    nb::object session = referent(PyTuple_GET_ITEM(data.ptr(), kSession));
    if (!session.is_valid())
        raise(PyExc_ReferenceError, "weakly-referenced object no longer exists");
    nb::handle prepared = a.get<"prepared_request">(), response = a.get<"response">();
    if (PyTuple_GET_SIZE(data.ptr()) > kPrevious) {
        call(PyTuple_GET_ITEM(data.ptr(), kPrevious), {prepared, response});
    } else {
        // Looked up now on the type, as the attribute would be found without
        // the guard: a patch of the class after the log-in counts.
        nb::object type = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(session.ptr())));
        PyObject* found = _PyType_Lookup(Py_TYPE(session.ptr()), CV_ID("rebuild_auth").ptr());
        if (!found)
            raise_format(PyExc_AttributeError, "'%.100s' object has no attribute 'rebuild_auth'",
                         Py_TYPE(session.ptr())->tp_name);
        nb::object method = nb::borrow(found);
        // Functions, staticmethods, classmethods and other descriptors are
        // bound; anything else (a mock, a callable instance) is called as is.
        if (descrgetfunc get = Py_TYPE(method.ptr())->tp_descr_get)
            method = steal_or_throw(get(method.ptr(), session.ptr(), type.ptr()));
        call(method, {prepared, response});
    }
    // As requests with Authorization: the rule is asked only when there is something to drop.
    nb::object headers = attr(prepared, CV_ID("headers"));
    bool carried = false;
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(names.ptr()); i < n && !carried; ++i) {
        int found = PySequence_Contains(headers.ptr(), PyTuple_GET_ITEM(names.ptr(), i));
        if (found < 0)
            throw nb::python_error();
        carried = found;
    }
    if (!carried)
        return nb::none();
    if (leaves_server(session, [&] {
            return std::pair{attr(attr(response, CV_ID("request")), CV_ID("url")), attr(prepared, CV_ID("url"))};
        }))
        pop_headers(headers, names);
    return nb::none();
}

// Put the guard on the session as an instance attribute rebuild_auth. Not
// copied or pickled (requests keeps only Session.__attrs__): copies have the
// hook alone. A session whose class makes rebuild_auth a data descriptor, or
// that has no __dict__, keeps only the hook as well.
void guard_rebuild_auth(Module& mod, nb::handle session) {
    PyObject* on_type = _PyType_Lookup(Py_TYPE(session.ptr()), CV_ID("rebuild_auth").ptr());
    if (on_type && Py_TYPE(on_type)->tp_descr_set)
        return;
    nb::object dict = optional_attr(session, CV_ID("__dict__"));
    if (!dict.is_valid() || !PyDict_Check(dict.ptr()))
        return;
    PyObject* own = PyDict_GetItemWithError(dict.ptr(), CV_ID("rebuild_auth").ptr());
    if (!own && PyErr_Occurred())
        throw nb::python_error();
    nb::object existing = nb::borrow(own), previous;
    if (existing.is_valid()) {
        nb::object data = nb::borrow(closure_of(existing, mod.http.rebuild_auth));
        if (!data.is_valid()) {
            // The session's own replacement keeps running, ahead of the guard.
            previous = existing;
        } else if (referent(PyTuple_GET_ITEM(data.ptr(), kSession)).ptr() == session.ptr()) {
            // Guarded already: repeated log-ins must not stack guards.
            return;
        } else if (PyTuple_GET_SIZE(data.ptr()) > kPrevious) {
            // Another session's guard, carried over by a copy of its
            // __dict__: what that one wrapped is what this session had.
            previous = nb::borrow(PyTuple_GET_ITEM(data.ptr(), kPrevious));
        }
    }
    nb::object ref = steal_or_throw(PyWeakref_NewRef(session.ptr(), nullptr));
    nb::object data = previous.is_valid() ? nb::make_tuple(ref, mod.http.kept_headers, previous)
                                          : nb::make_tuple(ref, mod.http.kept_headers);
    set_attr(session, CV_ID("rebuild_auth"), bind_closure(mod.http.rebuild_auth, data));
}

}  // namespace

void init_keep_on_server(Module& mod, const char* hook_name, const char* guard_qualname,
                         std::initializer_list<const char*> names) {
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
    mod.http.rebuild_auth = make_function(mod, fn<rebuild_auth>("rebuild_auth"), guard_qualname);
}

void keep_on_server(Module& mod, nb::handle session) {
    if (!mod.http.keep_hook_name.is_valid())
        raise(PyExc_SystemError, "keep_on_server: the module made no hook when it loaded");
    guard_rebuild_auth(mod, session);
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
