// corvanta.sdk.utils: helpers shared by the client modules.
#include "kit.hpp"

namespace {

using kit::module_of;

// Join the parts of a request URL with exactly one "/" at each joint. None
// and empty parts are left out; the last part keeps a trailing slash.
using JoinUrlParts = cv::Function<"*parts">;
nb::object join_url_parts(const void*, JoinUrlParts::Args a) {
    nb::handle parts = a.get<"parts">();
    auto* items = reinterpret_cast<nb::handle const*>(&PyTuple_GET_ITEM(parts.ptr(), 0));
    return cv::join_url_parts(items, size_t(PyTuple_GET_SIZE(parts.ptr())));
}

// The query mapping: the parameters without the excluded names. An exclusion
// given as a single text names that one argument.
using GetParams = cv::Function<"parameters, exclusions">;
nb::object get_params(const void*, GetParams::Args a) {
    return cv::get_params(a.get<"parameters">(), a.get<"exclusions">());
}

// The interpreter's merge of **mapping into the fresh dict kw: a key that
// comes twice is a KeyError((key,)). -1 with the error set on failure.
int merge_keywords(PyObject* kw, PyObject* mapping) {
    // A dict that iterates as dicts do is copied whole; its keys cannot repeat.
    if (PyDict_Check(mapping) && Py_TYPE(mapping)->tp_iter == PyDict_Type.tp_iter)
        return PyDict_Merge(kw, mapping, 1);
    // Anything else by keys() and [key], as the interpreter reads a mapping.
    nb::object keys = nb::steal(PyMapping_Keys(mapping));
    if (!keys.is_valid())
        return -1;
    nb::object it = nb::steal(PyObject_GetIter(keys.ptr()));
    if (!it.is_valid())
        return -1;
    while (PyObject* next = PyIter_Next(it.ptr())) {
        nb::object key = nb::steal(next);
        int seen = PyDict_Contains(kw, key.ptr());
        if (seen > 0) {
            // Wrapped, so that a tuple key is read back whole.
            nb::object wrapped = nb::steal(PyTuple_Pack(1, key.ptr()));
            if (wrapped.is_valid())
                PyErr_SetObject(PyExc_KeyError, wrapped.ptr());
            return -1;
        }
        if (seen < 0)
            return -1;
        nb::object value = nb::steal(PyObject_GetItem(mapping, key.ptr()));
        if (!value.is_valid() || PyDict_SetItem(kw, key.ptr(), value.ptr()) < 0)
            return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// The TypeError texts of the interpreter for a call fn(*args, **kwargs) whose
// unpacking failed.
// _PyObject_FunctionStr (private, declared from 3.11 on) names fn in them as the interpreter does.
[[noreturn]] void unpacking_error(nb::handle fn, nb::handle kwargs) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        // No keys(): not a mapping.
        PyErr_Clear();
        nb::object name = cv::steal_or_throw(_PyObject_FunctionStr(fn.ptr()));
        PyErr_Format(PyExc_TypeError, "%U argument after ** must be a mapping, not %.200s", name.ptr(),
                     Py_TYPE(kwargs.ptr())->tp_name);
    } else if (PyErr_ExceptionMatches(PyExc_KeyError)) {
#if PY_VERSION_HEX < 0x030C0000
        // The merge reports a repeated key as an unnormalised KeyError((key,));
        // a KeyError of the mapping's own __getitem__ passes unchanged.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        nb::object t = nb::steal(type), v = nb::steal(value), b = nb::steal(tb);
        if (v.is_valid() && PyTuple_Check(v.ptr()) && PyTuple_GET_SIZE(v.ptr()) == 1) {
            nb::object name = cv::steal_or_throw(_PyObject_FunctionStr(fn.ptr()));
            PyErr_Format(PyExc_TypeError, "%U got multiple values for keyword argument '%S'", name.ptr(),
                         PyTuple_GET_ITEM(v.ptr(), 0));
        } else {
            PyErr_Restore(t.release().ptr(), v.release().ptr(), b.release().ptr());
        }
#else
        // From 3.12 on exceptions are always normalised, and the interpreter
        // takes any KeyError of one argument, the mapping's own included, for
        // a repeated key.
        nb::object exc = nb::steal(PyErr_GetRaisedException());
        nb::object args = cv::steal_or_throw(PyException_GetArgs(exc.ptr()));
        if (PyTuple_Check(args.ptr()) && PyTuple_GET_SIZE(args.ptr()) == 1) {
            nb::object name = cv::steal_or_throw(_PyObject_FunctionStr(fn.ptr()));
            PyErr_Format(PyExc_TypeError, "%U got multiple values for keyword argument '%S'", name.ptr(),
                         PyTuple_GET_ITEM(args.ptr(), 0));
        } else {
            PyErr_SetRaisedException(exc.release().ptr());
        }
#endif
    }
    throw nb::python_error();
}

// fn(*args, **kwargs), unpacked afresh at every call as the interpreter does;
// None stands for no arguments.
nb::object call_unpacked(nb::handle fn, nb::handle args, nb::handle kwargs) {
    nb::object kw;
    if (!kwargs.is_none()) {
        kw = cv::steal_or_throw(PyDict_New());
        if (merge_keywords(kw.ptr(), kwargs.ptr()) < 0)
            unpacking_error(fn, kwargs);
    }
    nb::object pos;
    if (args.is_none()) {
        pos = nb::tuple();
    } else if (PyTuple_CheckExact(args.ptr())) {
        pos = nb::borrow(args);
    } else {
        if (!Py_TYPE(args.ptr())->tp_iter && !PySequence_Check(args.ptr())) {
            nb::object name = cv::steal_or_throw(_PyObject_FunctionStr(fn.ptr()));
            cv::raise_format(PyExc_TypeError, "%U argument after * must be an iterable, not %.200s", name.ptr(),
                             Py_TYPE(args.ptr())->tp_name);
        }
        pos = cv::steal_or_throw(PySequence_Tuple(args.ptr()));
    }
    return cv::steal_or_throw(PyObject_Call(fn.ptr(), pos.ptr(), kw.is_valid() ? kw.ptr() : nullptr));
}

// Poll `condition` until it returns a true value or the time-out passes.
using WaitForCondition = cv::Function<
    "condition, condition_args=None, condition_kwargs=None, timeout=None, "
    "failure=None, success=None">;
nb::object wait_for_condition(const void* ctx, WaitForCondition::Args a) {
    const cv::Module& mod = module_of(ctx);
    nb::handle condition = a.get<"condition">();
    nb::object timeout = nb::borrow(a.get<"timeout">());
    nb::handle failure = a.get<"failure">(), success = a.get<"success">();
    if (timeout.is_none())
        timeout = mod.lookup(CV_ID("DEFAULT_TIMEOUT"));
    double limit = PyFloat_AsDouble(timeout.ptr());
    cv::check();
    nb::object clock = mod.lookup(CV_ID("time"));
    nb::object sleep = mod.lookup(CV_ID("sleep"));

    double start = PyFloat_AsDouble(cv::call(clock, {}).ptr());
    cv::check();
    while (true) {
        nb::object r = call_unpacked(condition, a.get<"condition_args">(), a.get<"condition_kwargs">());
        bool ok = cv::truthy(r);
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
            nb::object name = cv::optional_attr(condition, CV_ID("__name__"));
            if (!name.is_valid())
                name = nb::str("condition");
            cv::raise_format(PyExc_TimeoutError, "%S did not hold within %S seconds", name.ptr(), timeout.ptr());
        }
        cv::call(sleep, {mod.lookup(CV_ID("POLL_INTERVAL"))});
    }
}

