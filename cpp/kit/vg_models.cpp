// corvanta.sdk.vg_models: result objects of the Vortigan client.
//
// The engine log, as the client's get_logs() decodes it, is a list of entries
// (an empty reply reads as an empty mapping). An entry is a mapping with:
//   "timestamp"  local time of the engine, "YYYY-MM-DD HH:MM:SS,fff" (any
//                number of fraction digits, "," or "." before them)
//   "severity", "category", "message"  texts, each optional
#include "kit.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace {

using kit::module_of;

using SelfOnly = cv::Method<"">;

nb::object preview_repr(const void*, SelfOnly::Args a) {
    return nb::str("<Preview {} of pipeline {}>")
        .attr("format")(cv::attr(a.self(), CV_ID("previewer_id")), cv::attr(a.self(), CV_ID("pipeline_id")));
}

// --- Log ------------------------------------------------------------------------

// Comparable form of a time stamp: "YYYY-MM-DD HH:MM:SS,ffffff", the fraction
// padded or cut to microseconds; invalid when the value is no time stamp.
// Counted in characters, so any text is a valid input:
//     stamp[:19] + "," + (stamp[20:] if stamp[19:20] in (",", ".") else "").ljust(6, "0")[:6]
nb::object sortable(nb::handle stamp) {
    if (!PyUnicode_Check(stamp.ptr()))
        return nb::object();
    if (PyUnicode_READY(stamp.ptr()) < 0)
        throw nb::python_error();
    Py_ssize_t n = PyUnicode_GET_LENGTH(stamp.ptr());
    if (n < 19)
        return nb::object();
    Py_UCS4 sep = n > 20 ? PyUnicode_READ_CHAR(stamp.ptr(), 19) : 0;
    Py_ssize_t digits = (sep == ',' || sep == '.') ? std::min<Py_ssize_t>(n - 20, 6) : 0;
    nb::object head = cv::steal_or_throw(PyUnicode_Substring(stamp.ptr(), 0, 19));
    nb::object fraction = cv::steal_or_throw(PyUnicode_Substring(stamp.ptr(), 20, 20 + digits));
    std::string zeros(size_t(6 - digits), '0');
    return cv::steal_or_throw(PyUnicode_FromFormat("%U,%U%s", head.ptr(), fraction.ptr(), zeros.c_str()));
}

// entry.get(key) for a mapping entry read as JSON gives it; invalid when the
// entry is no dict or lacks the key.
nb::object entry_field(nb::handle entry, nb::handle key) {
    return PyDict_Check(entry.ptr()) ? cv::dict_get(entry, key) : nb::object();
}

using LogInit = cv::Method<"log">;
nb::object log_init(const void*, LogInit::Args a) {
    nb::handle reply = a.get<"log">();
    nb::list entries;
    if (PyList_Check(reply.ptr()) || PyTuple_Check(reply.ptr())) {
        for (nb::handle entry : reply)
            entries.append(entry);
    } else if (!reply.is_none() && !(PyDict_Check(reply.ptr()) && PyDict_GET_SIZE(reply.ptr()) == 0)) {
        cv::raise_type_error("an engine log is a list of entries");
    }
    cv::set_attr(a.self(), "entries", entries);
    return nb::none();
}

// A new Log of the entries written after `time_stamp`.
using AfterTime = cv::Method<"time_stamp">;
nb::object log_after_time(const void* ctx, AfterTime::Args a) {
    nb::object after = sortable(a.get<"time_stamp">());
    if (!after.is_valid())
        cv::raise_value_error("time_stamp is not a time stamp \"YYYY-MM-DD HH:MM:SS,ffffff\"");
    nb::list later;
    for (nb::handle entry : cv::attr(a.self(), CV_ID("entries"))) {
        nb::object stamp = entry_field(entry, CV_ID("timestamp"));
        if (!stamp.is_valid())
            continue;
        nb::object mine = sortable(stamp);
        // Code point order, as str comparison.
        if (mine.is_valid() && PyUnicode_Compare(mine.ptr(), after.ptr()) > 0)
            later.append(entry);
    }
    return cv::call(module_of(ctx).lookup(CV_ID("Log")), {later});
}

nb::object log_len(const void*, SelfOnly::Args a) { return nb::int_(nb::len(cv::attr(a.self(), CV_ID("entries")))); }

// One line an entry: "<timestamp> [<severity>] <category>: <message>", the
// parts that the entry lacks left out.
nb::object log_str(const void*, SelfOnly::Args a) {
    nb::list lines;
    for (nb::handle entry : cv::attr(a.self(), CV_ID("entries"))) {
        if (!PyDict_Check(entry.ptr())) {
            lines.append(nb::str(entry));
            continue;
        }
        nb::list parts;
        const std::pair<nb::handle, const char*> shapes[] = {{CV_ID("timestamp"), "{}"},
                                                             {CV_ID("severity"), "[{}]"},
                                                             {CV_ID("category"), "{}:"},
                                                             {CV_ID("message"), "{}"}};
        for (const auto& [key, shape] : shapes) {
            nb::object value = entry_field(entry, key);
            if (value.is_valid() && !value.is_none())
                parts.append(nb::str(shape).attr("format")(value));
        }
        lines.append(nb::str(" ").attr("join")(parts));
    }
    return nb::str("\n").attr("join")(lines);
}

nb::object log_repr(const void*, SelfOnly::Args a) {
    return nb::str("<Log of {} entries>").attr("format")(nb::len(cv::attr(a.self(), CV_ID("entries"))));
}

}  // namespace

NB_MODULE(vg_models, m) {
    // State of this module object, kept for the life of the process.
    auto* mod = new cv::Module(m);
    mod->set("__doc__", nb::str("Result objects of the Vortigan client: previews and engine logs."));
    cv::ClassBuilder(*mod, "Preview", {}, "Data of one pipeline preview run.")
        .method(cv::fn<kit::preview_init>("__init__"))
        .method(cv::fn<preview_repr>("__repr__"))
        .build();
    cv::ClassBuilder log(*mod, "Log", {}, "Entries of the engine log, built from the decoded reply of get_logs().");
    log.method(cv::fn<log_init>("__init__"));
    log.method(cv::fn<log_after_time>(
        "after_time", mod, "The entries written after `time_stamp` (\"%Y-%m-%d %H:%M:%S,%f\"), as a new Log."));
    log.method(cv::fn<log_len>("__len__", nullptr, "Number of entries: a log without entries is false."));
    log.method(cv::fn<log_str>("__str__", nullptr, "One line an entry."));
    log.method(cv::fn<log_repr>("__repr__"));
    log.build();
}
