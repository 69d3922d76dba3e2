// Classes: ClassBuilder, which makes them through `type`, and the fast
// construction of their instances.
#include "runtime.hpp"

namespace cv {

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

nb::object ClassBuilder::build() {
    nb::object cls = call(nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type)), {nb::str(name_.c_str()), bases_, ns_});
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
