// Command, the pipeline status errors and the commands that wait on the
// engine: pipeline status and counters, validation and preview runs.
#include "vg_api/vg_api.hpp"

namespace vg {
namespace {

using End = cv::engine::PreviewEnd;
using cv::engine::PollWait;

// Statuses that mean a validation is still running; the list ends in nullptr, so it carries no
// separate count.
const char* const validating[] = {"VALIDATING", "STARTING", nullptr};
// A validation is done once its status leaves the polling list; with_elapsed adds the seconds
// taken as the last value of reached_text.
const End validate_end{.polling = validating,
                       .data = End::DataUnlessValid,
                       .reached_text = "Pipeline (%s) validate (%s) reached state: %s (took %.2f s)",
                       .with_elapsed = true};
// A preview is polled until its status is FINISHED; error_statuses marks it as the end whose
// failures are checked against the known error statuses.
const End preview_end{.finished = "FINISHED",
                      .data = End::NoData,
                      .reached_text = "Pipeline (%s) preview (%s) reached state: %s (took %.2f s)",
                      .with_elapsed = true,
                      .error_statuses = true};

// Polls between two periodic progress lines of a wait: the polls that fit in
// the time-out, shared out among `number_of_responses` lines.
using IterationsBetweenSleep = cv::Function<"time_window_sec, sleep_sec, number_of_responses">;

// Example: time_window_sec=500, sleep_sec=2, number_of_responses=4 gives 500/2=250.0, truncated to
// 250 polls, then 250/4=62.5, truncated to 62. The poll count is made whole before it is shared
// out.
nb::object iterations_between_sleep(const void*, IterationsBetweenSleep::Args a) {
    nb::object polls =
        cv::steal_or_throw(PyNumber_TrueDivide(a.get<"time_window_sec">().ptr(), a.get<"sleep_sec">().ptr()));
    polls = cv::steal_or_throw(PyNumber_Long(polls.ptr()));
    nb::object every = cv::steal_or_throw(PyNumber_TrueDivide(polls.ptr(), a.get<"number_of_responses">().ptr()));
    return cv::steal_or_throw(PyNumber_Long(every.ptr()));
}

// The wait `fn`, stored again under its name once the log dump wraps it.
void wrap(cv::ClassBuilder& cls, nb::handle fn) {
    // The wrapper is stored under the wait's own __name__, so it replaces the unwrapped method on
    // the class.
    nb::object name = cv::attr(fn, CV_ID("__name__"));
    // PyUnicode_AsUTF8 returns null with a Python error set when __name__ is not text.
    const char* text = PyUnicode_AsUTF8(name.ptr());
    if (!text)
        throw nb::python_error();
    cls.member(text, dump_log_on_error(fn));
}

void build_pipeline_commands() {
    cv::ClassBuilder pipeline(*mod, "PipelineCommand", {mod->lookup(CV_ID("Command"))},
                              "The answer to a start, stop or status request of one pipeline.");
    // Each wait is wrapped before build(), because the class is fixed once built.
    wrap(pipeline, cv::engine::add_status_wait(pipeline, *waits));
    // The built class is the base of both the start and the stop command.
    nb::object base = pipeline.build();

    cv::ClassBuilder start(*mod, "StartPipelineCommand", {base}, "The answer to a pipeline start.");
    cv::engine::add_status_shortcut(start, *waits, "wait_for_finished", "FINISHED");
    wrap(start, cv::engine::add_counter_waits(start, *waits));
    start.build();

    cv::ClassBuilder stop(*mod, "StopPipelineCommand", {base}, "The answer to a pipeline stop.");
    cv::engine::add_status_shortcut(stop, *waits, "wait_for_stopped", "STOPPED");
    stop.build();
}

const PollWait* run_wait(const char* name, const char* signature, const char* start, const End& end,
                         const char* timeout_text, bool lists_error_statuses) {
    // Log lines and error-status listing are set on the wait after it is made, and before
    // add_poll_wait uses it.
    PollWait* wait = cv::engine::run_wait(*waits, name, signature, start, end, timeout_text);
    wait->log_lines = 10;
    wait->lists_error_statuses = lists_error_statuses;
    return wait;
}

void build_run_commands() {
    cv::ClassBuilder validate =
        cv::engine::run_command(*mod, "ValidateCommand", "A pipeline validation on the engine's previewer.");
    wrap(validate, cv::engine::add_poll_wait(
                       validate, *run_wait("wait_for_validate", "timeout_sec=500, time_between_checks=2",
                                           "Waiting for validate to be finished ...", validate_end,
                                           "Timed out after %s seconds while waiting for validation.", false)));
    validate.build();

    cv::ClassBuilder preview =
        cv::engine::run_command(*mod, "PreviewCommand", "A pipeline preview on the engine's previewer.");
    // This reads an attribute of the built Command class, so build_commands must build Command
    // before this runs.
    nb::object decorator = cv::attr(mod->lookup(CV_ID("Command")), CV_ID("dump_vg_log_on_error"));
    cv::engine::add_preview_property(preview, "vg_models", decorator);
    wrap(preview, cv::engine::add_poll_wait(
                      preview, *run_wait("wait_for_finished", "timeout_sec=30, time_between_checks=2",
                                         "Waiting for preview to be finished...", preview_end,
                                         "Timed out after %s seconds while waiting for status FINISHED or %s", true)));
    preview.build();
}

}  // namespace

// Order matters: Command is built first because the pipeline and run commands look it up as their
// base or for its decorator.
void build_commands() {
    cv::ClassBuilder command(*mod, "Command", {}, "Holds the client that sent a request and its response.");
    cv::engine::add_command_init(command);
    add_log_dump(command);
    command.build();
    nb::dict error_statuses =
        cv::engine::build_status_errors(*mod, cv::engine::error_statuses, "Unknown status message", false);
    mod->set("ERROR_STATUSES", error_statuses);
    build_pipeline_commands();
    build_run_commands();
    // Exposed on the module so that Python code can compute the progress-line spacing.
    mod->def(cv::fn<iterations_between_sleep>("_iterations_between_sleep"));
}

}  // namespace vg
