// How the SDK library releases references: CMake includes this before
// anything else in each of its sources (nanobind's included), so that every
// inline Py_DECREF/Py_XDECREF in the library is this one.
//
// At interpreter exit, CPython ends every thread but the exiting one with
// pthread_exit as soon as it tries to take the GIL back (3.11 to 3.13). That
// unwind runs the destructors of the thread's C++ frames without the GIL and
// while the main thread tears the interpreter down; a deallocation there runs
// interpreter code without a thread state (a dict's stops the process). From
// the moment the interpreter starts to exit, such a thread leaves whatever it
// held the last reference to in place, as the interpreter does for its own C
// frames. The test sits where the count reaches zero, off the usual path.
#pragma once

#include <Python.h>
#include <pthread.h>

#include <atomic>

namespace cv::exit_state {

// Set by the atexit hook that corvanta.sdk._native registers, in the thread
// that goes on to finalize the interpreter.
inline std::atomic<bool> exiting{false};
inline pthread_t exit_thread;

inline bool may_deallocate() {
    return !exiting.load(std::memory_order_acquire) || pthread_equal(pthread_self(), exit_thread);
}

}  // namespace cv::exit_state

inline void cv_release_reference(PyObject* op) {
#if defined(Py_REF_DEBUG) || defined(Py_GIL_DISABLED) || defined(Py_LIMITED_API)
    if (cv::exit_state::may_deallocate())
        (Py_XDECREF)(op);
#else
    // Py_DECREF as the interpreter has it, but for the test at the last reference.
    if (!op)
        return;
#if PY_VERSION_HEX >= 0x030C0000
    if (_Py_IsImmortal(op))
        return;
#endif
    if (--op->ob_refcnt == 0 && cv::exit_state::may_deallocate())
        _Py_Dealloc(op);
#endif
}

#undef Py_DECREF
#define Py_DECREF(op) cv_release_reference(_PyObject_CAST(op))
#undef Py_XDECREF
#define Py_XDECREF(op) cv_release_reference(_PyObject_CAST(op))
