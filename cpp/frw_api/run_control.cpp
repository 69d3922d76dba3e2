// Pipeline run control: start, stop, status, metrics, history; the pipeline
// commands and their status and counter waits.
#include "frw_api/frw_api.hpp"

namespace frw {
namespace {

const ep::Row rows[] = {
    {.name = "start_pipeline", .sig = "pipeline_id, rev=0, runtime_parameters=None", .verb = Verb::Post,
     .path = "/v{}/pipeline/{}/start", .path_args = "pipeline_id", .query = "rev=rev", .body = "runtime_parameters",
     .result = "StartPipelineCommand"},
    {.name = "get_pipeline_status", .sig = "pipeline_id, rev=0, only_if_exists=None", .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/status", .path_args = "pipeline_id", .query = "-pipeline_id",
     .result = "PipelineCommand"},
    {.name = "get_pipeline_metrics", .sig = "pipeline_id, rev=0", .verb = Verb::Get,
     .path = "/v{0}/pipeline/{1}/metrics", .path_args = "pipeline_id", .query = "rev=rev"},
    {.name = "get_pipeline_history", .sig = "pipeline_id, rev=0", .verb = Verb::Get,
     .path = "/v{0}/pipeline/{1}/history", .path_args = "pipeline_id", .query = "rev=rev", .flags = ep::JsonList},
    {.name = "stop_pipeline", .sig = "pipeline_id, rev=0", .verb = Verb::Post, .path = "/v{}/pipeline/{}/stop",
     .path_args = "pipeline_id", .query = "rev=rev", .result = "StopPipelineCommand"},
    {.name = "force_stop_pipeline", .sig = "pipeline_id, rev=0", .verb = Verb::Post,
     .path = "/v{}/pipeline/{}/forceStop", .path_args = "pipeline_id", .query = "rev=rev",
     .result = "StopPipelineCommand"},
};

}  // namespace

void add_run_control(cv::ClassBuilder& client) { add_rows(client, rows); }

void build_pipeline_command() {
    struct Entry {
        const char* status;
        const char* cls;
    };
    static const Entry table[] = {{"START_ERROR", "StartError"},
                                  {"RUNNING_ERROR", "RunningError"},
                                  {"RUN_ERROR", "RunError"},
                                  {"CONNECT_ERROR", "ConnectError"}};
    nb::dict error_statuses;
    for (const Entry& e : table)
        error_statuses[e.status] = mod->lookup(e.cls);
    cv::ClassBuilder cls(*mod, "PipelineCommand", {mod->lookup("Command")},
                         "The answer to a start, stop or status request of one pipeline.");
    cls.attr("ERROR_STATUSES", error_statuses);
    cv::engine::add_status_wait(cls, *waits);
    cls.build();
}

void build_start_stop_commands() {
    nb::object base = mod->lookup("PipelineCommand");
    cv::ClassBuilder start(*mod, "StartPipelineCommand", {base}, "The answer to a pipeline start.");
    cv::engine::add_status_shortcut(start, *waits, "wait_for_finished", "FINISHED");
    cv::engine::add_counter_waits(start, *waits);
    start.build();
    cv::ClassBuilder stop(*mod, "StopPipelineCommand", {base}, "The answer to a pipeline stop.");
    cv::engine::add_status_shortcut(stop, *waits, "wait_for_stopped", "STOPPED");
    stop.build();
}

}  // namespace frw
