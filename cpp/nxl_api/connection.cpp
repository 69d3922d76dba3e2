// Endpoint methods of the connection application: connections, their audits,
// tags, ACLs and permissions.
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

// The audit and tag lists take the page length as `len_` but the server reads "len".
const Row rows[] = {
    {.name = "create_connection", .sig = "body", .verb = Verb::Put, .path = "/v{}/connections", .body = "body"},
    {.name = "get_all_connections",
     .sig = "organization, connection_type=None, filter_text=None, offset=None, len=None, order_by='NAME', "
            "order='ASC', with_total_count=False",
     .verb = Verb::Get, .path = "/v{}/connections", .query = "*"},
    {.name = "get_connection", .sig = "connection_id", .verb = Verb::Get, .path = "/v{}/connection/{}",
     .path_args = "connection_id"},
    {.name = "update_connection", .sig = "connection_id, body", .verb = Verb::Post, .path = "/v{}/connection/{}",
     .path_args = "connection_id", .body = "body"},
    {.name = "delete_connection", .sig = "connection_id", .verb = Verb::Delete, .path = "/v{}/connection/{}",
     .path_args = "connection_id"},
    {.name = "get_pipeline_commits_using_connection", .sig = "connection_id", .verb = Verb::Get,
     .path = "/v{}/connection/{}/getPipelineCommits", .path_args = "connection_id"},
    {.name = "get_pipeline_commit_counts_using_connection", .sig = "connection_id", .verb = Verb::Get,
     .path = "/v{}/connection/{}/countPipelineCommits", .path_args = "connection_id"},
    {.name = "get_all_connection_audits",
     .sig = "org_id, offset=None, len_=None, sort_field=None, sort_order=None, start_time=0, end_time=-1",
     .verb = Verb::Get, .path = "/v{}/connections/{}/connectionAuditsTime", .path_args = "org_id",
     .query = "-org_id; len<len_"},
    {.name = "get_all_connection_audits_last_30_days",
     .sig = "org_id, offset=None, len_=None, sort_field=None, sort_order=None", .verb = Verb::Get,
     .path = "/v{}/connections/{}/connectionAudits", .path_args = "org_id", .query = "-org_id; len<len_"},
    {.name = "get_audits_for_connection", .sig = "connection_id", .verb = Verb::Get,
     .path = "/v{}/connections/{}/audit", .path_args = "connection_id"},
    {.name = "get_all_connection_tags", .sig = "organization, parent_id=None, offset=None, len_=None, order='ASC'",
     .verb = Verb::Get, .path = "/v{}/connections/tags", .query = "*; len<len_"},
    {.name = "get_connection_acl", .sig = "connection_id", .verb = Verb::Get, .path = "/v{}/connection/{}/acl",
     .path_args = "connection_id"},
    {.name = "update_connection_acl", .sig = "connection_id, body", .verb = Verb::Post,
     .path = "/v{}/connection/{}/acl", .path_args = "connection_id", .body = "body"},
    {.name = "update_connection_permissions", .sig = "body, connection_id, subject_id", .verb = Verb::Post,
     .path = "/v{}/connection/{}/permissions/{}", .path_args = "connection_id, subject_id", .body = "body"},
};

// Ties these rows to the application name "connection". The ACL trio is written out rather than
// made with NXL_ACL_ROWS because its names differ from the macro's: the ACL is replaced by
// update_connection_acl, not set_connection_acl. In the audit rows, "-org_id" keeps the path
// identifier out of the query. In the audit and tag rows, "len<len_" sends the len_ argument under
// the server's name "len". For example, get_all_connection_tags("o", len_=10) sends len=10
// together with its other arguments.
const nxl::Table table{"connection", rows};

}  // namespace
