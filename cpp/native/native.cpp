// corvanta.sdk._native: the one library that holds every module's code.
//
// Each module's own file is a small stub (cpp/native/module_file.cpp) whose
// PyInit_<name> asks this module for the real one through the capsule "init",
// so that nanobind, the runtime and the C++ library are loaded once per
// process. A stub copied away from the package still runs the module's code.
#include <Python.h>

#include <unistd.h>
#ifdef CV_SHARED_LIBSTDCXX
#include <unwind.h>
#endif

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>

#include "interpreters.h"
#include "runtime/raised.hpp"
#include "runtime/refs.hpp"

#define CV_NATIVE_MODULE(name) extern "C" PyObject* PyInit_##name();
#include "modules.inc"
#undef CV_NATIVE_MODULE

#ifdef CV_SHARED_LIBSTDCXX
// With the C++ library shared, its terminate handler is the whole process's,
// and another library's thread that terminates at exit must abort with its
// message as it would without the SDK. The link routes the personality
// routine of every SDK frame through here: a forced unwind that the C++
// runtime ends while it looks at one of them ended in the SDK's own code.
namespace {
thread_local bool unwinding_sdk_frame = false;
}

extern "C" _Unwind_Reason_Code __real___gxx_personality_v0(int, _Unwind_Action, _Unwind_Exception_Class,
                                                           _Unwind_Exception*, _Unwind_Context*);

extern "C" _Unwind_Reason_Code __wrap___gxx_personality_v0(int version, _Unwind_Action actions,
                                                           _Unwind_Exception_Class exception_class,
                                                           _Unwind_Exception* exception, _Unwind_Context* context) {
    unwinding_sdk_frame = (actions & _UA_FORCE_UNWIND) != 0;
    _Unwind_Reason_Code r = __real___gxx_personality_v0(version, actions, exception_class, exception, context);
    unwinding_sdk_frame = false;
    return r;
}

static bool terminates_in_sdk_frame() { return unwinding_sdk_frame; }
#else
// The C++ library is the SDK's own copy: only the SDK's code reaches this handler.
static bool terminates_in_sdk_frame() { return true; }
#endif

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

// Each module's definition and the code that fills its module. From 3.13 a
// subinterpreter that imports a module the main one has loaded runs that code
// again without calling PyInit_<name>, so the refusal stands in front of it.
using Exec = int (*)(PyObject*);
struct Guarded {
    PyModuleDef* def = nullptr;
    Exec exec = nullptr;
};
Guarded guarded[std::size(inits)];

// nanobind hands the importer whatever a module's code raised while it loads
// as an ImportError caused by it. An interrupt (KeyboardInterrupt, SystemExit,
// any BaseException that is not an Exception) goes through as it was, as it
// would from a Python module.
void pass_interrupt() {
    PyObject* raised = cv::fetch_raised();
    if (!raised)
        return;
    if (Py_IS_TYPE(raised, reinterpret_cast<PyTypeObject*>(PyExc_ImportError))) {
        PyObject* cause = PyException_GetCause(raised);
        if (cause && !PyObject_TypeCheck(cause, reinterpret_cast<PyTypeObject*>(PyExc_Exception))) {
            Py_DECREF(raised);
            raised = cause;
        } else {
            Py_XDECREF(cause);
        }
    }
    cv::restore_raised(raised);
}

int guarded_exec(PyObject* module) {
    if (cv_refuse_subinterpreter())
        return -1;
    PyModuleDef* def = PyModule_GetDef(module);
    for (const Guarded& g : guarded) {
        if (!g.def || g.def != def)
            continue;
        if (g.exec(module) == 0)
            return 0;
        pass_interrupt();
        return -1;
    }
    PyErr_SetString(PyExc_SystemError, "corvanta.sdk._native: a module without its definition");
    return -1;
}

PyObject* guard(PyObject* def_object, Guarded& g) {
    if (!def_object || !PyObject_TypeCheck(def_object, &PyModuleDef_Type))
        return def_object;
    auto* def = reinterpret_cast<PyModuleDef*>(def_object);
    for (PyModuleDef_Slot* slot = def->m_slots; slot && slot->slot; ++slot) {
        if (slot->slot != Py_mod_exec || slot->value == reinterpret_cast<void*>(guarded_exec))
            continue;
        g.exec = reinterpret_cast<Exec>(slot->value);
        g.def = def;
        slot->value = reinterpret_cast<void*>(guarded_exec);
    }
    return def_object;
}

PyObject* init_module(const char* name) {
    if (cv_refuse_subinterpreter())
        return nullptr;
    for (size_t k = 0; k < std::size(inits); ++k)
        if (std::strcmp(inits[k].name, name) == 0)
            return guard(inits[k].init(), guarded[k]);
    PyErr_Format(PyExc_ImportError, "corvanta.sdk._native has no module %s", name);
    return nullptr;
}

