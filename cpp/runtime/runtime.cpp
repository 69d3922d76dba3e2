/*
 * Implements the runtime's general helpers: attribute and text access that turn each C API failure
 * into nb::python_error, the per-module state (look-ups that fall back to builtins, imports that
 * record what came from the kit, the logger, module-level functions), and ClassBuilder, which
 * collects a class namespace in a dict and hands it to `type`. It also has the kit's fast paths
 * for joining URL parts and filtering parameters, path-segment encoding and `{}` templates, and
 * small response helpers. Module::import_from fills the kit list, and join_url reads it at call
 * time to choose between the C++ join and whatever the module now binds. ClassBuilder's calls fill
 * its namespace, and build() must come last.
 */
#include "runtime.hpp"

#include <charconv>
#include <cstring>

namespace cv {

// ---------------------------------------------------------------------------
// Attribute helpers

nb::object attr(nb::handle o, nb::handle name) { return steal_or_throw(PyObject_GetAttr(o.ptr(), name.ptr())); }

// Same as the handle form, except that PyObject_GetAttrString builds a temporary str from the C
// text on every call.
nb::object attr(nb::handle o, const char* name) { return steal_or_throw(PyObject_GetAttrString(o.ptr(), name)); }

void set_attr(nb::handle o, nb::handle name, nb::handle value) {
    // A negative result means Python has already set the error, and nb::python_error takes it from
    // there.
    if (PyObject_SetAttr(o.ptr(), name.ptr(), value.ptr()) < 0)
        throw nb::python_error();
}

void set_attr(nb::handle o, const char* name, nb::handle value) {
    if (PyObject_SetAttrString(o.ptr(), name, value.ptr()) < 0)
        throw nb::python_error();
}


std::string utf8_of(nb::handle s) {
    // The type is checked first so that a non-str gives Python's own wording, with the type name
    // cut to 200 characters.
    if (!PyUnicode_Check(s.ptr()))
        raise_format(PyExc_TypeError, "expected str, not %.200s", Py_TYPE(s.ptr())->tp_name);
    Py_ssize_t len = 0;
    // The buffer belongs to `s` and may hold embedded NULs, so the length is kept and the bytes
    // are copied out rather than read up to a terminator.
    const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &len);
    if (!p)
        throw nb::python_error();
    return std::string(p, size_t(len));
}

// ---------------------------------------------------------------------------
// Modules

Module::Module(nb::module_ m) : mod_(m) {
    // Runs before the first CV_ID below reads a constant.
    make_constants();
    // Borrowed from the module, which outlives this state; look-ups read the dict directly instead
    // of going through getattr.
    dict_ = nb::borrow(PyModule_GetDict(m.ptr()));
    // The builtins of the code running now, kept for lookup's fallback.
    builtins_ = nb::borrow(PyEval_GetBuiltins());
    name_ = utf8_of(attr(m, CV_ID("__name__")));
    // Everything before the last dot: "corvanta.sdk.client" gives "corvanta.sdk", and a top-level
    // "utils" gives an empty package.
    auto dot = name_.rfind('.');
    package_ = dot == std::string::npos ? std::string() : name_.substr(0, dot);
}

nb::object Module::lookup(nb::handle name) const {
    // A null result without an error is a plain miss; with an error (a key's __eq__ raised),
    // check() throws it before the builtins are tried.
    PyObject* v = PyDict_GetItemWithError(dict_.ptr(), name.ptr());
    if (!v) {
        check();
        // A miss in the module falls back to builtins, as a global name does in Python.
        v = PyDict_GetItemWithError(builtins_.ptr(), name.ptr());
        if (!v) {
            check();
            raise_format(PyExc_NameError, "name '%U' is not defined", name.ptr());
        }
    }
    // A new reference is taken from the borrowed entry, so the result survives a later rebinding
    // of the name.
    return nb::borrow(v);
}

// A name given as C text may be looked up on every call: build it for the
// look-up and let it go, rather than interning one more reference each time.
nb::object Module::lookup(const char* name) const { return lookup(steal_or_throw(PyUnicode_FromString(name))); }

// Writes to the module dict directly, which is the same as a module-level assignment.
void Module::set(const char* name, nb::handle value) const {
    if (PyDict_SetItemString(dict_.ptr(), name, value.ptr()) < 0)
        throw nb::python_error();
}

// Goes through lookup, so builtins are found too, and a missing name raises NameError.
nb::object Module::get(const char* name) const { return lookup(name); }

