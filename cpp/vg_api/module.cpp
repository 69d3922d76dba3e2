// The module: what it binds before its classes, then ApiClient and the command classes.
#include "vg_api/vg_api.hpp"

namespace vg {

cv::Module* mod = nullptr;
const cv::ep::Api* api = nullptr;
const cv::engine::WaitTraits* waits = nullptr;

namespace {

const char* const default_credential = "tulbo";

// The built-in credential can be replaced without code: the environment wins.
nb::object credential(const char* variable, nb::handle fallback) {
    nb::object environ = nb::module_::import_("os").attr("environ");
    return cv::call_method_kw(environ, CV_ID("get"), {nb::str(variable), fallback});
}

// --- A password from the environment --------------------------------------------
//
// It becomes ApiClient's default, and defaults are shown wherever the
// signature is (inspect.signature, help, pydoc, generated documentation), as
// is the module constant. Its class keeps the text for every use but the
// repr, which names the variable instead. Copied or pickled, it is a plain
// str, so nothing needs to find the class by name, and the class stays out
// of the module's namespace: no help page or stub lists it.

using SelfOnly = cv::Method<"">;
using Strip = cv::Method<"*args">;

nb::object environment_repr(const void* ctx, SelfOnly::Args) { return nb::str(static_cast<const char*>(ctx)); }

nb::object plain_reduce(const void*, SelfOnly::Args a) {
    nb::object text = cv::steal_or_throw(PyObject_Str(a.self().ptr()));
    return nb::make_tuple(nb::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type)), nb::make_tuple(text));
}

// help() strips a text and then looks it up as a name, printing the stripped
// text when nothing has it: a strip that keeps the class keeps it masked there.
nb::object masked_strip(const void*, Strip::Args a) {
    nb::handle self = a.self();
    // str's own strip checks the arguments, so its errors are the ones callers know.
    nb::object strip = cv::attr(nb::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type)), CV_ID("strip"));
    nb::object args = cv::steal_or_throw(PySequence_Concat(nb::make_tuple(self).ptr(), a.get<"args">().ptr()));
    nb::object text = cv::steal_or_throw(PyObject_Call(strip.ptr(), args.ptr(), nullptr));
    return cv::call(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))), {text});
}

// `text` as an instance of such a class, whose repr is `shown`.
nb::object shown_as(nb::handle text, const char* shown) {
    cv::ClassBuilder cls(*mod, "_EnvironmentSecret", {nb::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type))},
                         "Text read from the environment; its repr names the variable, not the text.");
    cls.attr("__slots__", nb::tuple());
    cls.method(cv::fn<environment_repr>("__repr__", shown));
    cls.method(cv::fn<plain_reduce>("__reduce__"));
    cls.method(cv::fn<masked_strip>("strip"));
    return cv::call(cls.make(), {text});
}

using Init = cv::Method<
    "server_url, roster_authentication_token=None, roster_server_url=None, "
    "authentication_method=ENGINE_AUTHENTICATION_METHOD_FORM, username=DEFAULT_VG_USERNAME, "
    "password=DEFAULT_VG_PASSWORD, api_version=DEFAULT_VG_API_VERSION, dump_log_on_error=False, "
    "session_attributes=None, headers=None, **kwargs">;

void build_client() {
    // Made at each load: the traits point at this load's module.
    const auto* traits = new cv::engine::Traits{
        .mod = mod,
        .doc = "Client of one Vortigan engine's REST interface.",
        .info_method = "get_vg_info",
        .server = "Vortigan",
        .engine = "VG",
        .store_version_twice = false,
        .post_takes_files = false,
        .put_takes_json_flag = false,
    };
    cv::engine::build_client<Init>(*traits, *api, endpoint_rows());
}

}  // namespace

}  // namespace vg

NB_MODULE(vg_api, m) {
    using namespace vg;
    m.doc() = "Abstractions to interact with the VG REST API.";
    mod = new cv::Module(m);
    api = new cv::ep::Api{.mod = mod, .sorted_params = true, .pass_app = false, .version_attr = "api_version"};
    waits = new cv::engine::WaitTraits{.mod = mod,
                                       .error_statuses_on_class = false,
                                       .iterations_fn = CV_ID("_iterations_between_sleep"),
                                       .paced = true};
    cv::engine::start_module(*mod, {.models = "vg_models",
                                    .log_dump = true,
                                    .pipeline_type = "VORTIGAN_PIPELINE_TYPE",
                                    .requested_by = "vg",
                                    .version_constant = "DEFAULT_VG_API_VERSION"});
    // One text serves both constants unless the environment names its own.
    nb::str fallback(default_credential);
    mod->set("DEFAULT_VG_USERNAME", credential("CORVANTA_VG_USERNAME", fallback));
    nb::object password = credential("CORVANTA_VG_PASSWORD", nb::none());
    mod->set("DEFAULT_VG_PASSWORD",
             password.is_none() ? nb::object(fallback) : shown_as(password, "<CORVANTA_VG_PASSWORD>"));

    build_client();
    build_commands();
}
