// Command.dump_vg_log_on_error: when a wrapped command method fails and its
// client asks for it, the engine log written since the call began goes to
// standard output before the failure propagates.
#include "vg_api/vg_api.hpp"

#include "runtime/http.hpp"

namespace vg {
namespace {

// One per load of the module, kept with the decorator it made. The
// prototypes are parsed once; every decorator call and every wrapper is a copy
// holding its own data, which ends with `me`, the capsule of this record.
struct LogDump {
    cv::Module* mod;
    nb::object outer_func;  // closure: (the decorator's keyword arguments, me)
    nb::object wrapped;     // closure: (func, the decorator's keyword arguments, me)
    nb::object me;
};

const LogDump& log_dump_of(nb::handle capsule) {
    void* p = PyCapsule_GetPointer(capsule.ptr(), nullptr);
    if (!p)
        throw nb::python_error();
    return *static_cast<const LogDump*>(p);
}

// Local time now, as the engine writes its log: "%Y-%m-%d %H:%M:%S,%f".
nb::object stamp_now(const cv::Module& mod) {
    nb::object now = cv::call_method_kw(cv::attr(mod.lookup(CV_ID("datetime")), CV_ID("datetime")), CV_ID("now"), {});
    return cv::call_method_kw(now, CV_ID("strftime"), {CV_ID("%Y-%m-%d %H:%M:%S,%f")});
}

bool whole_log(nb::handle dec_kwargs) {
    // Held: its __bool__ is the caller's code.
    nb::object all = cv::dict_get(dec_kwargs, CV_ID("all"));
    return all.is_valid() && cv::truthy(all);
}

void dump(const cv::Module& mod, nb::handle self, nb::handle func, nb::handle dec_kwargs, nb::handle stamp) {
    nb::object client = cv::attr(self, CV_ID("api_client"));
    if (!cv::truthy(cv::attr(client, CV_ID("dump_log_on_error"))))
        return;
    nb::object reply = cv::call_method_kw(client, CV_ID("get_logs"), {});
    nb::object log = cv::call(cv::attr(mod.lookup(CV_ID("vg_models")), CV_ID("Log")), {reply});
    nb::object kept = whole_log(dec_kwargs) ? log : cv::call_method_kw(log, CV_ID("after_time"), {stamp});
    if (!cv::truthy(kept))
        return;
    cv::log(mod.lookup(CV_ID("logger")), cv::Level::Error, "Error during `%s` call. VG log follows ...",
            cv::attr(func, CV_ID("__name__")));
    // print() of the module's namespace or the builtins, so that output can be redirected.
    nb::object print = mod.lookup(CV_ID("print"));
    cv::call(print, {CV_ID("------------------------- VG log - Begins -----------------------")});
    cv::call(print, {kept});
    cv::call(print, {CV_ID("------------------------- VG log - Ends -------------------------")});
}

using Wrapped = cv::Function<"self, *args, **kwargs">;

nb::object wrapped(const void* ctx, Wrapped::Args a) {
    // Held for the whole call: the caller's code runs in between and may drop the wrapper.
    nb::object data = nb::borrow(cv::closure_data(ctx));
    nb::handle func = PyTuple_GET_ITEM(data.ptr(), 0), dec_kwargs = PyTuple_GET_ITEM(data.ptr(), 1);
    const cv::Module& mod = *log_dump_of(PyTuple_GET_ITEM(data.ptr(), 2)).mod;
    nb::handle self = a.get<"self">(), args = a.get<"args">(), kwargs = a.get<"kwargs">();
    nb::object stamp = stamp_now(mod);
    nb::object error;
    try {
        Py_ssize_t n = PyTuple_GET_SIZE(args.ptr());
        nb::object all_args = cv::steal_or_throw(PyTuple_New(n + 1));
        PyTuple_SET_ITEM(all_args.ptr(), 0, nb::borrow(self).release().ptr());
        for (Py_ssize_t i = 0; i < n; ++i)
            PyTuple_SET_ITEM(all_args.ptr(), i + 1, nb::borrow(PyTuple_GET_ITEM(args.ptr(), i)).release().ptr());
        PyObject* named = PyDict_GET_SIZE(kwargs.ptr()) ? kwargs.ptr() : nullptr;
        return cv::steal_or_throw(PyObject_Call(func.ptr(), all_args.ptr(), named));
    } catch (nb::python_error& e) {
        error = cv::take_error(e);
    }
    if (cv::error_matches(error, PyExc_Exception)) {
        // A failing dump replaces the error, which stays attached as its context.
        cv::Handling handling(error);
        dump(mod, self, func, dec_kwargs, stamp);
    }
    cv::rethrow(error);
}

using OuterFunc = cv::Function<"func">;

nb::object outer_func(const void* ctx, OuterFunc::Args a) {
    nb::handle data = cv::closure_data(ctx), func = a.get<"func">();
    nb::handle dec_kwargs = PyTuple_GET_ITEM(data.ptr(), 0), me = PyTuple_GET_ITEM(data.ptr(), 1);
    const LogDump& ld = log_dump_of(me);
    nb::object wrapper = cv::bind_closure(ld.wrapped, nb::make_tuple(func, dec_kwargs, me));
    nb::object copy_metadata = cv::call(ld.mod->lookup(CV_ID("wraps")), {func});
    return cv::call(copy_metadata, {wrapper});
}

// dump_vg_log_on_error(*dec_args, **dec_kwargs): the wrapper of a single
// callable given alone, else the decorator that makes it.
using DumpVgLogOnError = cv::Function<"*dec_args, **dec_kwargs">;

nb::object dump_vg_log_on_error(const void* ctx, DumpVgLogOnError::Args a) {
    const LogDump& ld = *static_cast<const LogDump*>(ctx);
    nb::handle dec_args = a.get<"dec_args">(), dec_kwargs = a.get<"dec_kwargs">();
    nb::object outer = cv::bind_closure(ld.outer_func, nb::make_tuple(dec_kwargs, ld.me));
    if (PyTuple_GET_SIZE(dec_args.ptr()) == 1 && PyDict_GET_SIZE(dec_kwargs.ptr()) == 0 &&
        PyCallable_Check(PyTuple_GET_ITEM(dec_args.ptr(), 0)))
        return cv::call(outer, {PyTuple_GET_ITEM(dec_args.ptr(), 0)});
    return outer;
}

}  // namespace

void add_log_dump(cv::ClassBuilder& command) {
    const std::string name = command.qualname() + ".dump_vg_log_on_error";
    const std::string outer = name + ".<locals>.outer_func";
    auto* ld = new LogDump{
        .mod = mod,
        .outer_func = cv::make_function(*mod, cv::fn<outer_func>("outer_func"), outer),
        .wrapped = cv::make_function(*mod, cv::fn<wrapped>("wrapped"), outer + ".<locals>.wrapped"),
        .me = nb::object(),
    };
    ld->me = cv::steal_or_throw(PyCapsule_New(ld, nullptr, nullptr));
    nb::object decorator = cv::make_function(*mod, cv::fn<dump_vg_log_on_error>("dump_vg_log_on_error", ld), name);
    command.member("dump_vg_log_on_error", decorator);
}

nb::object dump_log_on_error(nb::handle fn) {
    nb::object decorator = cv::attr(mod->lookup(CV_ID("Command")), CV_ID("dump_vg_log_on_error"));
    return cv::call(decorator, {fn});
}

}  // namespace vg
