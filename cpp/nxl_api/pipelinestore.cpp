// Endpoint methods of the pipeline store: commits, drafts, labels, listings,
// import and export, ACLs and permissions, templates and fragment use.
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

// Parameter list shared by return_all_pipelines and return_all_pipeline_fragments; it is a string
// literal, so the pointer stays valid as long as the rows do. The ten required parameters come
// before the four with defaults, as Python requires. Because get_params receives the arguments
// sorted by name, self included, the order written here does not change the order it sees them in:
// draft first, user_ids last.
constexpr const char* listing =
    "organization, pipeline_label_id, offset, len, order_by, order, system, filter_text, only_published, "
    "execution_modes, start_time=-1, end_time=-1, user_ids=None, draft=None";

// Query specs name what stays out of get_params: get_pipeline_commits("p-1") with "-pipeline_id"
// sends GET /pipelinestore/rest/v1/pipeline/p-1/log with self and pipeline_id excluded, and
// save_pipeline_commit's "-commit_id, body" also keeps the body, which goes as request data.
// commit_pipeline's execution_mode default is FRW_DEFAULT_EXECUTION_MODE as bound when ApiClient
// is built; rebinding it later does not change the default. import_pipelines sends pipelines_file
// through the files keyword, with commit_message and fragments in the query. In
// update_pipeline_permissions, with api_version 1, pipeline_id "p-1" and subject_id "u 2" give
// /v1/pipeline/p-1/permissions/u%202.
const Row rows[] = {
    // Commits
    {.name = "commit_pipeline",
     .sig = "organization=None, new_pipeline=None, execution_mode=FRW_DEFAULT_EXECUTION_MODE, "
            "template_commit_id=None, import_pipeline=None, fragment=None, pipeline_type=None, body=None",
     .verb = Verb::Put, .path = "/v{}/pipelines", .query = "-body", .body = "body"},
    {.name = "get_pipeline_commit", .sig = "commit_id", .verb = Verb::Get, .path = "/v{}/pipelineCommit/{}",
     .path_args = "commit_id"},
    {.name = "get_pipeline_commits",
     .sig = "pipeline_id, organization=None, offset=None, len_=None, order='ASC', only_published=None, "
            "with_wrapper=False",
     .verb = Verb::Get, .path = "/v{}/pipeline/{}/log", .path_args = "pipeline_id", .query = "-pipeline_id"},
    {.name = "get_pipelines_commit", .sig = "body", .verb = Verb::Post, .path = "/v{}/pipelineCommit",
     .body = "body"},
    {.name = "get_latest_pipeline_commit", .sig = "pipeline_id, user=None, only_published=None", .verb = Verb::Get,
     .path = "/v{}/pipeline/{}/latest", .path_args = "pipeline_id", .query = "-pipeline_id"},
    {.name = "save_pipeline_commit", .sig = "commit_id, validate=None, include_library_definitions=None, body=None",
     .verb = Verb::Post, .path = "/v{}/pipelineCommit/{}", .path_args = "commit_id", .query = "-commit_id, body",
     .body = "body"},
    {.name = "publish_pipeline_commit", .sig = "commit_id, commit_message=None", .verb = Verb::Post,
     .path = "/v{}/pipelineCommit/{}/publish", .path_args = "commit_id", .query = "-commit_id"},

    // Drafts, labels, listings, import, export, ACL and permissions
    {.name = "get_all_pipeline_labels", .sig = "organization, parent_id=None, offset=None, len=None, order=None",
     .verb = Verb::Get, .path = "/v{}/pipelineLabels", .query = "*"},
    {.name = "delete_pipeline_labels", .sig = "body", .verb = Verb::Post, .path = "/v{}/pipelineLabels/deleteLabels",
     .body = "body"},
    {.name = "get_pipelines_count", .sig = "organization, system", .verb = Verb::Get, .path = "/v{}/pipelines/count",
     .query = "*"},
    {.name = "get_pipeline_tags", .sig = "pipeline_id", .verb = Verb::Get, .path = "/v{}/pipeline/{}/tags",
     .path_args = "pipeline_id"},
    {.name = "create_pipeline_draft", .sig = "commit_id, authoring_frw_id=None, authoring_frw_version=None",
     .verb = Verb::Post, .path = "/v{}/pipelineCommit/{}/createDraft", .path_args = "commit_id", .query = "-commit_id"},
    {.name = "delete_pipeline", .sig = "pipeline_id", .verb = Verb::Delete, .path = "/v{}/pipeline/{}",
     .path_args = "pipeline_id"},
    {.name = "delete_pipeline_commit", .sig = "pipeline_commit_id", .verb = Verb::Delete,
     .path = "/v{}/pipelineCommit/{}", .path_args = "pipeline_commit_id"},
    {.name = "duplicate_pipeline", .sig = "pipeline_commit_id, body", .verb = Verb::Post,
     .path = "/v{}/pipelineCommit/{}/duplicate", .path_args = "pipeline_commit_id", .body = "body"},
    {.name = "export_pipelines", .sig = "fragments=None, body=None, include_plain_text_credentials=False",
     .verb = Verb::Post, .path = "/v{}/pipelines/exportPipelineCommits", .query = "-body", .body = "body"},
    {.name = "return_all_pipelines", .sig = listing, .verb = Verb::Get, .path = "/v{}/pipelines", .query = "*"},
    {.name = "return_all_pipeline_fragments", .sig = listing, .verb = Verb::Get, .path = "/v{}/pipelines/fragments",
     .query = "*"},
    {.name = "import_pipelines", .sig = "commit_message, pipelines_file, fragments", .verb = Verb::Post,
     .path = "/v{}/pipelines/importPipelineCommits", .query = "-pipelines_file", .upload = "pipelines_file"},
    {.name = "get_pipeline_acl", .sig = "pipeline_id", .verb = Verb::Get, .path = "/v{}/pipeline/{}/acl",
     .path_args = "pipeline_id"},
    {.name = "set_pipeline_acl", .sig = "pipeline_id, pipeline_acl_json", .verb = Verb::Post,
     .path = "/v{}/pipeline/{}/acl", .path_args = "pipeline_id", .body = "pipeline_acl_json"},
    {.name = "update_pipeline_permissions", .sig = "data, pipeline_id, subject_id", .verb = Verb::Post,
     .path = "/v{}/pipeline/{}/permissions/{}", .path_args = "pipeline_id, subject_id", .body = "data"},

    // Templates and fragment use
    {.name = "return_all_pipeline_templates",
     .sig = "pipeline_label_id, offset, len, order_by, order, system, filter_text, execution_modes, start_time=-1, "
            "end_time=-1, user_ids=None",
     .verb = Verb::Get, .path = "v{}/pipelines/templates", .query = "*"},
    {.name = "get_pipelines_using_fragment", .sig = "fragment_commit_id, offset, len, order_by, order",
     .verb = Verb::Get, .path = "/v{}/pipelineCommit/{}/pipelinesUsingFragment", .path_args = "fragment_commit_id",
     .query = "-fragment_commit_id", .flags = cv::ep::ExclusionList},
    {.name = "update_pipelines_with_fragment_commit_version",
     .sig = "body, from_fragment_commit_id, to_fragment_commit_id", .verb = Verb::Post,
     .path = "/v{}/pipelines/updateFragmentVersion/{}/{}",
     .path_args = "from_fragment_commit_id, to_fragment_commit_id", .body = "body"},
    {.name = "get_pipelines_created_by_users_in_a_group",
     .sig = "group, organization, offset, len, order_by, order, system, filter_text, only_published, "
            "execution_modes, start_time, end_time",
     .verb = Verb::Get, .path = "/v{}/metrics/pipelines", .query = "*"},
};

// Registers the rows under "pipelinestore" with the default api_version attribute. Any other table
// of the same application would be ordered against this one by its first row's name, here
// "commit_pipeline". A method name it shares with these rows makes the import fail with
// RuntimeError naming ApiClient, the method and the table's application.
const nxl::Table table{"pipelinestore", rows};

}  // namespace
