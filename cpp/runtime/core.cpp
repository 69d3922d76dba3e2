// The runtime's core: raising and checking Python errors, attributes, truth,
// items, calls, interned names, logging and the kit's general helpers.
#include "runtime.hpp"

#include <cstdarg>

namespace cv {

// ---------------------------------------------------------------------------
// Errors

[[noreturn]] void raise(nb::handle type, const char* msg) {
    // nb::python_error takes the interpreter's pending error when it is constructed, so every
    // raise helper sets the error first and then throws.
    PyErr_SetString(type.ptr(), msg);
    throw nb::python_error();
}

[[noreturn]] void raise(nb::handle type, nb::handle arg) {
    PyErr_SetObject(type.ptr(), arg.ptr());
    throw nb::python_error();
}

// Formatting follows PyUnicode_FromFormat rules, so %.200s limits a type name to 200 bytes, as the
// callers here use.
[[noreturn]] void raise_format(nb::handle type, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    PyErr_FormatV(type.ptr(), fmt, args);
    va_end(args);
    throw nb::python_error();
}

[[noreturn]] void raise_type_error(const char* msg) { raise(PyExc_TypeError, msg); }
[[noreturn]] void raise_value_error(const char* msg) { raise(PyExc_ValueError, msg); }

// An instance is raised as itself under its own type, and a class is raised with no value so the
// interpreter makes the instance. Anything else becomes the TypeError that Python's raise
// statement gives.
[[noreturn]] void raise_object(nb::handle exc) {
    if (PyExceptionInstance_Check(exc.ptr()))
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    else if (PyExceptionClass_Check(exc.ptr()))
        PyErr_SetNone(exc.ptr());
    else
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    throw nb::python_error();
}

[[noreturn]] void raise_from_context(nb::handle exc, const nb::python_error& context) {
    // Setting __context__ by hand is not enough: raising chains to whatever
    // the caller is handling and would replace it.
    Handling handling(context.value());
    raise_object(exc);
}

// Converts an error left pending by a C API call that signals failure only through PyErr_Occurred,
// such as a null from PyDict_GetItemWithError or PyIter_Next. With nothing pending it simply
// returns.
void check() {
    if (PyErr_Occurred())
        throw nb::python_error();
}

// For callers that already know an error is set; it does not check.
[[noreturn]] void throw_pending() { throw nb::python_error(); }

// ---------------------------------------------------------------------------
// Interned names and keyword tuples

nb::object intern(const char* s) { return steal_or_throw(PyUnicode_InternFromString(s)); }

namespace {
// A function-local static ensures the registry exists before any Constant constructed during
// static initialisation registers itself, whatever order the translation units initialise in.
std::vector<const Constant*>& constants() {
    static std::vector<const Constant*> all;  // filled while the library loads
    return all;
}
}  // namespace

// Registration only stores the texts; the Python objects are built from them later, once the
// interpreter exists.
Constant::Constant(const char* const* texts, size_t n) : texts_(texts), n_(n) { constants().push_back(this); }

// An n_ of zero gives one interned string from texts_[0]; otherwise the result is a tuple of n_
// interned strings, so texts {"parameters", "exclusions"} with n_ 2 give ("parameters",
// "exclusions").
nb::handle Constant::make() const {
    nb::object o;
    if (n_ == 0) {
        o = intern(texts_[0]);
    } else {
        o = steal_or_throw(PyTuple_New(Py_ssize_t(n_)));
        for (size_t i = 0; i < n_; ++i)
            PyTuple_SET_ITEM(o.ptr(), Py_ssize_t(i), intern(texts_[i]).release().ptr());
    }
    // Making it can run Python code that made it meanwhile: keep the first.
    if (!obj_)
        obj_ = o.release().ptr();
    return obj_;
}

// Calls get on every Constant registered so far, in registration order.
void make_constants() {
    for (const Constant* c : constants())
        c->get();
}

// ---------------------------------------------------------------------------
// Attributes, text, truth and items

nb::object attr(nb::handle o, const char* name) { return steal_or_throw(PyObject_GetAttrString(o.ptr(), name)); }

// A missing attribute returns an invalid object, not None, so an attribute set to None stays
// distinguishable. Errors other than AttributeError propagate.
nb::object optional_attr(nb::handle o, nb::handle name) {
    PyObject* v = PyObject_GetAttr(o.ptr(), name.ptr());
    if (v)
        return nb::steal(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError))
        throw nb::python_error();
    PyErr_Clear();
    return nb::object();
}

// A null result means either a missing key or a failed hash or compare, and check tells them apart
// by throwing only in the second case. The value is borrowed from the dict, so it is returned as a
// new reference.
nb::object dict_get(nb::handle d, nb::handle key) {
    PyObject* value = PyDict_GetItemWithError(d.ptr(), key.ptr());
    if (!value) {
        check();
        return nb::object();
    }
    return nb::borrow(value);
}

