// The runtime's function type: a C++ body behind a Python-faithful signature.
//
// This is the one file that manages reference counts by hand: the type lives
// at the C API level so that calls go through vectorcall with no wrapper.
#include "raised.hpp"
#include "runtime.hpp"

#include <cxxabi.h>

#include <cstring>
#include <stdexcept>

#include <structmember.h>

namespace cv {
namespace {

struct FunctionObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject* dict;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* tmpl;        // Python function with the same signature: error texts, introspection
    PyObject* lazy;        // plain signatures: what tmpl is made from on first use (template_of), or NULL
    PyObject* globals;     // with lazy: the module namespace tmpl gets
    PyObject* argnames;    // tuple of interned names in signature order
    PyObject* defaults;    // tuple or NULL
    PyObject* kwdefaults;  // dict or NULL
    PyObject* weakrefs;
    PyObject* closure;  // data owned for the body (bind_closure), or NULL
    Py_ssize_t npos;    // positional-or-keyword parameters
    Py_ssize_t nkwonly;
    bool varargs;
    bool varkw;
    Body body;
    const void* ctx;
};

constexpr Py_ssize_t kStackSlots = 32;

PyTypeObject* function_type = nullptr;

PyObject* template_of(FunctionObject* f);
bool is_cleared(FunctionObject* f) { return !f->tmpl && !f->lazy; }

// The collector's tp_clear drops the fields that may hold cycles; whatever
// still reaches the object afterwards gets this error rather than a crash.
PyObject* cleared_error() {
    PyErr_SetString(PyExc_RuntimeError, "function object was cleared by the garbage collector");
    return nullptr;
}

// Re-run the call against the template so that the interpreter raises its own
// TypeError text for whatever went wrong with the arguments.
PyObject* binding_error(FunctionObject* f, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    PyObject* tmpl = template_of(f);
    if (!tmpl)
        return nullptr;
    Py_INCREF(tmpl);
    PyObject* r = PyObject_Vectorcall(tmpl, args, nargsf, kwnames);
    Py_DECREF(tmpl);
    if (r) {
        Py_DECREF(r);
        PyErr_Format(PyExc_TypeError, "%U() got invalid arguments", f->qualname);
    }
    return nullptr;
}

Py_ssize_t find_name(FunctionObject* f, PyObject* key, Py_ssize_t total) {
    PyObject** names = &PyTuple_GET_ITEM(f->argnames, 0);
    for (Py_ssize_t i = 0; i < total; ++i)
        if (names[i] == key)
            return i;
    // Keywords are always str (the interpreter checks), so this compares
    // text without running Python code and without failing.
    for (Py_ssize_t i = 0; i < total; ++i)
        if (PyUnicode_Check(key) && PyUnicode_Compare(names[i], key) == 0)
            return i;
    return -1;
}

PyObject* builtin_type(nb::exception_type t) {
    switch (t) {
        case nb::exception_type::stop_iteration:
            return PyExc_StopIteration;
        case nb::exception_type::index_error:
            return PyExc_IndexError;
        case nb::exception_type::key_error:
            return PyExc_KeyError;
        case nb::exception_type::value_error:
            return PyExc_ValueError;
        case nb::exception_type::type_error:
            return PyExc_TypeError;
        case nb::exception_type::buffer_error:
            return PyExc_BufferError;
        case nb::exception_type::import_error:
            return PyExc_ImportError;
        case nb::exception_type::attribute_error:
            return PyExc_AttributeError;
        default:
            return PyExc_RuntimeError;
    }
}

// A C++ failure that is not a Python error: a Python error still pending is
// the better report (never replace a KeyboardInterrupt); otherwise an error
// of our own words, never the C++ text.
void failed(FunctionObject* f, PyObject* type, const char* what) {
    if (PyErr_Occurred())
        return;
    PyErr_Format(type, "%U(): %s", f->qualname, what);
}

CV_PASSES_FORCED_UNWIND PyObject* invoke(FunctionObject* f, PyObject* const* slots, Py_ssize_t nslots) {
    try {
        nb::object r = f->body(f->ctx, Args{reinterpret_cast<nb::handle const*>(slots), size_t(nslots)});
        if (!r.is_valid())
            Py_RETURN_NONE;
        return r.release().ptr();
    } catch (abi::__forced_unwind&) {
        // A daemon thread ended at interpreter exit (pthread_exit): it holds
        // no GIL, so no Python call here, and the unwind must go on.
        throw;
    } catch (nb::python_error& e) {
        e.restore();
    } catch (nb::builtin_exception& e) {
        // Thrown on purpose, with a message written for the caller.
        if (!PyErr_Occurred())
            PyErr_SetString(builtin_type(e.type()), e.what());
    } catch (nb::cast_error&) {
        failed(f, PyExc_TypeError, "a value has an unexpected type");
    } catch (std::bad_alloc&) {
        if (!PyErr_Occurred())
            PyErr_NoMemory();
    } catch (std::invalid_argument&) {
        failed(f, PyExc_ValueError, "invalid value");
    } catch (std::out_of_range&) {
        failed(f, PyExc_ValueError, "value out of range");
    } catch (std::exception&) {
        failed(f, PyExc_RuntimeError, "internal error");
    } catch (...) {
        failed(f, PyExc_RuntimeError, "internal error");
    }
    return nullptr;
}

// References a call holds until it returns: the defaults containers (a
// caller may replace them while the body runs) and every keyword-only default
// in use (the dict may be changed in place).
struct CallRefs {
    PyObject* defaults;
    PyObject* kwdefaults;
    PyObject* extra_args = nullptr;
    PyObject* extra_kw = nullptr;
    std::vector<PyObject*> more;
    explicit CallRefs(FunctionObject* f) : defaults(f->defaults), kwdefaults(f->kwdefaults) {
        Py_XINCREF(defaults);
        Py_XINCREF(kwdefaults);
    }
    ~CallRefs() {
        for (PyObject* o : more)
            Py_DECREF(o);
        Py_XDECREF(extra_args);
        Py_XDECREF(extra_kw);
        Py_XDECREF(defaults);
        Py_XDECREF(kwdefaults);
    }
};

// A signature of positional-or-keyword parameters only, the usual method:
// the same binding as function_vectorcall's, with less to consider.
PyObject* call_plain(FunctionObject* f, PyObject* const* args, Py_ssize_t nargs, size_t nargsf, PyObject* kwnames) {
    const Py_ssize_t npos = f->npos;
    PyObject* slots[kStackSlots];
    // One pass over a handful of slots; two would each become a library call.
    for (Py_ssize_t i = 0; i < npos; ++i)
        slots[i] = i < nargs ? args[i] : nullptr;
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            Py_ssize_t idx = find_name(f, PyTuple_GET_ITEM(kwnames, k), npos);
            if (idx < 0 || slots[idx])
                return binding_error(f, args, nargsf, kwnames);
            slots[idx] = args[nargs + k];
        }
    }
    // Held for the call when used: the body may replace __defaults__.
    PyObject* defaults = nullptr;
    Py_ssize_t first_default = npos - (f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0);
    for (Py_ssize_t i = nargs; i < npos; ++i) {
        if (slots[i])
            continue;
        if (i < first_default) {
            Py_XDECREF(defaults);
            return binding_error(f, args, nargsf, kwnames);
        }
        if (!defaults) {
            defaults = f->defaults;
            Py_INCREF(defaults);
        }
        slots[i] = PyTuple_GET_ITEM(defaults, i - first_default);
    }
    PyObject* r = invoke(f, slots, npos);
    Py_XDECREF(defaults);
    return r;
}

