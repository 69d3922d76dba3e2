// Shared runtime of the Corvanta SDK extension modules.
//
// Everything a module needs to look like ordinary Python code: functions and
// methods with real signatures, classes created through `type`, module-level
// look-ups at call time, logging. Where the pieces live:
//   core.cpp       errors, attributes, truth, items, calls, interned names,
//                  logging, the kit's general helpers (get_params, unpack_pair)
//   function.cpp   the function type and Handling (the one file that keeps reference
//                  counts by hand)
//   module.cpp     Module: per-module state, look-ups, imports
//   classes.cpp    ClassBuilder, the pickling of the errors it makes, and the
//                  fast construction of instances
//   paths.cpp      path segments, path templates, joined URL parts
//   userinfo.cpp   URLs without "user:password@"
//   signature.hpp  signatures the compiler reads (cv::Method, cv::Function)
//   endpoints.*    endpoint rows and their generic body
//   http.*         session set-up, error statuses, Command
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "signature.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// For a function that catches abi::__forced_unwind to pass it on: the unwind
// has no object, so the handler binds a null reference, which UBSan reports.
// Only the sanitizer build (CV_SANITIZE) takes the exemption. GCC decides on
// the null check where the code ends up, so a copy inlined into a caller
// without the attribute is checked again: that build keeps the function out
// of line too.
#if defined(CV_SANITIZE)
#define CV_PASSES_FORCED_UNWIND [[gnu::no_sanitize("null"), gnu::noinline]]
#else
#define CV_PASSES_FORCED_UNWIND
#endif

namespace nb = nanobind;

