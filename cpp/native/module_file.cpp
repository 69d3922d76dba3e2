// A module's own file: its code is in corvanta.sdk._native (see native.cpp).
// Built once per module with CV_MODULE set to the module's name.
#include <Python.h>

#include "interpreters.h"

#define CV_CONCAT(a, b) CV_CONCAT2(a, b)
#define CV_CONCAT2(a, b) a##b
#define CV_TEXT(a) CV_TEXT2(a)
#define CV_TEXT2(a) #a

using Init = PyObject* (*)(const char*);

extern "C" __attribute__((visibility("default"))) PyObject* CV_CONCAT(PyInit_, CV_MODULE)() {
    // Refused before the import below can give up the GIL: an interpreter
    // that loads extensions on another thread meanwhile would leave 3.11's
    // package context pointing at this interpreter's name once it is gone.
    if (cv_refuse_subinterpreter())
        return nullptr;
    // PyCapsule_Import would not import the submodule itself.
    PyObject* native = PyImport_ImportModule("corvanta.sdk._native");
    if (!native)
        return nullptr;
    PyObject* capsule = PyObject_GetAttrString(native, "init");
    Py_DECREF(native);
    if (!capsule)
        return nullptr;
    auto init = reinterpret_cast<Init>(PyCapsule_GetPointer(capsule, "corvanta.sdk._native.init"));
    Py_DECREF(capsule);
    return init ? init(CV_TEXT(CV_MODULE)) : nullptr;
}
