// The request layer of both client classes: URL composition, bodies, the
// repeat after a dropped connection (ApiClient only) and the hand-over to
// `_handle_http_error`.
#include "nxl_api/nxl_api.hpp"

#include <utility>

namespace nxl {
namespace {

enum class Kind { Get, Delete, Post, Put };

// ApiClient repeats a request once after a dropped connection; the
// administration tool's client does not.
enum class Layer { Client, Admin };

// The signatures of the layer's methods. The administration tool's _get, _post
// and _put also take a `base_url`, which they ignore.
using GetDelete = cv::Method<"app, endpoint, rest='rest', params=None">;
using Post = cv::Method<"app, endpoint, rest='rest', params=None, data=None, files=None, headers=None">;
using Put = cv::Method<"app, endpoint, rest='rest', params=None, data=None">;
using AdminGet = cv::Method<"app, endpoint, rest='rest', params=None, base_url=None">;
using AdminPost =
    cv::Method<"app, endpoint, rest='rest', params=None, data=None, files=None, headers=None, base_url=None">;
using AdminPut = cv::Method<"app, endpoint, rest='rest', params=None, data=None, base_url=None">;

// One call of the layer; what its method does not take stays unset.
struct Call {
    Kind kind;
    bool repeat;
    nb::handle self, app, endpoint, rest, params, data, files, headers;
};

nb::object compose_url(const Call& c) {
    // "/{}".format(rest)
    nb::object rest = cv::steal_or_throw(PyObject_Format(c.rest.ptr(), nullptr));
    nb::object prefix = cv::steal_or_throw(PyUnicode_Concat(CV_ID("/").ptr(), rest.ptr()));
    nb::object base = cv::attr(c.self, CV_ID("base_url"));
    return cv::join_url(*mod, {base, c.app, prefix, c.endpoint});
}

nb::object json_text(nb::handle data) { return cv::call(cv::attr(mod->lookup(CV_ID("json")), CV_ID("dumps")), {data}); }

// POST: no body when false, text as it is, anything else as JSON text.
nb::object post_body(nb::handle data) {
    if (!cv::truthy(data))
        return nb::none();
    if (PyUnicode_Check(data.ptr()))
        return nb::borrow(data);
    return json_text(data);
}

// PUT: always JSON text, "{}" when false.
nb::object put_body(nb::handle data) {
    if (cv::truthy(data))
        return json_text(data);
    return json_text(nb::dict());
}

// The first attempt of an upload reads its files to the end; a repeat must
// send them again from where they started. Positions are taken before the
// first attempt; a file that cannot report or restore its position makes the
// request one that is not repeated.
class Uploads {
public:
    void remember(nb::handle files) {
        if (!cv::truthy(files))
            return;
        // A mapping of parts, or (name, value) pairs, as requests takes them.
        nb::object pairs =
            has_attr(files, CV_ID("items")) ? cv::call_method_kw(files, CV_ID("items"), {}) : nb::borrow(files);
        for (nb::handle pair : pairs) {
            nb::object value = item(pair, 1);
            // (filename, fileobj[, content_type[, headers]])
            if (PyTuple_Check(value.ptr()) || PyList_Check(value.ptr()))
                value = item(value, 1);
            keep(value);
        }
    }

    bool repeatable() const { return repeatable_; }

    void rewind() const {
        for (auto& [file, position] : files_)
            cv::call_method_kw(file, CV_ID("seek"), {position});
    }

private:
    static nb::object item(nb::handle seq, Py_ssize_t i) {
        return cv::steal_or_throw(PySequence_GetItem(seq.ptr(), i));
    }

    void keep(nb::handle value) {
        if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr()))
            return;  // sent from memory, the same bytes each time
        if (!has_attr(value, CV_ID("read")))
            return;
        // Only an error of the file (an Exception) makes it unrepeatable;
        // KeyboardInterrupt, SystemExit and their kind end the request.
        try {
            if (has_attr(value, CV_ID("seekable")) && !cv::truthy(cv::call_method_kw(value, CV_ID("seekable"), {}))) {
                repeatable_ = false;
                return;
            }
            files_.emplace_back(nb::borrow(value), cv::call_method_kw(value, CV_ID("tell"), {}));
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_Exception))
                throw;
            repeatable_ = false;
        }
    }

    // hasattr(): only AttributeError means "no"; any other error propagates.
    static bool has_attr(nb::handle o, nb::handle name) { return cv::optional_attr(o, name).is_valid(); }

    std::vector<std::pair<nb::object, nb::object>> files_;
    bool repeatable_ = true;
};

