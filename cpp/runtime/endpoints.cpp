#include "endpoints.hpp"

#include "http.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace cv::ep {
namespace {

std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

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

const char* verb_method_name(Verb v) {
    switch (v) {
        case Verb::Get: return "_get";
        case Verb::Post: return "_post";
        case Verb::Put: return "_put";
        case Verb::Delete: return "_delete";
    }
    return "_get";
}

nb::object eval_constant(Module& mod, const std::string& expr) {
    nb::object code = steal_or_throw(Py_CompileString(expr.c_str(), mod.name().c_str(), Py_eval_input));
    return steal_or_throw(PyEval_EvalCode(code.ptr(), mod.dict().ptr(), mod.dict().ptr()));
}

nb::object body_of(const void* ctx, Args a) {
    auto* ep = static_cast<const Endpoint*>(ctx);
    if (ep->row().custom)
        return ep->row().custom.fn(*ep, a);
    return ep->run(a);
}

}  // namespace

Endpoint::Endpoint(const Api& api, const char* app, const Row& row, const std::string& /*qualname*/)
    : api_(api), row_(row), tpl_(row.path) {
    const char* a = row.app ? row.app : app;
    if (a)
        app_ = intern(a);
    verb_method_ = intern(verb_method_name(row.verb));
    if (row.result)
        result_name_ = intern(row.result);
}

int Endpoint::index(const char* name) const {
    for (size_t i = 0; i < argnames_.size(); ++i)
        if (PyUnicode_CompareWithASCIIString(argnames_[i].ptr(), name) == 0)
            return int(i);
    return -1;
}

namespace {

int require(const Endpoint& ep, const std::string& name) {
    int i = ep.index(name.c_str());
    if (i < 0) {
        PyErr_Format(PyExc_RuntimeError, "endpoint %s has no argument %s", ep.row().name, name.c_str());
        throw nb::python_error();
    }
    return i;
}

}  // namespace