PyObject* call_general(FunctionObject* f, PyObject* const* args, Py_ssize_t nargs, size_t nargsf, PyObject* kwnames);

PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    if (is_cleared(f))
        return cleared_error();
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (!f->nkwonly && !f->varargs && !f->varkw && nargs <= f->npos) {
        // Every parameter given by position: the arguments are the slots.
        if (!kwnames && nargs == f->npos)
            return invoke(f, args, nargs);
        if (f->npos <= kStackSlots)
            return call_plain(f, args, nargs, nargsf, kwnames);
    }
    return call_general(f, args, nargs, nargsf, kwnames);
}

// Any signature: keyword-only parameters, *args, **kwargs, more slots than
// the stack holds. Out of line, so that the usual calls above stay small.
[[gnu::noinline]] PyObject* call_general(FunctionObject* f, PyObject* const* args, Py_ssize_t nargs, size_t nargsf,
                                         PyObject* kwnames) {
    const Py_ssize_t named = f->npos + f->nkwonly;
    const Py_ssize_t nslots = named + f->varargs + f->varkw;

    PyObject* stack[kStackSlots];
    PyObject** slots = stack;
    std::vector<PyObject*> heap;
    if (nslots > kStackSlots) {
        heap.resize(size_t(nslots));
        slots = heap.data();
    }
    std::memset(slots, 0, sizeof(PyObject*) * size_t(nslots));
    CallRefs refs(f);

    if (nargs > f->npos && !f->varargs)
        return binding_error(f, args, nargsf, kwnames);
    {
        Py_ssize_t npos = nargs < f->npos ? nargs : f->npos;
        for (Py_ssize_t i = 0; i < npos; ++i)
            slots[i] = args[i];
        if (f->varargs) {
            refs.extra_args = nargs > f->npos ? PyTuple_New(nargs - f->npos) : PyTuple_New(0);
            if (!refs.extra_args)
                return nullptr;
            for (Py_ssize_t i = f->npos; i < nargs; ++i) {
                Py_INCREF(args[i]);
                PyTuple_SET_ITEM(refs.extra_args, i - f->npos, args[i]);
            }
        }
    }
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            Py_ssize_t idx = find_name(f, key, named);
            if (idx >= 0) {
                if (slots[idx])
                    return binding_error(f, args, nargsf, kwnames);
                slots[idx] = args[nargs + k];
            } else if (f->varkw) {
                if (!refs.extra_kw && !(refs.extra_kw = PyDict_New()))
                    return nullptr;
                if (PyDict_SetItem(refs.extra_kw, key, args[nargs + k]) < 0)
                    return nullptr;
            } else {
                return binding_error(f, args, nargsf, kwnames);
            }
        }
    }
    {
        Py_ssize_t ndef = refs.defaults ? PyTuple_GET_SIZE(refs.defaults) : 0;
        Py_ssize_t first_default = f->npos - ndef;
        for (Py_ssize_t i = nargs; i < f->npos; ++i) {
            if (slots[i])
                continue;
            if (i < first_default)
                return binding_error(f, args, nargsf, kwnames);
            slots[i] = PyTuple_GET_ITEM(refs.defaults, i - first_default);
        }
        for (Py_ssize_t i = f->npos; i < named; ++i) {
            if (slots[i])
                continue;
            PyObject* d =
                refs.kwdefaults ? PyDict_GetItemWithError(refs.kwdefaults, PyTuple_GET_ITEM(f->argnames, i)) : nullptr;
            if (!d) {
                if (PyErr_Occurred())
                    return nullptr;
                return binding_error(f, args, nargsf, kwnames);
            }
            Py_INCREF(d);
            refs.more.push_back(d);
            slots[i] = d;
        }
    }
    if (f->varargs)
        slots[named] = refs.extra_args;
    if (f->varkw) {
        if (!refs.extra_kw && !(refs.extra_kw = PyDict_New()))
            return nullptr;
        slots[named + f->varargs] = refs.extra_kw;
    }
    return invoke(f, slots, nslots);
}

PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->dict);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->tmpl);
    Py_VISIT(f->lazy);
    Py_VISIT(f->globals);
    Py_VISIT(f->argnames);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->closure);
    return 0;
}

int function_clear(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    Py_CLEAR(f->dict);
    // Names stay valid text, as a Python function's do; argnames holds only
    // interned names and cannot be part of a cycle.
    PyObject* empty = PyUnicode_New(0, 0);
    if (empty && f->name) {
        Py_INCREF(empty);
        Py_SETREF(f->name, empty);
    }
    if (empty && f->qualname) {
        Py_INCREF(empty);
        Py_SETREF(f->qualname, empty);
    }
    Py_XDECREF(empty);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->tmpl);
    Py_CLEAR(f->lazy);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->closure);
    return 0;
}

