// How the SDK library releases references: CMake includes this before
// anything else in each of its sources (nanobind's included), so that every
// inline Py_DECREF/Py_XDECREF in the library is this one.
//
// At interpreter exit, CPython ends every thread but the exiting one with
// pthread_exit as soon as it tries to take the GIL back (3.11 to 3.13). That
// unwind runs the destructors of the thread's C++ frames without the GIL and
// while the main thread tears the interpreter down; a release there may
// deallocate (a dict's needs the thread state) or race with the main thread.
// From the moment the interpreter starts to exit, such a thread leaves its
// references as they are, as the interpreter does for its own C frames.
#pragma once

#include <Python.h>
#include <pthread.h>

#include <atomic>

namespace cv::exit_state {

// Set by the atexit hook that corvanta.sdk._native registers, in the thread
// that goes on to finalize the interpreter.
inline std::atomic<bool> exiting{false};
inline pthread_t exit_thread;

inline bool may_release() {
    return !exiting.load(std::memory_order_acquire) || pthread_equal(pthread_self(), exit_thread);
}

}  // namespace cv::exit_state

inline void cv_release_reference(PyObject* op) {
    if (cv::exit_state::may_release()) [[likely]]
        (Py_XDECREF)(op);
}

#undef Py_DECREF
#define Py_DECREF(op) cv_release_reference(_PyObject_CAST(op))
#undef Py_XDECREF
#define Py_XDECREF(op) cv_release_reference(_PyObject_CAST(op))