void Module::import_from(const char* relative, std::initializer_list<const char*> names) const {
    // With package "corvanta.sdk" and relative "utils", "corvanta.sdk.utils" is imported; an empty
    // package imports the relative name as it is.
    std::string full = package_.empty() ? std::string(relative) : package_ + "." + relative;
    nb::object m = steal_or_throw(PyImport_ImportModule(full.c_str()));
    for (const char* n : names) {
        // A new reference on success; on failure the pending error decides what is raised.
        PyObject* v = PyObject_GetAttrString(m.ptr(), n);
        if (!v) {
            // As `from ... import`: only a missing attribute becomes ImportError.
            if (!PyErr_ExceptionMatches(PyExc_AttributeError))
                throw nb::python_error();
            // The AttributeError is cleared so that the ImportError replaces it rather than
            // chaining onto it.
            PyErr_Clear();
            raise_format(PyExc_ImportError, "cannot import name '%s' from '%s'", n, full.c_str());
        }
        set(n, nb::borrow(v));
        // The reference from GetAttrString moves into kit_ under an interned key, so is_kit can
        // compare names by pointer and the kit's object stays alive even if the module rebinds the
        // name.
        kit_.emplace_back(intern(n), nb::steal(v));
    }
}

bool Module::is_kit(nb::handle name, nb::handle value) const {
    // The first entry whose name is the same object decides the answer; a name never imported from
    // the kit gives false.
    for (auto& [n, v] : kit_)
        if (n.ptr() == name.ptr())
            return v.ptr() == value.ptr();
    return false;
}

nb::object Module::import(const char* absolute, const char* as) const {
    nb::object m = steal_or_throw(PyImport_ImportModule(absolute));
    // As the import statement: with `as`, the imported module itself is bound.
    if (as) {
        set(as, m);
    } else {
        std::string top(absolute);
        auto dot = top.find('.');
        if (dot != std::string::npos) {
            // "a.b.c" binds only "a", which is imported again to get the top package; `m`, the
            // leaf module, is still what is returned.
            top.resize(dot);
            set(top.c_str(), steal_or_throw(PyImport_ImportModule(top.c_str())));
        } else {
            set(absolute, m);
        }
    }
    return m;
}

nb::object Module::make_logger() {
    // The logger is named after the module's __name__, so it sits in logging's dotted hierarchy;
    // it is kept in logger_ and bound as the module attribute `logger`.
    nb::object logging = steal_or_throw(PyImport_ImportModule("logging"));
    logger_ = call(attr(logging, CV_ID("getLogger")), {nb::str(name_.c_str())});
    set("logger", logger_);
    return logger_;
}

nb::object Module::def(const FunctionSpec& fn_def) {
    // For a module-level function the qualname is its bare name.
    nb::object fn = make_function(*this, fn_def, fn_def.name);
    set(fn_def.name, fn);
    return fn;
}

// ---------------------------------------------------------------------------
// Logging

bool log_enabled(nb::handle logger, Level level) {
    // Level's numbers match logging's DEBUG, INFO, WARNING and ERROR, so the logger's own
    // isEnabledFor answers.
    nb::object lvl = steal_or_throw(PyLong_FromLong(static_cast<long>(level)));
    nb::object r = call_method_kw(logger, CV_ID("isEnabledFor"), {lvl});
    // The method's result is judged by Python truth, and an error from __bool__ propagates.
    int t = PyObject_IsTrue(r.ptr());
    if (t < 0)
        throw nb::python_error();
    return t != 0;
}

void log_args(nb::handle logger, Level level, const char* fmt, nb::handle args_tuple) {
    // Debug keeps the initial "debug"; each other level picks its logger method.
    nb::handle name = CV_ID("debug");
    switch (level) {
        case Level::Debug: break;
        case Level::Info: name = CV_ID("info"); break;
        case Level::Warning: name = CV_ID("warning"); break;
        case Level::Error: name = CV_ID("error"); break;
    }
    // The vectorcall array holds the logger as self in slot 0, then the format, then each tuple
    // item borrowed; for two arguments it holds four handles. `f` and the tuple keep the items
    // alive through the call.
    Py_ssize_t n = PyTuple_GET_SIZE(args_tuple.ptr());
    std::vector<nb::handle> argv;
    argv.reserve(size_t(n) + 2);
    argv.push_back(logger);
    nb::str f(fmt);
    argv.push_back(f);
    for (Py_ssize_t i = 0; i < n; ++i)
        argv.push_back(PyTuple_GET_ITEM(args_tuple.ptr(), i));
    // The method's result is dropped; only a failure matters, and it is thrown.
    steal_or_throw(PyObject_VectorcallMethod(name.ptr(), reinterpret_cast<PyObject* const*>(argv.data()),
                                             argv.size(), nullptr));
}