void function_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    auto* f = reinterpret_cast<FunctionObject*>(self);
    PyObject_GC_UnTrack(self);
    if (f->weakrefs)
        PyObject_ClearWeakRefs(self);
    function_clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->argnames);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyObject* function_repr(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    if (is_cleared(f))
        return PyUnicode_FromFormat("<cleared function at %p>", self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

// Getters and setters -------------------------------------------------------

PyObject* get_field(PyObject* v) {
    if (!v)
        Py_RETURN_NONE;
    Py_INCREF(v);
    return v;
}

int set_text(PyObject** slot, PyObject* value, const char* what, bool allow_none) {
    if (!value || (!PyUnicode_Check(value) && !(allow_none && value == Py_None))) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_INCREF(value);
    Py_XSETREF(*slot, value);
    return 0;
}

#define FN(self) reinterpret_cast<FunctionObject*>(self)

// Keep the template in step with an attribute; a cleared function has none,
// and one not made yet takes the attribute when it is made.
int sync(PyObject* s, const char* name, PyObject* v) {
    PyObject* tmpl = FN(s)->tmpl;
    return tmpl ? PyObject_SetAttrString(tmpl, name, v) : 0;
}

// An attribute read from the template; a cleared function has none.
PyObject* from_template(PyObject* s, const char* name) {
    PyObject* tmpl = template_of(FN(s));
    return tmpl ? PyObject_GetAttrString(tmpl, name) : nullptr;
}

// An attribute the template alone keeps; a cleared function has none.
int to_template(PyObject* s, const char* name, PyObject* v) {
    PyObject* tmpl = template_of(FN(s));
    if (!tmpl)
        return -1;
    Py_INCREF(tmpl);  // the function may drop it while the attribute is set
    int r = PyObject_SetAttrString(tmpl, name, v);
    Py_DECREF(tmpl);
    return r;
}

PyObject* get_name(PyObject* s, void*) { return get_field(FN(s)->name); }
int set_name(PyObject* s, PyObject* v, void*) {
    if (set_text(&FN(s)->name, v, "__name__", false) < 0)
        return -1;
    return sync(s, "__name__", v);
}
PyObject* get_qualname(PyObject* s, void*) { return get_field(FN(s)->qualname); }
int set_qualname(PyObject* s, PyObject* v, void*) {
    if (set_text(&FN(s)->qualname, v, "__qualname__", false) < 0)
        return -1;
    return sync(s, "__qualname__", v);
}
PyObject* get_module(PyObject* s, void*) { return get_field(FN(s)->module); }
int set_module(PyObject* s, PyObject* v, void*) {
    Py_XINCREF(v);
    Py_XSETREF(FN(s)->module, v);
    return 0;
}
PyObject* get_doc(PyObject* s, void*) { return get_field(FN(s)->doc); }
int set_doc(PyObject* s, PyObject* v, void*) {
    Py_XINCREF(v);
    Py_XSETREF(FN(s)->doc, v);
    return 0;
}
PyObject* get_defaults(PyObject* s, void*) { return get_field(FN(s)->defaults); }
int set_defaults(PyObject* s, PyObject* v, void*) {
    if (v == Py_None)
        v = nullptr;
    if (v && !PyTuple_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    if (v && PyTuple_GET_SIZE(v) > FN(s)->npos) {
        PyErr_SetString(PyExc_ValueError, "__defaults__ has more values than the function has parameters");
        return -1;
    }
    if (sync(s, "__defaults__", v ? v : Py_None) < 0)
        return -1;
    Py_XINCREF(v);
    Py_XSETREF(FN(s)->defaults, v);
    return 0;
}
PyObject* get_kwdefaults(PyObject* s, void*) { return get_field(FN(s)->kwdefaults); }
int set_kwdefaults(PyObject* s, PyObject* v, void*) {
    if (v == Py_None)
        v = nullptr;
    if (v && !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    if (sync(s, "__kwdefaults__", v ? v : Py_None) < 0)
        return -1;
    Py_XINCREF(v);
    Py_XSETREF(FN(s)->kwdefaults, v);
    return 0;
}
// An interned name for a C callback, where no C++ exception may cross.
template <Lit S>
PyObject* callback_name() {
    try {
        return id_constant<S>.get().ptr();
    } catch (nb::python_error& e) {
        e.restore();
        return nullptr;
    }
}
PyObject* get_signature(PyObject* s, void*) {
    if (PyObject* dict = FN(s)->dict) {
        PyObject* own = callback_name<"__signature__">();
        PyObject* wrapped = callback_name<"__wrapped__">();
        if (!own || !wrapped)
            return nullptr;
        // A key's __eq__ may replace __dict__ during the look-up.
        Py_INCREF(dict);
        // One set on the function wins, as a Python function keeps it in its __dict__.
        PyObject* set = PyDict_GetItemWithError(dict, own);
        Py_XINCREF(set);
        // A wrapper made by functools.wraps reports what it wraps, as a Python
        // function does: inspect.signature unwraps only while this is missing.
        int wraps = set ? 0 : PyErr_Occurred() ? -1 : PyDict_Contains(dict, wrapped);
        Py_DECREF(dict);
        if (set)
            return set;
        if (wraps < 0)
            return nullptr;
        if (wraps) {
            PyErr_SetString(PyExc_AttributeError, "__signature__");
            return nullptr;
        }
    }
    PyObject* tmpl = template_of(FN(s));
    if (!tmpl)
        return nullptr;
    Py_INCREF(tmpl);
    PyObject* inspect = PyImport_ImportModule("inspect");
    if (!inspect) {
        Py_DECREF(tmpl);
        return nullptr;
    }
    PyObject* r = PyObject_CallMethod(inspect, "signature", "O", tmpl);
    Py_DECREF(tmpl);
    Py_DECREF(inspect);
    return r;
}
// Kept in __dict__, where a Python function keeps it; deleting it brings
// back the signature the function was made with.
int set_signature(PyObject* s, PyObject* v, void*) {
    PyObject* own = callback_name<"__signature__">();
    if (!own)
        return -1;
    PyObject* dict = PyObject_GenericGetDict(s, nullptr);
    if (!dict)
        return -1;
    int r = v ? PyDict_SetItem(dict, own, v) : PyDict_DelItem(dict, own);
    Py_DECREF(dict);
    if (r < 0 && !v && PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_AttributeError, "'function' object has no attribute '__signature__'");
    }
    return r;
}
PyObject* get_code(PyObject* s, void*) { return from_template(s, "__code__"); }
PyObject* get_annotations(PyObject* s, void*) { return from_template(s, "__annotations__"); }
int set_annotations(PyObject* s, PyObject* v, void*) { return to_template(s, "__annotations__", v); }
PyObject* get_globals(PyObject* s, void*) { return from_template(s, "__globals__"); }
PyObject* get_builtins(PyObject* s, void*) { return from_template(s, "__builtins__"); }
PyObject* get_closure(PyObject* s, void*) { return from_template(s, "__closure__"); }
#if PY_VERSION_HEX >= 0x030C0000
PyObject* get_type_params(PyObject* s, void*) { return from_template(s, "__type_params__"); }
int set_type_params(PyObject* s, PyObject* v, void*) { return to_template(s, "__type_params__", v); }
#endif

// The standard library asks isinstance(f, types.FunctionType) before it
// treats a callable as a function (inspect.isfunction, mock's autospec, doctest).
// isinstance falls back to __class__ when type() does not match, as it does
// for mock's own objects; type(f) stays this type.
PyObject* get_class(PyObject*, void*) {
    Py_INCREF(&PyFunction_Type);
    return reinterpret_cast<PyObject*>(&PyFunction_Type);
}
// As object.__class__ refuses it for a function.
int set_class(PyObject* s, PyObject* v, void*) {
    if (!v) {
        PyErr_SetString(PyExc_TypeError, "can't delete __class__ attribute");
        return -1;
    }
    if (!PyType_Check(v)) {
        PyErr_Format(PyExc_TypeError, "__class__ must be set to a class, not '%s' object", Py_TYPE(v)->tp_name);
        return -1;
    }
    if (PySys_Audit("object.__setattr__", "OsO", s, "__class__", v) < 0)
        return -1;
    PyErr_SetString(PyExc_TypeError, "__class__ assignment only supported for mutable types or ModuleType subclasses");
    return -1;
}

// Pickled and copied as a Python function is: by module and qualified name,
// so that pickle finds this same object again or fails as it would for one.
PyObject* function_reduce(PyObject* s, PyObject*) {
    if (is_cleared(FN(s)))
        return cleared_error();
    return get_field(FN(s)->qualname);
}

#undef FN

PyGetSetDef function_getset[] = {
    {.name = "__name__", .get = get_name, .set = set_name},
    {.name = "__qualname__", .get = get_qualname, .set = set_qualname},
    {.name = "__module__", .get = get_module, .set = set_module},
    {.name = "__doc__", .get = get_doc, .set = set_doc},
    {.name = "__defaults__", .get = get_defaults, .set = set_defaults},
    {.name = "__kwdefaults__", .get = get_kwdefaults, .set = set_kwdefaults},
    {.name = "__signature__", .get = get_signature, .set = set_signature},
    {.name = "__code__", .get = get_code},
    {.name = "__annotations__", .get = get_annotations, .set = set_annotations},
    {.name = "__globals__", .get = get_globals},
    {.name = "__builtins__", .get = get_builtins},
    {.name = "__closure__", .get = get_closure},
#if PY_VERSION_HEX >= 0x030C0000
    {.name = "__type_params__", .get = get_type_params, .set = set_type_params},
#endif
    {.name = "__class__", .get = get_class, .set = set_class},
    {.name = "__dict__", .get = PyObject_GenericGetDict, .set = PyObject_GenericSetDict},
    {},
};

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {},
};

PyMemberDef function_members[] = {
    {.name = "__vectorcalloffset__",
     .type = T_PYSSIZET,
     .offset = offsetof(FunctionObject, vectorcall),
     .flags = READONLY},
    {.name = "__dictoffset__", .type = T_PYSSIZET, .offset = offsetof(FunctionObject, dict), .flags = READONLY},
    {.name = "__weaklistoffset__", .type = T_PYSSIZET, .offset = offsetof(FunctionObject, weakrefs), .flags = READONLY},
    {},
};

PyTypeObject* get_function_type() {
    if (function_type)
        return function_type;
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(function_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(function_clear)},
        {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
        {Py_tp_descr_get, reinterpret_cast<void*>(function_descr_get)},
        {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
        {Py_tp_getset, function_getset},
        {Py_tp_methods, function_methods},
        {Py_tp_members, function_members},
        {0, nullptr},
    };
    PyType_Spec type_def = {
        .name = "corvanta.sdk.function",
        .basicsize = sizeof(FunctionObject),
        .itemsize = 0,
        .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
                 Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
        .slots = slots,
    };
    function_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_def));
    if (!function_type)
        throw nb::python_error();
    return function_type;
}

// Templates without the compiler -------------------------------------------
//
// The code the compiler makes for `def name(<params>): pass` differs from that
// of `def _(): pass` only in the name and the parameters, and a default is a
// value the module's code evaluates. A plain signature (names, `*`, `*args`,
// `**kw`, defaults that are None, True, False, decimal integers, strings
// without escapes, or names) is read here and its template made from the
// module's prototype code; anything else goes to the compiler, which also
// raises the errors of a signature that is not valid.

// A template's body. Its code stands for the signature alone: a copy of the
// function rebuilt from __code__ (as cloudpickle rebuilds a function that it
// cannot find by name) fails when called rather than quietly do nothing.
constexpr const char* kTemplateBody =
    ":\n    raise TypeError('the code object of a compiled function; it describes the signature and cannot run')\n";

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

bool is_keyword(std::string_view s) {
    static constexpr std::string_view words[] = {
        "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
        "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
        "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
        "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield",    "__debug__"};
    for (std::string_view w : words)
        if (s == w)
            return true;
    return false;
}

struct PlainParam {
    std::string_view name;
    std::string_view value;  // the default's text; empty for none
};

struct PlainSignature {
    std::vector<PlainParam> pos, kwonly;
    std::string_view varargs, varkw;
};

class PlainReader {
public:
    explicit PlainReader(std::string_view s) : s_(s) {}

    // False when the signature is not plain (the compiler then reads it).
    bool read(PlainSignature& out) {
        skip();
        if (i_ == s_.size())
            return true;
        bool star = false, defaults = false;
        for (;;) {
            if (!out.varkw.empty())
                return false;
            if (s_.compare(i_, 2, "**") == 0) {
                i_ += 2;
                skip();
                if ((out.varkw = param_name()).empty())
                    return false;
            } else if (i_ < s_.size() && s_[i_] == '*') {
                if (star)
                    return false;
                star = true;
                ++i_;
                skip();
                if (i_ < s_.size() && s_[i_] != ',' && (out.varargs = param_name()).empty())
                    return false;
            } else {
                PlainParam p{param_name(), {}};
                if (p.name.empty())
                    return false;
                skip();
                if (i_ < s_.size() && s_[i_] == '=') {
                    ++i_;
                    skip();
                    if ((p.value = value()).empty())
                        return false;
                }
                if (star) {
                    out.kwonly.push_back(p);
                } else {
                    if (p.value.empty() && defaults)
                        return false;
                    defaults = !p.value.empty();
                    out.pos.push_back(p);
                }
            }
            skip();
            if (i_ == s_.size())
                break;
            if (s_[i_] != ',')
                return false;
            ++i_;
            skip();
            if (i_ == s_.size())
                return false;
        }
        if (star && out.varargs.empty() && out.kwonly.empty())
            return false;
        std::vector<std::string_view> names;
        for (auto& p : out.pos)
            names.push_back(p.name);
        for (auto& p : out.kwonly)
            names.push_back(p.name);
        for (auto n : {out.varargs, out.varkw})
            if (!n.empty())
                names.push_back(n);
        for (size_t a = 0; a < names.size(); ++a)
            for (size_t b = a + 1; b < names.size(); ++b)
                if (names[a] == names[b])
                    return false;
        return true;
    }

private:
    void skip() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n'))
            ++i_;
    }
    std::string_view name() {
        size_t b = i_;
        if (i_ < s_.size() && is_name_start(s_[i_]))
            while (i_ < s_.size() && is_name_char(s_[i_]))
                ++i_;
        return s_.substr(b, i_ - b);
    }
    std::string_view param_name() {
        std::string_view n = name();
        return is_keyword(n) ? std::string_view() : n;
    }
    // A default's text, empty when it is not plain.
    std::string_view value() {
        size_t b = i_;
        if (i_ == s_.size())
            return {};
        char c = s_[i_];
        if (c == '\'' || c == '"') {
            size_t e = s_.find(c, i_ + 1);
            if (e == std::string_view::npos)
                return {};
            for (size_t k = i_ + 1; k < e; ++k)
                if (s_[k] == '\\' || s_[k] == '\n')
                    return {};
            i_ = e + 1;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            if (c == '-')
                ++i_;
            size_t digits = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
                ++i_;
            if (i_ == digits || (s_[digits] == '0' && i_ - digits > 1))
                return {};
        } else {
            std::string_view n = name();
            if (n.empty() || (is_keyword(n) && n != "None" && n != "True" && n != "False"))
                return {};
        }
        // Whatever follows must end the parameter: "1.5", "x.y", "f()" are not plain.
        if (i_ < s_.size() && (is_name_char(s_[i_]) || s_[i_] == '.' || s_[i_] == '\'' || s_[i_] == '"'))
            return {};
        return s_.substr(b, i_ - b);
    }

    std::string_view s_;
    size_t i_ = 0;
};

