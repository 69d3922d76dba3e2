// Pipeline snapshots: the endpoints and SnapshotCommand.
#include "frw_api/frw_api.hpp"

namespace frw {
namespace {

// Endpoint rows that add_snapshots registers on the client class. capture_snapshot and
// get_snapshot_data name SnapshotCommand as their result and pass it pipeline_id, snapshot_name
// and snapshot_label. Those are the fields that the snapshot property and the wait read back from
// the command.
const ep::Row rows[] = {
    {.name = "get_snapshots", .sig = "", .verb = Verb::Get, .path = "/v{0}/pipelines/snapshots",
     .flags = ep::JsonList},
    {.name = "get_snapshots_by_pipeline", .sig = "pipeline_id", .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/snapshots", .path_args = "pipeline_id"},
    // runtime_parameters is the body only; it stays out of the query.
    {.name = "capture_snapshot",
     .sig = "pipeline_id, snapshot_name, snapshot_label, rev=0, batches=1, batch_size=10, start_pipeline=False, "
            "runtime_parameters=None",
     .verb = Verb::Put, .path = "/v{}/pipeline/{}/snapshot/{}", .path_args = "pipeline_id, snapshot_name",
     .query = "-pipeline_id, snapshot_name, runtime_parameters", .body = "runtime_parameters",
     .result = "SnapshotCommand", .result_args = "pipeline_id, snapshot_name, snapshot_label"},
    {.name = "get_snapshot_status", .sig = "pipeline_id, snapshot_name, rev=0", .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/snapshot/{}/status", .path_args = "pipeline_id, snapshot_name",
     .query = "-pipeline_id, snapshot_name"},
    {.name = "get_snapshot_data", .sig = "pipeline_id, snapshot_name, snapshot_label, rev=0", .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/snapshot/{}", .path_args = "pipeline_id, snapshot_name",
     .query = "-pipeline_id, snapshot_name", .result = "SnapshotCommand",
     .result_args = "pipeline_id, snapshot_name, snapshot_label"},
    {.name = "delete_snapshot", .sig = "pipeline_id, snapshot_id, rev=0", .verb = Verb::Delete,
     .path = "/v{}/pipeline/{}/snapshot/{}", .path_args = "pipeline_id, snapshot_id",
     .query = "-pipeline_id, snapshot_id"},
};

// What the snapshot property reads, kept with the module that built the class.
struct SnapshotReads {
    // Module that built SnapshotCommand. snapshot looks up frw_models through it on every read
    // rather than once at build time.
    cv::Module* mod;
    // Fields read from the command for get_snapshot_status, which takes no label.
    cv::engine::Fields status_ids{"pipeline_id, snapshot_name"};
    // get_snapshot_data also needs the label, so it takes one more field than the status call.
    cv::engine::Fields data_ids{"pipeline_id, snapshot_name, snapshot_label"};
};

// The status record with the data record merged over it.
using Getter = cv::Function<"self">;

// Each read of the property sends two requests, status first and then data, and caches nothing.
// The merged dict is passed to frw_models.Snapshot with the keyword names api_client and snapshot,
// using the command's own api_client.
nb::object snapshot(const void* ctx, Getter::Args a) {
    auto* reads = static_cast<const SnapshotReads*>(ctx);
    nb::handle self = a.get<"self">();
    nb::object record = cv::response_json(reads->status_ids.response(self, CV_ID("get_snapshot_status")));
    nb::object data = cv::response_json(reads->data_ids.response(self, CV_ID("get_snapshot_data")));
    // The data record is merged over the status record, so on any key the two share, the data
    // value wins. Swapping the two calls would let status values win.
    cv::call_method_kw(record, CV_ID("update"), {data});
    nb::object cls = cv::attr(reads->mod->lookup(CV_ID("frw_models")), CV_ID("Snapshot"));
    nb::handle kw = CV_KW("api_client", "snapshot");
    return cv::call(cls, {cv::attr(self, CV_ID("api_client")), record}, kw);
}

// Done only when "inProgress" is False itself.
nb::object captured(const cv::engine::Poll& p, nb::handle self, nb::handle in_progress,
                    const cv::engine::Clock& clock) {
    // The logger is found through the module held by the wait's traits, because this callback
    // receives only the poll, the command, the value and the clock.
    nb::object logger = p.wait.traits->mod->lookup(CV_ID("logger"));
    nb::object pipeline_id = cv::attr(self, CV_ID("pipeline_id"));
    nb::object snapshot_name = cv::attr(self, CV_ID("snapshot_name"));
    cv::log(logger, cv::Level::Debug, "Pipeline (%s) snapshot (%s) in progress: %s", pipeline_id, snapshot_name,
            in_progress);
    // The test is identity with Py_False. A value of 0, None or a string therefore counts as still
    // in progress, and the empty object goes back as the not-done result.
    if (in_progress.ptr() != Py_False)
        return nb::object();
    cv::log(logger, cv::Level::Info, "Pipeline (%s) snapshot (%s) complete (took %.2f s).", pipeline_id,
            snapshot_name, clock.elapsed());
    // On completion the command itself is the result, with the elapsed time from the clock logged
    // first.
    return nb::borrow(self);
}

}  // namespace

// Registers every row of the snapshot table on the client class.
void add_snapshots(cv::ClassBuilder& client) { add_rows(client, rows); }

void build_snapshot_command() {
    // Polls get_snapshot_status with pipeline_id and snapshot_name, reads its inProgress value and
    // hands it to captured. The default timeout_sec is 30, and the {} in the timeout message takes
    // the seconds.
    auto* wait = new cv::engine::PollWait{
        waits, "wait_for_finished", "timeout_sec=30", "Waiting for snapshot to be captured...",
        "get_snapshot_status", "pipeline_id, snapshot_name", "inProgress", 0, captured, nullptr,
        "Timed out after {} seconds while waiting for status FINISHED.", true, true, false};
    // SnapshotCommand extends the module's Command class, so Command must already be in mod when
    // this runs.
    cv::ClassBuilder cls(*mod, "SnapshotCommand", {mod->lookup(CV_ID("Command"))},
                         "A pipeline snapshot captured or read on the engine.");
    cv::engine::add_command_init(cls, "SnapshotCommand",
                                 "api_client, response, pipeline_id, snapshot_name, snapshot_label");
    // The SnapshotReads given here is the ctx that snapshot casts back, so its type must match
    // that cast.
    cls.property("snapshot", cv::spec<snapshot>("snapshot").body, new SnapshotReads{mod});
    cv::engine::add_poll_wait(cls, *wait);
    // build comes last, after the init, the property and the poll wait have all been added.
    cls.build();
}

}  // namespace frw