// Once the interpreter finalizes, threads other than `thread` leave what they
// drop in place (refs.hpp).
void mark_exiting(pthread_t thread) {
    cv::exit_state::exit_thread = thread;
    cv::exit_state::exiting.store(true, std::memory_order_release);
}

// Called in the thread that goes on to finalize the interpreter.
PyObject* note_exit(PyObject*, PyObject*) {
    // A subinterpreter ending leaves the process's other threads running.
    if (PyInterpreterState_Get() != PyInterpreterState_Main())
        Py_RETURN_NONE;
    mark_exiting(pthread_self());
    Py_RETURN_NONE;
}

PyMethodDef note_exit_def = {"_note_exit", note_exit, METH_NOARGS, nullptr};

PyObject* call_in(const char* module_name, const char* function, PyObject* argument) {
    PyObject* m = PyImport_ImportModule(module_name);
    if (!m)
        return nullptr;
    PyObject* r =
        argument ? PyObject_CallMethod(m, function, "O", argument) : PyObject_CallMethod(m, function, nullptr);
    Py_DECREF(m);
    return r;
}

// The thread that finalizes once threading's shutdown has begun is the one
// that ran it: the main thread. threading.main_thread() names that from 3.13;
// before, it names the thread that first imported threading, another one only
// in a program that started threads without it.
int mark_exiting_late() {
#if PY_VERSION_HEX < 0x030D0000
    if (_PyOS_IsMainThread()) {
        mark_exiting(pthread_self());
        return 0;
    }
#endif
    PyObject* main = call_in("threading", "main_thread", nullptr);
    if (!main)
        return -1;
    PyObject* ident = PyObject_GetAttrString(main, "ident");
    Py_DECREF(main);
    if (!ident)
        return -1;
    unsigned long id = PyLong_AsUnsignedLong(ident);
    Py_DECREF(ident);
    if (id == static_cast<unsigned long>(-1) && PyErr_Occurred())
        return -1;
    // A thread's ident is its pthread_t (PyThread_get_thread_ident).
    static_assert(sizeof(pthread_t) == sizeof(unsigned long));
    mark_exiting(static_cast<pthread_t>(id));
    return 0;
}

// threading's shutdown hooks run only when the interpreter finalizes, in the
// thread that finalizes it; an atexit hook also runs wherever a program calls
// atexit._run_exitfuncs() itself, and would name that thread. atexit serves
// when threading has no such hooks.
int register_exit_hook() {
    // A new interpreter in the same process starts with references released as usual.
    cv::exit_state::exiting.store(false, std::memory_order_release);
    PyObject* hook = PyCFunction_New(&note_exit_def, nullptr);
    if (!hook)
        return -1;
    PyObject* r = call_in("threading", "_register_atexit", hook);
    if (!r && PyErr_ExceptionMatches(PyExc_RuntimeError)) {
        // threading's shutdown has begun: the process is exiting from here
        // on (atexit's pass may have begun too, and would never come back to
        // a hook added while it runs).
        PyErr_Clear();
        Py_DECREF(hook);
        return mark_exiting_late();
    }
    if (!r && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        r = call_in("atexit", "register", hook);
    }
    Py_DECREF(hook);
    if (!r)
        return -1;
    Py_DECREF(r);
    return 0;
}

// A thread that exit ends can be unwound into a no-throw frame: a destructor
// whose release ran a finalizer that gave up the GIL (closing a socket, a
// file). The C++ runtime would then end the whole process. Such a thread is
// parked for good instead, as CPython 3.14 parks the threads exit finds
// running; the process ends around it. Anything else terminates as before.
std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void park_or_terminate() {
    if (cv::exit_state::exiting.load(std::memory_order_acquire) && !cv::exit_state::may_touch_slow() &&
        terminates_in_sdk_frame())
        for (;;)
            pause();
    if (previous_terminate)
        previous_terminate();
    std::abort();
}

void install_terminate_handler() {
    if (std::get_terminate() != park_or_terminate)
        previous_terminate = std::set_terminate(park_or_terminate);
}

int exec(PyObject* module) {
    if (cv_refuse_subinterpreter())
        return -1;
    if (register_exit_hook() < 0)
        return -1;
    install_terminate_handler();
    PyObject* capsule = PyCapsule_New(reinterpret_cast<void*>(&init_module), "corvanta.sdk._native.init", nullptr);
    if (!capsule)
        return -1;
    int rc = PyModule_AddObjectRef(module, "init", capsule);
    Py_DECREF(capsule);
    return rc;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvanta.sdk._native",
    .m_doc = "The compiled code of the corvanta.sdk modules.",
    .m_size = 0,
    .m_slots = slots,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native() { return PyModuleDef_Init(&def); }