void set_attr(nb::handle o, const char* name, nb::handle value) {
    if (PyObject_SetAttrString(o.ptr(), name, value.ptr()) < 0)
        throw nb::python_error();
}

// The copy uses the explicit length, so embedded NUL characters survive. Text that cannot be
// encoded, such as lone surrogates, fails in PyUnicode_AsUTF8AndSize.
std::string utf8_of(nb::handle s) {
    if (!PyUnicode_Check(s.ptr()))
        raise_format(PyExc_TypeError, "expected str, not %.200s", Py_TYPE(s.ptr())->tp_name);
    Py_ssize_t len = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &len);
    if (!p)
        throw nb::python_error();
    return std::string(p, size_t(len));
}

// A result of -1 means __eq__ or the conversion of its result to bool raised.
bool equals(nb::handle a, nb::handle b) {
    int t = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (t < 0)
        throw nb::python_error();
    return t != 0;
}

nb::object getitem(nb::handle o, nb::handle key) { return steal_or_throw(PyObject_GetItem(o.ptr(), key.ptr())); }

void setitem(nb::handle o, nb::handle key, nb::handle value) {
    if (PyObject_SetItem(o.ptr(), key.ptr(), value.ptr()) < 0)
        throw nb::python_error();
}

// ---------------------------------------------------------------------------
// Calls

nb::object vectorcall(nb::handle callable, nb::handle const* args, size_t nargs, nb::handle kwnames) {
    // The cast below treats an array of handles as an array of PyObject* pointers, which holds
    // only while a handle is exactly one pointer wide.
    static_assert(sizeof(nb::handle) == sizeof(PyObject*));
    return steal_or_throw(call_raw(callable.ptr(), reinterpret_cast<PyObject* const*>(args), nargs, kwnames.ptr()));
}

// The last len(kwnames) entries of args are keyword values: args {a, b, c} with kwnames ("x",)
// call callable(a, b, x=c) with a positional count of 2.
nb::object call(nb::handle callable, std::initializer_list<nb::handle> args, nb::handle kwnames) {
    size_t nkw = kwnames.is_valid() ? size_t(PyTuple_GET_SIZE(kwnames.ptr())) : 0;
    return vectorcall(callable, args.begin(), args.size() - nkw, kwnames);
}

nb::object call_method_kw(nb::handle self, nb::handle name, std::initializer_list<nb::handle> args,
                          nb::handle kwnames) {
    // args does not include self; build [self, *args] for VectorcallMethod.
    PyObject* stack[16];
    // Self plus up to 15 arguments fit the stack buffer, and anything more goes to a heap vector.
    // The positional count passed below includes self, as vectorcall method calls require.
    size_t n = args.size() + 1;
    std::vector<PyObject*> heap;
    PyObject** buf = stack;
    if (n > 16) {
        heap.resize(n);
        buf = heap.data();
    }
    buf[0] = self.ptr();
    size_t i = 1;
    for (nb::handle h : args)
        buf[i++] = h.ptr();
    size_t nkw = kwnames.is_valid() ? size_t(PyTuple_GET_SIZE(kwnames.ptr())) : 0;
    return steal_or_throw(call_method_raw(name.ptr(), buf, (n - nkw), kwnames.ptr()));
}

// ---------------------------------------------------------------------------
// Logging

bool log_enabled(nb::handle logger, Level level) {
    // The logger decides for itself through isEnabledFor, so both its effective level and
    // logging's global disable setting apply.
    nb::object lvl = steal_or_throw(PyLong_FromLong(static_cast<long>(level)));
    nb::object r = call_method_kw(logger, CV_ID("isEnabledFor"), {lvl});
    int t = PyObject_IsTrue(r.ptr());
    if (t < 0)
        throw nb::python_error();
    return t != 0;
}

void log_args(nb::handle logger, Level level, const char* fmt, nb::handle args_tuple) {
    // The format and its arguments are passed separately, so logging formats the message only if
    // the record is emitted: fmt "%s items" with args (3,) at Info calls logger.info("%s items",
    // 3).
    nb::handle name = CV_ID("debug");
    switch (level) {
        case Level::Debug:
            break;
        case Level::Info:
            name = CV_ID("info");
            break;
        case Level::Warning:
            name = CV_ID("warning");
            break;
        case Level::Error:
            name = CV_ID("error");
            break;
    }
    Py_ssize_t n = PyTuple_GET_SIZE(args_tuple.ptr());
    std::vector<nb::handle> argv;
    argv.reserve(size_t(n) + 2);
    argv.push_back(logger);
    nb::str f(fmt);
    argv.push_back(f);
    for (Py_ssize_t i = 0; i < n; ++i)
        argv.push_back(PyTuple_GET_ITEM(args_tuple.ptr(), i));
    steal_or_throw(
        PyObject_VectorcallMethod(name.ptr(), reinterpret_cast<PyObject* const*>(argv.data()), argv.size(), nullptr));
}