// ---------------------------------------------------------------------------
// Classes

ClassBuilder::ClassBuilder(Module& mod, const char* name, std::initializer_list<nb::handle> bases, const char* doc)
    : mod_(mod), name_(name) {
    // PyTuple_SET_ITEM steals, so each base gets a new reference of its own through
    // borrow().release().
    nb::object t = steal_or_throw(PyTuple_New(Py_ssize_t(bases.size())));
    Py_ssize_t i = 0;
    for (nb::handle b : bases)
        PyTuple_SET_ITEM(t.ptr(), i++, nb::borrow(b).release().ptr());
    bases_ = t;
    // These entries are what a class statement puts in its namespace before the body.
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
    // `self` is put first: "a, b=1" becomes "self, a, b=1", and a null or empty signature gives
    // just "self".
    std::string sig = "self";
    if (fn_def.signature && *fn_def.signature) {
        sig += ", ";
        sig += fn_def.signature;
    }
    FunctionSpec s = fn_def;
    // `s` points into sig's buffer, which lives until this function returns, past the
    // make_function call.
    s.signature = sig.c_str();
    // A qualname such as "ApiClient.get", built from the class name.
    nb::object fn = make_function(mod_, s, name_ + "." + fn_def.name);
    ns_[fn_def.name] = fn;
    return fn;
}

ClassBuilder& ClassBuilder::method(const char* name, const char* signature, Body body, const void* ctx,
                                   const char* doc) {
    return method(FunctionSpec{name, signature, body, ctx, doc});
}

ClassBuilder& ClassBuilder::property(const char* name, Body getter, const void* ctx, const char* doc) {
    // A getter whose only parameter is self; property(fget) has no setter, so assigning to the
    // name raises AttributeError.
    FunctionSpec s{name, "self", getter, ctx, doc};
    nb::object fget = make_function(mod_, s, name_ + "." + name);
    nb::object prop = call(nb::borrow(reinterpret_cast<PyObject*>(&PyProperty_Type)), {fget});
    ns_[name] = prop;
    return *this;
}

ClassBuilder& ClassBuilder::attr(const char* name, nb::handle value) {
    // Stored as is, like a plain assignment in a class body.
    ns_[name] = value;
    return *this;
}

ClassBuilder& ClassBuilder::member(const char* name, nb::handle value) { return attr(name, value); }

bool ClassBuilder::contains(const char* name) const { return ns_.contains(name); }

// Rebuilds ns_ in this order: __module__, __qualname__ and __doc__, then `names` as given, then
// every other entry in its earlier order. From {__module__, __qualname__, b, a, c}, order({"a",
// "b"}) gives __module__, __qualname__, a, b, c. A name not yet defined raises RuntimeError.
ClassBuilder& ClassBuilder::order(std::initializer_list<const char*> names) {
    nb::dict ordered;
    for (const char* n : {"__module__", "__qualname__", "__doc__"})
        if (ns_.contains(n))
            ordered[n] = ns_[n];
    for (const char* n : names) {
        if (!ns_.contains(n))
            raise_format(PyExc_RuntimeError, "%s has no member %s to order", name_.c_str(), n);
        ordered[n] = ns_[n];
    }
    for (auto [k, v] : ns_)
        if (!ordered.contains(k))
            ordered[k] = v;
    ns_ = ordered;
    return *this;
}

nb::object ClassBuilder::build() {
    // type(name, bases, namespace) over the collected entries; the class is then bound in the
    // module under its name.
    nb::object cls = call(nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type)),
                          {nb::str(name_.c_str()), bases_, ns_});
    mod_.set(name_.c_str(), cls);
    return cls;
}

// ---------------------------------------------------------------------------
// Text