// The value of a plain default, as the module's code would evaluate it; an
// invalid object when a name is missing (the compiler's code then raises).
nb::object plain_value(Module& mod, nb::handle builtins, std::string_view v) {
    if (v.front() == '\'' || v.front() == '"') {
        std::string_view text = v.substr(1, v.size() - 2);
        nb::object s = steal_or_throw(PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), nullptr));
        // The compiler interns the constants that look like names.
        bool name_like = true;
        for (char c : text)
            name_like = name_like && is_name_char(c);
        if (name_like) {
            PyObject* p = s.release().ptr();
            PyUnicode_InternInPlace(&p);
            s = nb::steal(p);
        }
        return s;
    }
    if (v == "None")
        return nb::none();
    if (v == "True")
        return nb::borrow(Py_True);
    if (v == "False")
        return nb::borrow(Py_False);
    std::string text(v);
    if (v.front() == '-' || (v.front() >= '0' && v.front() <= '9'))
        return steal_or_throw(PyLong_FromString(text.c_str(), nullptr, 10));
    nb::object key = steal_or_throw(PyUnicode_FromStringAndSize(v.data(), Py_ssize_t(v.size())));
    for (nb::handle scope : {mod.dict(), builtins}) {
        PyObject* found = PyDict_GetItemWithError(scope.ptr(), key.ptr());
        if (found)
            return nb::borrow(found);
        check();
    }
    return nb::object();
}

