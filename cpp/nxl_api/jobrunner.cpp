// Endpoint methods of the job runner: job definitions, control, status, ACLs
// and permissions, offsets, tags, policies; registered engines; the job
// runner's metrics.
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

// delete_job uses its api_version argument in place of the client's when one is given. import_jobs
// uploads jobs_file and keeps it out of the query. The policy and history rows drop their body or
// path argument from the query in the same way. Single start and stop calls wrap their response as
// JobStartStopCommand, start_jobs wraps it as StartJobsCommand, and the batch stop rows have no
// result class. The engine's ACL and permissions rows share the /frw path under different names
// and identifiers, so they are written out by hand.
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
    {.name = "create_and_start_job_instances", .sig = "template_job_id, body", .verb = Verb::Post,
     .path = "/v{}/job/{}/createAndStartJobInstances", .path_args = "template_job_id", .body = "body"},
    {.name = "get_job", .sig = "job_id", .verb = Verb::Get, .path = "/v{}/job/{}", .path_args = "job_id"},
    {.name = "get_job_committed_offsets", .sig = "job_id", .verb = Verb::Get, .path = "/v{}/job/{}/committedOffsets",
     .path_args = "job_id"},
    {.name = "update_job", .sig = "job_id, job_json", .verb = Verb::Post, .path = "/v{}/job/{}", .path_args = "job_id",
     .body = "job_json"},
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
    {.name = "duplicate_job", .sig = "job_id, body", .verb = Verb::Post, .path = "/v{}/job/{}/duplicate",
     .path_args = "job_id", .body = "body"},
    {.name = "export_jobs", .sig = "body", .verb = Verb::Post, .path = "/v{}/jobs/exportJobs", .body = "body"},

    // Job control, status and policies
    {.name = "get_jobs_status", .sig = "body", .verb = Verb::Post, .path = "/v{}/jobs/status", .body = "body"},
    {.name = "get_current_job_status", .sig = "job_id", .verb = Verb::Get, .path = "/v{}/job/{}/currentStatus",
     .path_args = "job_id"},
    {.name = "get_all_jobs_status", .sig = "organization, offset, len, with_wrapper=False", .verb = Verb::Get,
     .path = "/v{}/jobs/status", .query = "*"},
    {.name = "get_job_status_history", .sig = "job_id, offset, len, with_wrapper=False", .verb = Verb::Get,
     .path = "/v{}/job/{}/history", .path_args = "job_id", .query = "-job_id"},
    {.name = "get_job_status_history_for_run", .sig = "job_status_id, offset, len, with_wrapper=False",
     .verb = Verb::Get, .path = "/v{}/job/{}/jobStatusHistory", .path_args = "job_status_id",
     .query = "-job_status_id"},
    {.name = "get_job_acl", .sig = "job_id", .verb = Verb::Get, .path = "/v{}/job/{}/acl", .path_args = "job_id"},
    {.name = "set_job_acl", .sig = "job_id, job_acl_json", .verb = Verb::Post, .path = "/v{}/job/{}/acl",
     .path_args = "job_id", .body = "job_acl_json"},
    {.name = "update_job_permissions", .sig = "data, job_id, subject_id", .verb = Verb::Post,
     .path = "/v{}/job/{}/permissions/{}", .path_args = "job_id, subject_id", .body = "data"},
    {.name = "start_job", .sig = "job_id", .verb = Verb::Post, .path = "/v{}/job/{}/start", .path_args = "job_id",
     .result = "JobStartStopCommand"},
    {.name = "start_jobs", .sig = "job_ids_json", .verb = Verb::Post, .path = "/v{}/jobs/startJobs",
     .body = "job_ids_json", .result = "StartJobsCommand"},
    {.name = "stop_job", .sig = "job_id", .verb = Verb::Post, .path = "/v{}/job/{}/stop", .path_args = "job_id",
     .result = "JobStartStopCommand"},
    {.name = "force_stop_job", .sig = "job_id", .verb = Verb::Post, .path = "/v{}/job/{}/forceStop",
     .path_args = "job_id", .result = "JobStartStopCommand"},
    {.name = "stop_jobs", .sig = "job_ids_json", .verb = Verb::Post, .path = "/v{}/jobs/stopJobs",
     .body = "job_ids_json"},
    {.name = "force_stop_jobs", .sig = "job_ids_json", .verb = Verb::Post, .path = "/v{}/jobs/forceStopJobs",
     .body = "job_ids_json"},
    {.name = "job_acknowledge_error", .sig = "job_id", .verb = Verb::Post, .path = "/v{}/job/{}/acknowledgeError",
     .path_args = "job_id"},
    {.name = "jobs_acknowledge_errors", .sig = "job_ids_json", .verb = Verb::Post,
     .path = "/v{}/jobs/acknowledgeErrors", .body = "job_ids_json"},
    {.name = "sync_job", .sig = "job_id", .verb = Verb::Post, .path = "/v{}/job/{}/sync", .path_args = "job_id"},
    {.name = "sync_jobs", .sig = "job_ids_json", .verb = Verb::Post, .path = "/v{}/jobs/syncJobs",
     .body = "job_ids_json"},
    {.name = "balance_jobs", .sig = "job_ids_json", .verb = Verb::Post, .path = "/v{}/jobs/balanceJobs",
     .body = "job_ids_json"},
    {.name = "update_job_policies", .sig = "body, organization=None", .verb = Verb::Post, .path = "/v{}/jobPolicy",
     .query = "-body", .body = "body"},
    {.name = "get_job_policies", .sig = "job_id, organization=None", .verb = Verb::Get, .path = "/v{}/jobPolicy/{}",
     .path_args = "job_id", .query = "-job_id"},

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
    {.name = "get_frw", .sig = "ferrowell_id", .verb = Verb::Get, .path = "/v{}/frw/{}", .path_args = "ferrowell_id"},
    {.name = "get_frw_lables", .sig = "ferrowell_id", .verb = Verb::Get, .path = "/v{}/frw/{}/labels",
     .path_args = "ferrowell_id"},
    {.name = "get_pipelines_running_in_frw", .sig = "ferrowell_id", .verb = Verb::Get, .path = "/v{}/frw/{}/pipelines",
     .path_args = "ferrowell_id"},
    {.name = "get_all_executor_stats",
     .sig = "label=None, offset=None, len=None, order_by='LAST_REPORTED_TIME', order='ASC', executor_type='FERROWELL'",
     .verb = Verb::Get, .path = "/v{}/metrics/executors", .query = "*"},

    // Registered engines: management and access control
    {.name = "delete_frw", .sig = "ferrowell_id", .verb = Verb::Delete, .path = "/v{}/frw/{}",
     .path_args = "ferrowell_id"},
    {.name = "update_frw_labels", .sig = "ferrowell_id, ferrowell_json", .verb = Verb::Post,
     .path = "/v{}/frw/{}/updateLabels", .path_args = "ferrowell_id", .body = "ferrowell_json"},
    {.name = "balance_ferrowells", .sig = "body", .verb = Verb::Post, .path = "/v{}/jobs/balanceFRWs",
     .body = "body",
     .doc = "Balance all jobs running on the given Ferrowell engines.\n"
            "\n"
            "Args:\n"
            "    body (:obj:`list`): List of pipeline ids.\n"},
    {.name = "update_frw_resource_thresholds", .sig = "ferrowell_id, ferrowell_json", .verb = Verb::Post,
     .path = "/v{}/frw/{}/updateFrwResourceThresholds", .path_args = "ferrowell_id", .body = "ferrowell_json"},
    {.name = "clear_pipelines_committed_from_ferrowell", .sig = "ferrowell_id", .verb = Verb::Post,
     .path = "/v{}/frw/clearPipelinesCommitted/{}", .path_args = "ferrowell_id"},
    // One engine path, two names: "frw" for its permissions, "executor" for its ACL.
    {.name = "update_frw_permissions", .sig = "data, frw_id, subject_id", .verb = Verb::Post,
     .path = "/v{}/frw/{}/permissions/{}", .path_args = "frw_id, subject_id", .body = "data"},
    {.name = "get_executor_acl", .sig = "executor_id", .verb = Verb::Get, .path = "/v{}/frw/{}/acl",
     .path_args = "executor_id"},
    {.name = "set_executor_acl", .sig = "executor_id, executor_acl_json", .verb = Verb::Post, .path = "/v{}/frw/{}/acl",
     .path_args = "executor_id", .body = "executor_acl_json"},

    // Job metrics (the time-series ones live with their application)
    {.name = "get_job_metrics", .sig = "job_id, run_count=None, frw_id=None", .verb = Verb::Get,
     .path = "/v{}/metrics/job/{}", .path_args = "job_id", .query = "*"},
    {.name = "get_job_count_by_status", .sig = "", .verb = Verb::Get, .path = "/v{}/metrics/jobCountByStatus"},
    {.name = "get_problematic_jobs",
     .sig = "organization=None, offset=None, len=None, order_by='NAME', order='ASC', removed=None, system=None, "
            "filter_text=None, job_status='INACTIVE', job_label=None, executor_type='FERROWELL'",
     .verb = Verb::Get, .path = "/v{}/metrics/problematicJobs", .query = "*"},

    // Offsets, tags and ACL audits
    {.name = "reset_jobs_offset", .sig = "job_ids", .verb = Verb::Post, .path = "/v{}/jobs/resetOffset",
     .body = "job_ids"},
    {.name = "upload_job_offset", .sig = "job_id, offset_file", .verb = Verb::Post,
     .path = "/v{}/job/{}/uploadOffset", .path_args = "job_id", .upload = "offset_file"},
    {.name = "upload_job_offset_as_json", .sig = "job_id, offset_json", .verb = Verb::Post,
     .path = "/v{}/job/{}/uploadOffsetAsJson", .path_args = "job_id", .body = "offset_json"},
    {.name = "get_all_job_tags", .sig = "organization, parent_id=None, offset=None, len=None, order=None",
     .verb = Verb::Get, .path = "/v{}/jobs/tags", .query = "*"},
    {.name = "list_acl_audits",
     .sig = "organization=None, offset=None, len=None, sort_field=None, sort_order=None", .verb = Verb::Get,
     .path = "/v{}/metrics/listAclAudits", .query = "*"},
};

// The rows are tied to the name "jobrunner", the same application name from which get_job_api
// reads its API description.
const nxl::Table table{"jobrunner", rows};

}  // namespace
