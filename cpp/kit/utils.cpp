// corvanta.sdk.utils: helpers shared by the client modules.
#include "runtime/runtime.hpp"

#include <string>
#include <vector>

namespace {

cv::Module* mod = nullptr;

// Join the parts of a request URL with exactly one "/" at each joint. None
// and empty parts are left out; the last part keeps a trailing slash.
nb::object join_url_parts(const void*, cv::Args a) {
    nb::handle parts = a[0];
    auto* items = reinterpret_cast<nb::handle const*>(&PyTuple_GET_ITEM(parts.ptr(), 0));
    return cv::join_url_parts(items, size_t(PyTuple_GET_SIZE(parts.ptr())));
}

// The query mapping: the parameters without the excluded names. An exclusion
// given as a single text names that one argument.
nb::object get_params(const void*, cv::Args a) { return cv::get_params(a[0], a[1]); }

// Poll `condition` until it returns a true value or the time-out passes.
nb::object wait_for_condition(const void*, cv::Args a) {
    nb::handle condition = a[0], cargs = a[1], ckwargs = a[2];
    nb::object timeout = nb::borrow(a[3]);
    nb::handle failure = a[4], success = a[5];
    if (timeout.is_none())
        timeout = mod->lookup(CV_ID("DEFAULT_TIMEOUT"));
    double limit = PyFloat_AsDouble(timeout.ptr());
    cv::check();
    nb::object clock = mod->lookup(CV_ID("time"));
    nb::object sleep = mod->lookup(CV_ID("sleep"));
    nb::object pargs = cargs.is_none() ? nb::tuple() : cv::steal_or_throw(PySequence_Tuple(cargs.ptr()));
    nb::object kwargs = ckwargs.is_none() ? nb::object() : nb::borrow(ckwargs);

    double start = PyFloat_AsDouble(cv::call(clock, {}).ptr());
    cv::check();
    while (true) {
        nb::object r = cv::steal_or_throw(PyObject_Call(condition.ptr(), pargs.ptr(), kwargs.is_valid() ? kwargs.ptr() : nullptr));
        int ok = PyObject_IsTrue(r.ptr());
        if (ok < 0)
            throw nb::python_error();
        double now = PyFloat_AsDouble(cv::call(clock, {}).ptr());
        cv::check();
        if (ok) {
            if (!success.is_none())
                cv::call(success, {nb::float_(now - start)});
            return r;
        }
        if (now - start >= limit) {
            if (!failure.is_none())
                return cv::call(failure, {timeout});
            nb::object name = nb::borrow(PyObject_GetAttrString(condition.ptr(), "__name__"));
            if (!name.is_valid()) {
                PyErr_Clear();
                name = nb::str("condition");
            }
            PyErr_Format(PyExc_TimeoutError, "%S did not hold within %S seconds", name.ptr(), timeout.ptr());
            throw nb::python_error();
        }
        cv::call(sleep, {mod->lookup(CV_ID("POLL_INTERVAL"))});
    }
}

// `default` hook of the JSON encoder for engine request bodies.
nb::object pipeline_json_encoder(const void*, cv::Args a) {
    nb::handle o = a[0];
    PyObject* data = PyObject_GetAttrString(o.ptr(), "_data");
    if (data)
        return nb::steal(data);
    PyErr_Clear();
    if (PyAnySet_Check(o.ptr()) || PyTuple_Check(o.ptr()))
        return cv::steal_or_throw(PySequence_List(o.ptr()));
    PyErr_Format(PyExc_TypeError, "Object of type %s is not JSON serializable", Py_TYPE(o.ptr())->tp_name);
    throw nb::python_error();
}

// --- Version -----------------------------------------------------------------

nb::object parse_version(nb::handle text) {
    nb::object s = cv::steal_or_throw(PyObject_Str(text.ptr()));
    std::string v = nb::cast<std::string>(s);
    auto dash = v.find('-');
    std::string core = v.substr(0, dash);
    nb::list parts;
    size_t start = 0;
    bool ok = !core.empty();
    while (ok) {
        size_t dot = core.find('.', start);
        std::string piece = core.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos) {
            ok = false;
            break;
        }
        parts.append(nb::int_(std::stol(piece)));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (!ok) {
        PyErr_Format(PyExc_ValueError, "Invalid version: %R", text.ptr());
        throw nb::python_error();
    }
    // Trailing zero components do not change the order: 2.5 == 2.5.0.0.
    while (nb::len(parts) > 1 && nb::cast<long>(parts[nb::len(parts) - 1]) == 0)
        PyList_SetSlice(parts.ptr(), Py_ssize_t(nb::len(parts) - 1), Py_ssize_t(nb::len(parts)), nullptr);
    return nb::tuple(parts);
}

nb::object version_init(const void*, cv::Args a) {
    nb::object key = parse_version(a[1]);
    cv::set_attr(a[0], CV_ID("version"), cv::steal_or_throw(PyObject_Str(a[1].ptr())));
    cv::set_attr(a[0], CV_ID("_key"), key);
    return nb::none();
}

nb::object version_key(nb::handle other) {
    if (PyUnicode_Check(other.ptr()))
        return parse_version(other);
    PyObject* k = PyObject_GetAttrString(other.ptr(), "_key");
    if (!k) {
        PyErr_Clear();
        return nb::object();
    }
    return nb::steal(k);
}

template <int Op>
nb::object version_compare(const void*, cv::Args a) {
    nb::object mine = cv::attr(a[0], CV_ID("_key"));
    nb::object theirs = version_key(a[1]);
    if (!theirs.is_valid())
        return nb::borrow(Py_NotImplemented);
    return cv::steal_or_throw(PyObject_RichCompare(mine.ptr(), theirs.ptr(), Op));
}

nb::object version_hash(const void*, cv::Args a) {
    Py_hash_t h = PyObject_Hash(cv::attr(a[0], CV_ID("_key")).ptr());
    if (h == -1)
        throw nb::python_error();
    return nb::int_(h);
}

nb::object version_str(const void*, cv::Args a) { return cv::attr(a[0], CV_ID("version")); }

nb::object version_repr(const void*, cv::Args a) {
    nb::object v = cv::attr(a[0], CV_ID("version"));
    return cv::steal_or_throw(PyUnicode_FromFormat("Version(%R)", v.ptr()));
}

}  // namespace