// The builtins the module's code runs with.
nb::object builtins_of(Module& mod) {
    PyObject* b = PyDict_GetItemWithError(mod.dict().ptr(), CV_ID("__builtins__").ptr());
    if (!b) {
        check();
        return nb::borrow(PyEval_GetBuiltins());
    }
    if (PyModule_Check(b))
        return nb::borrow(PyModule_GetDict(b));
    return nb::borrow(b);
}

// What make_function needs of a plain signature's template, read without
// making it: the template itself is made on first use (template_of).
struct PlainTemplate {
    nb::object varnames;  // every parameter name, in the code's order
    Py_ssize_t argcount = 0, kwonly = 0;
    bool varargs = false, varkw = false;
    nb::object defaults, kwdefaults;  // invalid for none
};

// False for a signature that is not plain.
bool read_plain(Module& mod, const char* name, const char* signature, PlainTemplate& out) {
    PlainSignature sig;
    if (!PlainReader(signature).read(sig) || !is_name_start(*name))
        return false;
    for (const char* c = name; *c; ++c)
        if (!is_name_char(*c))
            return false;
    if (is_keyword(name))
        return false;

    nb::object builtins = builtins_of(mod);
    if (!PyDict_Check(builtins.ptr()))
        return false;
    size_t ndef = 0;
    for (auto& p : sig.pos)
        ndef += !p.value.empty();
    if (ndef) {
        out.defaults = steal_or_throw(PyTuple_New(Py_ssize_t(ndef)));
        Py_ssize_t k = 0;
        for (auto& p : sig.pos) {
            if (p.value.empty())
                continue;
            nb::object v = plain_value(mod, builtins, p.value);
            if (!v.is_valid())
                return false;
            PyTuple_SET_ITEM(out.defaults.ptr(), k++, v.release().ptr());
        }
    }
    for (auto& p : sig.kwonly) {
        if (p.value.empty())
            continue;
        nb::object v = plain_value(mod, builtins, p.value);
        if (!v.is_valid())
            return false;
        if (!out.kwdefaults.is_valid())
            out.kwdefaults = nb::dict();
        nb::object key = steal_or_throw(PyUnicode_InternFromString(std::string(p.name).c_str()));
        setitem(out.kwdefaults, key, v);
    }

    if (!mod.template_code.is_valid()) {
        std::string src = std::string("def _()") + kTemplateBody;
        nb::object code = mod.compile(src, Py_file_input);
        nb::dict local;
        steal_or_throw(PyEval_EvalCode(code.ptr(), mod.dict().ptr(), local.ptr()));
        mod.template_code = attr(local["_"], CV_ID("__code__"));
    }
    std::vector<std::string_view> names;
    for (auto& p : sig.pos)
        names.push_back(p.name);
    for (auto& p : sig.kwonly)
        names.push_back(p.name);
    if (!sig.varargs.empty())
        names.push_back(sig.varargs);
    if (!sig.varkw.empty())
        names.push_back(sig.varkw);
    out.varnames = steal_or_throw(PyTuple_New(Py_ssize_t(names.size())));
    for (size_t i = 0; i < names.size(); ++i)
        PyTuple_SET_ITEM(out.varnames.ptr(), Py_ssize_t(i),
                         steal_or_throw(PyUnicode_InternFromString(std::string(names[i]).c_str())).release().ptr());
    out.argcount = Py_ssize_t(sig.pos.size());
    out.kwonly = Py_ssize_t(sig.kwonly.size());
    out.varargs = !sig.varargs.empty();
    out.varkw = !sig.varkw.empty();
    return true;
}

