/*
 * Adds polling waits, constructors and properties to the engine clients' command classes. Each
 * add_* function registers a function on a ClassBuilder together with a heap context (WaitTraits,
 * Shortcut, CounterCtx, Poll, CommandInit, PreviewModel), and the bound body casts that context
 * back at every call, so the context must outlive the class. A wait builds a Clock from the
 * module's time function and loops while it runs. On each pass it refreshes self.response through
 * self.api_client, logs through the module's logger, and either returns, raises the StatusError
 * class that ERROR_STATUSES maps the status to, or pauses through the module's sleep. When the
 * deadline passes it raises a time-out exception.
 */
#include "engine/waits.hpp"

#include "engine/engine.hpp"
#include "runtime/http.hpp"

#include <string>

namespace cv::engine {
namespace {

// Splits at commas and drops every space, including spaces inside a name. "pipeline_id,
// previewer_id" gives {"pipeline_id", "previewer_id"}, and "a,,b" keeps an empty middle name. A
// trailing comma adds nothing, and a null text gives an empty list.
std::vector<std::string> split_names(const char* text) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* c = text; c && *c; ++c) {
        if (*c == ',') {
            out.push_back(cur);
            cur.clear();
        } else if (*c != ' ') {
            cur.push_back(*c);
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

nb::object one_second() { return nb::int_(1); }

// Looks up `sleep` in the module on every call and passes it the pause as a Python object, so a
// float pause works as well as an int.
void pause(Module& mod, nb::handle seconds) { call(mod.lookup(CV_ID("sleep")), {seconds}); }

nb::object logger(Module& mod) { return mod.lookup(CV_ID("logger")); }

// The time-out text: template % (args...) or template.format(*args).
nb::object message(const char* tpl, bool brace, std::initializer_list<nb::handle> args) {
    // With %-style, the arguments always go in a tuple, so a single argument is not unpacked or
    // mistaken for the whole tuple. PyTuple_SET_ITEM steals a reference, hence the borrow followed
    // by release.
    nb::str text(tpl);
    if (brace)
        return call_method_kw(text, CV_ID("format"), args);
    nb::object tuple = steal_or_throw(PyTuple_New(Py_ssize_t(args.size())));
    Py_ssize_t i = 0;
    for (nb::handle h : args)
        PyTuple_SET_ITEM(tuple.ptr(), i++, nb::borrow(h).release().ptr());
    return steal_or_throw(PyUnicode_Format(text.ptr(), tuple.ptr()));
}

// Builds type(text) and raises that instance; this function never returns.
[[noreturn]] void raise_with(PyObject* type, nb::handle text) { raise_object(call(type, {text})); }

// "pipelineId" of a pipeline-status record, or its "name" when it has none.
nb::object pipeline_id_of(nb::handle record) {
    PyObject* id = PyObject_GetItem(record.ptr(), CV_ID("pipelineId").ptr());
    if (id)
        return nb::steal(id);
    // Only a missing key falls back to "name"; any other lookup error propagates.
    if (!PyErr_ExceptionMatches(PyExc_KeyError))
        throw nb::python_error();
    PyErr_Clear();
    return getitem(record, CV_ID("name"));
}

// Decodes self.response again on every call, so it always reflects the latest response that a loop
// stored.
nb::object held_record(nb::handle self) { return response_json(attr(self, CV_ID("response"))); }

nb::object error_status_table(const WaitTraits& t, nb::handle self) {
    nb::handle name = CV_ID("ERROR_STATUSES");
    return t.error_statuses_on_class ? attr(self, name) : t.mod->lookup(name);
}

// Which polls write their progress line. Unthrottled, every one; throttled,
// the first, every change of status, and the first after each period.
class Progress {
public:
    // With no iterations function the object stays unthrottled, and due() answers true for every
    // poll.
    Progress(const WaitTraits& t, nb::handle timeout, nb::handle pause, int lines) {
        if (!t.iterations_fn.is_valid())
            return;
        throttled_ = true;
        // Kept as the function returns it: a very long time-out gives a period beyond any C integer.
        every_ = call(t.mod->lookup(t.iterations_fn), {timeout, pause, nb::int_(lines)});
    }
    bool throttled() const { return throttled_; }
    bool due(nb::handle status) {
        if (!throttled_)
            return true;
        // The first poll short-circuits, so current_ is never compared while it is still unset.
        // With every_ equal to 5 and a steady status, polls 1, 6, 11, … write and the counter
        // resets at 5. A change of status writes without resetting the counter.
        bool write = ++counter_ == 1 || !equals(status, current_);
        if (!write && equals(nb::int_(counter_), every_))
            counter_ = 0;
        current_ = nb::borrow(status);
        return write;
    }

private:
    bool throttled_ = false;
    long counter_ = 0;
    nb::object every_, current_;
};

// --- Pipeline status and counter waits -------------------------------------------

bool reached(nb::handle wanted, nb::handle current) {
    // Only a list counts as a set of wanted statuses; a tuple or any other value falls through to
    // plain equality.
    if (PyList_Check(wanted.ptr())) {
        int in = PySequence_Contains(wanted.ptr(), current.ptr());
        if (in < 0)
            throw nb::python_error();
        if (in)
            return true;
    }
    return equals(current, wanted);
}

// The pause between two polls: the argument `time_between_checks` of a paced
// wait, one second otherwise.
template <class S>
nb::object pause_of(typename S::Args a) {
    if constexpr (S::template has<"time_between_checks">)
        return nb::borrow(a.template get<"time_between_checks">());
    else
        return one_second();
}

using StatusWait = Method<"status, ignore_errors=False, timeout_sec=300">;
using PacedStatusWait = Method<"status, ignore_errors=False, timeout_sec=300, time_between_checks=1">;

// The first test uses the response the command already holds, before any request is made. The
// error check runs only when the status does not match, so a truthy ignore_errors keeps polling
// through error statuses until the time-out. Each re-read happens after the pause; if the deadline
// passes meanwhile, that fresh response is never tested.
template <class S>
nb::object status_wait(const void* ctx, typename S::Args a) {
    const WaitTraits& t = *static_cast<const WaitTraits*>(ctx);
    Module& mod = *t.mod;
    nb::handle self = a.self(), status = a.template get<"status">();
    nb::handle ignore_errors = a.template get<"ignore_errors">(), timeout = a.template get<"timeout_sec">();
    nb::object interval = pause_of<S>(a);
    log(logger(mod), Level::Info, "Waiting for status %s ...", status);
    Progress progress(t, timeout, interval, 20);
    Clock clock(mod, timeout);
    while (clock.running()) {
        nb::object record = held_record(self);
        nb::object pipeline_id = pipeline_id_of(record);
        nb::object current = getitem(record, CV_ID("status"));
        if (progress.due(current))
            log(logger(mod), Level::Debug, "Status of pipeline %s is %s ...", pipeline_id, current);
        if (reached(status, current)) {
            log(logger(mod), Level::Info, "Pipeline %s reached status %s (took %.2f s).", pipeline_id, current,
                clock.elapsed());
            return nb::none();
        }
        if (!truthy(ignore_errors))
            raise_error_status(t, self, current);
        pause(mod, interval);
        // get_pipeline_status gets pipeline_id positionally, and its command's response replaces
        // the held one.
        nb::object command =
            call_method_kw(attr(self, CV_ID("api_client")), CV_ID("get_pipeline_status"), {pipeline_id});
        set_attr(self, CV_ID("response"), attr(command, CV_ID("response")));
    }
    raise_with(PyExc_Exception,
               message("Timed out after %s seconds while waiting for status %s.", false, {timeout, status}));
}

// The status is interned once at bind time, and t points into the module's traits, which must
// outlive the method.
struct Shortcut {
    const WaitTraits* t;
    nb::object status;
};

using StatusShortcut = Method<"timeout_sec=300">;
using PacedStatusShortcut = Method<"timeout_sec=300, time_between_checks=1">;

template <class S>
nb::object status_shortcut(const void* ctx, typename S::Args a) {
    auto* s = static_cast<const Shortcut*>(ctx);
    // Calls self.wait_for_status by attribute, so the class's resolved method runs; ignore_errors
    // keeps its default of False.
    if constexpr (S::template has<"time_between_checks">) {
        nb::handle kw = CV_KW("status", "timeout_sec", "time_between_checks");
        call_method_kw(a.self(), CV_ID("wait_for_status"),
                       {s->status, a.template get<"timeout_sec">(), a.template get<"time_between_checks">()}, kw);
    } else {
        nb::handle kw = CV_KW("status", "timeout_sec");
        call_method_kw(a.self(), CV_ID("wait_for_status"), {s->status, a.template get<"timeout_sec">()}, kw);
    }
    return nb::none();
}

// "count" of the metric in the pipeline's counters, -1 when it is not there.
nb::object counter_value(nb::handle metrics, nb::handle metric_name) {
    nb::object counters;
    PyObject* c = PyObject_GetItem(metrics.ptr(), CV_ID("counters").ptr());
    if (c) {
        counters = nb::steal(c);
    } else if (PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();
        counters = nb::dict();
    } else {
        throw nb::python_error();
    }
    int has = PySequence_Contains(counters.ptr(), metric_name.ptr());
    if (has < 0)
        throw nb::python_error();
    if (!has)
        return nb::int_(-1);
    nb::object entry = cv::getitem(counters, metric_name);
    return getitem(entry, CV_ID("count"));
}

using CounterWait = Method<"metric_name, target_count, timeout_sec=300">;

// Each pass first raises on an error status in the held response; ignore_errors does not exist
// here. It then reads the metrics and compares count >= target. The pause is always one second,
// even for paced traits. The status is re-read afterwards so the next error check sees fresh data.
nb::object counter_wait(const void* ctx, CounterWait::Args a) {
    const WaitTraits& t = *static_cast<const WaitTraits*>(ctx);
    Module& mod = *t.mod;
    nb::handle self = a.self(), metric_name = a.get<"metric_name">(), target = a.get<"target_count">();
    nb::handle timeout = a.get<"timeout_sec">();
    nb::handle by_id = CV_KW("pipeline_id");
    // The pipeline id is read once, from the record held before the loop.
    nb::object pipeline_id = pipeline_id_of(held_record(self));
    log(logger(mod), Level::Info, "Waiting for counters metric %s to reach at least %s...", metric_name, target);
    Clock clock(mod, timeout);
    while (clock.running()) {
        raise_error_status(t, self, getitem(held_record(self), CV_ID("status")));
        nb::object client = attr(self, CV_ID("api_client"));
        nb::object metrics = call_method_kw(client, CV_ID("get_pipeline_metrics"), {pipeline_id}, by_id);
        nb::object count = counter_value(response_json(attr(metrics, CV_ID("response"))), metric_name);
        int done = PyObject_RichCompareBool(count.ptr(), target.ptr(), Py_GE);
        if (done < 0)
            throw nb::python_error();
        if (done) {
            // The count just compared: -1 for a metric the engine does not report.
            log(logger(mod), Level::Info, "Pipeline %s reached counters metric %s of value %s (took %.2f s).",
                pipeline_id, metric_name, count, clock.elapsed());
            return nb::none();
        }
        pause(mod, one_second());
        nb::object command = call_method_kw(client, CV_ID("get_pipeline_status"), {pipeline_id}, by_id);
        set_attr(self, CV_ID("response"), attr(command, CV_ID("response")));
    }
    // Unlike status_wait, a time-out here raises TimeoutError, with {}-style text.
    raise_with(PyExc_TimeoutError, message("Did not reached metric {} of value {}", true, {metric_name, target}));
}

struct Counter {
    const char* name;
    const char* metric;
};

// The metric names as str, made when the methods are bound.
struct CounterCtx {
    nb::object metric;
};

// Each name becomes a method that forwards to wait_for_counters_metric with its metric.
const Counter counters[] = {
    {"wait_for_pipeline_error_records_count", "pipeline.batchErrorRecords.counter"},
    {"wait_for_pipeline_output_records_count", "pipeline.batchOutputRecords.counter"},
    {"wait_for_pipeline_batch_count", "pipeline.batchCount.counter"},
};

using NamedCounterWait = Method<"count, timeout_sec=300">;

// Passes metric, count and timeout positionally to the instance's wait_for_counters_metric.
nb::object named_counter_wait(const void* ctx, NamedCounterWait::Args a) {
    auto* c = static_cast<const CounterCtx*>(ctx);
    call_method_kw(a.self(), CV_ID("wait_for_counters_metric"), {c->metric, a.get<"count">(), a.get<"timeout_sec">()});
    return nb::none();
}

// --- Poll waits ------------------------------------------------------------------

// Bound as a method: its signature is the wait's own (PollWait::signature),
// whose slots Poll keeps.
nb::object poll_wait(const void* ctx, Args a) {
    // Each pass reads through fields.keep, which also stores the answer as self.response.
    // Unthrottled, every content is logged, empty ones included. Throttled, only non-empty answers
    // are logged, and only when due() on the tested entry says so.
    const Poll& p = *static_cast<const Poll*>(ctx);
    const PollWait& w = p.wait;
    Module& mod = *w.traits->mod;
    nb::handle self = a[p.self_slot], timeout = a[p.timeout_slot];
    nb::object interval = w.traits->paced ? nb::borrow(a[p.pause_slot]) : one_second();
    log(logger(mod), Level::Info, w.start_text);
    Progress progress(*w.traits, timeout, interval, w.log_lines);
    Clock clock(mod, timeout);
    while (clock.running()) {
        nb::object response = p.fields.keep(self, p.read);
        nb::object content = attr(response, CV_ID("content"));
        if (!progress.throttled())
            log(logger(mod), Level::Debug, "response.content: %s", content);
        // No pause on an empty body: an engine that keeps answering empty is re-read back to back
        // until the deadline.
        if (!truthy(content))
            continue;
        nb::object value = getitem(response_json(response), p.key);
        if (progress.throttled() && progress.due(value))
            log(logger(mod), Level::Debug, "response.content: %s", content);
        nb::object result = w.step(p, self, value, clock);
        if (result.is_valid())
            return result;
        pause(mod, interval);
    }
    PyObject* type = w.timeout_error ? PyExc_TimeoutError : PyExc_Exception;
    if (!w.lists_error_statuses)
        raise_with(type, message(w.timeout_text, w.brace, {timeout}));
    // Joining the table iterates it, which for a dict gives its keys, and each key must be a str.
    nb::object keys = steal_or_throw(PyUnicode_Join(CV_ID(", ").ptr(), error_status_table(*w.traits, self).ptr()));
    raise_with(type, message(w.timeout_text, w.brace, {timeout, keys}));
}

bool is_one_of(nb::handle status, const std::vector<nb::object>& list) {
    for (const nb::object& s : list)
        if (equals(status, s))
            return true;
    return false;
}

// --- Command constructors and properties -----------------------------------------

// The constructor's signature is the class's own; its slots are found by
// name when the method is made.
struct CommandInit {
    Module* mod;
    nb::object class_name;  // interned
    size_t self = 0, api_client = 0, response = 0;
    std::vector<std::pair<nb::object, size_t>> fields;  // interned name and slot of each further argument
};

// The class is looked up in the module by name at each call, so it must be registered under
// class_name before any instance is built. The further fields are set in signature order.
nb::object command_init(const void* ctx, Args a) {
    auto* c = static_cast<const CommandInit*>(ctx);
    nb::handle self = a[c->self];
    nb::object cls = c->mod->lookup(c->class_name);
    nb::object base = call(reinterpret_cast<PyObject*>(&PySuper_Type), {cls, self});
    nb::handle kw = CV_KW("api_client", "response");
    call_method_kw(base, CV_ID("__init__"), {a[c->api_client], a[c->response]}, kw);
    for (const auto& [name, slot] : c->fields)
        set_attr(self, name, a[slot]);
    return nb::none();
}

struct PreviewModel {
    Module* mod;
    nb::object models;  // name of the models module, interned
    Fields fields{"pipeline_id, previewer_id"};
};

using Getter = Method<"">;

// Every access issues a fresh get_preview_data request and builds a new Preview; the command's own
// response is left unchanged.
nb::object read_preview(const void* ctx, Getter::Args a) {
    auto* m = static_cast<const PreviewModel*>(ctx);
    nb::handle self = a.self();
    nb::object preview = attr(m->mod->lookup(m->models), CV_ID("Preview"));
    nb::object data = response_json(m->fields.response(self, CV_ID("get_preview_data")));
    nb::handle kw = CV_KW("pipeline_id", "previewer_id", "preview");
    return call(preview, {attr(self, CV_ID("pipeline_id")), attr(self, CV_ID("previewer_id")), data}, kw);
}

// Slot of the argument `name` of the runtime function `fn`; a signature
// without it fails the import.
size_t slot_of(nb::handle fn, const char* name) {
    // Returns the first argument with that name; when none matches it raises SystemError naming
    // the function's qualname.
    std::vector<std::string> names = argument_names(fn);
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return i;
    nb::object qualname = attr(fn, CV_ID("__qualname__"));
    raise_format(PyExc_SystemError, "%U has no argument '%s'", qualname.ptr(), name);
}

}  // namespace

// --- Clock, Fields, Poll ----------------------------------------------------------------

Clock::Clock(Module& mod, nb::handle timeout_sec) : mod_(mod) {
    start_ = now();
    // The addition is Python's, so an int or float timeout works, while a None timeout raises here
    // before any poll.
    deadline_ = steal_or_throw(PyNumber_Add(start_.ptr(), timeout_sec.ptr()));
}

nb::object Clock::now() const { return call(mod_.lookup(CV_ID("time")), {}); }

bool Clock::running() const {
    nb::object t = now();
    // The test is strictly less than the deadline, so timeout_sec=0 runs no pass and the wait
    // raises its time-out without reading anything.
    int lt = PyObject_RichCompareBool(t.ptr(), deadline_.ptr(), Py_LT);
    return lt < 0 ? throw nb::python_error() : lt != 0;
}

nb::object Clock::elapsed() const { return steal_or_throw(PyNumber_Subtract(now().ptr(), start_.ptr())); }

Fields::Fields(const char* list) {
    nb::list l;
    for (auto& n : split_names(list)) {
        // The names are interned once, and kwnames_ holds the same objects as the keyword tuple
        // for vectorcall.
        names_.push_back(intern(n.c_str()));
        l.append(names_.back());
    }
    kwnames_ = nb::tuple(l);
}

Poll::Poll(const PollWait& w) : wait(w), fields(w.ids), read(intern(w.read)), key(intern(w.key)) {
    // Only preview_step waits carry a PreviewEnd in detail; all other waits leave polling and
    // finished empty.
    if (w.step != preview_step)
        return;
    const PreviewEnd& e = *static_cast<const PreviewEnd*>(w.detail);
    for (const char* const* s = e.polling; s && *s; ++s)
        polling.push_back(intern(*s));
    if (e.finished)
        finished = intern(e.finished);
}

nb::object Fields::call(nb::handle self, nb::handle method) const {
    // held keeps each attribute value alive while values passes borrowed handles to the call.
    std::vector<nb::object> held;
    std::vector<nb::handle> values;
    for (const nb::object& name : names_) {
        held.push_back(attr(self, name));
        values.push_back(held.back());
    }
    nb::object fn = attr(attr(self, CV_ID("api_client")), method);
    return vectorcall(fn, values.data(), /*nargs=*/0, kwnames_);  // all by keyword
}

nb::object Fields::response(nb::handle self, nb::handle method) const {
    return attr(call(self, method), CV_ID("response"));
}

nb::object Fields::keep(nb::handle self, nb::handle method) const {
    nb::object r = response(self, method);
    set_attr(self, CV_ID("response"), r);
    return r;
}

// --- Public pieces -------------------------------------------------------------------

void raise_error_status(const WaitTraits& t, nb::handle self, nb::handle status) {
    nb::object table = error_status_table(t, self);
    // ERROR_STATUSES maps a status to an exception class; a status that is absent returns without
    // raising.
    int has = PySequence_Contains(table.ptr(), status.ptr());
    if (has < 0)
        throw nb::python_error();
    if (!has)
        return;
    nb::object cls = cv::getitem(table, status);
    raise_object(call(cls, {held_record(self)}));
}

nb::object add_status_wait(ClassBuilder& cls, const WaitTraits& t) {
    // Paced traits select the signature that takes time_between_checks.
    if (t.paced)
        return cls.function(fn<status_wait<PacedStatusWait>>("wait_for_status", &t));
    return cls.function(fn<status_wait<StatusWait>>("wait_for_status", &t));
}

nb::object add_status_shortcut(ClassBuilder& cls, const WaitTraits& t, const char* name, const char* status) {
    auto* s = new Shortcut{&t, intern(status)};
    if (t.paced)
        return cls.function(fn<status_shortcut<PacedStatusShortcut>>(name, s));
    return cls.function(fn<status_shortcut<StatusShortcut>>(name, s));
}

nb::object add_counter_waits(ClassBuilder& cls, const WaitTraits& t) {
    // The named waits are added as methods, while wait_for_counters_metric is the function that
    // gets returned.
    for (const Counter& c : counters)
        cls.method(fn<named_counter_wait>(c.name, new CounterCtx{nb::str(c.metric)}));
    return cls.function(fn<counter_wait>("wait_for_counters_metric", &t));
}

nb::object add_poll_wait(ClassBuilder& cls, const PollWait& w) {
    auto* p = new Poll(w);
    // The slots can only be found after the function exists, from its own signature; poll_wait
    // reads its arguments by these indices.
    nb::object fn = cls.function({.name = w.name, .signature = w.signature, .body = poll_wait, .ctx = p});
    p->self_slot = slot_of(fn, "self");
    p->timeout_slot = slot_of(fn, "timeout_sec");
    if (w.traits->paced)
        p->pause_slot = slot_of(fn, "time_between_checks");
    return fn;
}

nb::object preview_step(const Poll& p, nb::handle self, nb::handle status, const Clock& clock) {
    const PreviewEnd& e = *static_cast<const PreviewEnd*>(p.wait.detail);
    Module& mod = *p.wait.traits->mod;
    // With a polling list, the wait ends on any status outside it: polling {"RUNNING"} and
    // "FINISHED" gives done. Without one, only the finished status ends it.
    bool done = e.polling ? !is_one_of(status, p.polling) : equals(status, p.finished);
    if (!done) {
        // A status that does not end the wait can still raise its StatusError when error_statuses
        // is set; otherwise the invalid result tells poll_wait to keep polling.
        if (e.error_statuses)
            raise_error_status(*p.wait.traits, self, status);
        return nb::object();
    }
    // DataUnlessValid skips the data read only for "VALID", and the data response becomes
    // self.response.
    if (e.data == PreviewEnd::AlwaysData || (e.data == PreviewEnd::DataUnlessValid && !equals(status, CV_ID("VALID"))))
        p.fields.keep(self, CV_ID("get_preview_data"));
    nb::object pipeline_id = attr(self, CV_ID("pipeline_id")), previewer_id = attr(self, CV_ID("previewer_id"));
    if (e.with_elapsed)
        log(logger(mod), Level::Info, e.reached_text, pipeline_id, previewer_id, status, clock.elapsed());
    else
        log(logger(mod), Level::Info, e.reached_text, pipeline_id, previewer_id, status);
    // Returning the command itself makes the wait return the command to its caller.
    return nb::borrow(self);
}

void add_command_init(ClassBuilder& cls, const char* class_name, const char* signature) {
    auto* c = new CommandInit{.mod = &cls.module(), .class_name = intern(class_name)};
    nb::object fn = cls.function({.name = "__init__", .signature = signature, .body = command_init, .ctx = c});
    c->self = slot_of(fn, "self");
    c->api_client = slot_of(fn, "api_client");
    c->response = slot_of(fn, "response");
    std::vector<std::string> names = argument_names(fn);
    // Every argument other than self, api_client and response becomes an attribute, kept in
    // signature order.
    for (const std::string& name : names)
        if (name != "self" && name != "api_client" && name != "response")
            c->fields.emplace_back(intern(name.c_str()), slot_of(fn, name.c_str()));
}

PollWait* run_wait(const WaitTraits& t, const char* name, const char* signature, const char* start_text,
                   const PreviewEnd& end, const char* timeout_text) {
    // detail points to `end`, which must outlive the wait; the caller changes the other fields
    // afterwards.
    return new PollWait{
        .traits = &t,
        .name = name,
        .signature = signature,
        .start_text = start_text,
        .read = "get_preview_status",
        .ids = "pipeline_id, previewer_id",
        .key = "status",
        .step = preview_step,
        .detail = &end,
        .timeout_text = timeout_text,
    };
}

ClassBuilder run_command(Module& mod, const char* name, const char* doc) {
    ClassBuilder cls(mod, name, {mod.lookup(CV_ID("Command"))}, doc);
    // The constructor calls Command's __init__ and then stores pipeline_id and previewer_id.
    add_command_init(cls, name, "api_client, response, pipeline_id, previewer_id");
    return cls;
}

void add_preview_property(ClassBuilder& cls, const char* models_module, nb::handle decorate) {
    auto* model = new PreviewModel{.mod = &cls.module(), .models = intern(models_module)};
    cls.property(fn<read_preview>("preview", model), decorate);
}

}  // namespace cv::engine
