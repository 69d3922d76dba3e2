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

// The data of a guard: (weak reference to the session, header names, the
// rebuild_auth the session had before or None).
enum : Py_ssize_t { kSession, kNames, kPrevious };

using RebuildAuth = Function<"prepared_request, response">;

nb::object rebuild_auth(const void* ctx, RebuildAuth::Args a) {
    if (!ctx)
        raise_type_error("rebuild_auth() guards no session");
    // Held for the whole call: the code called below may drop the guard.
    nb::object data = nb::borrow(closure_data(ctx));
    nb::handle names = PyTuple_GET_ITEM(data.ptr(), kNames), previous = PyTuple_GET_ITEM(data.ptr(), kPrevious);
    nb::object session = referent(PyTuple_GET_ITEM(data.ptr(), kSession));
    if (!session.is_valid())
        raise(PyExc_ReferenceError, "weakly-referenced object no longer exists");
    nb::handle prepared = a.get<"prepared_request">(), response = a.get<"response">();
    // Looked up now, so that a subclass, a patch and netrc behave as without the guard.
    if (previous.is_none())
        call(attr(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(session.ptr()))), CV_ID("rebuild_auth")),
             {session, prepared, response});
    else
        call(previous, {prepared, response});
    nb::object from = attr(attr(response, CV_ID("request")), CV_ID("url"));
    nb::object to = attr(prepared, CV_ID("url"));
    if (truthy(call_method_kw(session, CV_ID("should_strip_auth"), {from, to}))) {
        nb::object headers = attr(prepared, CV_ID("headers"));
        for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(names.ptr()); i < n; ++i)
            call_method_kw(headers, CV_ID("pop"), {PyTuple_GET_ITEM(names.ptr(), i), Py_None});
    }
    return nb::none();
}

}  // namespace

void init_keep_on_server(Module& mod, const char* qualname) {
    mod.http.rebuild_auth = make_function(mod, fn<rebuild_auth>("rebuild_auth"), qualname);
}

void keep_on_server(Module& mod, nb::handle session, std::initializer_list<nb::handle> names) {
    if (!mod.http.rebuild_auth.is_valid())
        raise(PyExc_SystemError, "keep_on_server: the module made no rebuild_auth when it loaded");
    nb::object keep = nb::borrow(session);
    nb::object wanted = steal_or_throw(PyTuple_New(Py_ssize_t(names.size())));
    Py_ssize_t i = 0;
    for (nb::handle name : names)
        PyTuple_SET_ITEM(wanted.ptr(), i++, nb::borrow(name).release().ptr());
    nb::object previous = nb::none();
    // Only the session's own attribute: its class's method is found at call time.
    nb::object existing = call_method_kw(attr(session, CV_ID("__dict__")), CV_ID("get"), {CV_ID("rebuild_auth")});
    if (!existing.is_none()) {
        nb::object data = nb::borrow(closure_of(existing, mod.http.rebuild_auth));
        if (data.is_valid() && referent(PyTuple_GET_ITEM(data.ptr(), kSession)).ptr() == session.ptr()) {
            // Guarded already: repeated log-ins must not stack guards.
            nb::handle held = PyTuple_GET_ITEM(data.ptr(), kNames);
            nb::object merged = steal_or_throw(PySequence_List(held.ptr()));
            for (nb::handle name : names) {
                int found = PySequence_Contains(held.ptr(), name.ptr());
                if (found < 0 || (!found && PyList_Append(merged.ptr(), name.ptr()) < 0))
                    throw nb::python_error();
            }
            if (PyList_GET_SIZE(merged.ptr()) == PyTuple_GET_SIZE(held.ptr()))
                return;
            wanted = steal_or_throw(PyList_AsTuple(merged.ptr()));
            previous = nb::borrow(PyTuple_GET_ITEM(data.ptr(), kPrevious));
        } else {
            // The session's own replacement keeps running, ahead of the guard.
            previous = existing;
        }
    }
    nb::object ref = steal_or_throw(PyWeakref_NewRef(session.ptr(), nullptr));
    nb::object guard = bind_closure(mod.http.rebuild_auth, nb::make_tuple(ref, wanted, previous));
    set_attr(session, CV_ID("rebuild_auth"), guard);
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