// `default` hook of the JSON encoder for engine request bodies.
using PipelineJsonEncoder = cv::Function<"o">;
nb::object pipeline_json_encoder(const void*, PipelineJsonEncoder::Args a) {
    nb::handle o = a.get<"o">();
    nb::object data = cv::optional_attr(o, CV_ID("_data"));
    if (data.is_valid())
        return data;
    if (PyAnySet_Check(o.ptr()) || PyTuple_Check(o.ptr()))
        return cv::steal_or_throw(PySequence_List(o.ptr()));
    // json's own wording for a value that it cannot encode.
    nb::object type_name = cv::steal_or_throw(PyType_GetName(Py_TYPE(o.ptr())));
    cv::raise_format(PyExc_TypeError, "Object of type %U is not JSON serializable", type_name.ptr());
}

// --- Version -----------------------------------------------------------------

// Key of a version text: its numeric components before any "-", each of any
// size, trailing zeros dropped. `shown` is what the error names.
nb::object parse_version(nb::handle text, nb::handle shown) {
    if (PyUnicode_READY(text.ptr()) < 0)
        throw nb::python_error();
    Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    int kind = PyUnicode_KIND(text.ptr());
    const void* data = PyUnicode_DATA(text.ptr());
    Py_ssize_t end = 0;
    while (end < n && PyUnicode_READ(kind, data, end) != '-')
        ++end;
    nb::list parts;
    bool ok = end > 0;
    for (Py_ssize_t start = 0; ok;) {
        Py_ssize_t i = start;
        for (; i < end; ++i) {
            Py_UCS4 c = PyUnicode_READ(kind, data, i);
            if (c == '.')
                break;
            if (c < '0' || c > '9')
                ok = false;
        }
        if (!ok || i == start) {
            ok = false;
            break;
        }
        nb::object piece = cv::steal_or_throw(PyUnicode_Substring(text.ptr(), start, i));
        parts.append(cv::steal_or_throw(PyLong_FromUnicodeObject(piece.ptr(), 10)));
        if (i == end)
            break;
        start = i + 1;
    }
    if (!ok) {
        cv::raise_format(PyExc_ValueError, "Invalid version: %R", shown.ptr());
    }
    // Trailing zero components do not change the order: 2.5 == 2.5.0.0.
    Py_ssize_t keep = PyList_GET_SIZE(parts.ptr());
    while (keep > 1 && PyObject_Not(PyList_GET_ITEM(parts.ptr(), keep - 1)) == 1)
        --keep;
    nb::object kept = cv::steal_or_throw(PyList_GetSlice(parts.ptr(), 0, keep));
    return cv::steal_or_throw(PyList_AsTuple(kept.ptr()));
}

