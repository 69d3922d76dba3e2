// Pipeline creation and error messages.
#include "frw_api/frw_api.hpp"

namespace frw {
namespace {

using CreatePipeline = cv::Method<"pipeline_title, description=None, auto_generate_pipeline_id=None, draft=None, "
                                  "pipeline_type='FERROWELL'">;

// create_pipeline has no sig; its arguments come from CreatePipeline, with pipeline_type
// defaulting to 'FERROWELL'. pipeline_title fills the path and is kept out of the query.
const ep::Row rows[] = {
    {.name = "create_pipeline", .verb = Verb::Put, .path = "/v{0}/pipeline/{1}", .path_args = "pipeline_title",
     .query = "-pipeline_title", .custom = ep::named<cv::engine::create_pipeline<CreatePipeline>>},
    {.name = "get_pipeline_error_messages", .sig = "pipeline_id, stage_instance_name, rev=0, size=10, edge=False",
     .verb = Verb::Get, .path = "/v{0}/pipeline/{1}/errorMessages", .path_args = "pipeline_id",
     .query = "-pipeline_id"},
};

}  // namespace

// Adds the creation and error-message rows to the given client class.
void add_pipeline_store(cv::ClassBuilder& client) { add_rows(client, rows); }

}  // namespace frw
