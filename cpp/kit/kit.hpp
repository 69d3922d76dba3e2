// Small helpers of the kit's modules. Each behaves as the Python expression
// named in its comment, so that whatever a caller hands in gets the error
// that Python code would raise.
#pragma once

#include "runtime/runtime.hpp"

#include <string>
#include <utility>

namespace kit {

// Every function of a kit module gets its module's state as ctx, so that a
// module imported afresh (after `del sys.modules[...]`) and the old one keep
// to their own namespaces.
inline const cv::Module& module_of(const void* ctx) { return *static_cast<const cv::Module*>(ctx); }

// getattr(o, name, <missing>): an invalid object when `o` has no such
// attribute. Only AttributeError counts as missing; anything else (a
// KeyboardInterrupt from a property, say) propagates.
inline nb::object optional_attr(nb::handle o, nb::handle name) {
    PyObject* v = PyObject_GetAttr(o.ptr(), name.ptr());
    if (v)
        return nb::steal(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError))
        throw nb::python_error();
    PyErr_Clear();
    return nb::object();
}

// o.append(value): whatever object the caller left there.
inline void append(nb::handle o, nb::handle value) {
    nb::object list = nb::borrow(o);
    if (PyList_CheckExact(list.ptr())) {
        if (PyList_Append(list.ptr(), value.ptr()) < 0)
            throw nb::python_error();
        return;
    }
    cv::call_method_kw(list, CV_ID("append"), {value});
}

// a + b
inline nb::object add(nb::handle a, nb::handle b) { return cv::steal_or_throw(PyNumber_Add(a.ptr(), b.ptr())); }

// format(value, spec)
inline nb::object format(nb::handle value, const char* spec) {
    nb::object s = cv::steal_or_throw(PyUnicode_FromString(spec));
    return cv::steal_or_throw(PyObject_Format(value.ptr(), s.ptr()));
}

// a, b = pair, with the interpreter's errors for anything but two values.
inline std::pair<nb::object, nb::object> unpack2(nb::handle pair) {
    if ((PyTuple_CheckExact(pair.ptr()) && PyTuple_GET_SIZE(pair.ptr()) == 2))
        return {nb::borrow(PyTuple_GET_ITEM(pair.ptr(), 0)), nb::borrow(PyTuple_GET_ITEM(pair.ptr(), 1))};
    PyObject* it = PyObject_GetIter(pair.ptr());
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(pair.ptr())->tp_iter &&
            !PySequence_Check(pair.ptr())) {
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(pair.ptr())->tp_name);
        }
        throw nb::python_error();
    }
    nb::object iter = nb::steal(it);
    nb::object values[2];
    for (int i = 0; i < 2; ++i) {
        values[i] = nb::steal(PyIter_Next(iter.ptr()));
        if (!values[i].is_valid()) {
            cv::check();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            throw nb::python_error();
        }
    }
    nb::object extra = nb::steal(PyIter_Next(iter.ptr()));
    if (extra.is_valid()) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        throw nb::python_error();
    }
    cv::check();
    return {values[0], values[1]};
}

// Text as UTF-8 bytes, lone surrogates kept ("surrogatepass"): for scanning
// ASCII structure, never fails on a str.
inline std::string utf8_bytes(nb::handle text) {
    nb::object b = cv::steal_or_throw(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
    return std::string(PyBytes_AS_STRING(b.ptr()), size_t(PyBytes_GET_SIZE(b.ptr())));
}

}  // namespace kit
