// Pipeline ACLs: subjects, one pipeline's ACL and permissions.
#include "frw_api/frw_api.hpp"

namespace frw {
namespace {

// Subjects are read under "pipelines" and written under "pipeline".
const ep::Row rows[] = {
    {.name = "get_acl_subjects", .sig = "", .verb = Verb::Get, .path = "/v{}/pipelines/subjects",
     .flags = ep::JsonDict},
    {.name = "set_acl_subjects", .sig = "subjects_json", .verb = Verb::Post, .path = "/v{0}/pipeline/subjects",
     .body = "subjects_json"},
    {.name = "get_pipeline_acl", .sig = "pipeline_id", .verb = Verb::Get, .path = "/v{}/acl/{}",
     .path_args = "pipeline_id", .flags = ep::JsonDict},
    {.name = "set_pipeline_acl", .sig = "pipeline_id, pipeline_acl_json", .verb = Verb::Post, .path = "/v{}/acl/{}",
     .path_args = "pipeline_id", .body = "pipeline_acl_json"},
    {.name = "get_pipeline_permissions", .sig = "pipeline_id", .verb = Verb::Get, .path = "/v{}/acl/{}/permissions",
     .path_args = "pipeline_id", .flags = ep::JsonList},
};

}  // namespace

void add_acl(cv::ClassBuilder& client) { add_rows(client, rows); }

}  // namespace frw
