// Endpoint methods of the sla application: data SLAs.
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

// No row has path_args, so each path has only the version placeholder. The three Post rows share
// the sla_ids body and differ only in the last path segment. get_data_sla alone sends its
// arguments through the query, marked "*".
const Row rows[] = {
    {.name = "add_data_sla", .sig = "sla_json", .verb = Verb::Put, .path = "/v{}/dataSlas", .body = "sla_json"},
    {.name = "get_data_sla",
     .sig = "organization, topology_commit_id",
     .verb = Verb::Get,
     .path = "/v{}/dataSlas",
     .query = "*"},
    {.name = "activate_data_sla",
     .sig = "sla_ids",
     .verb = Verb::Post,
     .path = "/v{}/dataSlas/activateSlas",
     .body = "sla_ids"},
    {.name = "deactivate_data_sla",
     .sig = "sla_ids",
     .verb = Verb::Post,
     .path = "/v{}/dataSlas/deactivateSlas",
     .body = "sla_ids"},
    {.name = "delete_data_sla",
     .sig = "sla_ids",
     .verb = Verb::Post,
     .path = "/v{}/dataSlas/deleteSlas",
     .body = "sla_ids"},
};

// The table pairs the name "sla" with the rows above. It is private to this file and built during
// static initialization.
const nxl::Table table{"sla", rows};

}  // namespace
