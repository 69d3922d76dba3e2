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