namespace cv {

// ---------------------------------------------------------------------------
// Errors

// Set a Python exception of `type` with `msg` and throw it as nb::python_error.
[[noreturn]] void raise(nb::handle type, const char* msg);
[[noreturn]] void raise(nb::handle type, nb::handle arg);
[[noreturn]] void raise_type_error(const char* msg);
[[noreturn]] void raise_value_error(const char* msg);
// PyErr_Format(type, fmt, ...), then throw: the one way to raise a formatted
// Python error. The format is PyUnicode_FromFormat's (%s, %U, %R, %zd, ...).
[[noreturn]] void raise_format(nb::handle type, const char* fmt, ...);
// Raise an already built exception instance (or class).
[[noreturn]] void raise_object(nb::handle exc);
// Raise `exc` as Python would inside `except` for `context`: its __context__
// is the exception being handled.
[[noreturn]] void raise_from_context(nb::handle exc, const nb::python_error& context);

// While alive, `exc` is the exception being handled, as inside an `except`
// block: whatever Python raises meanwhile gets it as __context__, however
// deep the raise. The previous state is restored on destruction.
// The error of a `catch (nb::python_error& e)`, taken out of `e` so that the
// handler can end before any Python code runs: a python_error still holding
// its error must take the GIL back when destroyed, which a thread ended at
// interpreter exit (pthread_exit, unwinding through the handler) cannot do.
// Write `nb::object error; try {...} catch (nb::python_error& e) {
// error = take_error(e); }` and handle `error` after the try.
nb::object take_error(nb::python_error& e);
// Raise `error` again, as `throw;` in its handler would have.
[[noreturn]] void rethrow(nb::handle error);
// Whether `error` is an instance of `type` (a class or a tuple of them).
inline bool error_matches(nb::handle error, nb::handle type) {
    return PyErr_GivenExceptionMatches(error.ptr(), type.ptr()) != 0;
}

class Handling {
public:
    explicit Handling(nb::handle exc);
    ~Handling();
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    void* item_;
    PyObject* saved_;
};
// Throw the pending Python error, if any.
void check();
// Throw the pending Python error as nb::python_error; kept out of line so
// that the inline helpers below stay small.
[[noreturn]] void throw_pending();
// Own a new reference returned by the C API, throwing on NULL.
inline nb::object steal_or_throw(PyObject* o) {
    if (!o)
        throw_pending();
    return nb::steal(o);
}
// The UTF-8 text of a str, with the errors Python gives: TypeError for any
// other type, UnicodeEncodeError for a lone surrogate. Use it instead of
// nb::cast<std::string>, whose failure text is nanobind's own.
std::string utf8_of(nb::handle s);

// ---------------------------------------------------------------------------
// Attributes, truth, items and calls

// Python truth of `h`, raising what __bool__ raises.
inline bool truthy(nb::handle h) {
    int t = PyObject_IsTrue(h.ptr());
    if (t < 0)
        throw_pending();
    return t != 0;
}
// a == b by Python rules, raising what __eq__ raises.
bool equals(nb::handle a, nb::handle b);
// o[key] and o[key] = value, raising what Python raises.
nb::object getitem(nb::handle o, nb::handle key);
void setitem(nb::handle o, nb::handle key, nb::handle value);
// d.get(key) for a dict `d` (decoded JSON, say): an invalid object when the
// key is absent; what a key's __eq__ raises propagates.
nb::object dict_get(nb::handle d, nb::handle key);

// getattr / setattr shorthands that throw on error.
inline nb::object attr(nb::handle o, nb::handle name) { return steal_or_throw(PyObject_GetAttr(o.ptr(), name.ptr())); }
nb::object attr(nb::handle o, const char* name);
void set_attr(nb::handle o, const char* name, nb::handle value);
inline void set_attr(nb::handle o, nb::handle name, nb::handle value) {
    // An interned name, as the runtime's names are, goes straight to the
    // type's own setattr, which is all PyObject_SetAttr would do with it.
    PyObject* n = name.ptr();
    setattrofunc set = Py_TYPE(o.ptr())->tp_setattro;
    int r = set && PyUnicode_CheckExact(n) && PyUnicode_CHECK_INTERNED(n) ? set(o.ptr(), n, value.ptr())
                                                                          : PyObject_SetAttr(o.ptr(), n, value.ptr());
    if (r < 0)
        throw_pending();
}
// getattr(o, name, <missing>): an invalid object when `o` has no such
// attribute. Only AttributeError counts as missing; anything else (a
// KeyboardInterrupt from a property, say) propagates.
nb::object optional_attr(nb::handle o, nb::handle name);
// Call a method by name with positional arguments and the given keywords.
// `kwnames` is a tuple of interned names matching the trailing values.
nb::object call_method_kw(nb::handle self, nb::handle name, std::initializer_list<nb::handle> args,
                          nb::handle kwnames = nb::handle());
nb::object vectorcall(nb::handle callable, nb::handle const* args, size_t nargs, nb::handle kwnames);
nb::object call(nb::handle callable, std::initializer_list<nb::handle> args, nb::handle kwnames = nb::handle());

// ---------------------------------------------------------------------------
// Functions and methods

// Bound arguments of one call, in signature order. A `*args` slot holds a
// tuple and a `**kwargs` slot a dict.
struct Args {
    nb::handle const* v;
    size_t n;
    nb::handle operator[](size_t i) const { return v[i]; }
};

using Body = nb::object (*)(const void* ctx, Args args);

// An array of borrowed references read as handles: argument arrays built on
// each call are PyObject* arrays, which need no zeroing first.
static_assert(sizeof(nb::handle) == sizeof(PyObject*));
inline nb::handle const* handles(PyObject* const* objects) { return reinterpret_cast<nb::handle const*>(objects); }

class Module;

struct FunctionSpec {
    const char* name;
    const char* signature;  // Python parameter list, e.g. "a, b=1, *args, **kw"
    Body body;
    const void* ctx = nullptr;
    const char* doc = nullptr;
    // For bodies that read arguments by name: the slot the compiler gave each
    // name (-1 for none); checked against the interpreter's reading of the
    // signature when the function is made.
    int (*slot_of)(std::string_view name) = nullptr;
};

// A signature whose argument slots the compiler knows (see signature.hpp).
// `Offset` is 1 for methods, whose slot 0 is `self`; `Text` excludes it.
template <Lit Text, int Offset>
struct Signature {
    static constexpr const char* text = Text.text;
    template <Lit Name>
    static constexpr size_t slot = signature::slot<Text, Name, Offset>();
    // True when the signature has an argument called `Name`: S::template has<"files">.
    template <Lit Name>
    static constexpr bool has = signature::slot_of(Text.view(), Name.view()) >= 0;
    static int slot_of(std::string_view name) {
        int i = signature::slot_of(Text.view(), name);
        return i < 0 ? -1 : i + Offset;
    }

