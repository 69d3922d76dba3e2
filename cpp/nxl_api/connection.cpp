// Endpoint methods of the connection application: connections, their audits,
// tags, ACLs and permissions.
#include "nxl_api/acl_rows.hpp"
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

// Rows: name, arguments after self, verb, path, path arguments, query rule, body argument.
// The audit and tag lists take the page length as `len_` but the server reads "len".
const Row rows[] = {
    {"create_connection", "body", Verb::Put, "/v{}/connections", nullptr, nullptr, "body"},
    {"get_all_connections",
     "organization, connection_type=None, filter_text=None, offset=None, len=None, order_by='NAME', order='ASC', "
     "with_total_count=False",
     Verb::Get, "/v{}/connections", nullptr, "*"},
    {"get_connection", "connection_id", Verb::Get, "/v{}/connection/{}", "connection_id"},
    {"update_connection", "connection_id, body", Verb::Post, "/v{}/connection/{}", "connection_id", nullptr, "body"},
    {"delete_connection", "connection_id", Verb::Delete, "/v{}/connection/{}", "connection_id"},
    {"get_pipeline_commits_using_connection", "connection_id", Verb::Get, "/v{}/connection/{}/getPipelineCommits",
     "connection_id"},
    {"get_pipeline_commit_counts_using_connection", "connection_id", Verb::Get,
     "/v{}/connection/{}/countPipelineCommits", "connection_id"},
    {"get_all_connection_audits",
     "org_id, offset=None, len_=None, sort_field=None, sort_order=None, start_time=0, end_time=-1", Verb::Get,
     "/v{}/connections/{}/connectionAuditsTime", "org_id", "-org_id; len<len_"},
    {"get_all_connection_audits_last_30_days", "org_id, offset=None, len_=None, sort_field=None, sort_order=None",
     Verb::Get, "/v{}/connections/{}/connectionAudits", "org_id", "-org_id; len<len_"},
    {"get_audits_for_connection", "connection_id", Verb::Get, "/v{}/connections/{}/audit", "connection_id"},
    {"get_all_connection_tags", "organization, parent_id=None, offset=None, len_=None, order='ASC'", Verb::Get,
     "/v{}/connections/tags", nullptr, "*; len<len_"},
    {"get_connection_acl", "connection_id", Verb::Get, "/v{}/connection/{}/acl", "connection_id"},
    {"update_connection_acl", "connection_id, body", Verb::Post, "/v{}/connection/{}/acl", "connection_id", nullptr,
     "body"},
    NXL_PERMISSIONS_ROW("connection", "connection", "connection_id", "body"),
};

const nxl::Table table{"connection", rows};

}  // namespace