namespace {

// A str from UTF-8 bytes; ASCII, the usual case for URLs, skips the decoder.
nb::object text_of(std::string_view bytes) {
    // A single scan decides the path: one byte at 0x80 or above sends the whole text through the
    // strict UTF-8 decoder.
    bool ascii = true;
    for (unsigned char c : bytes)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii)
        return steal_or_throw(PyUnicode_DecodeUTF8(bytes.data(), Py_ssize_t(bytes.size()), "strict"));
    // With a maximum character of 127, PyUnicode_New makes a one-byte str, which is filled
    // directly; this holds only because every byte is under 0x80.
    nb::object out = steal_or_throw(PyUnicode_New(Py_ssize_t(bytes.size()), 127));
    std::memcpy(PyUnicode_1BYTE_DATA(out.ptr()), bytes.data(), bytes.size());
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Kit helpers

nb::object join_url_parts(nb::handle const* parts, size_t n) {
    std::vector<std::string_view> pieces;
    pieces.reserve(n);
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        nb::handle p = parts[i];
        // None parts are skipped entirely, and no separator is added for them.
        if (p.is_none())
            continue;
        if (!PyUnicode_Check(p.ptr()))
            raise_format(PyExc_TypeError, "URL parts must be text, not %s", Py_TYPE(p.ptr())->tp_name);
        Py_ssize_t len = 0;
        const char* s = PyUnicode_AsUTF8AndSize(p.ptr(), &len);
        if (!s)
            throw nb::python_error();
        if (len)
            pieces.emplace_back(s, size_t(len));
        // An upper bound for the reservation: each text part plus one separator, empty parts
        // included.
        total += size_t(len) + 1;
    }
    std::string out;
    out.reserve(total);
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string_view s = pieces[i];
        bool first = i == 0, last = i + 1 == pieces.size();
        // The first piece keeps its leading slashes and the last keeps its trailing ones; inner
        // slashes at each joint collapse into one "/".
        if (!first)
            while (!s.empty() && s.front() == '/')
                s.remove_prefix(1);
        if (!last)
            while (!s.empty() && s.back() == '/')
                s.remove_suffix(1);
        // A middle or last piece made only of slashes adds nothing.
        if (s.empty() && !first)
            continue;
        // No separator while `out` is still empty, so a first piece that was stripped to nothing
        // does not start the URL with "/".
        if (!out.empty() && out.back() != '/')
            out.push_back('/');
        out.append(s);
    }
    return text_of(out);
}

nb::object join_url(const Module& mod, std::initializer_list<nb::handle> parts) {
    // The name is looked up on each call: the C++ join runs only while the module still binds the
    // kit's own object, and a rebound or patched join_url_parts is called with the same parts.
    nb::object join = mod.lookup(CV_ID("join_url_parts"));
    if (mod.is_kit(CV_ID("join_url_parts"), join))
        return join_url_parts(parts.begin(), parts.size());
    return call(join, parts);
}

void unpack_pair(nb::handle item, nb::object& first, nb::object& second) {
    PyObject* o = item.ptr();
    // An exact 2-tuple is read in place, with no iterator.
    if (PyTuple_CheckExact(o) && PyTuple_GET_SIZE(o) == 2) {
        first = nb::borrow(PyTuple_GET_ITEM(o, 0));
        second = nb::borrow(PyTuple_GET_ITEM(o, 1));
        return;
    }
    PyObject* it = PyObject_GetIter(o);
    if (!it) {
        // The message is replaced only when the type offers no iteration at all, as the
        // interpreter words it; a TypeError raised by an existing __iter__ is kept.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(o)->tp_iter && !PySequence_Check(o)) {
            PyErr_Clear();  // a TypeError only, replaced by the interpreter's own text
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(o)->tp_name);
        }
        throw nb::python_error();
    }
    nb::object iter = nb::steal(it);
    nb::object* slots[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        PyObject* v = PyIter_Next(it);
        // A null result is an error, which check() throws, or exhaustion; `i` counts the values
        // already received, so a one-element iterable reports "got 1".
        if (!v) {
            check();
            raise_format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
        }
        *slots[i] = nb::steal(v);
    }
    // A third value is fetched only to detect it; the iterator is not drained further.
    PyObject* extra = PyIter_Next(it);
    if (extra) {
        Py_DECREF(extra);
        raise_value_error("too many values to unpack (expected 2)");
    }
    // The null from PyIter_Next may be an error rather than exhaustion.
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
    // A str exclusion is compared with ==, as its one-element tuple would be, rather than tested
    // by substring as `in` on a str would.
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
    if (PyDict_CheckExact(parameters.ptr())) {
        PyObject* d = parameters.ptr();
        // Keeps `parameters` alive while excluded() runs Python code.
        nb::object keep = nb::borrow(parameters);
        const Py_ssize_t size = PyDict_GET_SIZE(d);
        // `left` counts the entries still allowed: a dict whose size stays the same but whose keys
        // were replaced can yield more than `size` entries, and the extra one raises the
        // keys-changed error.
        Py_ssize_t pos = 0, left = size;
        PyObject *k, *v;
        while (true) {
            if (PyDict_GET_SIZE(d) != size)
                raise(PyExc_RuntimeError, "dictionary changed size during iteration");
            if (!PyDict_Next(d, &pos, &k, &v))
                break;
            if (left-- == 0)
                raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
            // The key and value get references of their own before excluded() can run code that
            // drops them from the dict.
            nb::object key = nb::borrow(k), value = nb::borrow(v);
            if (!excluded(key) && PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) < 0)
                throw nb::python_error();
        }
        return out;
    }
    // Any other mapping goes through items(), with each item unpacked as a pair under the
    // interpreter's errors.
    nb::object items = call_method_kw(parameters, CV_ID("items"), {});
    nb::object iter = steal_or_throw(PyObject_GetIter(items.ptr()));
    while (PyObject* item = PyIter_Next(iter.ptr())) {
        nb::object pair = nb::steal(item);
        nb::object key, value;
        unpack_pair(pair, key, value);
        if (!excluded(key) && PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) < 0)
            throw nb::python_error();
    }
    // Tells the end of the items apart from an error raised while iterating.
    check();
    return out;
}

