// Endpoint methods of the pipeline store: commits, drafts, labels, listings,
// import and export, ACLs and permissions, templates and fragment use.
#include "nxl_api/acl_rows.hpp"
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

constexpr const char* listing =
    "organization, pipeline_label_id, offset, len, order_by, order, system, filter_text, only_published, "
    "execution_modes, start_time=-1, end_time=-1, user_ids=None, draft=None";

const Row rows[] = {
    // Commits
    {.name = "commit_pipeline",
     .sig = "organization=None, new_pipeline=None, execution_mode=FRW_DEFAULT_EXECUTION_MODE, "
            "template_commit_id=None, import_pipeline=None, fragment=None, pipeline_type=None, body=None",
     .verb = Verb::Put, .path = "/v{}/pipelines", .query = "-body", .body = "body"},
    {"get_pipeline_commit", "commit_id", Verb::Get, "/v{}/pipelineCommit/{}", "commit_id"},
    {"get_pipeline_commits",
     "pipeline_id, organization=None, offset=None, len_=None, order='ASC', only_published=None, with_wrapper=False",
     Verb::Get, "/v{}/pipeline/{}/log", "pipeline_id", "-pipeline_id"},
    {.name = "get_pipelines_commit", .sig = "body", .verb = Verb::Post, .path = "/v{}/pipelineCommit",
     .body = "body"},
    {"get_latest_pipeline_commit", "pipeline_id, user=None, only_published=None", Verb::Get,
     "/v{}/pipeline/{}/latest", "pipeline_id", "-pipeline_id"},
    {"save_pipeline_commit", "commit_id, validate=None, include_library_definitions=None, body=None", Verb::Post,
     "/v{}/pipelineCommit/{}", "commit_id", "-commit_id, body", "body"},
    {"publish_pipeline_commit", "commit_id, commit_message=None", Verb::Post, "/v{}/pipelineCommit/{}/publish",
     "commit_id", "-commit_id"},

    // Drafts, labels, listings, import, export, ACL and permissions
    {.name = "get_all_pipeline_labels", .sig = "organization, parent_id=None, offset=None, len=None, order=None",
     .verb = Verb::Get, .path = "/v{}/pipelineLabels", .query = "*"},
    {.name = "delete_pipeline_labels", .sig = "body", .verb = Verb::Post, .path = "/v{}/pipelineLabels/deleteLabels",
     .body = "body"},
    {.name = "get_pipelines_count", .sig = "organization, system", .verb = Verb::Get, .path = "/v{}/pipelines/count",
     .query = "*"},
    {"get_pipeline_tags", "pipeline_id", Verb::Get, "/v{}/pipeline/{}/tags", "pipeline_id"},
    {"create_pipeline_draft", "commit_id, authoring_frw_id=None, authoring_frw_version=None", Verb::Post,
     "/v{}/pipelineCommit/{}/createDraft", "commit_id", "-commit_id"},
    {"delete_pipeline", "pipeline_id", Verb::Delete, "/v{}/pipeline/{}", "pipeline_id"},
    {"delete_pipeline_commit", "pipeline_commit_id", Verb::Delete, "/v{}/pipelineCommit/{}", "pipeline_commit_id"},
    {"duplicate_pipeline", "pipeline_commit_id, body", Verb::Post, "/v{}/pipelineCommit/{}/duplicate",
     "pipeline_commit_id", nullptr, "body"},
    {.name = "export_pipelines", .sig = "fragments=None, body=None, include_plain_text_credentials=False",
     .verb = Verb::Post, .path = "/v{}/pipelines/exportPipelineCommits", .query = "-body", .body = "body"},
    {.name = "return_all_pipelines", .sig = listing, .verb = Verb::Get, .path = "/v{}/pipelines", .query = "*"},
    {.name = "return_all_pipeline_fragments", .sig = listing, .verb = Verb::Get, .path = "/v{}/pipelines/fragments",
     .query = "*"},
    {.name = "import_pipelines", .sig = "commit_message, pipelines_file, fragments", .verb = Verb::Post,
     .path = "/v{}/pipelines/importPipelineCommits", .query = "-pipelines_file", .upload = "pipelines_file"},
    NXL_ACL_ROWS("pipeline", "pipeline", "pipeline_id", "pipeline_acl_json", "data"),

    // Templates and fragment use
    {.name = "return_all_pipeline_templates",
     .sig = "pipeline_label_id, offset, len, order_by, order, system, filter_text, execution_modes, start_time=-1, "
            "end_time=-1, user_ids=None",
     .verb = Verb::Get, .path = "v{}/pipelines/templates", .query = "*"},
    {.name = "get_pipelines_using_fragment", .sig = "fragment_commit_id, offset, len, order_by, order",
     .verb = Verb::Get, .path = "/v{}/pipelineCommit/{}/pipelinesUsingFragment", .path_args = "fragment_commit_id",
     .query = "-fragment_commit_id", .flags = cv::ep::ExclusionList},
    {"update_pipelines_with_fragment_commit_version", "body, from_fragment_commit_id, to_fragment_commit_id",
     Verb::Post, "/v{}/pipelines/updateFragmentVersion/{}/{}", "from_fragment_commit_id, to_fragment_commit_id",
     nullptr, "body"},
    {.name = "get_pipelines_created_by_users_in_a_group",
     .sig = "group, organization, offset, len, order_by, order, system, filter_text, only_published, "
            "execution_modes, start_time, end_time",
     .verb = Verb::Get, .path = "/v{}/metrics/pipelines", .query = "*"},
};

const nxl::Table table{"pipelinestore", rows};

}  // namespace
