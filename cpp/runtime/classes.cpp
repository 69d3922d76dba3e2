// Classes: ClassBuilder, which makes them through `type`, the pickling of
// the errors it makes, and the fast construction of their instances.
#include "runtime.hpp"

namespace cv {

namespace {

// --- Pickling and copying errors ------------------------------------------------
//
// BaseException.__reduce__ rebuilds an error by calling its class with its
// args, which an __init__ that makes other args of its arguments (a response
// into a message, a code and a message into one text) cannot take. Errors
// with an __init__ of their own are rebuilt instead, in every pickle protocol
// and by copy, as
//     def __reduce__(self):
//         args = (type(self), *self.args)
//         if isinstance(self, OSError):
//             state = {"args": self.args}
//             for name in ("errno", "strerror", "filename", "filename2"):
//                 if (value := getattr(self, name)) is not None:
//                     state[name] = value
//             state.update(self.__dict__)
//         else:
//             state = self.__dict__
//         return copyreg.__newobj__, args, state
// BaseException.__new__ sets args without running __init__, and
// BaseException.__setstate__ sets each item of the state. OSError.__new__
// leaves args and its own fields to a subclass that has an __init__ (requests'
// HTTPError is one), so those travel in the state; a field only when set,
// since OSError's text tells a field set to None from one never set.

struct ErrorReduce {
    nb::object newobj;  // copyreg.__newobj__, found when the module loads
};

// (first, *rest), with the interpreter's error for a `rest` that is not iterable.
nb::object prepend(nb::handle first, nb::handle rest) {
    PyObject* r = rest.ptr();
    nb::object items = nb::steal(PySequence_Tuple(r));
    if (!items.is_valid()) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(r)->tp_iter && !PySequence_Check(r)) {
            PyErr_Clear();  // a TypeError only, replaced by the interpreter's own text
            raise_format(PyExc_TypeError, "Value after * must be an iterable, not %.200s", Py_TYPE(r)->tp_name);
        }
        throw nb::python_error();
    }
    Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
    nb::object out = steal_or_throw(PyTuple_New(n + 1));
    PyTuple_SET_ITEM(out.ptr(), 0, nb::borrow(first).release().ptr());
    for (Py_ssize_t i = 0; i < n; ++i)
        PyTuple_SET_ITEM(out.ptr(), i + 1, nb::borrow(PyTuple_GET_ITEM(items.ptr(), i)).release().ptr());
    return out;
}

using Reduce = Method<"">;
nb::object error_reduce(const void* ctx, Reduce::Args a) {
    nb::handle self = a.self();
    nb::object cls = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())));
    nb::object args = attr(self, CV_ID("args"));
    nb::object new_args = prepend(cls, args);
    int os_error = PyObject_IsInstance(self.ptr(), PyExc_OSError);
    if (os_error < 0)
        throw nb::python_error();
    nb::object state;
    if (os_error) {
        nb::dict fields;
        fields[CV_ID("args")] = args;
        for (nb::handle name : {CV_ID("errno"), CV_ID("strerror"), CV_ID("filename"), CV_ID("filename2")}) {
            nb::object value = attr(self, name);
            if (!value.is_none())
                fields[name] = value;
        }
        call_method_kw(fields, CV_ID("update"), {attr(self, CV_ID("__dict__"))});
        state = fields;
    } else {
        state = attr(self, CV_ID("__dict__"));
    }
    return nb::make_tuple(static_cast<const ErrorReduce*>(ctx)->newobj, new_args, state);
}

// True when one of `bases` is an exception class.
bool derives_from_exception(nb::handle bases) {
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(bases.ptr()); i < n; ++i) {
        PyObject* b = PyTuple_GET_ITEM(bases.ptr(), i);
        if (PyType_Check(b) &&
            PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(b), reinterpret_cast<PyTypeObject*>(PyExc_BaseException)))
            return true;
    }
    return false;
}

}  // namespace

ClassBuilder::ClassBuilder(Module& mod, const char* name, std::initializer_list<nb::handle> bases, const char* doc)
    : mod_(mod), name_(name) {
    nb::object t = steal_or_throw(PyTuple_New(Py_ssize_t(bases.size())));
    Py_ssize_t i = 0;
    for (nb::handle b : bases)
        PyTuple_SET_ITEM(t.ptr(), i++, nb::borrow(b).release().ptr());
    bases_ = t;
    ns_["__module__"] = nb::str(mod.name().c_str());
    ns_["__qualname__"] = nb::str(name);
    if (doc)
        ns_["__doc__"] = nb::str(doc);
}