// ---------------------------------------------------------------------------
// The kit's general helpers

void unpack_pair(nb::handle item, nb::object& first, nb::object& second) {
    PyObject* o = item.ptr();
    // An exact 2-tuple, the usual item of dict.items(), is split without an iterator. Anything
    // else unpacks as Python's "a, b = item" would, with the same error texts.
    if (PyTuple_CheckExact(o) && PyTuple_GET_SIZE(o) == 2) {
        first = nb::borrow(PyTuple_GET_ITEM(o, 0));
        second = nb::borrow(PyTuple_GET_ITEM(o, 1));
        return;
    }
    PyObject* it = PyObject_GetIter(o);
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(o)->tp_iter && !PySequence_Check(o)) {
            PyErr_Clear();  // a TypeError only, replaced by the interpreter's own text
            raise_format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(o)->tp_name);
        }
        throw nb::python_error();
    }
    nb::object iter = nb::steal(it);
    nb::object* slots[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        PyObject* v = PyIter_Next(it);
        if (!v) {
            check();
            raise_format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
        }
        *slots[i] = nb::steal(v);
    }
    // A third value fails as Python's unpacking does. When there is none, the null from
    // PyIter_Next may still hide an error, which check raises.
    if (nb::object extra = nb::steal(PyIter_Next(it)))
        raise_value_error("too many values to unpack (expected 2)");
    check();
}

// As the Python code
//     if isinstance(exclusions, str):
//         exclusions = (exclusions,)
//     return {k: v for k, v in parameters.items() if exclusions is None or k not in exclusions}
// A membership test may run Python code that changes `parameters`: a dict
// then fails as its own iterator would, and every key and value in use is
// held.
nb::object get_params(nb::handle parameters, nb::handle exclusions) {
    // A str exclusion is compared as a whole, so "ab" excludes only the key "ab" and not "a", as
    // wrapping it in a 1-tuple would.
    bool single = PyUnicode_Check(exclusions.ptr());
    bool none = exclusions.is_none();
    auto excluded = [&](nb::handle key) {
        if (none)
            return false;
        int r = single ? PyObject_RichCompareBool(exclusions.ptr(), key.ptr(), Py_EQ)
                       : PySequence_Contains(exclusions.ptr(), key.ptr());
        if (r < 0)
            throw nb::python_error();
        return r != 0;
    };
    nb::dict out;
    // Exact dicts are walked with PyDict_Next, while subclasses and other mappings go through
    // their own items(), so overridden iteration is honoured.
    if (PyDict_CheckExact(parameters.ptr())) {
        PyObject* d = parameters.ptr();
        nb::object keep = nb::borrow(parameters);
        const Py_ssize_t size = PyDict_GET_SIZE(d);
        Py_ssize_t pos = 0, left = size;
        PyObject *k, *v;
        while (true) {
            // These two guards stand in for dict iteration's own checks. A size change raises at
            // once, and left counts the remaining entries, so a same-size change that yields more
            // entries than the dict began with also raises. With size 3, a fourth entry finds left
            // at 0.
            if (PyDict_GET_SIZE(d) != size)
                raise(PyExc_RuntimeError, "dictionary changed size during iteration");
            if (!PyDict_Next(d, &pos, &k, &v))
                break;
            if (left-- == 0)
                raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
            // Key and value are held here because excluded may run code that removes them from d,
            // dropping the dict's own references.
            nb::object key = nb::borrow(k), value = nb::borrow(v);
            if (!excluded(key) && PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) < 0)
                throw nb::python_error();
        }
        return out;
    }
    nb::object items = call_method_kw(parameters, CV_ID("items"), {});
    nb::object iter = steal_or_throw(PyObject_GetIter(items.ptr()));
    while (PyObject* item = PyIter_Next(iter.ptr())) {
        nb::object pair = nb::steal(item);
        nb::object key, value;
        unpack_pair(pair, key, value);
        if (!excluded(key) && PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) < 0)
            throw nb::python_error();
    }
    // PyIter_Next returns null both at exhaustion and on error, and check raises only in the error
    // case.
    check();
    return out;
}

// ---------------------------------------------------------------------------
// Responses

nb::object response_json(nb::handle response) { return call_method_kw(response, CV_ID("json"), {}); }

namespace {
// An empty body is false, so the json_or_* helpers return an empty container instead of decoding
// an empty body.
bool has_content(nb::handle response) {
    nb::object content = attr(response, CV_ID("content"));
    int t = PyObject_IsTrue(content.ptr());
    if (t < 0)
        throw nb::python_error();
    return t != 0;
}
}  // namespace

nb::object json_or_empty_dict(nb::handle response) {
    if (has_content(response))
        return response_json(response);
    return nb::dict();
}

nb::object json_or_empty_list(nb::handle response) {
    if (has_content(response))
        return response_json(response);
    return nb::list();
}

}  // namespace cv