    // The bound arguments, read by name.
    struct Args : cv::Args {
        static constexpr const char* text = Text.text;
        static int slot_of(std::string_view name) { return Signature::slot_of(name); }
        template <Lit Name>
        nb::handle get() const {
            return v[slot<Name>];
        }
        nb::handle self() const
            requires(Offset == 1)
        {
            return v[0];
        }
    };
};
template <Lit Text>
using Method = Signature<Text, 1>;
template <Lit Text>
using Function = Signature<Text, 0>;

namespace signature {
template <class F>
struct body_traits;
template <class A>
struct body_traits<nb::object (*)(const void*, A)> {
    using Args = A;
};
template <auto F>
nb::object adapt(const void* ctx, cv::Args a) {
    using A = typename body_traits<decltype(F)>::Args;
    return F(ctx, A{a});
}
}  // namespace signature

// The FunctionSpec of a body that reads its arguments by name: its signature
// text comes from the body's own Args type.
template <auto F>
FunctionSpec fn(const char* name, const void* ctx = nullptr, const char* doc = nullptr) {
    using A = typename signature::body_traits<decltype(F)>::Args;
    return FunctionSpec{name, A::text, &signature::adapt<F>, ctx, doc, &A::slot_of};
}

// Create a function object of the runtime's method type. `qualname` is the
// dotted name inside the module ("ApiClient.get_frw_info"). Defaults are
// evaluated in the module's namespace, once, now.
nb::object make_function(Module& mod, const FunctionSpec& fn_def, const std::string& qualname);

// True when `o` is a function object of the runtime's method type.
bool is_function(nb::handle o);

// PyObject_Vectorcall and PyObject_VectorcallMethod (args[0] is self), the
// runtime's own functions called without the interpreter's generic call.
PyObject* call_raw(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames);
PyObject* call_method_raw(PyObject* name, PyObject* const* args, size_t nargsf, PyObject* kwnames);

// A copy of the runtime function `prototype` (same signature, names and
// body) that owns `data` and hands it to the body as its ctx; read it back
// with closure_data(ctx). For functions made at call time, such as the
// wrappers of a decorator: the prototype is parsed once when the module
// loads, the copy parses nothing.
nb::object bind_closure(nb::handle prototype, nb::handle data);
inline nb::handle closure_data(const void* ctx) { return nb::handle(static_cast<PyObject*>(const_cast<void*>(ctx))); }
// The data of `fn` when it is such a copy of `prototype`; an invalid handle
// for anything else.
nb::handle closure_of(nb::handle fn, nb::handle prototype);

// Argument names of such a function, in signature order.
std::vector<std::string> argument_names(nb::handle fn);

// ---------------------------------------------------------------------------
// Modules

// Per extension module state, created when the module loads and kept for the
// life of the process.
class Module {
public:
    Module(nb::module_ m);
    // The state of a module that imports `name` relative to its package
    // (`levels` up: 2 for `from .. import name`). Fails the import first,
    // before anything of an earlier load is replaced, when no package holds
    // `m`: ModuleNotFoundError "No module named '<name>' (no parent package
    // to import it relative to)".
    static Module* in_package(nb::module_ m, const char* name, int levels = 1);

    nb::handle module() const { return mod_; }
    nb::handle dict() const { return dict_; }
    const std::string& name() const { return name_; }
    // Package that relative imports resolve against ("corvanta.sdk").
    const std::string& package() const { return package_; }

    // Module-level look-up by name at call time (module namespace, then
    // builtins), as Python code would do; raises NameError when missing.
    nb::object lookup(nb::handle name) const {
        PyObject* v = PyDict_GetItemWithError(dict_.ptr(), name.ptr());
        return v ? nb::borrow(v) : lookup_missed(name);
    }
    nb::object lookup(const char* name) const;

    // Bind a module attribute.
    void set(const char* name, nb::handle value) const;

    // `from .<relative> import <names...>`; binds every name in this module.
    void import_from(const char* relative, std::initializer_list<const char*> names) const;
    // `import <absolute>` bound under `as` (or the top-level name).
    nb::object import(const char* absolute, const char* as = nullptr) const;
    // `import a, b, ...`: each bound under its top-level name, in order.
    void import(std::initializer_list<const char*> absolute) const;

    // True while the module-level `name` still holds what import_from bound
    // from the kit; callers then may run the kit's C++ directly.
    bool is_kit(nb::handle name, nb::handle value) const {
        for (auto& [n, v] : kit_)
            if (n.ptr() == name.ptr())
                return v.ptr() == value.ptr();
        return false;
    }

