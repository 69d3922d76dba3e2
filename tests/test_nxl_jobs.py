"""Nexalon job runner: job definitions, control, status, policies, offsets, tags, permissions."""
import gc
import sys

import pytest
import requests

from corvanta.sdk import exceptions, nxl_api
from rows import NEXALON, Case, Upload, argument_error_test, row_tests

J = "/jobrunner/rest/v1"

# --- Job definitions ------------------------------------------------------------------------------

IMPORT_FLAGS = ("update_pipeline_refs=True, update_num_instances=False, update_runtime_parameters=False, "
                "update_labels=False, update_migrate_offsets=True")
IMPORT_QUERY = {"update_pipeline_refs": True, "update_num_instances": False, "update_runtime_parameters": False,
                "update_labels": False, "update_migrate_offsets": True}

DEFINITIONS = {
    "return_all_jobs": "organization, order_by, order, system, removed, filter_text, job_status, job_label, edge, "
                       "offset, len, executor_type, with_wrapper=False, job_tag=None",
    "get_jobs_count": "organization, removed, system",
    "get_jobs": "body",
    "create_job": "body",
    "create_and_start_job_instances": "template_job_id, body",
    "get_job": "job_id",
    "get_job_committed_offsets": "job_id",
    "update_job": "job_id, job_json",
    "upgrade_jobs": "job_ids",
    "delete_job": "job_id, api_version=None",
    "delete_jobs": "job_ids_json",
    "import_jobs": f"jobs_file, {IMPORT_FLAGS}",
    "import_jobs_from_json": f"body, force_import=False, {IMPORT_FLAGS}",
    "duplicate_job": "job_id, body",
    "export_jobs": "body",
}

TWELVE = ("o", "NAME", "ASC", False, True, "f", "ACTIVE", "lab", False, 0, 50, "FERROWELL")
TWELVE_QUERY = {"organization": "o", "order_by": "NAME", "order": "ASC", "system": False, "removed": True,
                "filter_text": "f", "job_status": "ACTIVE", "job_label": "lab", "edge": False, "offset": 0,
                "len": 50, "executor_type": "FERROWELL", "with_wrapper": False}

