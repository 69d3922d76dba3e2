// The engine as a whole: directories, configuration, identifier, logs.
#include "frw_api/frw_api.hpp"

namespace frw {
namespace {

// Engine-wide endpoints. Only get_logs takes arguments, and all four go into its query.
// get_frw_directories is flagged JsonDict.
const ep::Row rows[] = {
    {.name = "get_frw_directories", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/directories",
     .flags = ep::JsonDict},
    {.name = "get_frw_configuration", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/configuration"},
    {.name = "get_frw_ui_configuration", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/configuration/ui"},
    {.name = "get_frw_id", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/info/id"},
    {.name = "get_logs", .sig = "ending_offset=-1, extra_message=None, pipeline=None, severity=None",
     .verb = Verb::Get, .path = "/v{0}/system/logs", .query = "*"},
};

}  // namespace

// Registers every row of the system table on the client class.
void add_system(cv::ClassBuilder& client) { add_rows(client, rows); }

}  // namespace frw
