// corvanta.sdk.exceptions: the errors that the clients raise.
#include "runtime/runtime.hpp"

namespace {

// What an HTTP error class says and the module whose HTTPError it extends.
struct HttpErrorKind {
    // Module whose HTTPError is the base; it is looked up on every __init__, not stored.
    const cv::Module* mod;
    // Prefix of the message, and the whole message when response is None.
    const char* what;
};

// --- Errors -------------------------------------------------------------------

nb::object body_summary(nb::handle response) {
    // Keeps at most the first 1000 characters of the body. Shorter text is returned as it is.
    nb::object text = cv::attr(response, CV_ID("text"));
    if (nb::len(text) > 1000)
        text = text[nb::slice(0, 1000)];
    return text;
}

// InternalServerError / BadRequestError: an HTTPError carrying the response.
// The text shows the URL without its user information.
using HttpErrorInit = cv::Method<"response">;
// Builds "what: status reason for url: url: body" with the user information removed from the URL.
// For a 400 this gives "Bad request: 400 Bad Request for url: ...: <body>". It then calls
// HTTPError.__init__ directly with response as a keyword, so the exception keeps .response.
nb::object http_error_init(const void* ctx, HttpErrorInit::Args a) {
    const auto* kind = static_cast<const HttpErrorKind*>(ctx);
    nb::handle self = a.self(), response = a.get<"response">();
    nb::object message;
    if (response.is_none()) {
        message = nb::str(kind->what);
    } else {
        nb::object status = cv::attr(response, CV_ID("status_code"));
        nb::object reason = cv::attr(response, CV_ID("reason"));
        nb::object url = cv::without_userinfo(cv::attr(response, CV_ID("url")));
        nb::object body = body_summary(response);
        // %S inserts str() of each object, so a status_code that is not a string still formats.
        message = cv::steal_or_throw(PyUnicode_FromFormat("%s: %S %S for url: %S: %S", kind->what, status.ptr(),
                                                          reason.ptr(), url.ptr(), body.ptr()));
    }
    nb::object base = kind->mod->lookup(CV_ID("HTTPError"));
    nb::object init = cv::attr(base, CV_ID("__init__"));
    cv::call(init, {self, message, response}, CV_KW("response"));
    return nb::none();
}

// JobRunnerError / ConnectionError: one issue of a Nexalon error body.
using IssueInit = cv::Method<"code=None, message=None">;
// Stores code and message as attributes and makes "code: message" the single exception argument.
// With neither given, the text is "None: None".
nb::object issue_init(const void*, IssueInit::Args a) {
    nb::handle self = a.self(), code = a.get<"code">(), message = a.get<"message">();
    cv::set_attr(self, CV_ID("code"), code);
    cv::set_attr(self, CV_ID("message"), message);
    nb::object text = cv::steal_or_throw(PyUnicode_FromFormat("%S: %S", code.ptr(), message.ptr()));
    cv::call(cv::attr(PyExc_Exception, CV_ID("__init__")), {self, text});
    return nb::none();
}

using MultipleInit = cv::Method<"errors">;
// The errors object is kept as is and is also the one exception argument. Only __str__ formats it.
nb::object multiple_init(const void*, MultipleInit::Args a) {
    nb::handle self = a.self(), errors = a.get<"errors">();
    cv::set_attr(self, CV_ID("errors"), errors);
    cv::call(cv::attr(PyExc_Exception, CV_ID("__init__")), {self, errors});
    return nb::none();
}

using MultipleStr = cv::Method<"">;
// Joins str() of each issue with "; ". An empty errors gives "", and a non-iterable errors raises
// TypeError here.
nb::object multiple_str(const void*, MultipleStr::Args a) {
    nb::object errors = cv::attr(a.self(), CV_ID("errors"));
    nb::list texts;
    for (nb::handle e : errors)
        texts.append(nb::str(e));
    return nb::str("; ").attr("join")(texts);
}

using MessageInit = cv::Method<"message=None">;
// The message may be None. It is stored and also passed as the exception's only argument.
nb::object message_init(const void*, MessageInit::Args a) {
    nb::handle self = a.self(), message = a.get<"message">();
    cv::set_attr(self, CV_ID("message"), message);
    cv::call(cv::attr(PyExc_Exception, CV_ID("__init__")), {self, message});
    return nb::none();
}

}  // namespace

NB_MODULE(exceptions, m) {
    // State of this module object, kept for the life of the process.
    auto* mod = new cv::Module(m);
    mod->set("__doc__", nb::str("Errors raised by the Corvanta SDK clients."));
    // InternalServerError and BadRequestError subclass the HTTPError of requests, so code catching
    // that class catches both.
    nb::object http_error = nb::module_::import_("requests.exceptions").attr("HTTPError");
    mod->set("HTTPError", http_error);

    // Each class gets its own HttpErrorKind as ctx, which is how the one http_error_init tells the
    // two messages apart.
    cv::ClassBuilder(*mod, "InternalServerError", {http_error}, "The service answered 500 Internal Server Error.")
        .method(cv::fn<http_error_init>("__init__", new HttpErrorKind{mod, "Internal server error"}))
        .build();
    cv::ClassBuilder(*mod, "BadRequestError", {http_error}, "The service answered 400 Bad Request.")
        .method(cv::fn<http_error_init>("__init__", new HttpErrorKind{mod, "Bad request"}))
        .build();
    cv::ClassBuilder(*mod, "JobRunnerError", {PyExc_Exception}, "A job-runner issue reported by Nexalon.")
        .method(cv::fn<issue_init>("__init__"))
        .build();
    cv::ClassBuilder(*mod, "ConnectionError", {PyExc_Exception}, "A connection issue reported by Nexalon.")
        .method(cv::fn<issue_init>("__init__"))
        .build();
    cv::ClassBuilder(*mod, "MultipleIssuesError", {PyExc_Exception}, "Several issues reported in one answer.")
        .method(cv::fn<multiple_init>("__init__"))
        .method(cv::fn<multiple_str>("__str__"))
        .build();
    // Three classes with no docstring that share message_init.
    for (const char* name : {"JobInactiveError", "DeploymentInactiveError", "InvalidCredentialsError"})
        cv::ClassBuilder(*mod, name, {PyExc_Exception}).method(cv::fn<message_init>("__init__")).build();
}