// Resolves argument names to indices; runs once, when the method is created.
struct EndpointAccess {
    static void prepare(Endpoint& ep, const std::vector<std::string>& names) {
        Module& mod = ep.mod();
        const Row& row = ep.row_;
        for (auto& n : names)
            ep.argnames_.push_back(intern(n.c_str()));
        ep.sorted_order_.resize(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            ep.sorted_order_[i] = i;
        std::sort(ep.sorted_order_.begin(), ep.sorted_order_.end(),
                  [&](size_t x, size_t y) { return names[x] < names[y]; });

        const char* version = row.version ? row.version : ep.api_.version_attr;
        ep.version_arg_ = ep.index(version);
        ep.version_name_ = intern(version);
        ep.client_version_name_ = intern(ep.api_.version_attr);
        if (row.path_args)
            for (auto& n : split(row.path_args, ','))
                ep.path_idx_.push_back(require(ep, n));
        if (ep.path_idx_.size() + 1 > size_t(PathTemplate::kMaxPlaceholders)) {
            PyErr_Format(PyExc_RuntimeError, "endpoint %s has too many path arguments", row.name);
            throw nb::python_error();
        }
        if (row.body)
            ep.body_idx_ = require(ep, row.body);
        if (row.upload)
            ep.upload_idx_ = require(ep, row.upload);
        if (row.app_arg)
            ep.app_idx_ = require(ep, row.app_arg);
        if (row.result_args)
            for (auto& n : split(row.result_args, ','))
                ep.result_idx_.push_back(require(ep, n));
        if (ep.result_idx_.size() > Endpoint::kMaxMore) {
            PyErr_Format(PyExc_RuntimeError, "endpoint %s has too many result arguments", row.name);
            throw nb::python_error();
        }

        if (row.query) {
            std::string q(row.query);
            std::string head = q, tail;
            auto semi = q.find(';');
            if (semi != std::string::npos) {
                head = trim(q.substr(0, semi));
                tail = q.substr(semi + 1);
            }
            head = trim(head);
            if (head == "*" || (!head.empty() && head[0] == '-')) {
                ep.qkind_ = Endpoint::Q::GetParams;
                ep.excluded_.assign(names.size(), false);
                ep.excluded_[0] = true;
                if (head == "*") {
                    ep.exclusions_ = nb::borrow(CV_ID("self"));
                } else {
                    std::vector<std::string> ex = split(std::string_view(head).substr(1), ',');
                    nb::list l;
                    l.append(nb::borrow(CV_ID("self")));
                    for (auto& n : ex) {
                        l.append(intern(n.c_str()));
                        if (int i = ep.index(n.c_str()); i >= 0)
                            ep.excluded_[size_t(i)] = true;
                    }
                    ep.exclusions_ = (row.flags & ExclusionList) ? nb::object(l) : nb::object(nb::tuple(l));
                }
                for (auto& item : split(tail, ',')) {
                    auto lt = item.find('<');
                    auto eq = item.find('=');
                    if (lt != std::string::npos) {
                        ep.moves_.emplace_back(intern(trim(item.substr(0, lt)).c_str()),
                                               intern(trim(item.substr(lt + 1)).c_str()));
                    } else if (eq != std::string::npos) {
                        std::string key = trim(item.substr(0, eq)), val = trim(item.substr(eq + 1));
                        int idx = ep.index(val.c_str());
                        ep.sets_.emplace_back(intern(key.c_str()), idx);
                        ep.sets_consts_.push_back(idx < 0 ? eval_constant(mod, val) : nb::object());
                    }
                }
            } else if (!head.empty()) {
                ep.qkind_ = Endpoint::Q::Fixed;
                for (auto& item : split(head, ',')) {
                    auto eq = item.find('=');
                    std::string key = trim(item.substr(0, eq)), val = trim(item.substr(eq + 1));
                    int idx = ep.index(val.c_str());
                    ep.fixed_.emplace_back(intern(key.c_str()), idx);
                    ep.fixed_consts_.push_back(idx < 0 ? eval_constant(mod, val) : nb::object());
                }
            }
        }

        // Keywords of the request call, in the order the request layer is called with.
        nb::list kw;
        if (ep.api_.pass_app)
            kw.append(nb::borrow(CV_ID("app")));
        kw.append(nb::borrow(CV_ID("endpoint")));
        bool params_as_body = row.flags & ParamsAsBody;
        ep.has_params_kw_ = ep.qkind_ != Endpoint::Q::None && !params_as_body;
        ep.has_data_kw_ = ep.body_idx_ >= 0 || params_as_body;
        if (row.flags & BodyFirst) {
            if (ep.has_data_kw_)
                kw.append(nb::borrow(CV_ID("data")));
            if (ep.has_params_kw_)
                kw.append(nb::borrow(CV_ID("params")));
        } else {
            if (ep.has_params_kw_)
                kw.append(nb::borrow(CV_ID("params")));
            if (ep.has_data_kw_)
                kw.append(nb::borrow(CV_ID("data")));
        }
        if (ep.upload_idx_ >= 0) {
            kw.append(nb::borrow(CV_ID("files")));
            kw.append(nb::borrow(CV_ID("headers")));
        }
        if (row.flags & NotJson)
            kw.append(nb::borrow(CV_ID("is_data_format_json")));
        ep.kwnames_ = nb::tuple(kw);
    }
};

nb::object Endpoint::parameters(Args a) const {
    nb::dict d;
    size_t n = argnames_.size();
    for (size_t k = 0; k < n; ++k) {
        size_t i = api_.sorted_params ? sorted_order_[k] : k;
        if (PyDict_SetItem(d.ptr(), argnames_[i].ptr(), a[i].ptr()) < 0)
            throw nb::python_error();
    }
    return d;
}

nb::object Endpoint::filtered(Args a) const {
    nb::dict d;
    size_t n = argnames_.size();
    for (size_t k = 0; k < n; ++k) {
        size_t i = api_.sorted_params ? sorted_order_[k] : k;
        if (excluded_[i])
            continue;
        if (PyDict_SetItem(d.ptr(), argnames_[i].ptr(), a[i].ptr()) < 0)
            throw nb::python_error();
    }
    return d;
}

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
            for (size_t i = 0; i < sets_.size(); ++i) {
                nb::handle v = sets_[i].second >= 0 ? a[size_t(sets_[i].second)] : nb::handle(sets_consts_[i]);
                if (PyObject_SetItem(q.ptr(), sets_[i].first.ptr(), v.ptr()) < 0)
                    throw nb::python_error();
            }
            return q;
        }
        case Q::Fixed: {
            nb::dict d;
            for (size_t i = 0; i < fixed_.size(); ++i) {
                nb::handle v = fixed_[i].second >= 0 ? a[size_t(fixed_[i].second)] : nb::handle(fixed_consts_[i]);
                if (PyDict_SetItem(d.ptr(), fixed_[i].first.ptr(), v.ptr()) < 0)
                    throw nb::python_error();
            }
            return d;
        }
    }
    return nb::none();
}

nb::object Endpoint::path_with(nb::handle version, Args a, bool given) const {
    nb::handle values[PathTemplate::kMaxPlaceholders];
    size_t n = 0;
    bool with_version = !(row_.flags & NoVersion);
    if (with_version)
        values[n++] = version;
    for (int i : path_idx_)
        values[n++] = a[size_t(i)];
    return tpl_.format(values, n, first(with_version, given));
}

PathTemplate::First Endpoint::first(bool with_version, bool given) {
    return with_version && !given ? PathTemplate::First::VersionText : PathTemplate::First::Identifier;
}

nb::object Endpoint::version(Args a, bool& given) const {
    given = false;
    if (version_arg_ >= 0) {
        nb::handle value = a[size_t(version_arg_)];
        if (!value.is_none() || (row_.flags & VersionAsGiven)) {
            given = true;
            return nb::borrow(value);
        }
        return attr(a[0], client_version_name_);
    }
    return attr(a[0], version_name_);
}

