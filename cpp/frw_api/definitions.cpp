// Connection definitions, stage-library list and health reports.
#include "frw_api/frw_api.hpp"

namespace frw {
namespace {

// These four rows also appear in endpoints.cpp's array, which is what endpoint_rows hands to
// ApiClient.
const ep::Row rows[] = {
    {.name = "get_connection_definitions", .sig = "", .verb = Verb::Get, .path = "/v{0}/definitions/connections"},
    {.name = "get_stage_libraries_list", .sig = "repo_url, installed_only", .verb = Verb::Get,
     .path = "/v{}/stageLibraries/list", .query = "*"},
    {.name = "get_health_categories", .sig = "", .verb = Verb::Get, .path = "/v{}/system/health/categories"},
    {.name = "get_health_report", .sig = "categories=None", .verb = Verb::Get, .path = "/v{}/system/health/report",
     .query = "*"},
};

}  // namespace

void add_definitions(cv::ClassBuilder& client) { add_rows(client, rows); }

}  // namespace frw