NB_MODULE(utils, m) {
    mod = new cv::Module(m);
    mod->set("__doc__", nb::str("Helpers shared by the client modules: URLs, queries, waits, JSON and versions."));
    mod->import("time");
    {
        nb::object time = nb::module_::import_("time");
        mod->set("sleep", time.attr("sleep"));
        mod->set("time", time.attr("time"));
    }
    mod->set("FRW_DEFAULT_EXECUTION_MODE", nb::str("STANDALONE"));
    mod->set("VORTIGAN_PIPELINE_TYPE", nb::str("BATCH"));
    // Pace and default limit of wait_for_condition, read at each call.
    mod->set("POLL_INTERVAL", nb::float_(1.0));
    mod->set("DEFAULT_TIMEOUT", nb::int_(300));

    mod->def({"join_url_parts", "*parts", join_url_parts, nullptr,
              "Join URL parts with single slashes, leaving out None parts."});
    mod->def({"get_params", "parameters, exclusions", get_params, nullptr,
              "Return a new dict of `parameters` without the names in `exclusions`.\n\n"
              "`exclusions` is a collection of names, or one name as text."});
    mod->def({"wait_for_condition",
              "condition, condition_args=None, condition_kwargs=None, timeout=None, failure=None, success=None",
              wait_for_condition, nullptr,
              "Call `condition` until it returns a true value.\n\n"
              "Polls every POLL_INTERVAL seconds for at most `timeout` (DEFAULT_TIMEOUT when None) seconds.\n"
              "On success calls `success(elapsed)`; on time-out returns `failure(timeout)`, or raises\n"
              "TimeoutError when no `failure` is given. Exceptions of the condition propagate."});
    mod->def({"pipeline_json_encoder", "o", pipeline_json_encoder, nullptr,
              "`default` hook of json.dumps for engine request bodies."});

    cv::ClassBuilder(*mod, "Version", {}, "A dotted version number, ordered numerically.")
        .method("__init__", "version", version_init)
        .method("__lt__", "other", version_compare<Py_LT>)
        .method("__le__", "other", version_compare<Py_LE>)
        .method("__gt__", "other", version_compare<Py_GT>)
        .method("__ge__", "other", version_compare<Py_GE>)
        .method("__eq__", "other", version_compare<Py_EQ>)
        .method("__ne__", "other", version_compare<Py_NE>)
        .method("__hash__", "", version_hash)
        .method("__str__", "", version_str)
        .method("__repr__", "", version_repr)
        .build();
}
