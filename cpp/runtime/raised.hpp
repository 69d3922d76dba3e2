// The error being raised as one object, on every supported CPython: 3.12
// keeps it so, 3.11 as a (type, value, traceback) triple that may be
// unnormalised. Plain C API, for the library's code that runs without
// nanobind as well as the runtime's.
#pragma once

#include <Python.h>

namespace cv {

// Takes the error being raised, normalised and with its traceback; null when
// there is none.
inline PyObject* fetch_raised() {
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value)
        PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
#endif
}

// Raises `error` again, taking over the reference.
inline void restore_raised(PyObject* error) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(error);
#else
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(error));
    Py_INCREF(type);
    PyErr_Restore(type, error, PyException_GetTraceback(error));
#endif
}

}  // namespace cv