// The template of a plain signature, made from f->lazy: (prototype code,
// name, parameter names). Names, defaults and documentation are the
// function's as they are now, as a template made at load and kept in step
// with the function's setters would have them.
nb::object make_template(FunctionObject* f) {
    nb::object lazy = nb::borrow(f->lazy), globals = nb::borrow(f->globals);
    nb::handle proto = PyTuple_GET_ITEM(lazy.ptr(), 0), name = PyTuple_GET_ITEM(lazy.ptr(), 1),
               varnames = PyTuple_GET_ITEM(lazy.ptr(), 2);
    long flags = nb::cast<long>(attr(proto, CV_ID("co_flags"))) | (f->varargs ? CO_VARARGS : 0) |
                 (f->varkw ? CO_VARKEYWORDS : 0);
    nb::object args[] = {nb::int_(f->npos), nb::int_(f->nkwonly), nb::int_(PyTuple_GET_SIZE(varnames.ptr())),
                         nb::int_(flags),   nb::borrow(varnames), nb::borrow(name),
                         nb::borrow(name)};
    nb::handle argv[7];
    for (size_t i = 0; i < 7; ++i)
        argv[i] = args[i];
    nb::object code = vectorcall(
        attr(proto, CV_ID("replace")), argv, 0,
        CV_KW("co_argcount", "co_kwonlyargcount", "co_nlocals", "co_flags", "co_varnames", "co_name", "co_qualname"));
    nb::object tmpl = steal_or_throw(PyFunction_New(code.ptr(), globals.ptr()));
    // Fields as they are now: the allocations above may have run Python code.
    auto field = [](PyObject* o) { return o ? nb::borrow(o) : nb::none(); };
    nb::object fname = field(f->name), qualname = field(f->qualname), module = field(f->module), doc = field(f->doc),
               defaults = field(f->defaults), kwdefaults = field(f->kwdefaults);
    if (PyFunction_SetDefaults(tmpl.ptr(), defaults.ptr()) < 0 ||
        PyFunction_SetKwDefaults(tmpl.ptr(), kwdefaults.ptr()) < 0)
        throw nb::python_error();
    if (!fname.is_none())
        set_attr(tmpl, CV_ID("__name__"), fname);
    if (!qualname.is_none())
        set_attr(tmpl, CV_ID("__qualname__"), qualname);
    set_attr(tmpl, CV_ID("__module__"), module);
    if (!doc.is_none())
        set_attr(tmpl, CV_ID("__doc__"), doc);
    return tmpl;
}

// The function's template, made now when it has none yet (borrowed); NULL
// with an error set for a cleared function or a failure.
PyObject* template_of(FunctionObject* f) {
    if (f->tmpl)
        return f->tmpl;
    if (!f->lazy)
        return cleared_error();
    Py_INCREF(f);
    PyObject* made = nullptr;
    try {
        made = make_template(f).release().ptr();
    } catch (nb::python_error& e) {
        e.restore();
    } catch (std::exception&) {  // a cast of co_flags; never a C++ exception across the API
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, "the function's template could not be made");
    }
    PyObject* r = nullptr;
    if (made) {
        // Python code run meanwhile may have made one already, or cleared the function.
        if (f->tmpl || !f->lazy) {
            Py_DECREF(made);
            if (!f->tmpl)
                cleared_error();
        } else {
            f->tmpl = made;
        }
        r = f->tmpl;
    }
    Py_DECREF(f);
    return r;
}

}  // namespace