nb::object Endpoint::path(Args a) const {
    if (row_.flags & NoVersion)
        return path_with(nb::handle(), a);
    bool given;
    nb::object v = version(a, given);
    return path_with(v, a, given);
}

nb::object Endpoint::path_for(Args a, std::initializer_list<nb::handle> ids) const {
    nb::handle values[PathTemplate::kMaxPlaceholders];
    if (ids.size() + 1 > size_t(PathTemplate::kMaxPlaceholders))
        raise(PyExc_RuntimeError, "too many path values");
    size_t n = 0;
    bool with_version = !(row_.flags & NoVersion);
    bool given = false;
    nb::object v = with_version ? version(a, given) : nb::object();
    if (with_version)
        values[n++] = v;
    for (nb::handle id : ids)
        values[n++] = id;
    return tpl_.format(values, n, first(with_version, given));
}

nb::object Endpoint::body(Args a) const {
    if (body_idx_ < 0)
        return nb::none();
    return nb::borrow(a[size_t(body_idx_)]);
}

nb::object Endpoint::send(Args a, nb::handle endpoint, nb::handle params, nb::handle data) const {
    nb::handle argv[10];
    size_t n = 0;
    argv[n++] = a[0];
    nb::object app_segment;
    if (api_.pass_app) {
        // An application named by the caller becomes a URL segment: encode it like any identifier.
        if (app_idx_ >= 0)
            app_segment = path_segment(a[size_t(app_idx_)]);
        argv[n++] = app_segment.is_valid() ? nb::handle(app_segment)
                    : app_.is_valid()      ? nb::handle(app_)
                                           : nb::handle(Py_None);
    }
    argv[n++] = endpoint;
    if (row_.flags & BodyFirst) {
        if (has_data_kw_)
            argv[n++] = data;
        if (has_params_kw_)
            argv[n++] = params;
    } else {
        if (has_params_kw_)
            argv[n++] = params;
        if (has_data_kw_)
            argv[n++] = data;
    }
    nb::object files, headers;
    if (upload_idx_ >= 0) {
        nb::dict f;
        f["file"] = a[size_t(upload_idx_)];
        nb::dict h;
        h["content-type"] = nb::none();
        files = f;
        headers = h;
        argv[n++] = files;
        argv[n++] = headers;
    }
    if (row_.flags & NotJson)
        argv[n++] = Py_False;
    return steal_or_throw(PyObject_VectorcallMethod(verb_method_.ptr(), reinterpret_cast<PyObject* const*>(argv),
                                                    1, kwnames_.ptr()));
}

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
    if (f & Response)
        return nb::borrow(response);
    nb::handle more[kMaxMore];
    size_t n = 0;
    for (int i : result_idx_)
        more[n++] = a[size_t(i)];
    return construct(a, response, more, n);
}

nb::object Endpoint::command(Args a, nb::handle response, std::initializer_list<nb::handle> more) const {
    if (more.size() > kMaxMore)
        raise(PyExc_RuntimeError, "too many result values");
    return construct(a, response, more.begin(), more.size());
}

nb::object Endpoint::construct(Args a, nb::handle response, nb::handle const* more, size_t n) const {
    nb::handle argv[kMaxMore + 2];
    argv[0] = a[0];
    argv[1] = response;
    for (size_t i = 0; i < n; ++i)
        argv[2 + i] = more[i];
    return cv::construct(api_.mod->lookup(result_name_), argv, n + 2);
}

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
    else if (row.flags & Response)
        doc += "the HTTP response";
    else
        doc += std::string("a ") + row.result + " on the HTTP response";
    doc += ".";
    return doc;
}

}  // namespace

void add(ClassBuilder& cls, const Api& api, const char* app, std::span<const Row> rows) {
    for (const Row& row : rows) {
        // Prepared rows live as long as the class that holds their methods.
        auto* ep = new Endpoint(api, app, row, cls.qualname() + "." + row.name);
        std::string doc = row.doc ? std::string(row.doc) : describe(row, app);
        const char* sig = row.sig ? row.sig : row.custom.sig;
        if (!sig || (row.sig && row.custom.sig && std::strcmp(row.sig, row.custom.sig) != 0)) {
            PyErr_Format(PyExc_SystemError, "%s.%s: give the signature once, in the row or its body",
                         cls.qualname().c_str(), row.name);
            throw nb::python_error();
        }
        nb::object fn = cls.function(FunctionSpec{.name = row.name,
                                                  .signature = sig,
                                                  .body = body_of,
                                                  .ctx = ep,
                                                  .doc = doc.c_str(),
                                                  .slot_of = row.custom.slot_of});
        EndpointAccess::prepare(*ep, argument_names(fn));
    }
}

}  // namespace cv::ep
