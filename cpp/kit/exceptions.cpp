// corvanta.sdk.exceptions: the errors that the clients raise.
#include "runtime/runtime.hpp"

namespace {

// What an HTTP error class says and the module whose HTTPError it extends.
struct HttpErrorKind {
    const cv::Module* mod;
    const char* what;
};

// --- Errors -------------------------------------------------------------------

nb::object body_summary(nb::handle response) {
    nb::object text = cv::attr(response, CV_ID("text"));
    if (nb::len(text) > 1000)
        text = text[nb::slice(0, 1000)];
    return text;
}

// InternalServerError / BadRequestError: an HTTPError carrying the response.
// The text shows the URL without its user information.
nb::object http_error_init(const void* ctx, cv::Args a) {
    const auto* kind = static_cast<const HttpErrorKind*>(ctx);
    nb::handle self = a[0], response = a[1];
    nb::object message;
    if (response.is_none()) {
        message = nb::str(kind->what);
    } else {
        nb::object status = cv::attr(response, CV_ID("status_code"));
        nb::object reason = cv::attr(response, CV_ID("reason"));
        nb::object url = cv::without_userinfo(cv::attr(response, CV_ID("url")));
        nb::object body = body_summary(response);
        message = cv::steal_or_throw(PyUnicode_FromFormat("%s: %S %S for url: %S: %S", kind->what, status.ptr(),
                                                          reason.ptr(), url.ptr(), body.ptr()));
    }
    nb::object base = kind->mod->lookup(CV_ID("HTTPError"));
    nb::object init = cv::attr(base, CV_ID("__init__"));
    cv::call(init, {self, message, response}, nb::make_tuple("response"));
    return nb::none();
}

// JobRunnerError / ConnectionError: one issue of a Nexalon error body.
nb::object issue_init(const void*, cv::Args a) {
    nb::handle self = a[0], code = a[1], message = a[2];
    cv::set_attr(self, CV_ID("code"), code);
    cv::set_attr(self, CV_ID("message"), message);
    nb::object text = cv::steal_or_throw(PyUnicode_FromFormat("%S: %S", code.ptr(), message.ptr()));
    cv::call(cv::attr(PyExc_Exception, CV_ID("__init__")), {self, text});
    return nb::none();
}

nb::object multiple_init(const void*, cv::Args a) {
    nb::handle self = a[0], errors = a[1];
    cv::set_attr(self, CV_ID("errors"), errors);
    cv::call(cv::attr(PyExc_Exception, CV_ID("__init__")), {self, errors});
    return nb::none();
}

nb::object multiple_str(const void*, cv::Args a) {
    nb::object errors = cv::attr(a[0], CV_ID("errors"));
    nb::list texts;
    for (nb::handle e : errors)
        texts.append(nb::str(e));
    return nb::str("; ").attr("join")(texts);
}

nb::object message_init(const void*, cv::Args a) {
    cv::set_attr(a[0], CV_ID("message"), a[1]);
    cv::call(cv::attr(PyExc_Exception, CV_ID("__init__")), {a[0], a[1]});
    return nb::none();
}

}  // namespace

NB_MODULE(exceptions, m) {
    // State of this module object, kept for the life of the process.
    auto* mod = new cv::Module(m);
    mod->set("__doc__", nb::str("Errors raised by the Corvanta SDK clients."));
    nb::object http_error = nb::module_::import_("requests.exceptions").attr("HTTPError");
    mod->set("HTTPError", http_error);

    cv::ClassBuilder(*mod, "InternalServerError", {http_error}, "The service answered 500 Internal Server Error.")
        .method("__init__", "response", http_error_init, new HttpErrorKind{mod, "Internal server error"})
        .build();
    cv::ClassBuilder(*mod, "BadRequestError", {http_error}, "The service answered 400 Bad Request.")
        .method("__init__", "response", http_error_init, new HttpErrorKind{mod, "Bad request"})
        .build();
    cv::ClassBuilder(*mod, "JobRunnerError", {PyExc_Exception}, "A job-runner issue reported by Nexalon.")
        .method("__init__", "code=None, message=None", issue_init)
        .build();
    cv::ClassBuilder(*mod, "ConnectionError", {PyExc_Exception}, "A connection issue reported by Nexalon.")
        .method("__init__", "code=None, message=None", issue_init)
        .build();
    cv::ClassBuilder(*mod, "MultipleIssuesError", {PyExc_Exception}, "Several issues reported in one answer.")
        .method("__init__", "errors", multiple_init)
        .method("__str__", "", multiple_str)
        .build();
    for (const char* name : {"JobInactiveError", "DeploymentInactiveError", "InvalidCredentialsError"})
        cv::ClassBuilder(*mod, name, {PyExc_Exception}).method("__init__", "message=None", message_init).build();
}
