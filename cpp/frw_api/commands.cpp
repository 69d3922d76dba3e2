// Command, the pipeline status errors and the commands that wait on the
// engine: pipeline status and counters, snapshots, validation and preview runs.
#include "frw_api/frw_api.hpp"

namespace frw {
namespace {

using cv::engine::PollWait;
using End = cv::engine::PreviewEnd;

// Builds PipelineCommand on the module's Command class, which it looks up by name, so Command must
// already be built; build_commands runs this after Command and before the start and stop classes
// that derive from it.
void build_pipeline_commands(nb::handle error_statuses) {
    cv::ClassBuilder pipeline(*mod, "PipelineCommand", {mod->lookup(CV_ID("Command"))},
                              "The answer to a start, stop or status request of one pipeline.");
    // The dict from build_status_errors becomes the class attribute ERROR_STATUSES, so
    // StartPipelineCommand and StopPipelineCommand inherit the same mapping.
    pipeline.attr("ERROR_STATUSES", error_statuses);
    // Reads the module-wide wait traits, which NB_MODULE sets before it calls build_commands.
    cv::engine::add_status_wait(pipeline, *waits);
    pipeline.build();
}

// PipelineCommand is looked up by name, so build_pipeline_commands must run first; both classes
// built here inherit its ERROR_STATUSES and status wait.
void build_start_stop_commands() {
    nb::object base = mod->lookup(CV_ID("PipelineCommand"));
    cv::ClassBuilder start(*mod, "StartPipelineCommand", {base}, "The answer to a pipeline start.");
    // Only the start answer also gets the counter waits; its shortcut waits for FINISHED.
    cv::engine::add_status_shortcut(start, *waits, "wait_for_finished", "FINISHED");
    cv::engine::add_counter_waits(start, *waits);
    start.build();
    cv::ClassBuilder stop(*mod, "StopPipelineCommand", {base}, "The answer to a pipeline stop.");
    // The stop answer gets only a shortcut to STOPPED.
    cv::engine::add_status_shortcut(stop, *waits, "wait_for_stopped", "STOPPED");
    stop.build();
}

// --- Snapshots -------------------------------------------------------------------

// What the snapshot property reads, kept with the module that built the class.
struct SnapshotReads {
    // Kept so the property can find frw_models on each read, since the callback receives only this
    // context and its arguments.
    cv::Module* mod;
    // Argument names for get_snapshot_status; data_ids adds snapshot_label for get_snapshot_data,
    // matching the constructor names given to add_command_init.
    cv::engine::Fields status_ids{"pipeline_id, snapshot_name"};
    cv::engine::Fields data_ids{"pipeline_id, snapshot_name, snapshot_label"};
};

using Getter = cv::Method<"">;

// The status record with the data record merged over it.
nb::object snapshot(const void* ctx, Getter::Args a) {
    auto* reads = static_cast<const SnapshotReads*>(ctx);
    nb::handle self = a.self();
    // Each read of the property sends two requests: the status record first, then the data record.
    nb::object record = cv::response_json(reads->status_ids.response(self, CV_ID("get_snapshot_status")));
    nb::object data = cv::response_json(reads->data_ids.response(self, CV_ID("get_snapshot_data")));
    // Calling update with data merges it into record in place, so where both records share a key
    // the data record's value wins.
    cv::call_method_kw(record, CV_ID("update"), {data});
    // frw_models is looked up on every read, and Snapshot gets the command's api_client and the
    // merged record under the keyword names api_client and snapshot.
    nb::object cls = cv::attr(reads->mod->lookup(CV_ID("frw_models")), CV_ID("Snapshot"));
    nb::handle kw = CV_KW("api_client", "snapshot");
    return cv::call(cls, {cv::attr(self, CV_ID("api_client")), record}, kw);
}

// Done only when "inProgress" is False itself.
nb::object captured(const cv::engine::Poll& p, nb::handle self, nb::handle in_progress,
                    const cv::engine::Clock& clock) {
    // Step of the snapshot poll, given the "inProgress" value of each status read; it returns a
    // null object while capture continues and self once it is done.
    nb::object logger = p.wait.traits->mod->lookup(CV_ID("logger"));
    nb::object pipeline_id = cv::attr(self, CV_ID("pipeline_id"));
    nb::object snapshot_name = cv::attr(self, CV_ID("snapshot_name"));
    cv::log(logger, cv::Level::Debug, "Pipeline (%s) snapshot (%s) in progress: %s", pipeline_id, snapshot_name,
            in_progress);
    // The test is by identity with Py_False, so None, 0 or any other falsy value still counts as
    // in progress.
    if (in_progress.ptr() != Py_False)
        return nb::object();
    // The elapsed time from the poll's clock is logged with two decimals; for example, 3.456 s
    // prints as 3.46.
    cv::log(logger, cv::Level::Info, "Pipeline (%s) snapshot (%s) complete (took %.2f s).", pipeline_id, snapshot_name,
            clock.elapsed());
    return nb::borrow(self);
}

void build_snapshot_command() {
    // Polls get_snapshot_status with pipeline_id and snapshot_name, reads "inProgress" from each
    // answer and passes it to captured; brace goes with the {} placeholder in timeout_text.
    auto* wait = new PollWait{
        .traits = waits,
        .name = "wait_for_finished",
        .signature = "timeout_sec=30",
        .start_text = "Waiting for snapshot to be captured...",
        .read = "get_snapshot_status",
        .ids = "pipeline_id, snapshot_name",
        .key = "inProgress",
        .step = captured,
        .timeout_text = "Timed out after {} seconds while waiting for status FINISHED.",
        .brace = true,
        .timeout_error = true,
    };
    // Derives from Command directly, not PipelineCommand, so it has no ERROR_STATUSES or status
    // wait.
    cv::ClassBuilder cls(*mod, "SnapshotCommand", {mod->lookup(CV_ID("Command"))},
                         "A pipeline snapshot captured or read on the engine.");
    // The last three names are the result_args that capture_snapshot and get_snapshot_data pass
    // when they build this class.
    cv::engine::add_command_init(cls, "SnapshotCommand",
                                 "api_client, response, pipeline_id, snapshot_name, snapshot_label");
    // The module pointer is stored now, and snapshot() uses it on each read.
    cls.property(cv::fn<snapshot>("snapshot", new SnapshotReads{.mod = mod}));
    cv::engine::add_poll_wait(cls, *wait);
    cls.build();
}

// --- Validation and preview runs ---------------------------------------------------

const char* const validating[] = {"VALIDATING", nullptr};
// Null-terminated lists of states that keep the wait polling; connection validation keeps waiting
// through CREATED, STARTING and RUNNING as well as VALIDATING.
const char* const connection_validating[] = {"CREATED", "STARTING", "RUNNING", "VALIDATING", nullptr};
// Holds three %s slots and is shared by all three ends.
const char* const reached = "Pipeline (%s) preview (%s) reached state : %s";

// Validation and connection runs name the states to poll through, while preview names a single
// finished state instead.
const End validate_end{.polling = validating, .data = End::DataUnlessValid, .reached_text = reached};
const End preview_end{.finished = "FINISHED", .data = End::NoData, .reached_text = reached};
const End connection_end{.polling = connection_validating, .data = End::AlwaysData, .reached_text = reached};

// Takes the wait that cv::engine::run_wait builds, sets brace on it, then returns it as const.
const PollWait* run_wait(const char* name, const char* signature, const char* start, const End& end,
                         const char* timeout_text, bool brace) {
    PollWait* wait = cv::engine::run_wait(*waits, name, signature, start, end, timeout_text);
    wait->brace = brace;
    return wait;
}

// preview is true only for PreviewCommand, which alone gets the frw_models preview property.
void build_run_command(const char* name, const char* doc, const PollWait* wait, bool preview) {
    cv::ClassBuilder cls = cv::engine::run_command(*mod, name, doc);
    if (preview)
        cv::engine::add_preview_property(cls, "frw_models");
    cv::engine::add_poll_wait(cls, *wait);
    cls.build();
}

// In each timeout text, a %s placeholder goes with brace false and a {} placeholder with brace
// true.
void build_run_commands() {
    build_run_command("ValidateCommand", "A pipeline validation on the engine's previewer.",
                      run_wait("wait_for_validate", "timeout_sec=60", "Waiting for validate to be finished ...",
                               validate_end, "Timed out after %s seconds while waiting for validation.", false),
                      false);
    build_run_command("PreviewCommand", "A pipeline preview on the engine's previewer.",
                      run_wait("wait_for_finished", "timeout_sec=30", "Waiting for preview to be finished...",
                               preview_end, "Timed out after %s seconds while waiting for status FINISHED.", false),
                      true);
    build_run_command("ConnectionValidateCommand", "A connection validation run as a dynamic preview.",
                      run_wait("wait_for_validate", "timeout_sec=120", "Waiting for validate to be finished ...",
                               connection_end, "Timed out after {} seconds while waiting for validation.", true),
                      false);
}

}  // namespace

// Order matters: Command comes first because the other classes look it up as their base, and
// PipelineCommand must come before the start and stop classes that derive from it.
void build_commands() {
    cv::ClassBuilder command(*mod, "Command", {}, "Holds the client that sent a request and its response.");
    cv::engine::add_command_init(command);
    command.build();
    // Ferrowell reports the first four error statuses.
    nb::dict error_statuses =
        cv::engine::build_status_errors(*mod, std::span(cv::engine::error_statuses, 4), nullptr, true);
    build_pipeline_commands(error_statuses);
    build_snapshot_command();
    build_start_stop_commands();
    build_run_commands();
}

}  // namespace frw
