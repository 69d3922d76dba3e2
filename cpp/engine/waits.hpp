// Command shapes and waits shared by the two engine clients. Each module keeps
// its own command classes; these pieces fill them. What differs between the
// engines is a WaitTraits value and the settings of each wait.
#pragma once

#include "runtime/runtime.hpp"

#include <vector>

namespace cv::engine {

struct WaitTraits {
    Module* mod;
    // ERROR_STATUSES is an attribute of the command class, or else a module constant.
    bool error_statuses_on_class;
    // Name of the module function giving the polls between two progress lines
    // (timeout, pause, lines per time-out); invalid to log every poll.
    nb::handle iterations_fn;
    // The waits take their pause as the argument `time_between_checks`;
    // otherwise they pause one second.
    bool paced;
};

// Wall clock of one wait, read through the module's `time` at each call.
class Clock {
public:
    Clock(Module& mod, nb::handle timeout_sec);
    bool running() const;        // now < start + timeout_sec
    nb::object elapsed() const;  // now - start
private:
    nb::object now() const;
    Module& mod_;
    nb::object start_, deadline_;
};

// Identifier fields of a command, handed by keyword to its client's reads:
// self.api_client.<method>(pipeline_id=self.pipeline_id, ...).
class Fields {
public:
    explicit Fields(const char* names);  // "pipeline_id, previewer_id"
    nb::object call(nb::handle self, nb::handle method) const;
    // The response of the command that the read returns.
    nb::object response(nb::handle self, nb::handle method) const;
    // Same, kept as the command's own response.
    nb::object keep(nb::handle self, nb::handle method) const;

private:
    std::vector<nb::object> names_;
    nb::object kwnames_;
};

// --- Pipeline commands ---------------------------------------------------------

// PipelineCommand.wait_for_status(status, ignore_errors=False, timeout_sec=300[, time_between_checks=1])
nb::object add_status_wait(ClassBuilder& cls, const WaitTraits& t);
// A wait_for_status for one status: wait_for_finished, wait_for_stopped.
nb::object add_status_shortcut(ClassBuilder& cls, const WaitTraits& t, const char* name, const char* status);
// StartPipelineCommand: the three named counter waits, then wait_for_counters_metric.
nb::object add_counter_waits(ClassBuilder& cls, const WaitTraits& t);

// Raises the StatusError subclass that ERROR_STATUSES gives for `status`,
// built with the decoded body of the command's response; returns otherwise.
void raise_error_status(const WaitTraits& t, nb::handle self, nb::handle status);

// --- Commands that follow an engine job (preview, validation, snapshot) --------

class Poll;
// Looks at the tested entry of one answer that has a body. Returns the wait's
// result, or an invalid object to go on polling.
using PollStep = nb::object (*)(const Poll& p, nb::handle self, nb::handle value, const Clock& clock);

struct PollWait {
    const WaitTraits* traits;
    const char* name;
    const char* signature;   // arguments after self: timeout_sec first, then the pause when the engine takes one
    const char* start_text;  // info, before the clock starts
    const char* read;        // client method read at each poll
    const char* ids;         // command fields passed by keyword to the reads
    const char* key;         // entry of the decoded answer handed to the step
    int log_lines = 0;       // progress lines per time-out when throttled
    PollStep step;
    const void* detail = nullptr;       // the step's own settings
    const char* timeout_text;           // filled with timeout_sec (and the error statuses), %-style or {}-style
    bool brace = false;                 // timeout_text is {}-style
    bool timeout_error = false;         // raise TimeoutError rather than Exception
    bool lists_error_statuses = false;  // timeout_text also takes the ERROR_STATUSES keys joined by ", "
};

class Poll {
public:
    explicit Poll(const PollWait& w);
    const PollWait& wait;
    // Slots of `self`, `timeout_sec` and, for paced waits, `time_between_checks` in
    // the wait's signature; set when the method is made.
    size_t self_slot = 0, timeout_slot = 0, pause_slot = 0;
    Fields fields;
    nb::object read;  // name of the client's read, interned once
    nb::object key;   // the tested entry, interned once
    // The statuses of a PreviewEnd step, interned once.
    std::vector<nb::object> polling;
    nb::object finished;
};

// Reads at once, re-reads at once after an empty answer, pauses after any
// other answer that does not end the wait.
nb::object add_poll_wait(ClassBuilder& cls, const PollWait& w);

// Step of the preview and validation waits: the answer's status.
struct PreviewEnd {
    const char* const* polling = nullptr;  // statuses that keep the wait going (nullptr-terminated), or nullptr
    const char* finished = nullptr;        // when `polling` is nullptr: the one status that ends the wait
    enum Data { NoData, DataUnlessValid, AlwaysData } data;  // preview-data read before returning
    const char* reached_text;                                // pipeline_id, previewer_id, status[, elapsed]
    bool with_elapsed = false;                               // reached_text also takes the seconds the wait took
    bool error_statuses = false;                             // an error status ends the wait with its StatusError
};
nb::object preview_step(const Poll& p, nb::handle self, nb::handle status, const Clock& clock);

// A wait on one validation or preview run: reads get_preview_status with the
// command's pipeline_id and previewer_id, and ends as `end` says. The caller
// sets what else differs (log_lines, brace, ...); kept for the module's life.
PollWait* run_wait(const WaitTraits& t, const char* name, const char* signature, const char* start_text,
                   const PreviewEnd& end, const char* timeout_text);
// A command class that follows one validation or preview run: Command's
// subclass `name`, made with (api_client, response, pipeline_id, previewer_id).
ClassBuilder run_command(Module& mod, const char* name, const char* doc);

// Constructor of a command that keeps identifiers after the client and the
// response: super(<class_name>, self).__init__(api_client=..., response=...),
// then one field per further argument, in order.
void add_command_init(ClassBuilder& cls, const char* class_name, const char* signature);

// Read-only `preview`: <models>.Preview(pipeline_id=, previewer_id=, preview=<fresh preview data>).
// With `decorate`, the property's getter is what decorate(getter) returns.
void add_preview_property(ClassBuilder& cls, const char* models_module, nb::handle decorate = nb::handle());

}  // namespace cv::engine