nb::object attempt(const Call& c, nb::handle url, nb::handle post_data) {
    nb::object params = cv::http::query_of(c.params);
    nb::object session = cv::attr(c.self, CV_ID("session"));
    switch (c.kind) {
        case Kind::Get:
        case Kind::Delete: {
            nb::handle names = CV_KW("params");
            return cv::call_method_kw(session, c.kind == Kind::Get ? CV_ID("get") : CV_ID("delete"), {url, params},
                                      names);
        }
        case Kind::Post: {
            nb::handle names = CV_KW("params", "data", "files", "headers");
            return cv::call_method_kw(session, CV_ID("post"), {url, params, post_data, c.files, c.headers}, names);
        }
        case Kind::Put: {
            nb::handle names = CV_KW("params", "data");
            nb::object data = put_body(c.data);
            return cv::call_method_kw(session, CV_ID("put"), {url, params, data}, names);
        }
    }
    return nb::none();
}

nb::object send(const Call& c) {
    nb::object url = compose_url(c);
    nb::object data = c.kind == Kind::Post ? post_body(c.data) : nb::none();
    Uploads uploads;
    if (c.repeat && c.kind == Kind::Post)
        uploads.remember(c.files);

    nb::object response;
    if (!c.repeat) {
        response = attempt(c, url, data);
    } else {
        nb::object first;
        try {
            response = attempt(c, url, data);
        } catch (nb::python_error& e) {
            first = cv::take_error(e);
        }
        if (first.is_valid()) {
            nb::object dropped = requests_exception(CV_ID("ConnectionError"));
            if (!cv::error_matches(first, dropped))
                cv::rethrow(first);
            // As in an `except` block: what goes wrong from here on has the
            // dropped connection as its context.
            cv::Handling handling(first);
            if (!cv::truthy(cv::attr(c.self, CV_ID("connection_pool_disabled"))))
                cv::call_method_kw(c.self, CV_ID("disable_connection_pool"), {});
            if (!uploads.repeatable())
                cv::rethrow(first);
            uploads.rewind();
            response = attempt(c, url, data);
        }
    }
    cv::call_method_kw(c.self, CV_ID("_handle_http_error"), {response});
    return response;
}

// _get, _delete, _post and _put of either client, `S` being the signature.
template <Layer L, Kind K, class S>
nb::object request(const void*, typename S::Args a) {
    Call c{.kind = K,
           .repeat = L == Layer::Client,
           .self = a.self(),
           .app = a.template get<"app">(),
           .endpoint = a.template get<"endpoint">(),
           .rest = a.template get<"rest">(),
           .params = a.template get<"params">()};
    if constexpr (K == Kind::Post || K == Kind::Put)
        c.data = a.template get<"data">();
    if constexpr (K == Kind::Post) {
        c.files = a.template get<"files">();
        c.headers = a.template get<"headers">();
    }
    return send(c);
}

// --- ApiClient's error mapping and fallback -----------------------------------

bool starts_with(nb::handle text, nb::handle prefix) {
    Py_ssize_t r = PyUnicode_Tailmatch(text.ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1);
    if (r < 0)
        throw nb::python_error();
    return r == 1;
}