    // Module logger: logging.getLogger(__name__), bound as `logger`.
    nb::handle logger() const { return logger_; }
    nb::object make_logger();

    // Define a module-level function.
    nb::object def(const FunctionSpec& fn_def);

    // Code compiled for this module. Its file name is "<module name>", the form
    // tools (coverage, inspect, linecache) know as having no source file: the
    // dotted name alone reads as a path relative to the working directory.
    nb::object compile(const std::string& source, int start) const;

    // State of the HTTP helpers (http.hpp), filled by http::init and
    // http::init_keep_on_server at load.
    struct Http {
        nb::object response_type;     // requests.models.Response
        nb::object raise_for_status;  // its own raise_for_status
        // http::init_keep_on_server's: requests' redirect rules without a
        // session (a SessionRedirectMixin), urllib.parse.urljoin, the header
        // names the hook keeps on the server, the hook's module-level name and
        // the prototype of the rebuild_auth guard put on the session itself.
        nb::object redirect_rules, urljoin, kept_headers, keep_hook_name, rebuild_auth;
    };
    Http http;

    // `def _(): pass` compiled for this module, made at its first function:
    // the code of every plain template is a copy of it (function.cpp).
    nb::object template_code;

private:
    // lookup() after a miss in the module's namespace: an error, or builtins.
    nb::object lookup_missed(nb::handle name) const;

    nb::module_ mod_;
    nb::object dict_;
    nb::object builtins_;
    std::string name_;
    std::string code_file_;  // "<name>", the file name of compile()'s code
    std::string package_;
    nb::object logger_;
    mutable std::vector<std::pair<nb::object, nb::object>> kit_;  // filled by import_from at load
};

// Interned Python string (for names known only when the module loads).
nb::object intern(const char* s);

// Names and keyword tuples that code refers to by literal. Each registers
// itself while the shared library loads (no Python involved) and is made when
// the first module of the library initialises, so that no call ever builds
// one and no C++ static guard is ever held while Python runs.
class Constant {
public:
    nb::handle get() const { return obj_ ? nb::handle(obj_) : make(); }

protected:
    explicit Constant(const char* const* texts, size_t n);

private:
    nb::handle make() const;
    const char* const* texts_;
    size_t n_;  // 0: a single name, texts_[0]; otherwise a tuple of n_ names
    mutable PyObject* obj_ = nullptr;
    friend void make_constants();
};

template <Lit S>
struct IdConstant : Constant {
    static constexpr const char* texts[1] = {S.text};
    IdConstant() : Constant(texts, 0) {}
};

template <Lit... S>
struct KeywordsConstant : Constant {
    static constexpr const char* texts[sizeof...(S)] = {S.text...};
    KeywordsConstant() : Constant(texts, sizeof...(S)) {}
};

template <Lit S>
inline const IdConstant<S> id_constant{};
template <Lit... S>
inline const KeywordsConstant<S...> keywords_constant{};

// self.<name> = <argument name> for each of `Names`, in order, as the
// `self.name = name` lines of a constructor: cv::store_args<"username", "password">(a).
template <Lit... Names, class A>
void store_args(const A& a) {
    (set_attr(a.self(), id_constant<Names>.get(), a.template get<Names>()), ...);
}

// Make every registered constant of this library; Module's constructor calls it.
void make_constants();

}  // namespace cv

// The interned name "session": CV_ID("session").
#define CV_ID(literal) (::cv::id_constant<literal>.get())
// The tuple of interned keyword names ("params", "data"): CV_KW("params", "data").
#define CV_KW(...) (::cv::keywords_constant<__VA_ARGS__>.get())

namespace cv {

// ---------------------------------------------------------------------------
// Logging

enum class Level : int { Debug = 10, Info = 20, Warning = 30, Error = 40 };

bool log_enabled(nb::handle logger, Level level);
// logger.<level>(fmt, *args) with deferred %-style arguments; args are built
// only when the level is enabled.
template <typename... A>
void log(nb::handle logger, Level level, const char* fmt, A&&... args);
void log_args(nb::handle logger, Level level, const char* fmt, nb::handle args_tuple);

template <typename... A>
void log(nb::handle logger, Level level, const char* fmt, A&&... args) {
    if (!log_enabled(logger, level))
        return;
    nb::tuple t = nb::make_tuple(std::forward<A>(args)...);
    log_args(logger, level, fmt, t);
}

// ---------------------------------------------------------------------------
// Classes

class ClassBuilder {
public:
    ClassBuilder(Module& mod, const char* name, std::initializer_list<nb::handle> bases = {},
                 const char* doc = nullptr);

