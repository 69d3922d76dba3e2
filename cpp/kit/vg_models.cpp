// corvanta.sdk.vg_models: result objects of the Vortigan client.
//
// The engine log, as the client's get_logs() decodes it, is a list of entries
// (an empty reply reads as an empty mapping). An entry is a mapping with:
//   "timestamp"  local time of the engine, "YYYY-MM-DD HH:MM:SS,fff" (any
//                number of fraction digits, "," or "." before them)
//   "severity", "category", "message"  texts, each optional
#include "runtime/runtime.hpp"

#include <string>

namespace {

cv::Module* mod = nullptr;

nb::object preview_init(const void*, cv::Args a) {
    static const char* const fields[] = {"pipeline_id", "previewer_id", "preview"};
    for (size_t i = 0; i < 3; ++i)
        cv::set_attr(a[0], fields[i], a[i + 1]);
    return nb::none();
}

nb::object preview_repr(const void*, cv::Args a) {
    return nb::str("<Preview {} of pipeline {}>")
        .attr("format")(cv::attr(a[0], CV_ID("previewer_id")), cv::attr(a[0], CV_ID("pipeline_id")));
}

// --- Log ------------------------------------------------------------------------

// Comparable form of a time stamp: "YYYY-MM-DD HH:MM:SS,ffffff", the fraction
// padded or cut to microseconds. Empty when the value is no time stamp.
std::string sortable(nb::handle stamp) {
    if (!PyUnicode_Check(stamp.ptr()))
        return {};
    std::string text = nb::cast<std::string>(stamp);
    if (text.size() < 19)
        return {};
    std::string fraction = text.size() > 20 && (text[19] == ',' || text[19] == '.') ? text.substr(20) : "";
    fraction.resize(6, '0');
    return text.substr(0, 19) + "," + fraction;
}

nb::object entry_field(nb::handle entry, const char* key) {
    if (!PyDict_Check(entry.ptr()))
        return nb::object();
    PyObject* value = PyDict_GetItemWithError(entry.ptr(), cv::intern(key).ptr());
    if (!value) {
        cv::check();
        return nb::object();
    }
    return nb::borrow(value);
}

nb::object log_init(const void*, cv::Args a) {
    nb::handle reply = a[1];
    nb::list entries;
    if (PyList_Check(reply.ptr()) || PyTuple_Check(reply.ptr())) {
        for (nb::handle entry : reply)
            entries.append(entry);
    } else if (!reply.is_none() && !(PyDict_Check(reply.ptr()) && PyDict_GET_SIZE(reply.ptr()) == 0)) {
        cv::raise_type_error("an engine log is a list of entries");
    }
    cv::set_attr(a[0], "entries", entries);
    return nb::none();
}

// A new Log of the entries written after `time_stamp`.
nb::object log_after_time(const void*, cv::Args a) {
    std::string after = sortable(a[1]);
    if (after.empty())
        cv::raise_value_error("time_stamp is not a time stamp \"YYYY-MM-DD HH:MM:SS,ffffff\"");
    nb::list later;
    for (nb::handle entry : cv::attr(a[0], CV_ID("entries"))) {
        nb::object stamp = entry_field(entry, "timestamp");
        if (stamp.is_valid() && sortable(stamp) > after)
            later.append(entry);
    }
    return cv::call(mod->lookup(CV_ID("Log")), {later});
}

nb::object log_len(const void*, cv::Args a) { return nb::int_(nb::len(cv::attr(a[0], CV_ID("entries")))); }

// One line an entry: "<timestamp> [<severity>] <category>: <message>", the
// parts that the entry lacks left out.
nb::object log_str(const void*, cv::Args a) {
    nb::list lines;
    for (nb::handle entry : cv::attr(a[0], CV_ID("entries"))) {
        if (!PyDict_Check(entry.ptr())) {
            lines.append(nb::str(entry));
            continue;
        }
        nb::list parts;
        const char* const shapes[][2] = {
            {"timestamp", "{}"}, {"severity", "[{}]"}, {"category", "{}:"}, {"message", "{}"}};
        for (const auto& shape : shapes) {
            nb::object value = entry_field(entry, shape[0]);
            if (value.is_valid() && !value.is_none())
                parts.append(nb::str(shape[1]).attr("format")(value));
        }
        lines.append(nb::str(" ").attr("join")(parts));
    }
    return nb::str("\n").attr("join")(lines);
}

nb::object log_repr(const void*, cv::Args a) {
    return nb::str("<Log of {} entries>").attr("format")(nb::len(cv::attr(a[0], CV_ID("entries"))));
}

}  // namespace

NB_MODULE(vg_models, m) {
    mod = new cv::Module(m);
    mod->set("__doc__", nb::str("Result objects of the Vortigan client: previews and engine logs."));
    cv::ClassBuilder(*mod, "Preview", {}, "Data of one pipeline preview run.")
        .method("__init__", "pipeline_id, previewer_id, preview", preview_init)
        .method("__repr__", "", preview_repr)
        .build();
    cv::ClassBuilder log(*mod, "Log", {}, "Entries of the engine log, built from the decoded reply of get_logs().");
    log.method("__init__", "log", log_init);
    log.method("after_time", "time_stamp", log_after_time, nullptr,
               "The entries written after `time_stamp` (\"%Y-%m-%d %H:%M:%S,%f\"), as a new Log.");
    log.method("__len__", "", log_len, nullptr, "Number of entries: a log without entries is false.");
    log.method("__str__", "", log_str, nullptr, "One line an entry.");
    log.method("__repr__", "", log_repr);
    log.build();
}