using VersionInit = cv::Method<"version">;
nb::object version_init(const void*, VersionInit::Args a) {
    nb::handle version = a.get<"version">();
    nb::object text = cv::steal_or_throw(PyObject_Str(version.ptr()));
    nb::object key = parse_version(text, version);
    cv::set_attr(a.self(), CV_ID("version"), text);
    cv::set_attr(a.self(), CV_ID("_key"), key);
    return nb::none();
}

// What a Version compares with: a version text, or anything with a `_key`.
nb::object version_key(nb::handle other) {
    if (PyUnicode_Check(other.ptr()))
        return parse_version(cv::steal_or_throw(PyObject_Str(other.ptr())), other);
    return cv::optional_attr(other, CV_ID("_key"));
}

using VersionCompare = cv::Method<"other">;
template <int Op>
nb::object version_compare(const void*, VersionCompare::Args a) {
    nb::object mine = cv::attr(a.self(), CV_ID("_key"));
    nb::object theirs = version_key(a.get<"other">());
    if (!theirs.is_valid())
        return nb::borrow(Py_NotImplemented);
    return cv::steal_or_throw(PyObject_RichCompare(mine.ptr(), theirs.ptr(), Op));
}

using SelfOnly = cv::Method<"">;
nb::object version_hash(const void*, SelfOnly::Args a) {
    Py_hash_t h = PyObject_Hash(cv::attr(a.self(), CV_ID("_key")).ptr());
    if (h == -1)
        throw nb::python_error();
    return nb::int_(h);
}

nb::object version_str(const void*, SelfOnly::Args a) { return cv::attr(a.self(), CV_ID("version")); }

nb::object version_repr(const void*, SelfOnly::Args a) {
    nb::object v = cv::attr(a.self(), CV_ID("version"));
    return cv::steal_or_throw(PyUnicode_FromFormat("Version(%R)", v.ptr()));
}

}  // namespace

NB_MODULE(utils, m) {
    // State of this module object, kept for the life of the process.
    auto* mod = new cv::Module(m);
    mod->set("__doc__", nb::str("Helpers shared by the client modules: URLs, queries, waits, JSON and versions."));
    // from time import time, sleep: the clock that wait_for_condition reads.
    {
        nb::object time = cv::steal_or_throw(PyImport_ImportModule("time"));
        mod->set("time", cv::attr(time, "time"));
        mod->set("sleep", cv::attr(time, "sleep"));
    }
    mod->set("FRW_DEFAULT_EXECUTION_MODE", nb::str("STANDALONE"));
    mod->set("VORTIGAN_PIPELINE_TYPE", nb::str("BATCH"));
    // Pace and default limit of wait_for_condition, read at each call.
    mod->set("POLL_INTERVAL", nb::float_(1.0));
    mod->set("DEFAULT_TIMEOUT", nb::int_(300));

    mod->def(cv::fn<join_url_parts>("join_url_parts", nullptr,
                                    "Join URL parts with single slashes, leaving out None parts."));
    mod->def(cv::fn<get_params>("get_params", nullptr,
                                "Return a new dict of `parameters` without the names in `exclusions`.\n\n"
                                "`exclusions` is a collection of names, or one name as text."));
    mod->def(cv::fn<wait_for_condition>(
        "wait_for_condition", mod,
        "Call `condition` until it returns a true value.\n\n"
        "Polls every POLL_INTERVAL seconds for at most `timeout` (DEFAULT_TIMEOUT when None) seconds.\n"
        "On success calls `success(elapsed)`; on time-out returns `failure(timeout)`, or raises\n"
        "TimeoutError when no `failure` is given. Exceptions of the condition propagate."));
    mod->def(cv::fn<pipeline_json_encoder>("pipeline_json_encoder", nullptr,
                                           "`default` hook of json.dumps for engine request bodies."));

    cv::ClassBuilder(*mod, "Version", {}, "A dotted version number, ordered numerically.")
        .method(cv::fn<version_init>("__init__"))
        .method(cv::fn<version_compare<Py_LT>>("__lt__"))
        .method(cv::fn<version_compare<Py_LE>>("__le__"))
        .method(cv::fn<version_compare<Py_GT>>("__gt__"))
        .method(cv::fn<version_compare<Py_GE>>("__ge__"))
        .method(cv::fn<version_compare<Py_EQ>>("__eq__"))
        .method(cv::fn<version_compare<Py_NE>>("__ne__"))
        .method(cv::fn<version_hash>("__hash__"))
        .method(cv::fn<version_str>("__str__"))
        .method(cv::fn<version_repr>("__repr__"))
        .build();
}
