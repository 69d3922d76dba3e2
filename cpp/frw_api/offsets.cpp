// Pipeline error messages and committed offsets.
#include "frw_api/frw_api.hpp"

namespace frw {
namespace {

// get_pipeline_committed_offsets sends only rev, named explicitly. The other rows exclude
// pipeline_id, and update also excludes body, which travels as the request body.
// reset_origin_offset is left with rev as its only query argument.
const ep::Row rows[] = {
    {.name = "get_pipeline_error_messages", .sig = "pipeline_id, stage_instance_name, rev=0, size=10, edge=False",
     .verb = Verb::Get, .path = "/v{0}/pipeline/{1}/errorMessages", .path_args = "pipeline_id",
     .query = "-pipeline_id"},
    {.name = "get_pipeline_committed_offsets", .sig = "pipeline_id, rev=0", .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/committedOffsets", .path_args = "pipeline_id", .query = "rev=rev"},
    {.name = "update_pipeline_committed_offsets", .sig = "pipeline_id, rev=0, body=None", .verb = Verb::Post,
     .path = "/v{}/pipeline/{}/committedOffsets", .path_args = "pipeline_id", .query = "-pipeline_id, body",
     .body = "body"},
    {.name = "reset_origin_offset", .sig = "pipeline_id, rev=0", .verb = Verb::Post,
     .path = "/v{}/pipeline/{}/resetOffset", .path_args = "pipeline_id", .query = "-pipeline_id"},
};

}  // namespace

// Adds this file's four offset and error-message rows to the given client class.
void add_offsets(cv::ClassBuilder& client) { add_rows(client, rows); }

}  // namespace frw