ClassBuilder& ClassBuilder::method(const FunctionSpec& fn_def) {
    function(fn_def);
    return *this;
}

nb::object ClassBuilder::function(const FunctionSpec& fn_def) {
    std::string sig = "self";
    if (fn_def.signature && *fn_def.signature) {
        sig += ", ";
        sig += fn_def.signature;
    }
    FunctionSpec s = fn_def;
    s.signature = sig.c_str();
    nb::object fn = make_function(mod_, s, name_ + "." + fn_def.name);
    ns_[fn_def.name] = fn;
    return fn;
}

ClassBuilder& ClassBuilder::method(const char* name, const char* signature, Body body, const void* ctx,
                                   const char* doc) {
    return method(FunctionSpec{name, signature, body, ctx, doc});
}

ClassBuilder& ClassBuilder::property(const FunctionSpec& getter, nb::handle decorate) {
    nb::object fget = function(getter);
    if (decorate.is_valid())
        fget = call(decorate, {fget});
    ns_[getter.name] = call(nb::handle(reinterpret_cast<PyObject*>(&PyProperty_Type)), {fget});
    return *this;
}

ClassBuilder& ClassBuilder::attr(const char* name, nb::handle value) {
    ns_[name] = value;
    return *this;
}

ClassBuilder& ClassBuilder::member(const char* name, nb::handle value) { return attr(name, value); }

bool ClassBuilder::contains(const char* name) const { return ns_.contains(name); }

nb::object ClassBuilder::make() {
    if (contains("__init__") && !contains("__reduce__") && derives_from_exception(bases_)) {
        nb::object copyreg = steal_or_throw(PyImport_ImportModule("copyreg"));
        method(fn<error_reduce>("__reduce__", new ErrorReduce{cv::attr(copyreg, CV_ID("__newobj__"))}));
    }
    return call(nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type)), {nb::str(name_.c_str()), bases_, ns_});
}

nb::object ClassBuilder::build() {
    nb::object cls = make();
    mod_.set(name_.c_str(), cls);
    return cls;
}

nb::object construct(nb::handle cls, std::initializer_list<nb::handle> args) {
    return construct(cls, args.begin(), args.size());
}

nb::object construct(nb::handle cls, nb::handle const* args, size_t nargs) {
    // A class of this runtime whose __init__ is one of our functions and whose
    // instances come from object.__new__: allocate and run __init__ directly,
    // which is what type.__call__ would do, minus its argument tuple.
    if (PyType_Check(cls.ptr()) && nargs < 15) {
        auto* tp = reinterpret_cast<PyTypeObject*>(cls.ptr());
        if (tp->tp_new == PyBaseObject_Type.tp_new && Py_TYPE(cls.ptr()) == &PyType_Type) {
            // _PyType_Lookup is private, declared from 3.11 on: no public MRO look-up skips binding.
            PyObject* peek = _PyType_Lookup(tp, CV_ID("__init__").ptr());
            if (peek && is_function(peek)) {
                nb::object keep = nb::borrow(cls);
                nb::object empty = steal_or_throw(PyTuple_New(0));
                nb::object self = steal_or_throw(tp->tp_new(tp, empty.ptr(), nullptr));
                // Looked up after the allocation, which may have run a
                // finalizer that rebound it, and held for the call.
                PyObject* found = _PyType_Lookup(tp, CV_ID("__init__").ptr());
                nb::object init = found ? nb::borrow(found) : nb::object();
                if (Py_TYPE(self.ptr()) != tp)
                    return self;
                if (init.is_valid() && is_function(init)) {
                    PyObject* stack[16];
                    stack[0] = self.ptr();
                    size_t n = 1;
                    for (size_t i = 0; i < nargs; ++i)
                        stack[n++] = args[i].ptr();
                    nb::object r = steal_or_throw(call_raw(init.ptr(), stack, n, nullptr));
                    if (!r.is_none())
                        raise_format(PyExc_TypeError, "__init__() should return None, not '%.200s'",
                                     Py_TYPE(r.ptr())->tp_name);
                    return self;
                }
                // No longer ours: initialise as type.__call__ would.
                nb::object argt = steal_or_throw(PyTuple_New(Py_ssize_t(nargs)));
                for (size_t i = 0; i < nargs; ++i)
                    PyTuple_SET_ITEM(argt.ptr(), Py_ssize_t(i), nb::borrow(args[i]).release().ptr());
                if (tp->tp_init && tp->tp_init(self.ptr(), argt.ptr(), nullptr) < 0)
                    throw nb::python_error();
                return self;
            }
        }
    }
    return vectorcall(cls, args, nargs, nb::handle());
}

}  // namespace cv
