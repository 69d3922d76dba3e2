// Pipeline validation and preview: the starting endpoints and the commands
// that follow the engine's previewer.
#include "frw_api/frw_api.hpp"

namespace frw {
namespace {

// The engine names the pipeline of a dynamic preview: "previewerId", then "pipelineId".
nb::object dynamic_preview(const ep::Endpoint& ep, cv::Args a) {
    // Sends the request once; response_json is then applied to the same response once for each id.
    nb::object response = ep.request(a);
    nb::object previewer_id = cv::getitem(cv::response_json(response), CV_ID("previewerId"));
    nb::object pipeline_id = cv::getitem(cv::response_json(response), CV_ID("pipelineId"));
    // Passes the ids pipeline_id first, the constructor order that build gives these classes.
    return ep.command(a, response, {pipeline_id, previewer_id});
}

using ValidatePipeline = cv::Method<"pipeline_id, rev=0, timeout_sec=2000">;
using RunPipelinePreview = cv::Method<"pipeline_id, rev=0, batches=1, batch_size=10, skip_targets=True, end_stage=None, "
                                      "timeout=2000, test_origin=False, stage_outputs_to_override_json=None">;

// validate_pipeline maps its query names explicitly, while run_pipeline_preview sends every
// argument except pipeline_id. The two dynamic rows differ only in their result class.
const ep::Row rows[] = {
    {.name = "validate_pipeline", .verb = Verb::Get, .path = "/v{}/pipeline/{}/validate", .path_args = "pipeline_id",
     .query = "rev=rev, timeout=timeout_sec", .result = "ValidateCommand",
     .custom = ep::named<cv::engine::previewer_command<ValidatePipeline>>},
    {.name = "run_pipeline_preview", .verb = Verb::Post, .path = "/v{}/pipeline/{}/preview",
     .path_args = "pipeline_id", .query = "-pipeline_id", .result = "PreviewCommand",
     .custom = ep::named<cv::engine::previewer_command<RunPipelinePreview>>},
    {.name = "run_dynamic_pipeline_preview", .sig = "preview_json", .verb = Verb::Post,
     .path = "/v{0}/pipeline/dynamicPreview", .body = "preview_json", .result = "PreviewCommand",
     .custom = dynamic_preview},
    {.name = "run_dynamic_pipeline_preview_for_connection", .sig = "preview_json", .verb = Verb::Post,
     .path = "/v{0}/pipeline/dynamicPreview", .body = "preview_json", .result = "ConnectionValidateCommand",
     .custom = dynamic_preview},
};

// Null-terminated lists of states that keep the wait polling.
const char* const validating[] = {"VALIDATING", nullptr};
const char* const connection_validating[] = {"CREATED", "STARTING", "RUNNING", "VALIDATING", nullptr};
const char* const reached = "Pipeline (%s) preview (%s) reached state : %s";

using End = cv::engine::PreviewEnd;
// Positional initialization in the order polling list, finished state, data choice and reached
// text, then two false flags, as commands.cpp names them; reordering PreviewEnd's members would
// silently change these values.
const End validate_end{validating, nullptr, End::DataUnlessValid, reached, false, false};
const End preview_end{nullptr, "FINISHED", End::NoData, reached, false, false};
const End connection_end{connection_validating, nullptr, End::AlwaysData, reached, false, false};

const cv::engine::PollWait* wait(const char* name, const char* signature, const char* start, const End& end,
                                 const char* timeout_text, bool brace) {
    // Positional PollWait that reads get_preview_status with pipeline_id and previewer_id, takes
    // the "status" key and steps with preview_step. &end points at the file-scope End constants,
    // which outlive the wait.
    return new cv::engine::PollWait{waits, name, signature, start, "get_preview_status", "pipeline_id, previewer_id",
                                    "status", 0, cv::engine::preview_step, &end, timeout_text, brace, false, false};
}

void build(const char* name, const char* doc, const cv::engine::PollWait* w, bool preview) {
    // The class is built directly on Command, with constructor arguments pipeline_id then
    // previewer_id, the order dynamic_preview passes them in.
    cv::ClassBuilder cls(*mod, name, {mod->lookup(CV_ID("Command"))}, doc);
    cv::engine::add_command_init(cls, name, "api_client, response, pipeline_id, previewer_id");
    if (preview)
        cv::engine::add_preview_property(cls, "frw_models");
    cv::engine::add_poll_wait(cls, *w);
    cls.build();
}

}  // namespace

// Adds the four validation and preview rows to the given client class.
void add_preview(cv::ClassBuilder& client) { add_rows(client, rows); }

// Command must already exist, since build looks it up as the base. In each timeout text, a %s
// placeholder goes with brace false and a {} placeholder with brace true.
void build_preview_commands() {
    build("ValidateCommand", "A pipeline validation on the engine's previewer.",
          wait("wait_for_validate", "timeout_sec=60", "Waiting for validate to be finished ...", validate_end,
               "Timed out after %s seconds while waiting for validation.", false),
          false);
    build("PreviewCommand", "A pipeline preview on the engine's previewer.",
          wait("wait_for_finished", "timeout_sec=30", "Waiting for preview to be finished...", preview_end,
               "Timed out after %s seconds while waiting for status FINISHED.", false),
          true);
    build("ConnectionValidateCommand", "A connection validation run as a dynamic preview.",
          wait("wait_for_validate", "timeout_sec=120", "Waiting for validate to be finished ...", connection_end,
               "Timed out after {} seconds while waiting for validation.", true),
          false);
}

}  // namespace frw
