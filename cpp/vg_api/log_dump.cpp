// Command.dump_vg_log_on_error: when a wrapped command method fails and its
// client asks for it, the engine log written since the call began goes to
// standard output before the failure propagates.
#include "vg_api/vg_api.hpp"

#include "runtime/http.hpp"

namespace vg {
namespace {

using cv::http::truthy;

// Parsed once; every decorator call and every wrapper is a copy holding its own data.
struct Prototypes {
    nb::object outer_func;  // closure: the decorator's keyword arguments
    nb::object wrapped;     // closure: (func, the decorator's keyword arguments)
};
const Prototypes* prototypes = nullptr;

// Local time now, as the engine writes its log: "%Y-%m-%d %H:%M:%S,%f".
nb::object stamp_now() {
    nb::object now = cv::call_method_kw(cv::attr(mod->lookup(CV_ID("datetime")), CV_ID("datetime")), CV_ID("now"), {});
    return cv::call_method_kw(now, CV_ID("strftime"), {CV_ID("%Y-%m-%d %H:%M:%S,%f")});
}

bool whole_log(nb::handle dec_kwargs) {
    PyObject* all = PyDict_GetItemWithError(dec_kwargs.ptr(), CV_ID("all").ptr());
    if (!all) {
        cv::check();
        return false;
    }
    return truthy(all);
}

void dump(nb::handle self, nb::handle func, nb::handle dec_kwargs, nb::handle stamp) {
    nb::object client = cv::attr(self, CV_ID("api_client"));
    if (!truthy(cv::attr(client, CV_ID("dump_log_on_error"))))
        return;
    nb::object reply = cv::call_method_kw(client, CV_ID("get_logs"), {});
    nb::object log = cv::call(cv::attr(mod->lookup(CV_ID("vg_models")), CV_ID("Log")), {reply});
    nb::object kept = whole_log(dec_kwargs) ? log : cv::call_method_kw(log, CV_ID("after_time"), {stamp});
    if (!truthy(kept))
        return;
    cv::log(mod->lookup(CV_ID("logger")), cv::Level::Error, "Error during `%s` call. VG log follows ...",
            cv::attr(func, CV_ID("__name__")));
    // print() of the module's namespace or the builtins, so that output can be redirected.
    nb::object print = mod->lookup(CV_ID("print"));
    cv::call(print, {CV_ID("------------------------- VG log - Begins -----------------------")});
    cv::call(print, {kept});
    cv::call(print, {CV_ID("------------------------- VG log - Ends -------------------------")});
}

// wrapped(self, *args, **kwargs)
nb::object wrapped(const void* ctx, cv::Args a) {
    nb::handle data = cv::closure_data(ctx);
    nb::handle func = PyTuple_GET_ITEM(data.ptr(), 0), dec_kwargs = PyTuple_GET_ITEM(data.ptr(), 1);
    nb::handle self = a[0], args = a[1], kwargs = a[2];
    nb::object stamp = stamp_now();
    try {
        Py_ssize_t n = PyTuple_GET_SIZE(args.ptr());
        nb::object all_args = cv::steal_or_throw(PyTuple_New(n + 1));
        PyTuple_SET_ITEM(all_args.ptr(), 0, nb::borrow(self).release().ptr());
        for (Py_ssize_t i = 0; i < n; ++i)
            PyTuple_SET_ITEM(all_args.ptr(), i + 1, nb::borrow(PyTuple_GET_ITEM(args.ptr(), i)).release().ptr());
        PyObject* named = PyDict_GET_SIZE(kwargs.ptr()) ? kwargs.ptr() : nullptr;
        return cv::steal_or_throw(PyObject_Call(func.ptr(), all_args.ptr(), named));
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception))
            throw;
        {
            // A failing dump replaces the error, which stays attached as its context.
            cv::Handling handling(e.value());
            dump(self, func, dec_kwargs, stamp);
        }
        throw;
    }
}

// outer_func(func)
nb::object outer_func(const void* ctx, cv::Args a) {
    nb::handle dec_kwargs = cv::closure_data(ctx), func = a[0];
    nb::object wrapper = cv::bind_closure(prototypes->wrapped, nb::make_tuple(func, dec_kwargs));
    nb::object copy_metadata = cv::call(mod->lookup(CV_ID("wraps")), {func});
    return cv::call(copy_metadata, {wrapper});
}

// dump_vg_log_on_error(*dec_args, **dec_kwargs): the wrapper of a single
// callable given alone, else the decorator that makes it.
nb::object dump_vg_log_on_error(const void*, cv::Args a) {
    nb::handle dec_args = a[0], dec_kwargs = a[1];
    nb::object outer = cv::bind_closure(prototypes->outer_func, dec_kwargs);
    if (PyTuple_GET_SIZE(dec_args.ptr()) == 1 && PyDict_GET_SIZE(dec_kwargs.ptr()) == 0 &&
        PyCallable_Check(PyTuple_GET_ITEM(dec_args.ptr(), 0)))
        return cv::call(outer, {PyTuple_GET_ITEM(dec_args.ptr(), 0)});
    return outer;
}

}  // namespace

void add_log_dump(cv::ClassBuilder& command) {
    const std::string name = command.qualname() + ".dump_vg_log_on_error";
    const std::string outer = name + ".<locals>.outer_func";
    prototypes = new Prototypes{
        cv::make_function(*mod, {"outer_func", "func", outer_func}, outer),
        cv::make_function(*mod, {"wrapped", "self, *args, **kwargs", wrapped}, outer + ".<locals>.wrapped"),
    };
    cv::FunctionSpec decorator{"dump_vg_log_on_error", "*dec_args, **dec_kwargs", dump_vg_log_on_error};
    command.member("dump_vg_log_on_error", cv::make_function(*mod, decorator, name));
}

nb::object dump_log_on_error(nb::handle fn) {
    nb::object decorator = cv::attr(mod->lookup(CV_ID("Command")), CV_ID("dump_vg_log_on_error"));
    return cv::call(decorator, {fn});
}

}  // namespace vg