    // Method; `signature` excludes `self`.
    ClassBuilder& method(const char* name, const char* signature, Body body, const void* ctx = nullptr,
                         const char* doc = nullptr);
    ClassBuilder& method(const FunctionSpec& fn_def);
    // Same as method(), returning the function object.
    nb::object function(const FunctionSpec& fn_def);
    // Read-only property named after its getter, `getter(self)`; `decorate`,
    // when given, wraps the getter first.
    ClassBuilder& property(const FunctionSpec& getter, nb::handle decorate = nb::handle());
    ClassBuilder& attr(const char* name, nb::handle value);
    // Method whose body is already a Python object (e.g. a shared function).
    ClassBuilder& member(const char* name, nb::handle value);

    // True when the class namespace already binds `name`.
    bool contains(const char* name) const;

    const std::string& qualname() const { return name_; }
    Module& module() const { return mod_; }

    // Create the class through its metaclass and bind it in the module. An
    // exception class with an __init__ of its own and no __reduce__ gets the
    // runtime's: pickled or copied, it comes back with its type, args and
    // __dict__ without running __init__ again (classes.cpp).
    nb::object build();
    // The same class, not bound in the module: one that only the module's
    // own values are instances of, and that no caller is meant to name.
    nb::object make();

private:
    Module& mod_;
    std::string name_;
    nb::object bases_;
    nb::dict ns_;
};

// cls(*args), faster for the runtime's own classes.
nb::object construct(nb::handle cls, std::initializer_list<nb::handle> args);
nb::object construct(nb::handle cls, nb::handle const* args, size_t nargs);

// ---------------------------------------------------------------------------
// The kit's helpers, shared by the utils module and the fast paths of the
// clients (taken only while the client module's name still refers to them).

// utils.join_url_parts(*parts)
nb::object join_url_parts(nb::handle const* parts, size_t n);
// The module's `join_url_parts(*parts)`, looked up at call time; the kit's
// own runs without a Python call.
nb::object join_url(const Module& mod, std::initializer_list<nb::handle> parts);
// `first, second = item`, with the interpreter's errors for anything but a pair.
void unpack_pair(nb::handle item, nb::object& first, nb::object& second);
// utils.get_params(parameters, exclusions)
nb::object get_params(nb::handle parameters, nb::handle exclusions);

// ---------------------------------------------------------------------------
// Paths

// Format one value as str.format would and percent-encode it so that it stays
// a single path segment. "", "." and ".." are refused with ValueError.
// Whatever a caller passes for a path, API versions included, goes through here.
nb::object path_segment(nb::handle value);

// A "{}"/"{0}" template split once into literal pieces and placeholder indices.
// Anything else (an unclosed "{", a lone "}", a named field) is refused with
// ValueError when the template is read.
class PathTemplate {
public:
    static constexpr int kMaxPlaceholders = 16;
    // How values[0] goes into the path.
    enum class First : uint8_t {
        VersionText,  // the client's own API version: its text form, as given
        Identifier,   // a caller's value, API versions given as arguments included: path_segment
    };

    PathTemplate() = default;
    explicit PathTemplate(std::string_view tpl);
    size_t placeholders() const { return size_t(max_index_ + 1); }
    // values[1..] are identifiers and go through path_segment; values[0] as `first` says.
    nb::object format(nb::handle const* values, size_t n, First first = First::VersionText) const;

private:
    struct Literal {
        std::string text;
        bool ascii;  // known when the template is read, not on each call
    };
    std::vector<Literal> literals_;  // literals_.size() == indices_.size() + 1
    std::vector<int> indices_;
    int max_index_ = -1;
};

// A URL as a message or log line may show it: without "user:password@".
// Text is cut (erring towards cutting too much rather than showing part of a
// password); anything else comes back as it is. `bare`: a text without
// "scheme://" or "//" is a server address that starts with its authority.
nb::object without_userinfo(nb::handle url, bool bare = false);

// ---------------------------------------------------------------------------
// JSON-ish response helpers

// response.json() if response.content else a new empty dict/list.
nb::object json_or_empty_dict(nb::handle response);
nb::object json_or_empty_list(nb::handle response);
nb::object response_json(nb::handle response);

}  // namespace cv