DEFINITION_CALLS = [
    Case("return_all_jobs", TWELVE, path=f"{J}/jobs", query=TWELVE_QUERY, exclusions="self"),
    Case("return_all_jobs", TWELVE, dict(job_tag="t", with_wrapper=True), path=f"{J}/jobs",
         query=dict(TWELVE_QUERY, with_wrapper=True, job_tag="t"), exclusions="self"),
    Case("get_jobs_count", ("o", False, True), path=f"{J}/jobs/count",
         query={"organization": "o", "removed": False, "system": True}, exclusions="self"),
    Case("get_jobs", (["j-1", "j-2"],), verb="POST", path=f"{J}/jobs", body=["j-1", "j-2"]),
    Case("get_jobs", ([],), verb="POST", path=f"{J}/jobs"),
    Case("create_job", ({"name": "j"},), verb="PUT", path=f"{J}/jobs", body={"name": "j"}),
    Case("create_job", ({},), verb="PUT", path=f"{J}/jobs", body={}),
    Case("create_job", (None,), verb="PUT", path=f"{J}/jobs", body={}),
    Case("create_and_start_job_instances", ("t-1", {"paramsList": [{}]}), verb="POST",
         path=f"{J}/job/t-1/createAndStartJobInstances", body={"paramsList": [{}]}),
    Case("get_job", ("j-1",), path=f"{J}/job/j-1"),
    Case("get_job_committed_offsets", ("j-1",), path=f"{J}/job/j-1/committedOffsets"),
    Case("update_job", ("j-1", {"name": "x"}), verb="POST", path=f"{J}/job/j-1", body={"name": "x"}),
    Case("update_job", ("j-1", '{"name": "x"}'), verb="POST", path=f"{J}/job/j-1", body='{"name": "x"}'),
    Case("upgrade_jobs", (["j-1"],), verb="POST", path=f"{J}/jobs/upgradeJobs", body=["j-1"]),
    Case("upgrade_jobs", ([],), verb="POST", path=f"{J}/jobs/upgradeJobs"),
    # Only None stands for the client's version.
    Case("delete_job", ("j-1",), verb="DELETE", path=f"{J}/job/j-1"),
    Case("delete_job", ("j-1",), verb="DELETE", path="/jobrunner/rest/v3/job/j-1", setup={"api_version": 3}),
    Case("delete_job", ("j-1", 2), verb="DELETE", path="/jobrunner/rest/v2/job/j-1"),
    Case("delete_job", ("j-1",), dict(api_version=0), verb="DELETE", path="/jobrunner/rest/v0/job/j-1",
         setup={"api_version": 3}),
    Case("delete_jobs", ('["j-1", "j-2"]',), verb="POST", path=f"{J}/jobs/deleteJobs", body='["j-1", "j-2"]'),
    Case("delete_jobs", (["j-1"],), verb="POST", path=f"{J}/jobs/deleteJobs", body=["j-1"]),
    Case("import_jobs", (Upload(b"PK jobs"),), verb="POST", path=f"{J}/jobs/importJobs", query=IMPORT_QUERY,
         body=Upload(b"PK jobs"), exclusions=("self", "jobs_file")),
    Case("import_jobs", (Upload(b"PK"), False, True, True, True, False), verb="POST", path=f"{J}/jobs/importJobs",
         query={"update_pipeline_refs": False, "update_num_instances": True, "update_runtime_parameters": True,
                "update_labels": True, "update_migrate_offsets": False},
         body=Upload(b"PK"), exclusions=("self", "jobs_file")),
    Case("import_jobs_from_json", ({"jobs": [1]},), verb="POST", path=f"{J}/jobs/importJobsFromJson",
         query=dict(IMPORT_QUERY, force_import=False), body={"jobs": [1]}, exclusions=("self", "body")),
    Case("import_jobs_from_json", ('{"jobs": []}', True), verb="POST", path=f"{J}/jobs/importJobsFromJson",
         query=dict(IMPORT_QUERY, force_import=True), body='{"jobs": []}', exclusions=("self", "body")),
    Case("duplicate_job", ("j-1", {"numberOfCopies": 2}), verb="POST", path=f"{J}/job/j-1/duplicate",
         body={"numberOfCopies": 2}),
    Case("export_jobs", (["j-1"],), verb="POST", path=f"{J}/jobs/exportJobs", body=["j-1"]),
    Case("export_jobs", ([],), verb="POST", path=f"{J}/jobs/exportJobs"),
]

test_definition_rows, test_definition_signatures = row_tests(NEXALON, DEFINITION_CALLS, DEFINITIONS)


# --- Job control, status and policies -------------------------------------------------------------

CONTROL = {
    "get_jobs_status": "body",
    "get_current_job_status": "job_id",
    "get_all_jobs_status": "organization, offset, len, with_wrapper=False",
    "get_job_status_history": "job_id, offset, len, with_wrapper=False",
    "get_job_status_history_for_run": "job_status_id, offset, len, with_wrapper=False",
    "get_job_acl": "job_id",
    "set_job_acl": "job_id, job_acl_json",
    "start_job": "job_id",
    "start_jobs": "job_ids_json",
    "stop_job": "job_id",
    "force_stop_job": "job_id",
    "stop_jobs": "job_ids_json",
    "force_stop_jobs": "job_ids_json",
    "job_acknowledge_error": "job_id",
    "jobs_acknowledge_errors": "job_ids_json",
    "sync_job": "job_id",
    "sync_jobs": "job_ids_json",
    "balance_jobs": "job_ids_json",
    "update_job_policies": "body, organization=None",
    "get_job_policies": "job_id, organization=None",
}


def list_post(name, path, result="Command"):
    return [Case(name, (["j-1", "j-2"],), verb="POST", path=f"{J}{path}", body=["j-1", "j-2"], result=result),
            Case(name, ('["j-3"]',), verb="POST", path=f"{J}{path}", body='["j-3"]', result=result)]


