// The pipeline commands and their status and counter waits.
#include "frw_api/frw_api.hpp"

namespace frw {

// Looks up Command as the base, so it must run after Command is built; every status wait comes
// from the shared wait traits.
void build_pipeline_command(nb::handle error_statuses) {
    cv::ClassBuilder cls(*mod, "PipelineCommand", {mod->lookup(CV_ID("Command"))},
                         "The answer to a start, stop or status request of one pipeline.");
    cls.attr("ERROR_STATUSES", error_statuses);
    cv::engine::add_status_wait(cls, *waits);
    cls.build();
}

// PipelineCommand is looked up by name, so build_pipeline_command must run first; only the start
// class gets counter waits.
void build_start_stop_commands() {
    nb::object base = mod->lookup(CV_ID("PipelineCommand"));
    cv::ClassBuilder start(*mod, "StartPipelineCommand", {base}, "The answer to a pipeline start.");
    cv::engine::add_status_shortcut(start, *waits, "wait_for_finished", "FINISHED");
    cv::engine::add_counter_waits(start, *waits);
    start.build();
    cv::ClassBuilder stop(*mod, "StopPipelineCommand", {base}, "The answer to a pipeline stop.");
    cv::engine::add_status_shortcut(stop, *waits, "wait_for_stopped", "STOPPED");
    stop.build();
}

}  // namespace frw
