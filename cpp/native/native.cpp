// corvanta.sdk._native: the one library that holds every module's code.
//
// Each module's own file is a small stub (cpp/native/module_file.cpp) whose
// PyInit_<name> asks this module for the real one through the capsule "init",
// so that nanobind, the runtime and the C++ library are loaded once per
// process. A stub copied away from the package still runs the module's code.
#include <Python.h>

#include <cstring>

#include "runtime/refs.hpp"

#define CV_NATIVE_MODULE(name) extern "C" PyObject* PyInit_##name();
#include "modules.inc"
#undef CV_NATIVE_MODULE

namespace {

struct Init {
    const char* name;
    PyObject* (*init)();
};

constexpr Init inits[] = {
#define CV_NATIVE_MODULE(name) {#name, PyInit_##name},
#include "modules.inc"
#undef CV_NATIVE_MODULE
};

PyObject* init_module(const char* name) {
    for (const Init& i : inits)
        if (std::strcmp(i.name, name) == 0)
            return i.init();
    PyErr_Format(PyExc_ImportError, "corvanta.sdk._native has no module %s", name);
    return nullptr;
}

// Called by atexit in the thread that goes on to finalize the interpreter:
// from here on, other threads leave what they drop in place (refs.hpp).
PyObject* note_exit(PyObject*, PyObject*) {
    // A subinterpreter ending leaves the process's other threads running.
    if (PyInterpreterState_Get() != PyInterpreterState_Main())
        Py_RETURN_NONE;
    cv::exit_state::exit_thread = pthread_self();
    cv::exit_state::exiting.store(true, std::memory_order_release);
    Py_RETURN_NONE;
}

PyMethodDef note_exit_def = {"_note_exit", note_exit, METH_NOARGS, nullptr};

int register_exit_hook() {
    // A new interpreter in the same process starts with references released as usual.
    cv::exit_state::exiting.store(false, std::memory_order_release);
    PyObject* hook = PyCFunction_New(&note_exit_def, nullptr);
    if (!hook)
        return -1;
    PyObject* atexit = PyImport_ImportModule("atexit");
    PyObject* r = atexit ? PyObject_CallMethod(atexit, "register", "O", hook) : nullptr;
    Py_XDECREF(atexit);
    Py_DECREF(hook);
    if (!r)
        return -1;
    Py_DECREF(r);
    return 0;
}

int exec(PyObject* module) {
    if (register_exit_hook() < 0)
        return -1;
    PyObject* capsule = PyCapsule_New(reinterpret_cast<void*>(&init_module), "corvanta.sdk._native.init", nullptr);
    if (!capsule)
        return -1;
    int rc = PyModule_AddObjectRef(module, "init", capsule);
    Py_DECREF(capsule);
    return rc;
}

PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(exec)}, {0, nullptr}};

PyModuleDef def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvanta.sdk._native",
    .m_doc = "The compiled code of the corvanta.sdk modules.",
    .m_size = 0,
    .m_slots = slots,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native() { return PyModuleDef_Init(&def); }