nb::object make_function(Module& mod, const FunctionSpec& fn_def, const std::string& qualname) {
    PyTypeObject* tp = get_function_type();

    // The template: a Python function with the declared signature, built in
    // the module's namespace so that defaults may name module constants. A
    // plain signature's is made on first use (most never are); its defaults
    // are evaluated now all the same.
    PlainTemplate plain;
    nb::object tmpl, varnames, defaults, kwdefaults, lazy;
    nb::str qn(qualname.c_str());
    Py_ssize_t argcount, kwonly;
    bool varargs, varkw;
    if (read_plain(mod, fn_def.name, fn_def.signature, plain)) {
        varnames = plain.varnames;
        argcount = plain.argcount;
        kwonly = plain.kwonly;
        varargs = plain.varargs;
        varkw = plain.varkw;
        defaults = plain.defaults;
        kwdefaults = plain.kwdefaults;
        lazy = nb::make_tuple(mod.template_code, steal_or_throw(PyUnicode_InternFromString(fn_def.name)), varnames);
    } else {
        std::string src = "def ";
        src += fn_def.name;
        src += "(";
        src += fn_def.signature;
        src += ")";
        src += kTemplateBody;
        nb::dict local;
        nb::object code = mod.compile(src, Py_file_input);
        steal_or_throw(PyEval_EvalCode(code.ptr(), mod.dict().ptr(), local.ptr()));
        tmpl = nb::borrow(local[fn_def.name]);
        set_attr(tmpl, CV_ID("__qualname__"), qn);
        set_attr(tmpl, CV_ID("__module__"), nb::str(mod.name().c_str()));
        nb::object fcode = attr(tmpl, CV_ID("__code__"));
        argcount = nb::cast<Py_ssize_t>(attr(fcode, CV_ID("co_argcount")));
        kwonly = nb::cast<Py_ssize_t>(attr(fcode, CV_ID("co_kwonlyargcount")));
        long flags = nb::cast<long>(attr(fcode, CV_ID("co_flags")));
        varargs = (flags & CO_VARARGS) != 0;
        varkw = (flags & CO_VARKEYWORDS) != 0;
        varnames = attr(fcode, CV_ID("co_varnames"));
        defaults = attr(tmpl, CV_ID("__defaults__"));
        kwdefaults = attr(tmpl, CV_ID("__kwdefaults__"));
        if (defaults.is_none())
            defaults = nb::object();
        if (kwdefaults.is_none())
            kwdefaults = nb::object();
    }
    if (fn_def.slot_of) {
        Py_ssize_t nslots = argcount + kwonly + varargs + varkw;
        for (Py_ssize_t i = 0; i < nslots; ++i) {
            const char* n = PyUnicode_AsUTF8(PyTuple_GET_ITEM(varnames.ptr(), i));
            if (!n)
                throw nb::python_error();
            int slot = fn_def.slot_of(n);
            if (slot != i && !(slot == -1 && i == 0 && std::strcmp(n, "self") == 0))
                raise_format(PyExc_SystemError, "%s: the body reads argument '%s' from slot %d, not %zd",
                             qualname.c_str(), n, slot, i);
        }
    }

    auto* f = PyObject_GC_New(FunctionObject, tp);
    if (!f)
        throw nb::python_error();
    f->vectorcall = function_vectorcall;
    f->dict = nullptr;
    f->weakrefs = nullptr;
    f->closure = nullptr;
    f->name = PyUnicode_FromString(fn_def.name);
    PyUnicode_InternInPlace(&f->name);
    f->qualname = qn.release().ptr();
    f->module = PyUnicode_FromString(mod.name().c_str());
    f->doc = fn_def.doc ? PyUnicode_FromString(fn_def.doc) : (Py_INCREF(Py_None), Py_None);
    f->tmpl = tmpl.is_valid() ? tmpl.release().ptr() : nullptr;
    f->lazy = lazy.is_valid() ? lazy.release().ptr() : nullptr;
    f->globals = f->lazy ? nb::borrow(mod.dict()).release().ptr() : nullptr;
    Py_ssize_t total = argcount + kwonly;
    f->argnames = PyTuple_New(total);
    for (Py_ssize_t i = 0; i < total; ++i) {
        PyObject* n = PyTuple_GET_ITEM(varnames.ptr(), i);
        Py_INCREF(n);
        PyUnicode_InternInPlace(&n);
        PyTuple_SET_ITEM(f->argnames, i, n);
    }
    f->defaults = defaults.is_valid() ? defaults.release().ptr() : nullptr;
    f->kwdefaults = kwdefaults.is_valid() ? kwdefaults.release().ptr() : nullptr;
    f->npos = argcount;
    f->nkwonly = kwonly;
    f->varargs = varargs;
    f->varkw = varkw;
    f->body = fn_def.body;
    f->ctx = fn_def.ctx;
    PyObject_GC_Track(f);
    nb::object result = nb::steal(reinterpret_cast<PyObject*>(f));
    if (fn_def.doc && f->tmpl)
        set_attr(nb::borrow(f->tmpl), CV_ID("__doc__"), nb::borrow(f->doc));
    return result;
}

bool is_function(nb::handle o) { return function_type && Py_TYPE(o.ptr()) == function_type; }

// The runtime's own functions are called straight: their results need none
// of the checks the interpreter's call makes of foreign code.
PyObject* call_raw(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    if (function_type && Py_TYPE(callable) == function_type)
        return function_vectorcall(callable, args, nargsf, kwnames);
    return PyObject_Vectorcall(callable, args, nargsf, kwnames);
}