// The kit's errors for the issues of an error body, in body order. Only
// issues that are objects with a text "code" are read; a body of any other
// shape maps to nothing.
nb::list mapped_issues(nb::handle response) {
    nb::list errors;
    nb::object body = cv::response_json(response);
    if (!PyDict_Check(body.ptr()))
        return errors;
    nb::object issues = cv::dict_get(body, CV_ID("ISSUES"));
    if (!issues.is_valid() || !PyList_Check(issues.ptr()))
        return errors;
    nb::handle names = CV_KW("code", "message");
    for (nb::handle issue : issues) {
        if (!PyDict_Check(issue.ptr()))
            continue;
        nb::object code_ref = cv::dict_get(issue, CV_ID("code"));
        if (!code_ref.is_valid() || !PyUnicode_Check(code_ref.ptr()))
            continue;
        nb::handle cls;
        if (starts_with(code_ref, CV_ID("JOBRUNNER")))
            cls = CV_ID("JobRunnerError");
        else if (starts_with(code_ref, CV_ID("CONNECTION")))
            cls = CV_ID("ConnectionError");
        else
            continue;
        nb::object message_ref = cv::dict_get(issue, CV_ID("message"));
        if (!message_ref.is_valid())
            message_ref = nb::none();
        errors.append(cv::call(mod->lookup(cls), {code_ref, message_ref}, names));
    }
    return errors;
}

using HandleHttpError = cv::Method<"response">;
nb::object handle_http_error(const void*, HandleHttpError::Args a) {
    nb::handle response = a.get<"response">();
    nb::object status_error;
    try {
        cv::call_method_kw(response, CV_ID("raise_for_status"), {});
        return nb::none();
    } catch (nb::python_error& e) {
        status_error = cv::take_error(e);
    }
    nb::object http_error = requests_exception(CV_ID("HTTPError"));
    if (!cv::error_matches(status_error, http_error))
        cv::rethrow(status_error);
    cv::Handling handling(status_error);
    nb::list errors;
    try {
        errors = mapped_issues(response);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_ValueError))  // a body that is not JSON
            throw;
    }
    size_t n = nb::len(errors);
    if (n == 1)
        cv::raise_object(errors[0]);
    if (n > 1)
        cv::raise_object(cv::call(mod->lookup(CV_ID("MultipleIssuesError")), {errors}));
    nb::handle names = CV_KW("response");
    nb::object text = cv::attr(response, CV_ID("text"));
    cv::raise_object(cv::call(http_error, {text, response}, names));
}

nb::object disable_connection_pool(const void*, SelfOnly::Args a) {
    nb::handle self = a.self();
    cv::log(mod->lookup(CV_ID("logger")), cv::Level::Debug,
            "Remote disconnected. Retrying with connection pool disabled ...");
    nb::object adapters = cv::attr(mod->lookup(CV_ID("requests")), CV_ID("adapters"));
    nb::object adapter_cls = cv::attr(adapters, CV_ID("HTTPAdapter"));
    nb::handle names = CV_KW("pool_connections");
    nb::object one = nb::int_(1);
    nb::object session = cv::attr(self, CV_ID("session"));
    cv::call_method_kw(session, CV_ID("mount"), {nb::str("https://"), cv::call(adapter_cls, {one}, names)});
    cv::call_method_kw(session, CV_ID("mount"), {nb::str("http://"), cv::call(adapter_cls, {one}, names)});
    cv::set_attr(self, CV_ID("connection_pool_disabled"), Py_True);
    return nb::none();
}

}  // namespace

void add_client_requests(cv::ClassBuilder& cls) {
    cls.method(cv::fn<request<Layer::Client, Kind::Get, GetDelete>>("_get"));
    cls.method(cv::fn<request<Layer::Client, Kind::Delete, GetDelete>>("_delete"));
    cls.method(cv::fn<request<Layer::Client, Kind::Post, Post>>("_post"));
    cls.method(cv::fn<request<Layer::Client, Kind::Put, Put>>("_put"));
    cls.method(cv::fn<handle_http_error>("_handle_http_error"));
    cls.method(cv::fn<disable_connection_pool>("disable_connection_pool"));
}

void add_admin_requests(cv::ClassBuilder& cls) {
    cls.method(cv::fn<request<Layer::Admin, Kind::Delete, GetDelete>>("_delete"));
    cls.method(cv::fn<request<Layer::Admin, Kind::Get, AdminGet>>("_get"));
    cls.method(cv::fn<request<Layer::Admin, Kind::Post, AdminPost>>("_post"));
    cls.method(cv::fn<request<Layer::Admin, Kind::Put, AdminPut>>("_put"));
}

}  // namespace nxl
