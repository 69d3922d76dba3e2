// Module: per-module state, module-level look-ups and imports.
#include "runtime.hpp"

namespace cv {

// Climbs `levels` parents up the module's dotted name before building the Module, e.g. "a.b.c"
// with levels 2 reaches "a", while "a.b" with levels 2 runs out of dots and raises
// ModuleNotFoundError naming `name`; a leading dot also counts as no parent. The Module comes from
// new and is not freed here.
Module* Module::in_package(nb::module_ m, const char* name, int levels) {
    const char* own = PyModule_GetName(m.ptr());
    if (!own)
        throw nb::python_error();
    std::string_view rest(own);
    for (int i = 0; i < levels; ++i) {
        size_t dot = rest.rfind('.');
        if (dot == std::string_view::npos || dot == 0) {
            std::string message =
                std::string("No module named '") + name + "' (no parent package to import it relative to)";
            raise_object(call(PyExc_ModuleNotFoundError, {nb::str(message.c_str()), nb::str(name)}, CV_KW("name")));
        }
        rest = rest.substr(0, dot);
    }
    return new Module(m);
}

Module::Module(nb::module_ m) : mod_(m) {
    make_constants();
    dict_ = nb::borrow(PyModule_GetDict(m.ptr()));
    builtins_ = nb::borrow(PyEval_GetBuiltins());
    name_ = utf8_of(attr(m, CV_ID("__name__")));
    // The file name that compile() gives the module's code, e.g. "<pkg.mod>".
    code_file_ = "<" + name_ + ">";
    auto dot = name_.rfind('.');
    // The package that import_from resolves against: "pkg" for "pkg.mod", empty for a top-level
    // module.
    package_ = dot == std::string::npos ? std::string() : name_.substr(0, dot);
}

nb::object Module::lookup_missed(nb::handle name) const {
    check();
    // Reached once a name is not in the module's own namespace; builtins come next, as in Python's
    // own name resolution, and a miss there raises NameError.
    PyObject* v = PyDict_GetItemWithError(builtins_.ptr(), name.ptr());
    if (!v) {
        check();
        raise_format(PyExc_NameError, "name '%U' is not defined", name.ptr());
    }
    return nb::borrow(v);
}

// A name given as C text may be looked up on every call: build it for the
// look-up and let it go, rather than interning one more reference each time.
nb::object Module::lookup(const char* name) const { return lookup(steal_or_throw(PyUnicode_FromString(name))); }

void Module::set(const char* name, nb::handle value) const {
    if (PyDict_SetItemString(dict_.ptr(), name, value.ptr()) < 0)
        throw nb::python_error();
}

void Module::import_from(const char* relative, std::initializer_list<const char*> names) const {
    // E.g. package "cv.api" and relative "errors" import "cv.api.errors"; a top-level module
    // imports `relative` as an absolute name.
    std::string full = package_.empty() ? std::string(relative) : package_ + "." + relative;
    nb::object m = steal_or_throw(PyImport_ImportModule(full.c_str()));
    for (const char* n : names) {
        PyObject* v = PyObject_GetAttrString(m.ptr(), n);
        if (!v) {
            // As `from ... import`: only a missing attribute becomes ImportError.
            if (!PyErr_ExceptionMatches(PyExc_AttributeError))
                throw nb::python_error();
            PyErr_Clear();
            raise_format(PyExc_ImportError, "cannot import name '%s' from '%s'", n, full.c_str());
        }
        set(n, nb::borrow(v));
        // Each imported name is also kept with its object, so kit_ can tell whether the module's
        // binding still holds what was imported.
        kit_.emplace_back(intern(n), nb::steal(v));
    }
}

void Module::import(std::initializer_list<const char*> absolute) const {
    for (const char* name : absolute)
        import(name);
}

nb::object Module::import(const char* absolute, const char* as) const {
    nb::object m = steal_or_throw(PyImport_ImportModule(absolute));
    if (as) {
        set(as, m);
    } else {
        // As `import a.b` does, the module binds the top package "a", yet the call returns "a.b"
        // itself; with `as` the submodule is bound under that name.
        std::string top(absolute);
        auto dot = top.find('.');
        if (dot != std::string::npos) {
            top.resize(dot);
            set(top.c_str(), steal_or_throw(PyImport_ImportModule(top.c_str())));
        } else {
            set(absolute, m);
        }
    }
    return m;
}

nb::object Module::make_logger() {
    nb::object logging = steal_or_throw(PyImport_ImportModule("logging"));
    // The logger is named after the module and also bound as its "logger".
    logger_ = call(attr(logging, CV_ID("getLogger")), {nb::str(name_.c_str())});
    set("logger", logger_);
    return logger_;
}

nb::object Module::compile(const std::string& source, int start) const {
    // `start` is the grammar start symbol that Py_CompileString takes, such as Py_file_input or
    // Py_eval_input.
    return steal_or_throw(Py_CompileString(source.c_str(), code_file_.c_str(), start));
}

nb::object Module::def(const FunctionSpec& fn_def) {
    nb::object fn = make_function(*this, fn_def, fn_def.name);
    set(fn_def.name, fn);
    return fn;
}

}  // namespace cv