// As PyObject_VectorcallMethod: the method found as a call of it would
// find it, args[0] being self.
PyObject* call_method_raw(PyObject* name, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
#if PY_VERSION_HEX < 0x030D0000
    // _PyObject_GetMethod is private, declared up to 3.12: call_raw then skips the generic call's checks.
    PyObject* method = nullptr;
    int unbound = _PyObject_GetMethod(args[0], name, &method);
    if (!method)
        return nullptr;
    PyObject* r;
    if (unbound) {
        // args[-1] is not the callee's to overwrite: args[0] is self.
        r = call_raw(method, args, nargsf & ~PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
    } else {
        // A bound method or any other attribute: called without self.
        r = call_raw(method, args + 1, nargsf - 1, kwnames);
    }
    Py_DECREF(method);
    return r;
#else
    return PyObject_VectorcallMethod(name, args, nargsf, kwnames);
#endif
}

nb::object bind_closure(nb::handle prototype, nb::handle data) {
    if (!is_function(prototype))
        raise_type_error("bind_closure needs a function of the runtime");
    auto* p = reinterpret_cast<FunctionObject*>(prototype.ptr());
    if (!template_of(p))
        throw nb::python_error();
    // The prototype's fields as they are now: allocating below may run the
    // collector, and a finalizer may replace any of them.
    nb::object keep = nb::borrow(prototype);
    auto field = [](PyObject* o) { return o ? nb::borrow(o) : nb::object(); };
    nb::object name = field(p->name), qualname = field(p->qualname), module = field(p->module), doc = field(p->doc),
               argnames = field(p->argnames), defaults = field(p->defaults), kwdefaults = field(p->kwdefaults),
               ptmpl = field(p->tmpl);
    auto or_none = [](const nb::object& o) { return o.is_valid() ? o.ptr() : Py_None; };
    // A template of its own, so that renaming the copy (functools.wraps)
    // leaves the prototype and the other copies alone.
    nb::object tmpl =
        steal_or_throw(PyFunction_New(PyFunction_GET_CODE(ptmpl.ptr()), PyFunction_GET_GLOBALS(ptmpl.ptr())));
    if (PyFunction_SetDefaults(tmpl.ptr(), or_none(defaults)) < 0 ||
        PyFunction_SetKwDefaults(tmpl.ptr(), or_none(kwdefaults)) < 0 ||
        PyObject_SetAttrString(tmpl.ptr(), "__name__", name.ptr()) < 0 ||
        PyObject_SetAttrString(tmpl.ptr(), "__qualname__", qualname.ptr()) < 0 ||
        PyObject_SetAttrString(tmpl.ptr(), "__module__", or_none(module)) < 0 ||
        PyObject_SetAttrString(tmpl.ptr(), "__doc__", or_none(doc)) < 0)
        throw nb::python_error();

    auto* f = PyObject_GC_New(FunctionObject, Py_TYPE(prototype.ptr()));
    if (!f)
        throw nb::python_error();
    f->vectorcall = function_vectorcall;
    f->dict = nullptr;
    f->weakrefs = nullptr;
    f->name = name.release().ptr();
    f->qualname = qualname.release().ptr();
    f->module = module.is_valid() ? module.release().ptr() : nullptr;
    f->doc = doc.is_valid() ? doc.release().ptr() : nullptr;
    f->tmpl = tmpl.release().ptr();
    f->lazy = nullptr;
    f->globals = nullptr;
    f->argnames = argnames.release().ptr();
    f->defaults = defaults.is_valid() ? defaults.release().ptr() : nullptr;
    f->kwdefaults = kwdefaults.is_valid() ? kwdefaults.release().ptr() : nullptr;
    f->npos = p->npos;
    f->nkwonly = p->nkwonly;
    f->varargs = p->varargs;
    f->varkw = p->varkw;
    f->body = p->body;
    Py_INCREF(data.ptr());
    f->closure = data.ptr();
    f->ctx = data.ptr();
    PyObject_GC_Track(f);
    return nb::steal(reinterpret_cast<PyObject*>(f));
}

nb::handle closure_of(nb::handle fn, nb::handle prototype) {
    if (!is_function(fn) || !is_function(prototype))
        return {};
    auto* f = reinterpret_cast<FunctionObject*>(fn.ptr());
    auto* p = reinterpret_cast<FunctionObject*>(prototype.ptr());
    // A copy owns its data and hands it to the body; the prototype owns none.
    if (!f->closure || f->ctx != f->closure || f->body != p->body)
        return {};
    return f->closure;
}

std::vector<std::string> argument_names(nb::handle fn) {
    std::vector<std::string> out;
    if (!is_function(fn))
        return out;
    auto* f = reinterpret_cast<FunctionObject*>(fn.ptr());
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(f->argnames); ++i)
        out.emplace_back(PyUnicode_AsUTF8(PyTuple_GET_ITEM(f->argnames, i)));
    return out;
}

// The exception being handled: the one helper outside the function type that
// needs raw reference handling.

// The handled exception lives in the thread's current exception-state item
// (the frame's, or a generator's); swap it there and put it back.
Handling::Handling(nb::handle exc) {
    _PyErr_StackItem* item = PyThreadState_Get()->exc_info;
    item_ = item;
    saved_ = item->exc_value;
    Py_INCREF(exc.ptr());
    item->exc_value = exc.ptr();
}

Handling::~Handling() {
    // A thread ended at interpreter exit unwinds through here after its
    // state was freed: nothing of it is left to restore.
    if (!exit_state::may_touch())
        return;
    auto* item = static_cast<_PyErr_StackItem*>(item_);
    PyObject* current = item->exc_value;
    item->exc_value = saved_;
    Py_XDECREF(current);
}

nb::object take_error(nb::python_error& e) {
    e.restore();
    return nb::steal(fetch_raised());
}

void rethrow(nb::handle error) {
    Py_INCREF(error.ptr());
    restore_raised(error.ptr());
    throw nb::python_error();
}

}  // namespace cv

// The compiler's reading of signatures (signature.hpp), checked here beside
// make_function, which checks it against the interpreter's for every body.
namespace cv::signature {
static_assert(slot_of("a, b=1, *args, c, **kw", "a") == 0);
static_assert(slot_of("a, b=1, *args, c, **kw", "c") == 2);
static_assert(slot_of("a, b=1, *args, c, **kw", "args") == 3);
static_assert(slot_of("a, b=1, *args, c, **kw", "kw") == 4);
static_assert(slot_of("a, *, c=None, **kw", "kw") == 2);
static_assert(slot_of("a='x, y', b=(1, 2), c={'k': [3, 4]}", "c") == 2);
static_assert(slot_of("a: int = 1, b", "b") == 1);
static_assert(slot_of("a, b", "z") == -1);
}  // namespace cv::signature
