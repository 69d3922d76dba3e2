// The SDK's modules load in the main interpreter only: they keep their state
// in the library's globals, and nanobind's internals are the process's, so a
// second interpreter that ran their code would replace the main one's state
// under it. Shared by corvanta.sdk._native and each module's own file.
#pragma once

#include <Python.h>

// True, with ImportError set, in any interpreter but the main one.
inline bool cv_refuse_subinterpreter() {
    if (PyInterpreterState_Get() == PyInterpreterState_Main())
        return false;
    PyErr_SetString(PyExc_ImportError,
                    "corvanta.sdk does not support loading in subinterpreters: import it in the main interpreter");
    return true;
}
