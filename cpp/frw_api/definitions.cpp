// Stage and connection definitions, stage libraries, alerts, health and
// support bundles.
#include "frw_api/frw_api.hpp"

namespace frw {
namespace {

const ep::Row rows[] = {
    // Decoded without a test for content: an empty body is a decoding error.
    {.name = "get_definitions", .sig = "", .verb = Verb::Get, .path = "/v{0}/definitions", .flags = ep::Json},
    {.name = "get_connection_definitions", .sig = "", .verb = Verb::Get, .path = "/v{0}/definitions/connections"},
    {.name = "get_stage_libraries_list", .sig = "repo_url, installed_only", .verb = Verb::Get,
     .path = "/v{}/stageLibraries/list", .query = "*"},
    {.name = "get_classpath_health", .sig = "", .verb = Verb::Get, .path = "/v{}/stageLibraries/classpathHealth",
     .flags = ep::JsonList},
    {.name = "get_alerts", .sig = "", .verb = Verb::Get, .path = "/v{}/pipelines/alerts", .flags = ep::JsonList},
    {.name = "get_bundle_generators", .sig = "", .verb = Verb::Get, .path = "/v{}/system/bundle/list",
     .flags = ep::JsonList},
    {.name = "get_health_categories", .sig = "", .verb = Verb::Get, .path = "/v{}/system/health/categories"},
    {.name = "get_health_report", .sig = "categories=None", .verb = Verb::Get, .path = "/v{}/system/health/report",
     .query = "*"},
    {.name = "get_bundle", .sig = "generators=None", .verb = Verb::Get, .path = "/v{}/system/bundle/generate",
     .query = "generators=generators", .custom = cv::engine::get_bundle},
};

}  // namespace

void add_definitions(cv::ClassBuilder& client) { add_rows(client, rows); }

}  // namespace frw
