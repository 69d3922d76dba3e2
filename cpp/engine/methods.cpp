/*
 * Holds the endpoint bodies that do more than the generic row send, plus add_endpoints, which lays
 * out the client's endpoint methods in class_order. add_endpoints first checks the tables: an own
 * row must not repeat a shared row, and every row name must appear in class_order. It then walks
 * class_order, preferring the engine's own row over the shared one and binding set_user directly.
 * Names that neither table has are skipped.
 */
#include "engine/methods.hpp"

#include "engine/engine.hpp"
#include "engine/rows.hpp"
#include "runtime/http.hpp"

#include <algorithm>

namespace cv::engine {
namespace {

using SetUser = Method<"username, password">;

// Replaces the credential pair and clears the cookie jar, so cookies set under the previous
// credentials are not sent again.
nb::object set_user(const void*, SetUser::Args a) {
    nb::object session = attr(a.self(), CV_ID("session"));
    set_attr(session, CV_ID("auth"), nb::make_tuple(a.get<"username">(), a.get<"password">()));
    call_method_kw(attr(session, CV_ID("cookies")), CV_ID("clear"), {});
    return nb::none();
}

}  // namespace

nb::object send_create_pipeline(const ep::Endpoint& ep, Args a, nb::handle self) {
    Module& mod = ep.mod();
    nb::object version = mod.lookup(CV_ID("Version"));
    nb::object engine = call(version, {attr(self, CV_ID("version"))});
    nb::object first = call(version, {CV_ID("2.5.0.0")});
    int older = PyObject_RichCompareBool(engine.ptr(), first.ptr(), Py_LT);
    if (older < 0)
        throw nb::python_error();
    nb::object parameters = ep.parameters(a);
    if (older) {
        // pop has no default, so parameters without auto_generate_pipeline_id raise KeyError.
        nb::object flag = call_method_kw(parameters, CV_ID("pop"), {CV_ID("auto_generate_pipeline_id")});
        if (ep.api().sorted_params) {
            // Still in name order: "auto_generate_name" sorts before every other argument.
            nb::dict renamed;
            renamed[CV_ID("auto_generate_name")] = flag;
            if (PyDict_Update(renamed.ptr(), parameters.ptr()) < 0)
                throw nb::python_error();
            parameters = renamed;
        } else if (PyObject_SetItem(parameters.ptr(), CV_ID("auto_generate_name").ptr(), flag.ptr()) < 0) {
            throw nb::python_error();
        }
    }
    nb::object params = ep.get_params(parameters, a);
    nb::object response = ep.send(a, ep.path(a), params, nb::none());
    return ep.result(a, response);
}

nb::object change_password(const ep::Endpoint& ep, ChangePassword::Args a) {
    // Two requests are made: get_current_user first, then this send with its "user" value as the
    // path identifier.
    nb::object user = getitem(call_method_kw(a.self(), CV_ID("get_current_user"), {}), CV_ID("user"));
    nb::object response = ep.send(a, ep.path_for(a, {user}), nb::none(), ep.body(a));
    return ep.result(a, response);
}

nb::object get_bundle(const ep::Endpoint& ep, GetBundle::Args a) {
    Module& mod = ep.mod();
    nb::handle generators = a.get<"generators">();
    // None or an empty list gives the empty string; ["a", "b"] gives "a,b". A non-string element
    // makes the join raise TypeError.
    nb::object names = cv::truthy(generators) ? nb::borrow(generators) : nb::object(nb::list());
    nb::object joined = steal_or_throw(PyUnicode_Join(CV_ID(",").ptr(), names.ptr()));
    nb::dict params;
    params["generators"] = joined;
    nb::object response = ep.send(a, ep.path(a), params, nb::none());
    // The whole body is held in memory and opened read-only as a zip archive.
    nb::object stream = call(attr(mod.lookup(CV_ID("io")), CV_ID("BytesIO")), {attr(response, CV_ID("content"))});
    nb::handle kw = CV_KW("file", "mode");
    return call(attr(mod.lookup(CV_ID("zipfile")), CV_ID("ZipFile")), {stream, nb::str("r")}, kw);
}

nb::object send_previewer_command(const ep::Endpoint& ep, Args a, nb::handle pipeline_id) {
    nb::object response = ep.request(a);
    // The first response's JSON must carry "previewerId", else KeyError.
    nb::object previewer_id = getitem(response_json(response), CV_ID("previewerId"));
    return ep.command(a, response, {pipeline_id, previewer_id});
}

void add_set_user(ClassBuilder& cls) { cls.method(fn<set_user>("set_user")); }

namespace {

// Linear search returning the first row with that name, or nullptr.
const ep::Row* row_named(std::span<const ep::Row> rows, std::string_view name) {
    for (const ep::Row& row : rows)
        if (name == row.name)
            return &row;
    return nullptr;
}

}  // namespace

// A row whose name has no place in the class order, or an own row that is also
// a shared row, fails the import.
void add_endpoints(ClassBuilder& client, const ep::Api& api, std::span<const ep::Row> rows) {
    // Checked before anything is bound, so a bad table fails the import with no methods added.
    for (const ep::Row& row : rows)
        if (row_named(shared_rows_detail::rows, row.name))
            raise_format(PyExc_SystemError, "%s.%s: also a shared row", client.qualname().c_str(), row.name);
    for (std::span<const ep::Row> table : {rows, std::span<const ep::Row>(shared_rows_detail::rows)})
        for (const ep::Row& row : table)
            if (!std::ranges::count(class_order, row.name))
                raise_format(PyExc_SystemError, "%s.%s: not in the class order", client.qualname().c_str(), row.name);
    // class_order alone fixes the method order; the row tables' own order does not matter.
    for (std::string_view name : class_order) {
        if (name == "set_user") {
            add_set_user(client);
            continue;
        }
        const ep::Row* row = row_named(rows, name);
        if (!row)
            row = row_named(shared_rows_detail::rows, name);
        if (row)
            ep::add(client, api, nullptr, std::span<const ep::Row>(row, 1));
    }
}

}  // namespace cv::engine