// ---------------------------------------------------------------------------
// Paths

namespace {

// RFC 3986 unreserved characters plus ':' and '@', which a path segment may hold as they are; '/'
// is not among them, so it is encoded.
bool segment_safe(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == ':' || c == '@';
}

// Every other byte of the UTF-8 becomes %XX in upper-case hex: a space gives "%20", "/" gives
// "%2F", and "é" (C3 A9) gives "%C3%A9".
void append_encoded(std::string& out, const char* s, Py_ssize_t len) {
    static const char hex[] = "0123456789ABCDEF";
    for (Py_ssize_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (segment_safe(c)) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
}

// An exact int in machine range, written without a Python call; false
// otherwise (nothing appended, no error set).
bool append_small_int(std::string& out, nb::handle value) {
    if (!PyLong_CheckExact(value.ptr()))
        return false;
    int overflow = 0;
    // An int beyond long's range sets `overflow` and falls through to formatting; -1 together with
    // a set error is a real failure.
    long v = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
    if (overflow)
        return false;
    if (v == -1 && PyErr_Occurred())
        throw nb::python_error();
    // 24 bytes fit any 64-bit long's digits and sign.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, size_t(end - buf));
    return true;
}

void append_segment(std::string& out, nb::handle value) {
    if (append_small_int(out, value))  // digits and "-" need no encoding
        return;
    // A null format spec means the empty one, as "{}" in str.format uses.
    nb::object text = steal_or_throw(PyObject_Format(value.ptr(), nullptr));
    if (!PyUnicode_Check(text.ptr()))
        raise_type_error("path argument did not format to text");
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(text.ptr(), &len);
    if (!s)
        throw nb::python_error();
    // The formatted text is checked before encoding: "", "." and ".." would change the path's
    // meaning rather than name one segment.
    if (len == 0 || (len == 1 && s[0] == '.') || (len == 2 && s[0] == '.' && s[1] == '.'))
        raise_format(PyExc_ValueError, "%R is not allowed as a path segment", text.ptr());
    append_encoded(out, s, len);
}

// Formats like append_segment but neither encodes nor refuses the text, so any "/" it holds stays
// a separator.
void append_text(std::string& out, nb::handle value) {
    if (append_small_int(out, value))
        return;
    nb::object text = steal_or_throw(PyObject_Format(value.ptr(), nullptr));
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(text.ptr(), &len);
    if (!s)
        throw nb::python_error();
    out.append(s, size_t(len));
}

[[noreturn]] void template_error(std::string_view tpl, const char* what) {
    // Messages read "<what> in path template '<template>'".
    raise_format(PyExc_ValueError, "%s in path template '%.*s'", what, int(tpl.size()), tpl.data());
}

}  // namespace

nb::object path_segment(nb::handle value) {
    std::string out;
    append_segment(out, value);
    return text_of(out);
}

// The subset of str.format that paths use: literal text, "{{", "}}", and
// "{}" or "{<index>}" placeholders, numbered one way or the other.
PathTemplate::PathTemplate(std::string_view tpl) {
    // "v{}/items/{}/x{{y}}" gives literals "v", "/items/" and "/x{y}", indices 0 and 1, and
    // max_index_ 1, so two placeholders.
    std::string lit;
    int auto_index = 0;
    bool automatic = false, manual = false;
    for (size_t i = 0; i < tpl.size(); ++i) {
        char c = tpl[i];
        // Doubled braces are tested before a single one, so "{{" is literal text and not a
        // placeholder.
        if (c == '{' && i + 1 < tpl.size() && tpl[i + 1] == '{') {
            lit.push_back('{');
            ++i;
        } else if (c == '}' && i + 1 < tpl.size() && tpl[i + 1] == '}') {
            lit.push_back('}');
            ++i;
        } else if (c == '}') {
            template_error(tpl, "Single '}' encountered");
        } else if (c == '{') {
            // The field runs up to the first "}"; "{0:x}" or "{name}" then fails the position
            // check below.
            size_t close = tpl.find('}', i + 1);
            if (close == std::string_view::npos)
                template_error(tpl, "expected '}' before end of string");
            std::string_view inner = tpl.substr(i + 1, close - i - 1);
            int idx = 0;
            if (inner.empty()) {
                automatic = true;
                idx = auto_index++;
            } else {
                manual = true;
                auto [end, ec] = std::from_chars(inner.data(), inner.data() + inner.size(), idx);
                if (ec != std::errc() || end != inner.data() + inner.size() || idx < 0)
                    template_error(tpl, "placeholder that is not a position");
            }
            // Checked after each placeholder, so "{}{1}" fails on its second field.
            if (automatic && manual)
                template_error(tpl, "automatic and manual field numbering mixed");
            // Any index of 16 or more is refused, whether numbered by hand or automatically.
            if (idx >= kMaxPlaceholders)
                template_error(tpl, "too many placeholders");
            literals_.push_back(lit);
            lit.clear();
            indices_.push_back(idx);
            if (idx > max_index_)
                max_index_ = idx;
            i = close;
        } else {
            lit.push_back(c);
        }
    }
    // The text after the last placeholder, possibly empty, keeps literals one longer than indices.
    literals_.push_back(lit);
}

// "v{}/items/{}" with ("2", "a b") gives "v2/items/a%20b". Each index must be below `n`, and only
// index 0 may go in as unencoded text.
nb::object PathTemplate::format(nb::handle const* values, size_t n, First first) const {
    std::string out;
    out.reserve(64);
    for (size_t k = 0; k < indices_.size(); ++k) {
        out += literals_[k];
        size_t idx = size_t(indices_[k]);
        if (idx >= n)
            raise_format(PyExc_IndexError, "Replacement index %d out of range for positional args tuple",
                         int(idx));
        // Chosen by index, so a template that uses {0} twice inserts the version text both times.
        if (idx == 0 && first == First::VersionText)
            append_text(out, values[0]);
        else
            append_segment(out, values[idx]);
    }
    // The closing literal, which an empty template also has.
    out += literals_.back();
    return text_of(out);
}

// ---------------------------------------------------------------------------
// Responses

nb::object response_json(nb::handle response) { return call_method_kw(response, CV_ID("json"), {}); }

namespace {
// Python truth of response.content, so an empty body counts as no content.
bool has_content(nb::handle response) {
    nb::object content = attr(response, CV_ID("content"));
    int t = PyObject_IsTrue(content.ptr());
    if (t < 0)
        throw nb::python_error();
    return t != 0;
}
}  // namespace

// A new dict on each empty response, so callers may change it freely.
nb::object json_or_empty_dict(nb::handle response) {
    if (has_content(response))
        return response_json(response);
    return nb::dict();
}

// A new list on each empty response.
nb::object json_or_empty_list(nb::handle response) {
    if (has_content(response))
        return response_json(response);
    return nb::list();
}

bool truthy(nb::handle h) {
    int t = PyObject_IsTrue(h.ptr());
    if (t < 0)
        throw nb::python_error();
    return t != 0;
}

bool equals(nb::handle a, nb::handle b) {
    // PyObject_RichCompareBool treats identical objects as equal without calling __eq__.
    int t = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (t < 0)
        throw nb::python_error();
    return t != 0;
}

// Goes through __getitem__ or the mapping protocol and raises what Python raises, such as KeyError
// or IndexError.
nb::object getitem(nb::handle o, nb::handle key) { return steal_or_throw(PyObject_GetItem(o.ptr(), key.ptr())); }

void setitem(nb::handle o, nb::handle key, nb::handle value) {
    if (PyObject_SetItem(o.ptr(), key.ptr(), value.ptr()) < 0)
        throw nb::python_error();
}

}  // namespace cv
