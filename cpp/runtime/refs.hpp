// How the SDK library releases references: CMake includes this before
// anything else in each of its sources (nanobind's included), so that every
// inline Py_DECREF/Py_XDECREF in the library is this one.
//
// At interpreter exit, CPython ends every thread but the exiting one with
// pthread_exit as soon as it tries to take the GIL back (3.11 to 3.13). That
// unwind runs the destructors of the thread's C++ frames without the GIL,
// while the main thread tears the interpreter down and after it has freed the
// thread's state: a count changed there races with the main thread, and a
// deallocation runs interpreter code without a thread state. Once the
// interpreter is finalizing, such a thread leaves every reference it holds
// in place, as the interpreter does for its own C frames.
#pragma once

#include <Python.h>
#include <pthread.h>

#include <atomic>

namespace cv::exit_state {

// Set by the atexit hook that corvanta.sdk._native registers, in the thread
// that goes on to finalize the interpreter; the usual test is this one load.
inline std::atomic<bool> exiting{false};
inline pthread_t exit_thread;

[[gnu::cold, gnu::noinline]] inline bool may_touch_slow() {
    if (pthread_equal(pthread_self(), exit_thread))
        return true;
    // Between the atexit hooks and the finalization proper, and after an
    // atexit._run_exitfuncs() of the program's own, threads run as usual.
    // (_Py_IsFinalizing is private, declared up to 3.12; public from 3.13.)
#if PY_VERSION_HEX >= 0x030D0000
    return !Py_IsFinalizing();
#else
    return !_Py_IsFinalizing();
#endif
}

// Whether this thread may touch Python objects' reference counts and state.
inline bool may_touch() { return !exiting.load(std::memory_order_acquire) || may_touch_slow(); }

}  // namespace cv::exit_state

inline void cv_release_reference(PyObject* op) {
    if (cv::exit_state::may_touch()) [[likely]]
        (Py_XDECREF)(op);
}

#undef Py_DECREF
#define Py_DECREF(op) cv_release_reference(_PyObject_CAST(op))
#undef Py_XDECREF
#define Py_XDECREF(op) cv_release_reference(_PyObject_CAST(op))