def job_post(name, path, result="Command"):
    return [Case(name, ("j-1",), verb="POST", path=f"{J}/job/j-1/{path}", result=result)]


CONTROL_CALLS = [
    Case("get_jobs_status", (["j-1", "j-2"],), verb="POST", path=f"{J}/jobs/status", body=["j-1", "j-2"]),
    Case("get_current_job_status", ("j-1",), path=f"{J}/job/j-1/currentStatus"),
    Case("get_current_job_status", ("j 1",), path="/jobrunner/rest/v2/job/j%201/currentStatus",
         setup={"api_version": 2}),
    Case("get_all_jobs_status", ("o", 0, 10), path=f"{J}/jobs/status",
         query={"organization": "o", "offset": 0, "len": 10, "with_wrapper": False}, exclusions="self"),
    Case("get_all_jobs_status", ("o", 0, 10, True), path=f"{J}/jobs/status",
         query={"organization": "o", "offset": 0, "len": 10, "with_wrapper": True}, exclusions="self"),
    Case("get_job_status_history", ("j-1", 5, 10), path=f"{J}/job/j-1/history",
         query={"offset": 5, "len": 10, "with_wrapper": False}, exclusions=("self", "job_id")),
    Case("get_job_status_history_for_run", ("s-1", 0, 20, True), path=f"{J}/job/s-1/jobStatusHistory",
         query={"offset": 0, "len": 20, "with_wrapper": True}, exclusions=("self", "job_status_id")),
    Case("get_job_acl", ("j-1",), path=f"{J}/job/j-1/acl"),
    Case("set_job_acl", ("j-1", '{"resourceId": "j-1"}'), verb="POST", path=f"{J}/job/j-1/acl",
         body='{"resourceId": "j-1"}'),
    *job_post("start_job", "start", "JobStartStopCommand"),
    *list_post("start_jobs", "/jobs/startJobs", "StartJobsCommand"),
    *job_post("stop_job", "stop", "JobStartStopCommand"),
    *job_post("force_stop_job", "forceStop", "JobStartStopCommand"),
    *list_post("stop_jobs", "/jobs/stopJobs"),
    *list_post("force_stop_jobs", "/jobs/forceStopJobs"),
    *job_post("job_acknowledge_error", "acknowledgeError"),
    *list_post("jobs_acknowledge_errors", "/jobs/acknowledgeErrors"),
    *job_post("sync_job", "sync"),
    *list_post("sync_jobs", "/jobs/syncJobs"),
    *list_post("balance_jobs", "/jobs/balanceJobs"),
    Case("update_job_policies", ({"policies": []},), verb="POST", path=f"{J}/jobPolicy", body={"policies": []},
         exclusions=("self", "body")),
    Case("update_job_policies", ({"policies": [1]}, "o"), verb="POST", path=f"{J}/jobPolicy",
         query={"organization": "o"}, body={"policies": [1]}, exclusions=("self", "body")),
    Case("get_job_policies", ("j-1",), path=f"{J}/jobPolicy/j-1", exclusions=("self", "job_id")),
    Case("get_job_policies", ("j-1", "o"), path=f"{J}/jobPolicy/j-1", query={"organization": "o"},
         exclusions=("self", "job_id")),
]

test_control_rows, test_control_signatures = row_tests(NEXALON, CONTROL_CALLS, CONTROL)


def test_started_jobs_command_has_no_jobs_yet(nxl_row):
    command = nxl_row("start_jobs", ["j-1"]).result
    with pytest.raises(AttributeError):
        command.wait_for_pipelines()


def test_job_runner_issues_reach_the_caller(nexalon, nxl_client):
    nexalon.expect_request(f"{J}/job/j-1/start", method="POST").respond_with_json(
        {"ISSUES": [{"code": "JOBRUNNER_01", "message": "no engine"}]}, status=400)
    with pytest.raises(exceptions.JobRunnerError):
        nxl_client.start_job("j-1")


def test_result_class_is_looked_up_at_each_call(nxl_row, monkeypatch):
    class Recorded(nxl_api.Command):
        pass

    monkeypatch.setattr(nxl_api, "JobStartStopCommand", Recorded)
    assert type(nxl_row("stop_job", "j-1").result) is Recorded


