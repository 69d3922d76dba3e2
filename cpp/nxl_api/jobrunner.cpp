// Endpoint methods of the job runner: job definitions, control, status, ACLs
// and permissions, offsets, tags, policies; registered engines; the job
// runner's metrics.
#include "nxl_api/acl_rows.hpp"
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

const Row rows[] = {
    // Job definitions
    {.name = "return_all_jobs",
     .sig = "organization, order_by, order, system, removed, filter_text, job_status, job_label, edge, offset, len, "
            "executor_type, with_wrapper=False, job_tag=None",
     .verb = Verb::Get, .path = "/v{}/jobs", .query = "*"},
    {.name = "get_jobs_count", .sig = "organization, removed, system", .verb = Verb::Get, .path = "/v{}/jobs/count",
     .query = "*"},
    {.name = "get_jobs", .sig = "body", .verb = Verb::Post, .path = "/v{}/jobs", .body = "body"},
    {.name = "create_job", .sig = "body", .verb = Verb::Put, .path = "/v{}/jobs", .body = "body"},
    {"create_and_start_job_instances", "template_job_id, body", Verb::Post, "/v{}/job/{}/createAndStartJobInstances",
     "template_job_id", nullptr, "body"},
    {"get_job", "job_id", Verb::Get, "/v{}/job/{}", "job_id"},
    {"get_job_committed_offsets", "job_id", Verb::Get, "/v{}/job/{}/committedOffsets", "job_id"},
    {"update_job", "job_id, job_json", Verb::Post, "/v{}/job/{}", "job_id", nullptr, "job_json"},
    {.name = "upgrade_jobs", .sig = "job_ids", .verb = Verb::Post, .path = "/v{}/jobs/upgradeJobs",
     .body = "job_ids"},
    // The version argument, when given, replaces the client's.
    {.name = "delete_job", .sig = "job_id, api_version=None", .verb = Verb::Delete, .path = "/v{}/job/{}",
     .path_args = "job_id", .version = "api_version"},
    {.name = "delete_jobs", .sig = "job_ids_json", .verb = Verb::Post, .path = "/v{}/jobs/deleteJobs",
     .body = "job_ids_json"},
    {.name = "import_jobs", .sig = "jobs_file, update_pipeline_refs=True, update_num_instances=False, "
                                   "update_runtime_parameters=False, update_labels=False, update_migrate_offsets=True",
     .verb = Verb::Post, .path = "/v{}/jobs/importJobs", .query = "-jobs_file", .upload = "jobs_file"},
    {.name = "import_jobs_from_json", .sig = "body, force_import=False, update_pipeline_refs=True, "
                                             "update_num_instances=False, update_runtime_parameters=False, "
                                             "update_labels=False, update_migrate_offsets=True",
     .verb = Verb::Post, .path = "/v{}/jobs/importJobsFromJson", .query = "-body", .body = "body"},
    {"duplicate_job", "job_id, body", Verb::Post, "/v{}/job/{}/duplicate", "job_id", nullptr, "body"},
    {.name = "export_jobs", .sig = "body", .verb = Verb::Post, .path = "/v{}/jobs/exportJobs", .body = "body"},

    // Job control, status and policies
    {.name = "get_jobs_status", .sig = "body", .verb = Verb::Post, .path = "/v{}/jobs/status", .body = "body"},
    {"get_current_job_status", "job_id", Verb::Get, "/v{}/job/{}/currentStatus", "job_id"},
    {.name = "get_all_jobs_status", .sig = "organization, offset, len, with_wrapper=False", .verb = Verb::Get,
     .path = "/v{}/jobs/status", .query = "*"},
    {"get_job_status_history", "job_id, offset, len, with_wrapper=False", Verb::Get, "/v{}/job/{}/history", "job_id",
     "-job_id"},
    {"get_job_status_history_for_run", "job_status_id, offset, len, with_wrapper=False", Verb::Get,
     "/v{}/job/{}/jobStatusHistory", "job_status_id", "-job_status_id"},
    NXL_ACL_ROWS("job", "job", "job_id", "job_acl_json", "data"),
    {"start_job", "job_id", Verb::Post, "/v{}/job/{}/start", "job_id", nullptr, nullptr, "JobStartStopCommand"},
    {.name = "start_jobs", .sig = "job_ids_json", .verb = Verb::Post, .path = "/v{}/jobs/startJobs",
     .body = "job_ids_json", .result = "StartJobsCommand"},
    {"stop_job", "job_id", Verb::Post, "/v{}/job/{}/stop", "job_id", nullptr, nullptr, "JobStartStopCommand"},
    {"force_stop_job", "job_id", Verb::Post, "/v{}/job/{}/forceStop", "job_id", nullptr, nullptr,
     "JobStartStopCommand"},
    {.name = "stop_jobs", .sig = "job_ids_json", .verb = Verb::Post, .path = "/v{}/jobs/stopJobs",
     .body = "job_ids_json"},
    {.name = "force_stop_jobs", .sig = "job_ids_json", .verb = Verb::Post, .path = "/v{}/jobs/forceStopJobs",
     .body = "job_ids_json"},
    {"job_acknowledge_error", "job_id", Verb::Post, "/v{}/job/{}/acknowledgeError", "job_id"},
    {.name = "jobs_acknowledge_errors", .sig = "job_ids_json", .verb = Verb::Post,
     .path = "/v{}/jobs/acknowledgeErrors", .body = "job_ids_json"},
    {"sync_job", "job_id", Verb::Post, "/v{}/job/{}/sync", "job_id"},
    {.name = "sync_jobs", .sig = "job_ids_json", .verb = Verb::Post, .path = "/v{}/jobs/syncJobs",
     .body = "job_ids_json"},
    {.name = "balance_jobs", .sig = "job_ids_json", .verb = Verb::Post, .path = "/v{}/jobs/balanceJobs",
     .body = "job_ids_json"},
    {.name = "update_job_policies", .sig = "body, organization=None", .verb = Verb::Post, .path = "/v{}/jobPolicy",
     .query = "-body", .body = "body"},
    {"get_job_policies", "job_id, organization=None", Verb::Get, "/v{}/jobPolicy/{}", "job_id", "-job_id"},

    // Registered engines: listing and reading
    {.name = "get_all_registered_executors",
     .sig = "organization, executor_type, edge, label, version, offset, len_, order_by, order, with_wrapper=False",
     .verb = Verb::Get, .path = "/v{}/frws", .query = "*"},
    {.name = "get_all_registered_executor_labels",
     .sig = "organization, executor_type, edge=False, offset=0, len=-1, with_wrapper=False", .verb = Verb::Get,
     .path = "/v{}/frws/labels", .query = "*"},
    {.name = "get_all_registered_executor_versions",
     .sig = "organization, executor_type, edge=False, offset=0, len=-1, with_wrapper=False", .verb = Verb::Get,
     .path = "/v{}/frws/versions", .query = "*"},
    {"get_frw", "ferrowell_id", Verb::Get, "/v{}/frw/{}", "ferrowell_id"},
    {"get_frw_lables", "ferrowell_id", Verb::Get, "/v{}/frw/{}/labels", "ferrowell_id"},
    {"get_pipelines_running_in_frw", "ferrowell_id", Verb::Get, "/v{}/frw/{}/pipelines", "ferrowell_id"},
    {.name = "get_all_executor_stats",
     .sig = "label=None, offset=None, len=None, order_by='LAST_REPORTED_TIME', order='ASC', executor_type='FERROWELL'",
     .verb = Verb::Get, .path = "/v{}/metrics/executors", .query = "*"},

    // Registered engines: management and access control
    {"delete_frw", "ferrowell_id", Verb::Delete, "/v{}/frw/{}", "ferrowell_id"},
    {"update_frw_labels", "ferrowell_id, ferrowell_json", Verb::Post, "/v{}/frw/{}/updateLabels", "ferrowell_id",
     nullptr, "ferrowell_json"},
    {.name = "balance_ferrowells", .sig = "body", .verb = Verb::Post, .path = "/v{}/jobs/balanceFRWs",
     .body = "body",
     .doc = "Balance all jobs running on the given Ferrowell engines.\n"
            "\n"
            "Args:\n"
            "    body (:obj:`list`): List of pipeline ids.\n"},
    {"update_frw_resource_thresholds", "ferrowell_id, ferrowell_json", Verb::Post,
     "/v{}/frw/{}/updateFrwResourceThresholds", "ferrowell_id", nullptr, "ferrowell_json"},
    {"clear_pipelines_committed_from_ferrowell", "ferrowell_id", Verb::Post, "/v{}/frw/clearPipelinesCommitted/{}",
     "ferrowell_id"},
    // One engine path, two names: "frw" for its permissions, "executor" for its ACL.
    NXL_PERMISSIONS_ROW("frw", "frw", "frw_id", "data"),
    NXL_ACL_PAIR("executor", "frw", "executor_id", "executor_acl_json"),

    // Job metrics (the time-series ones live with their application)
    {"get_job_metrics", "job_id, run_count=None, frw_id=None", Verb::Get, "/v{}/metrics/job/{}", "job_id", "*"},
    {"get_job_count_by_status", "", Verb::Get, "/v{}/metrics/jobCountByStatus"},
    {.name = "get_problematic_jobs",
     .sig = "organization=None, offset=None, len=None, order_by='NAME', order='ASC', removed=None, system=None, "
            "filter_text=None, job_status='INACTIVE', job_label=None, executor_type='FERROWELL'",
     .verb = Verb::Get, .path = "/v{}/metrics/problematicJobs", .query = "*"},

    // Offsets, tags and ACL audits
    {.name = "reset_jobs_offset", .sig = "job_ids", .verb = Verb::Post, .path = "/v{}/jobs/resetOffset",
     .body = "job_ids"},
    {.name = "upload_job_offset", .sig = "job_id, offset_file", .verb = Verb::Post,
     .path = "/v{}/job/{}/uploadOffset", .path_args = "job_id", .upload = "offset_file"},
    {"upload_job_offset_as_json", "job_id, offset_json", Verb::Post, "/v{}/job/{}/uploadOffsetAsJson", "job_id",
     nullptr, "offset_json"},
    {.name = "get_all_job_tags", .sig = "organization, parent_id=None, offset=None, len=None, order=None",
     .verb = Verb::Get, .path = "/v{}/jobs/tags", .query = "*"},
    {.name = "list_acl_audits",
     .sig = "organization=None, offset=None, len=None, sort_field=None, sort_order=None", .verb = Verb::Get,
     .path = "/v{}/metrics/listAclAudits", .query = "*"},
};

const nxl::Table table{"jobrunner", rows};

}  // namespace
