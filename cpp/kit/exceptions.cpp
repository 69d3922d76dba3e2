// corvanta.sdk.exceptions: the errors that the clients raise.
#include "runtime/runtime.hpp"

namespace {

// What an HTTP error class says and the module whose HTTPError it extends.
struct HttpErrorKind {
    const cv::Module* mod;
    const char* what;
};

// --- URLs without user information ------------------------------------------

class Text {
public:
    explicit Text(nb::handle s) {
        if (PyUnicode_READY(s.ptr()) < 0)
            throw nb::python_error();
        n_ = PyUnicode_GET_LENGTH(s.ptr());
        kind_ = PyUnicode_KIND(s.ptr());
        data_ = PyUnicode_DATA(s.ptr());
    }
    Py_ssize_t size() const { return n_; }
    Py_UCS4 operator[](Py_ssize_t i) const { return PyUnicode_READ(kind_, data_, i); }
    // First index in [from, to) holding one of `chars`, else `to`.
    Py_ssize_t find_any(const char* chars, Py_ssize_t from, Py_ssize_t to) const {
        for (Py_ssize_t i = from; i < to; ++i)
            for (const char* c = chars; *c; ++c)
                if ((*this)[i] == Py_UCS4(*c))
                    return i;
        return to;
    }
    // Last index in [from, to) holding `c`, else -1.
    Py_ssize_t rfind(char c, Py_ssize_t from, Py_ssize_t to) const {
        for (Py_ssize_t i = to - 1; i >= from; --i)
            if ((*this)[i] == Py_UCS4(c))
                return i;
        return -1;
    }

private:
    Py_ssize_t n_;
    int kind_;
    const void* data_;
};

bool ascii_alpha(Py_UCS4 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(Py_UCS4 c) { return c >= '0' && c <= '9'; }

// Where the authority begins: after "scheme://" or a leading "//"; -1 when the
// text has none.
Py_ssize_t authority_start(const Text& t) {
    if (t.size() >= 2 && t[0] == '/' && t[1] == '/')
        return 2;
    if (t.size() == 0 || !ascii_alpha(t[0]))
        return -1;
    Py_ssize_t i = 1;
    while (i < t.size() && (ascii_alpha(t[i]) || ascii_digit(t[i]) || t[i] == '+' || t[i] == '-' || t[i] == '.'))
        ++i;
    if (i + 2 < t.size() && t[i] == ':' && t[i + 1] == '/' && t[i + 2] == '/')
        return i + 3;
    return -1;
}

// "host", "host:8080", "[::1]:8080", "": what an authority without user
// information looks like.
bool plain_host(const Text& t, Py_ssize_t from, Py_ssize_t to) {
    if (from < to && t[from] == '[')
        return true;
    Py_ssize_t colon = t.find_any(":", from, to);
    for (Py_ssize_t i = colon + 1; i < to; ++i)
        if (!ascii_digit(t[i]))
            return false;
    return true;
}

// End (one past its "@") of the user information that starts at `start`, or
// -1. Raw "/", "?" or "#" inside a password would end the authority early
// for a strict parser and leave the password in the text, so an authority
// that is no plain host, or a ":" between it and the next "@", means the user
// information runs on to the last "@" before the host's end.
Py_ssize_t userinfo_end(const Text& t, Py_ssize_t start) {
    Py_ssize_t end = t.find_any("/?#", start, t.size());
    Py_ssize_t at = t.rfind('@', start, end);
    if (at >= 0)
        return at + 1;
    Py_ssize_t first_at = t.find_any("@", end, t.size());
    if (first_at == t.size())
        return -1;
    if (plain_host(t, start, end) && t.find_any(":", end, first_at) == first_at)
        return -1;
    Py_ssize_t host_end = t.find_any("/?#", first_at, t.size());
    return t.rfind('@', first_at, host_end) + 1;
}

// The URL text without "user:password@"; anything else unchanged.
nb::object without_userinfo(nb::handle url) {
    if (!PyUnicode_Check(url.ptr()))
        return nb::borrow(url);
    Text t(url);
    Py_ssize_t start = authority_start(t);
    if (start < 0)
        return nb::borrow(url);
    Py_ssize_t end = userinfo_end(t, start);
    if (end < 0)
        return nb::borrow(url);
    nb::object head = cv::steal_or_throw(PyUnicode_Substring(url.ptr(), 0, start));
    nb::object tail = cv::steal_or_throw(PyUnicode_Substring(url.ptr(), end, t.size()));
    return cv::steal_or_throw(PyUnicode_Concat(head.ptr(), tail.ptr()));
}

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
        nb::object url = without_userinfo(cv::attr(response, CV_ID("url")));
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
