// The engine as a whole: directories, configuration, statistics, logs, users.
#include "frw_api/frw_api.hpp"

namespace frw {
namespace {

const ep::Row rows[] = {
    {.name = "get_frw_directories", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/directories",
     .flags = ep::JsonDict},
    {.name = "get_frw_configuration", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/configuration"},
    {.name = "get_frw_ui_configuration", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/configuration/ui"},
    {.name = "get_frw_id", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/info/id"},
    {.name = "opt_for_system_stats", .sig = "opt", .verb = Verb::Post, .path = "/v{0}/system/stats",
     .query = "active=opt"},
    {.name = "get_system_stats", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/stats"},
    {.name = "get_jmx_metrics", .sig = "", .verb = Verb::Get, .path = "/v{}/system/jmx"},
    {.name = "get_current_user", .sig = "", .verb = Verb::Get, .path = "/v{0}/system/info/currentUser",
     .flags = ep::JsonDict},
    {.name = "change_password", .sig = "data_json", .verb = Verb::Post,
     .path = "/v{}/usermanagement/users/{}/changePassword", .body = "data_json",
     .custom = cv::engine::change_password},
    {.name = "get_logs", .sig = "ending_offset=-1, extra_message=None, pipeline=None, severity=None",
     .verb = Verb::Get, .path = "/v{0}/system/logs", .query = "*"},
};

}  // namespace

void add_system(cv::ClassBuilder& client) {
    add_rows(client, rows);
    cv::engine::add_set_user(client);
}

}  // namespace frw