# --- Offsets, tags, permissions and ACL audits ----------------------------------------------------

OFFSETS = {
    "reset_jobs_offset": "job_ids",
    "upload_job_offset": "job_id, offset_file",
    "upload_job_offset_as_json": "job_id, offset_json",
    "get_all_job_tags": "organization, parent_id=None, offset=None, len=None, order=None",
    "update_job_permissions": "data, job_id, subject_id",
    "list_acl_audits": "organization=None, offset=None, len=None, sort_field=None, sort_order=None",
}

OFFSET_CALLS = [
    Case("reset_jobs_offset", (["J1", "J2"],), verb="POST", path=f"{J}/jobs/resetOffset", body=["J1", "J2"]),
    Case("reset_jobs_offset", ([],), verb="POST", path=f"{J}/jobs/resetOffset"),
    Case("upload_job_offset", ("j-1", Upload(b'{"offsets": {"": "7"}}')), verb="POST",
         path=f"{J}/job/j-1/uploadOffset", body=Upload(b'{"offsets": {"": "7"}}')),
    Case("upload_job_offset_as_json", ("j-1", {"offsets": {"": "7"}}), verb="POST",
         path=f"{J}/job/j-1/uploadOffsetAsJson", body={"offsets": {"": "7"}}),
    Case("upload_job_offset_as_json", ("j-1", '{"offsets": {}}'), verb="POST", path=f"{J}/job/j-1/uploadOffsetAsJson",
         body='{"offsets": {}}'),
    Case("get_all_job_tags", ("o",), path=f"{J}/jobs/tags", query={"organization": "o"}, exclusions="self"),
    Case("get_all_job_tags", ("o", "t-0", 0, 10, "ASC"), path=f"{J}/jobs/tags",
         query={"organization": "o", "parent_id": "t-0", "offset": 0, "len": 10, "order": "ASC"}, exclusions="self"),
    Case("update_job_permissions", ({"actions": ["READ"]}, "J1", "S1"), verb="POST",
         path=f"{J}/job/J1/permissions/S1", body={"actions": ["READ"]}),
    Case("update_job_permissions", ({}, None, "S1"), verb="POST", path=f"{J}/job/None/permissions/S1"),
    Case("list_acl_audits", path=f"{J}/metrics/listAclAudits", exclusions="self"),
    Case("list_acl_audits", ("o", 0, 10, "time", "DESC"), path=f"{J}/metrics/listAclAudits",
         query={"organization": "o", "offset": 0, "len": 10, "sort_field": "time", "sort_order": "DESC"},
         exclusions="self"),
]

test_offset_rows, test_offset_signatures = row_tests(NEXALON, OFFSET_CALLS, OFFSETS)


test_argument_errors_send_nothing = argument_error_test(NEXALON, [
    ("return_all_jobs", TWELVE[:11]),
    ("get_all_jobs_status", ()),
    ("get_all_jobs_status", ("o", 0)),
    ("delete_job", ()),
    ("import_jobs_from_json", ()),
    ("update_job_permissions", ({}, "J1")),
    ("reset_jobs_offset", ([], "surplus")),
    ("get_all_job_tags", ("o", None, None, None, None, "surplus")),
])


def test_calls_keep_reference_counts_flat(nxl_client):
    response = requests.Response()
    response.status_code, response._content = 200, b"{}"

    class Ready:
        def __getattr__(self, verb):
            return lambda url, **kwargs: response

    nxl_client.session = Ready()
    job_id, version, body = "refcount-job", 7000, {"jobs": ["refcount"]}

    def calls():
        nxl_client.delete_job(job_id)
        nxl_client.delete_job(job_id, version)
        nxl_client.import_jobs_from_json(body, True)
        nxl_client.update_job_permissions(body, job_id, "s")

    calls()
    gc.collect()
    before = [sys.getrefcount(v) for v in (job_id, version, body)]
    for _ in range(200):
        calls()
    gc.collect()
    assert [sys.getrefcount(v) for v in (job_id, version, body)] == before
