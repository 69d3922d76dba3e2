/*
 * Turns declarative Rows into methods of a client class. add makes one Endpoint per row and
 * registers a Python function whose body is body_of, with that Endpoint as its context.
 * EndpointAccess then resolves the row's names for path, query, body, upload, app and result
 * arguments to indices in the function's real signature, and any mismatch raises RuntimeError
 * while the class is built. At call time run builds the query, formats the path with the version
 * and path arguments, and sends through the client's _get, _post, _put or _delete method with
 * keywords prepared once. It then turns the response into JSON, text or an instance of the row's
 * result class; rows with a custom body call their own function instead of run.
 */
#include "endpoints.hpp"

#include "http.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace cv::ep {
namespace {

// Only spaces and tabs are stripped, and an all-blank string becomes empty.
std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// Items are trimmed and empty ones dropped, so "a, ,b," gives {"a", "b"} and an empty input gives
// no items.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    if (s.empty())
        return out;
    size_t start = 0;
    while (true) {
        size_t pos = s.find(sep, start);
        std::string item = trim(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (!item.empty())
            out.push_back(item);
        if (pos == std::string_view::npos)
            break;
        start = pos + 1;
    }
    return out;
}

// These are the client method names that send calls; the return after the switch covers a Verb
// value outside the listed cases.
const char* verb_method_name(Verb v) {
    switch (v) {
        case Verb::Get:
            return "_get";
        case Verb::Post:
            return "_post";
        case Verb::Put:
            return "_put";
        case Verb::Delete:
            return "_delete";
    }
    return "_get";
}

// The text is compiled as a single expression and evaluated with the module dict as both globals
// and locals, so True or a module-level name resolves, while a statement fails to compile.
nb::object eval_constant(Module& mod, const std::string& expr) {
    nb::object code = mod.compile(expr, Py_eval_input);
    return steal_or_throw(PyEval_EvalCode(code.ptr(), mod.dict().ptr(), mod.dict().ptr()));
}

// The client: slot 0 of every endpoint method.
nb::handle client(Args a) { return a[0]; }

// Every generated method enters here with its Endpoint as ctx: a row with a custom body receives
// the Endpoint so it can use its helpers, and any other row runs the full request.
nb::object body_of(const void* ctx, Args a) {
    auto* ep = static_cast<const Endpoint*>(ctx);
    if (ep->row().custom)
        return ep->row().custom.fn(*ep, a);
    return ep->run(a);
}

}  // namespace

// The row's own app overrides the table-wide one; with neither, app_ stays invalid and send passes
// None. Names are interned once here so that every call reuses them.
Endpoint::Endpoint(const Api& api, const char* app, const Row& row, const std::string& qualname)
    : api_(api), row_(row), qualname_(qualname), tpl_(row.path) {
    const char* a = row.app ? row.app : app;
    if (a)
        app_ = intern(a);
    verb_method_ = intern(verb_method_name(row.verb));
    if (row.result)
        result_name_ = intern(row.result);
}

// This is a linear search over the signature's names, where slot 0 is the client. It returns -1
// when the name is absent, which require treats as an error and entry and version treat as "not an
// argument".
int Endpoint::index(const char* name) const {
    for (size_t i = 0; i < argnames_.size(); ++i)
        if (PyUnicode_CompareWithASCIIString(argnames_[i].ptr(), name) == 0)
            return int(i);
    return -1;
}

// Resolves the row's names to argument indices, once, when the method is
// created. A name the row gives as an argument that the signature lacks fails
// the import: a misspelt name must not quietly send nothing.
struct EndpointAccess {
    Endpoint& ep;
    const Row& row;

    // The index of `name`, which the row's `what` refers to as an argument.
    int require(const std::string& name, const char* what) const {
        int i = ep.index(name.c_str());
        if (i < 0)
            raise_format(PyExc_RuntimeError, "%s: '%s' in %s is not an argument of the method", ep.qualname_.c_str(),
                         name.c_str(), what);
        return i;
    }

    std::vector<int> require_all(const char* list, const char* what) const {
        std::vector<int> out;
        if (list)
            for (auto& n : split(list, ','))
                out.push_back(require(n, what));
        return out;
    }

    // The value of a query entry: an argument, or else a Python expression
    // evaluated now in the module's namespace ("verify=True").
    Endpoint::Entry entry(const std::string& key, const std::string& value) const {
        // arg is -1 when the value names no argument, and constant then holds the evaluated
        // expression. Only Exception subclasses are wrapped, so KeyboardInterrupt and other
        // BaseException errors pass unchanged.
        Endpoint::Entry e{intern(key.c_str()), ep.index(value.c_str()), nb::object()};
        if (e.arg >= 0)
            return e;
        try {
            e.constant = eval_constant(ep.mod(), value);
        } catch (nb::python_error& error) {
            if (!error.matches(PyExc_Exception))
                throw;
            nb::object message = steal_or_throw(PyUnicode_FromFormat(
                "%s: the query value '%s' is neither an argument of the method nor an expression of the module",
                ep.qualname_.c_str(), value.c_str()));
            nb::object wrapped = call(nb::handle(PyExc_RuntimeError), {message});
            raise_from_context(wrapped, error);
        }
        return e;
    }

    void prepare(const std::vector<std::string>& names) {
        for (auto& n : names)
            ep.argnames_.push_back(intern(n.c_str()));
        // ordered_ is signature order, or alphabetical when the API sorts parameters: names (self,
        // size, after) sort to indices 2, 0, 1.
        ep.ordered_.resize(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            ep.ordered_[i] = i;
        if (ep.api_.sorted_params)
            std::sort(ep.ordered_.begin(), ep.ordered_.end(), [&](size_t x, size_t y) { return names[x] < names[y]; });

        // A row's own `version` is an argument; the client's attribute may also be one.
        const char* version = row.version ? row.version : ep.api_.version_attr;
        // Without a row version, version_arg_ is -1 when the signature lacks the client
        // attribute's name, and the path then always reads the client's attribute.
        ep.version_arg_ = row.version ? require(row.version, "version") : ep.index(version);
        ep.version_name_ = intern(version);
        ep.client_version_name_ = intern(ep.api_.version_attr);
        ep.path_idx_ = require_all(row.path_args, "path_args");
        // One placeholder stays reserved for the version, even on NoVersion rows, so path
        // arguments fill at most kMaxPlaceholders - 1.
        if (ep.path_idx_.size() + 1 > size_t(PathTemplate::kMaxPlaceholders))
            raise_format(PyExc_RuntimeError, "%s has too many path arguments", ep.qualname_.c_str());
        if (row.body)
            ep.body_idx_ = require(row.body, "body");
        if (row.upload)
            ep.upload_idx_ = require(row.upload, "upload");
        if (row.app_arg)
            ep.app_idx_ = require(row.app_arg, "app_arg");
        ep.result_idx_ = require_all(row.result_args, "result_args");
        // kMaxMore bounds the fixed array that result fills.
        if (ep.result_idx_.size() > Endpoint::kMaxMore)
            raise_format(PyExc_RuntimeError, "%s has too many result arguments", ep.qualname_.c_str());
        if (row.query)
            prepare_query(names.size());
        prepare_keywords();
    }

    void prepare_query(size_t nargs) {
        std::string_view q(row.query);
        size_t semi = q.find(';');
        std::string head = trim(q.substr(0, semi));
        std::string tail = semi == std::string_view::npos ? std::string() : std::string(q.substr(semi + 1));
        // "*" keeps every argument but self, and "-a,b" also excludes a and b. Any other head is a
        // fixed query, which may not have a tail after ';'.
        bool get_params = head == "*" || (!head.empty() && head[0] == '-');
        if (!get_params && !trim(tail).empty())
            raise_format(PyExc_RuntimeError, "%s: the query's moves and settings need a get_params rule before ';'",
                         ep.qualname_.c_str());
        if (get_params) {
            ep.qkind_ = Endpoint::Q::GetParams;
            std::vector<bool> excluded(nargs, false);
            // Slot 0 is the client and is always excluded, matching the leading "self" in the
            // exclusions.
            excluded[0] = true;
            if (head == "*") {
                ep.exclusions_ = nb::borrow(CV_ID("self"));
            } else {
                nb::list l;
                l.append(nb::borrow(CV_ID("self")));
                for (auto& n : split(std::string_view(head).substr(1), ',')) {
                    l.append(intern(n.c_str()));
                    excluded[size_t(require(n, "the query's exclusions"))] = true;
                }
                // ExclusionList rows pass a list and other rows a tuple, with "self" first in
                // both: "-page,size" gives ("self", "page", "size").
                ep.exclusions_ = (row.flags & ExclusionList) ? nb::object(l) : nb::object(nb::tuple(l));
            }
            // kept_ collects the arguments that are not excluded, in ordered_ order.
            for (size_t i : ep.ordered_)
                if (!excluded[i])
                    ep.kept_.push_back(i);
            for (auto& item : split(tail, ',')) {
                size_t lt = item.find('<'), eq = item.find('=');
                if (lt != std::string::npos) {
                    std::string to = trim(item.substr(0, lt)), from = trim(item.substr(lt + 1));
                    // "pageSize<size" pops size from the built query and stores it under pageSize.
                    // An excluded source could never be present, so it fails here instead of being
                    // silently ignored.
                    if (excluded[size_t(require(from, "the query's moves"))])
                        raise_format(PyExc_RuntimeError, "%s: the query moves '%s', which it excludes",
                                     ep.qualname_.c_str(), from.c_str());
                    ep.moves_.emplace_back(intern(to.c_str()), intern(from.c_str()));
                } else if (eq != std::string::npos) {
                    ep.sets_.push_back(entry(trim(item.substr(0, eq)), trim(item.substr(eq + 1))));
                } else {
                    raise_format(PyExc_RuntimeError,
                                 "%s: '%s' in the query is neither a move (new<old) nor a "
                                 "setting (key=value)",
                                 ep.qualname_.c_str(), item.c_str());
                }
            }
        } else if (!head.empty()) {
            ep.qkind_ = Endpoint::Q::Fixed;
            // Each item maps key to either an argument or a module expression, for example
            // "limit=count" or "verify=True".
            for (auto& item : split(head, ',')) {
                // "k=v"; a bare "k" maps the argument k under its own name.
                size_t eq = item.find('=');
                if (eq == std::string::npos) {
                    require(item, "the query");
                    ep.fixed_.push_back(entry(item, item));
                } else {
                    ep.fixed_.push_back(entry(trim(item.substr(0, eq)), trim(item.substr(eq + 1))));
                }
            }
        }
    }

    // Keywords of the request call, in the order the request layer is called with.
    void prepare_keywords() {
        // The order must match the order in which send fills argv, because vectorcall pairs the
        // trailing values with kwnames by position.
        nb::list kw;
        if (ep.api_.pass_app)
            kw.append(nb::borrow(CV_ID("app")));
        kw.append(nb::borrow(CV_ID("endpoint")));
        bool params_as_body = row.flags & ParamsAsBody;
        // ParamsAsBody rows send the query as data, so there is no params keyword.
        ep.has_params_kw_ = ep.qkind_ != Endpoint::Q::None && !params_as_body;
        ep.has_data_kw_ = ep.body_idx_ >= 0 || params_as_body;
        if (ep.has_params_kw_)
            kw.append(nb::borrow(CV_ID("params")));
        if (ep.has_data_kw_)
            kw.append(nb::borrow(CV_ID("data")));
        if (ep.upload_idx_ >= 0) {
            kw.append(nb::borrow(CV_ID("files")));
            kw.append(nb::borrow(CV_ID("headers")));
        }
        if (row.flags & NotJson)
            kw.append(nb::borrow(CV_ID("is_data_format_json")));
        ep.kwnames_ = nb::tuple(kw);
    }
};

// Builds {name: value} for the given indices, in their order, as the input for get_params.
nb::object Endpoint::arguments(Args a, const std::vector<size_t>& which) const {
    nb::dict d;
    for (size_t i : which)
        if (PyDict_SetItem(d.ptr(), argnames_[i].ptr(), a[i].ptr()) < 0)
            throw nb::python_error();
    return d;
}

// The module's get_params is looked up on every call and given its arguments by keyword.
nb::object Endpoint::get_params(nb::handle parameters, Args) const {
    nb::handle kw = CV_KW("parameters", "exclusions");
    nb::object fn = api_.mod->lookup(CV_ID("get_params"));
    return call(fn, {parameters, exclusions_}, kw);
}

nb::object Endpoint::query(Args a) const {
    switch (qkind_) {
        case Q::None:
            return nb::none();
        case Q::GetParams: {
            // The kit's get_params keeps every entry but the excluded ones, in
            // order; while the module still uses it, skip building its input.
            nb::object fn = api_.mod->lookup(CV_ID("get_params"));
            nb::object q = api_.mod->is_kit(CV_ID("get_params"), fn) ? filtered(a) : get_params(parameters(a), a);
            // A move applies only when its source key is present, so a source that get_params
            // filtered out is skipped.
            for (auto& [to, from] : moves_) {
                int has = PySequence_Contains(q.ptr(), from.ptr());
                if (has < 0)
                    throw nb::python_error();
                if (has) {
                    nb::object v = call_method_kw(q, CV_ID("pop"), {from});
                    if (PyObject_SetItem(q.ptr(), to.ptr(), v.ptr()) < 0)
                        throw nb::python_error();
                }
            }
            // Settings are applied last, so they overwrite a kept or moved key of the same name.
            for (const Entry& e : sets_)
                setitem(q, e.key, e.value(a));
            return q;
        }
        case Q::Fixed: {
            nb::dict d;
            for (const Entry& e : fixed_)
                if (PyDict_SetItem(d.ptr(), e.key.ptr(), e.value(a).ptr()) < 0)
                    throw nb::python_error();
            return d;
        }
    }
    return nb::none();
}

// values holds the version first unless the row has NoVersion, followed by the path arguments in
// row order. first tells format to treat value 0 as version text when it came from the client, and
// as an identifier otherwise.
nb::object Endpoint::path_with(nb::handle version, Args a, bool given) const {
    PyObject* values[PathTemplate::kMaxPlaceholders];  // set up to n
    size_t n = 0;
    bool with_version = !(row_.flags & NoVersion);
    if (with_version)
        values[n++] = version.ptr();
    for (int i : path_idx_)
        values[n++] = a[size_t(i)].ptr();
    return tpl_.format(handles(values), n, first(with_version, given));
}

PathTemplate::First Endpoint::first(bool with_version, bool given) {
    return with_version && !given ? PathTemplate::First::VersionText : PathTemplate::First::Identifier;
}

// A version argument passed as None falls back to the client's attribute unless the row has
// VersionAsGiven, in which case None is passed through. given records whether the caller's value
// was used.
nb::object Endpoint::version(Args a, bool& given) const {
    given = false;
    if (version_arg_ >= 0) {
        nb::handle value = a[size_t(version_arg_)];
        if (!value.is_none() || (row_.flags & VersionAsGiven)) {
            given = true;
            return nb::borrow(value);
        }
        return attr(client(a), client_version_name_);
    }
    return attr(client(a), version_name_);
}

nb::object Endpoint::path(Args a) const {
    if (row_.flags & NoVersion)
        return path_with(nb::handle(), a);
    bool given;
    nb::object v = version(a, given);
    return path_with(v, a, given);
}

// Fills the placeholders from the ids that a custom body passes, instead of from the row's path
// arguments, with the same version handling as path.
nb::object Endpoint::path_for(Args a, std::initializer_list<nb::handle> ids) const {
    PyObject* values[PathTemplate::kMaxPlaceholders];  // set up to n
    if (ids.size() + 1 > size_t(PathTemplate::kMaxPlaceholders))
        raise(PyExc_RuntimeError, "too many path values");
    size_t n = 0;
    bool with_version = !(row_.flags & NoVersion);
    bool given = false;
    nb::object v = with_version ? version(a, given) : nb::object();
    if (with_version)
        values[n++] = v.ptr();
    for (nb::handle id : ids)
        values[n++] = id.ptr();
    return tpl_.format(handles(values), n, first(with_version, given));
}

nb::object Endpoint::body(Args a) const {
    if (body_idx_ < 0)
        return nb::none();
    return nb::borrow(a[size_t(body_idx_)]);
}

// argv holds the client followed by keyword values in kwnames_ order, at most eight entries in
// all. The positional count given to call_method_raw is 1, so everything after the client is
// passed by keyword.
nb::object Endpoint::send(Args a, nb::handle endpoint, nb::handle params, nb::handle data) const {
    PyObject* argv[10];  // set up to n
    size_t n = 0;
    argv[n++] = client(a).ptr();
    nb::object app_segment;
    if (api_.pass_app) {
        // An application named by the caller becomes a URL segment: encode it like any identifier.
        if (app_idx_ >= 0)
            app_segment = path_segment(a[size_t(app_idx_)]);
        argv[n++] = app_segment.is_valid() ? app_segment.ptr() : app_.is_valid() ? app_.ptr() : Py_None;
    }
    argv[n++] = endpoint.ptr();
    if (has_params_kw_)
        argv[n++] = params.ptr();
    if (has_data_kw_)
        argv[n++] = data.ptr();
    nb::object files, headers;
    if (upload_idx_ >= 0) {
        nb::dict f;
        f["file"] = a[size_t(upload_idx_)];
        nb::dict h;
        h["content-type"] = nb::none();
        files = f;
        headers = h;
        argv[n++] = files.ptr();
        argv[n++] = headers.ptr();
    }
    if (row_.flags & NotJson)
        argv[n++] = Py_False;
    return steal_or_throw(call_method_raw(verb_method_.ptr(), argv, 1, kwnames_.ptr()));
}

// Flags are checked in this order, so a row with both JsonDict and Text returns JSON. A row with
// none of them builds its result class from the response and the result arguments.
nb::object Endpoint::result(Args a, nb::handle response) const {
    uint32_t f = row_.flags;
    if (f & JsonDict)
        return json_or_empty_dict(response);
    if (f & JsonList)
        return json_or_empty_list(response);
    if (f & Json)
        return response_json(response);
    if (f & Text)
        return attr(response, CV_ID("text"));
    PyObject* more[kMaxMore];  // set up to n
    size_t n = 0;
    for (int i : result_idx_)
        more[n++] = a[size_t(i)].ptr();
    return construct(a, response, handles(more), n);
}

nb::object Endpoint::command(Args a, nb::handle response, std::initializer_list<nb::handle> more) const {
    if (more.size() > kMaxMore)
        raise(PyExc_RuntimeError, "too many result values");
    return construct(a, response, more.begin(), more.size());
}

// The result class is called as cls(client, response, *more) and is looked up in the module on
// each call.
nb::object Endpoint::construct(Args a, nb::handle response, nb::handle const* more, size_t n) const {
    PyObject* argv[kMaxMore + 2];  // set up to n + 2
    argv[0] = client(a).ptr();
    argv[1] = response.ptr();
    for (size_t i = 0; i < n; ++i)
        argv[2 + i] = more[i].ptr();
    return cv::construct(api_.mod->lookup(result_name_), handles(argv), n + 2);
}

// The query is built before the path, so any error in the query surfaces before the version lookup
// runs.
nb::object Endpoint::request(Args a) const {
    nb::object q = query(a);
    nb::object p = path(a);
    nb::object data = (row_.flags & ParamsAsBody) ? q : body(a);
    return send(a, p, q, data);
}

nb::object Endpoint::run(Args a) const { return result(a, request(a)); }

namespace {

// A row without documentation of its own documents what it sends and returns.
std::string describe(const Row& row, const char* app) {
    // The array is indexed by the Verb value in the order Get, Post, Put, Delete. A JSON row
    // documents itself as, for example, "GET /items" followed by "Returns the decoded JSON body."
    static const char* verbs[] = {"GET", "POST", "PUT", "DELETE"};
    std::string doc = verbs[int(row.verb)];
    doc += " ";
    if (const char* a = row.app ? row.app : app) {
        doc += a;
        doc += " ";
    }
    doc += row.path;
    if (row.custom)
        return doc;
    doc += "\n\nReturns ";
    if (row.flags & JsonDict)
        doc += "the decoded JSON body, or an empty dict for an empty body";
    else if (row.flags & JsonList)
        doc += "the decoded JSON body, or an empty list for an empty body";
    else if (row.flags & Json)
        doc += "the decoded JSON body";
    else if (row.flags & Text)
        doc += "the body text";
    else
        doc += std::string("a ") + row.result + " on the HTTP response";
    doc += ".";
    return doc;
}

// The collector paused while a table's methods are made: they allocate
// thousands of objects that all live as long as the module, and every few
// hundred of them would otherwise start a collection that finds nothing.
class CollectorPause {
public:
    // PyGC_Disable reports whether collection was on, so the destructor restores only what this
    // pause changed, and nested pauses keep the collector off.
    CollectorPause() : was_enabled_(PyGC_Disable()) {}
    ~CollectorPause() {
        if (was_enabled_)
            PyGC_Enable();
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    int was_enabled_;
};

}  // namespace

void add(ClassBuilder& cls, const Api& api, const char* app, std::span<const Row> rows) {
    CollectorPause pause;
    for (const Row& row : rows) {
        // Prepared rows live as long as the class that holds their methods.
        auto* ep = new Endpoint(api, app, row, cls.qualname() + "." + row.name);
        std::string doc = row.doc ? std::string(row.doc) : describe(row, app);
        const char* sig = row.sig ? row.sig : row.custom.sig;
        // The signature comes from the row or from its custom body. Giving both is accepted only
        // when they are identical, and giving neither fails.
        if (!sig || (row.sig && row.custom.sig && std::strcmp(row.sig, row.custom.sig) != 0))
            raise_format(PyExc_SystemError, "%s.%s: give the signature once, in the row or its body",
                         cls.qualname().c_str(), row.name);
        nb::object fn = cls.function(FunctionSpec{.name = row.name,
                                                  .signature = sig,
                                                  .body = body_of,
                                                  .ctx = ep,
                                                  .doc = doc.c_str(),
                                                  .slot_of = row.custom.slot_of});
        // Preparation runs after the function exists because argument_names reads the parameter
        // names from it, and a bad row raises here while the class is being built.
        EndpointAccess{*ep, row}.prepare(argument_names(fn));
    }
}

}  // namespace cv::ep
