"""Nexalon deployments, topologies and operations: provisioning, topology, reporting, scheduler,
notification and sla endpoint rows, their ACL rows, and the deployment wait over real rows."""
import re

import pytest

from corvanta.sdk import exceptions, nxl_api
from rows import NEXALON, Case, Upload, argument_error_test, assert_covered, rows_test, signature_test

V1 = "/rest/v1"


def case(name, *args, verb, path, query=None, body=None, ex=None, result="Command", kw=None, id=None):
    """One call of an endpoint method and what it must send: `path` is the whole URL path,
    `ex` the exclusions handed to get_params (None: get_params is not called)."""
    return Case(name, args, kw or {}, verb=verb, path=path, query=query, body=body, exclusions=ex, result=result,
                id=id)


# --- Provisioning agents and deployments -----------------------------------------------------------

PV = "/provisioning" + V1
PAGE = ("org-1", 0, 10)
LIST = {"organization": "org-1", "offset": 0, "len": 10, "with_wrapper": False}
SORTED_LIST = dict(LIST, order_by="NAME", order="ASC")

PROVISIONING = [
    case("return_all_provisioning_agents", *PAGE, "NAME", "ASC", verb="GET", path=PV + "/plxAgents",
         query=SORTED_LIST, ex="self"),
    case("return_all_provisioning_agents", *PAGE, "NAME", "ASC", kw={"version": "3.1", "with_wrapper": True},
         verb="GET", path=PV + "/plxAgents", query=dict(SORTED_LIST, version="3.1", with_wrapper=True), ex="self",
         id="agents-filtered"),
    case("return_all_provisioning_agent_versions", *PAGE, verb="GET", path=PV + "/plxAgents/versions",
         query=LIST, ex="self"),
    case("get_provisioning_agent", "a-1", verb="GET", path=PV + "/plxAgent/a-1"),
    case("get_provisioning_agent", 7, verb="GET", path=PV + "/plxAgent/7", id="numeric-id"),
    case("delete_provisioning_agent", "a-1", verb="DELETE", path=PV + "/plxAgent/a-1"),
    case("return_all_deployments", *PAGE, "NAME", "ASC", "a-1", "ACTIVE", verb="GET", path=PV + "/deployments",
         query=dict(SORTED_LIST, plx_agent_id="a-1", deployment_status="ACTIVE"), ex="self"),
    case("get_deployment", "d-1", verb="GET", path=PV + "/deployment/d-1"),
    case("get_deployments_by_status", *PAGE, "NAME", "ASC", "ACTIVE", verb="GET", path=PV + "/deployments/byStatus",
         query=dict(SORTED_LIST, deployment_status="ACTIVE"), ex="self"),
    case("get_deployment_status", *PAGE, kw={"with_wrapper": True}, verb="GET", path=PV + "/deployments/status",
         query=dict(LIST, with_wrapper=True), ex="self"),
    case("create_deployment", {"name": "d"}, verb="PUT", path=PV + "/deployments", body={"name": "d"}),
    case("create_deployment", None, verb="PUT", path=PV + "/deployments", body="{}", id="create-none"),
    case("create_deployment", {}, verb="PUT", path=PV + "/deployments", body="{}", id="create-empty"),
    case("create_deployment", "as-is", verb="PUT", path=PV + "/deployments", body='"as-is"', id="create-text"),
    case("update_deployment", "d-1", {"name": "d"}, verb="POST", path=PV + "/deployment/d-1", body={"name": "d"}),
    case("update_deployment", "d-1", "as-is", verb="POST", path=PV + "/deployment/d-1", body="as-is",
         id="update-text"),
    case("scale_deployment", "d-1", 3, verb="POST", path=PV + "/deployment/d-1/scale", query={"num_instances": 3},
         ex=("self", "deployment_id")),
    case("start_deployment", "d-1", "a-1", verb="POST", path=PV + "/deployment/d-1/start",
         query={"plx_agent_id": "a-1"}, ex=("self", "deployment_id"), result="DeploymentStartStopCommand"),
    case("stop_deployment", "d-1", verb="POST", path=PV + "/deployment/d-1/stop",
         result="DeploymentStartStopCommand"),
    case("deployments_acknowledge_errors", ["d-1", "d-2"], verb="POST", path=PV + "/deployments/acknowledgeErrors",
         body=["d-1", "d-2"]),
    case("deployments_acknowledge_errors", [], verb="POST", path=PV + "/deployments/acknowledgeErrors",
         id="acknowledge-none"),
    case("delete_deployment", "a/b", verb="DELETE", path=PV + "/deployment/a%2Fb"),
    case("delete_deployments", ["d-1", "d-2"], verb="POST", path=PV + "/deployments/deleteDeployments",
         body=["d-1", "d-2"]),
    case("delete_deployments", [], verb="POST", path=PV + "/deployments/deleteDeployments", id="delete-none"),
]


test_provisioning_rows = rows_test(NEXALON, PROVISIONING)


# --- Topologies ------------------------------------------------------------------------------------

TP = "/topology" + V1
TOPOLOGY = {"name": "t", "stages": []}
SWITCHES = ["force_import", "update_num_instances", "update_runtime_parameters", "update_labels",
            "update_migrate_offsets"]

TOPOLOGIES = [
    case("return_all_topologies", *PAGE, "NAME", "ASC", verb="GET", path=TP + "/topologies", query=SORTED_LIST,
         ex="self"),
    case("return_all_topologies", *PAGE, "NAME", "ASC", kw={"filter_text": "web", "with_wrapper": True}, verb="GET",
         path=TP + "/topologies", query=dict(SORTED_LIST, filter_text="web", with_wrapper=True), ex="self",
         id="topologies-filtered"),
    case("get_topology_for_commit_id", "c-1", verb="GET", path=TP + "/topology/c-1", ex=("self", "commit_id")),
    case("get_topology_for_commit_id", "c-1", "org-1", True, verb="GET", path=TP + "/topology/c-1",
         query={"organization": "org-1", "validate": True}, ex=("self", "commit_id"), id="commit-validated"),
    case("get_topology_commits", "t-1", "org-1", verb="GET", path=TP + "/topology/t-1/log",
         query={"organization": "org-1", "offset": 0, "len": -1, "order": "ASC", "with_wrapper": False},
         ex=("self", "topology_id")),
    case("create_topology", TOPOLOGY, verb="PUT", path=TP + "/topologies", body=TOPOLOGY),
    case("create_topology_draft", "c-1", verb="POST", path=TP + "/topology/c-1/createDraft"),
    case("update_topology", "c-1", TOPOLOGY, verb="POST", path=TP + "/topology/c-1", body=TOPOLOGY),
    case("validate_topology", "c-1", verb="POST", path=TP + "/topology/c-1/validate"),
    case("export_topologies", verb="POST", path=TP + "/topologies/exportTopologies"),
    case("export_topologies", [], verb="POST", path=TP + "/topologies/exportTopologies", id="export-none"),
    case("export_topologies", ["c-1", "c-2"], verb="POST", path=TP + "/topologies/exportTopologies",
         body=["c-1", "c-2"], id="export-commits"),
    case("delete_topologies", ["t-1"], verb="POST", path=TP + "/topologies/deleteTopologies", body=["t-1"]),
    case("delete_topology_versions", ["c-1"], verb="POST", path=TP + "/topologies/deleteTopologyVersions",
         body=["c-1"]),
    case("publish_topology", "c-1", "first cut", verb="POST", path=TP + "/topology/c-1/publish",
         query={"commitMessage": "first cut"}),
    # The archive is the one part of a multipart body; every switch goes in the query.
    *[case("import_topologies", Upload(b"zipped topologies"), kw=switches, verb="POST",
           path=TP + "/topologies/importTopologies", query={name: switches.get(name, False) for name in SWITCHES},
           body=Upload(b"zipped topologies"), ex=("self", "topologies_file"), id=f"import-{len(switches)}-switches")
      for switches in ({}, {"force_import": True, "update_migrate_offsets": True})],
]


test_topology_rows = rows_test(NEXALON, TOPOLOGIES)


# --- Report definitions and reports ----------------------------------------------------------------

RP = "/reporting" + V1
DEFINITION = {"name": "weekly", "format": "PDF"}

REPORTS = [
    case("return_all_report_definitions", *PAGE, "NAME", "ASC", "week", verb="GET", path=RP + "/reports",
         query={"organization": "org-1", "offset": 0, "len": 10, "order_by": "NAME", "order": "ASC",
                "filter_text": "week"}, ex="self"),
    case("return_all_reports_from_definition", "r-1", 0, 10, verb="GET", path=RP + "/report/r-1/reports",
         query={"offset": 0, "len": 10}, ex=("self", "report_definition_id")),
    case("get_report_for_given_report_id", "r-1", "p-1", verb="GET", path=RP + "/report/r-1/p-1"),
    case("create_new_report_definition", DEFINITION, verb="PUT", path=RP + "/reports", body=DEFINITION),
    case("update_report_definition", "r-1", DEFINITION, verb="POST", path=RP + "/report/r-1", body=DEFINITION),
    case("delete_report_definition", "r-1", verb="DELETE", path=RP + "/report/r-1"),
    case("generate_report_for_report_definition", "r-1", 1700000000000, verb="POST",
         path=RP + "/report/r-1/generateReport", query={"trigger_time": 1700000000000},
         ex=("self", "report_definition_id")),
    case("download_report", "r-1", "p-1", "PDF", verb="GET", path=RP + "/report/r-1/p-1/download",
         query={"report_format": "PDF"}, ex=("self", "report_definition_id", "report_id")),
]


test_reporting_rows = rows_test(NEXALON, REPORTS)


def test_downloaded_report_stays_in_the_response(nexalon, nxl_client):
    document = b"%PDF-1.7\n\x00\xff binary"
    nexalon.expect_request(RP + "/report/r-1/p-1/download").respond_with_data(
        document, content_type="application/pdf")
    command = nxl_client.download_report("r-1", "p-1", "PDF")
    assert command.response.content == document


# --- Scheduled tasks -------------------------------------------------------------------------------

SC = "/scheduler/rest"
TASK = {"name": "nightly", "cron": "0 0 * * *"}

SCHEDULED_TASKS = [
    case("get_job_selection_types", 1, verb="GET",
         path=SC + "/v1/jobs/o:jobTypeSelector/pageId=SchedulerJobTypeSelectorPage"),
    case("get_job_selection_types", 2, verb="GET",
         path=SC + "/v2/jobs/o:jobTypeSelector/pageId=SchedulerJobTypeSelectorPage", id="own-version"),
    case("trigger_selection_info", {"jobType": "PIPELINE"}, 1, verb="POST",
         path=SC + "/v1/jobs/o:new/pageId=SchedulerJobCreatePage", body={"jobType": "PIPELINE"}),
    case("get_scheduled_tasks", "NAME", 0, 10, 1, verb="GET", path=SC + "/v1/jobs/pageId=SchedulerJobListPage",
         query={"order_by": "NAME", "offset": 0, "len": 10}, ex=("self", "api_version")),
    case("get_scheduled_task", "t-1", True, False, 1, verb="GET",
         path=SC + "/v1/jobs/t-1/pageId=SchedulerJobManagePage", query={"run_info": True, "audit_info": False},
         ex=("self", "id", "api_version")),
    case("create_scheduled_task", TASK, 3, verb="PUT", path=SC + "/v3/jobs/pageId=SchedulerJobManagePage",
         body=TASK),
    case("update_scheduled_task", TASK, "t-1", 1, verb="POST", path=SC + "/v1/jobs/t-1/pageId=SchedulerJobManagePage",
         body=TASK),
    case("perform_action_on_scheduled_task", "t-1", "PAUSE", 1, verb="POST",
         path=SC + "/v1/jobs/t-1/o:action/pageId=SchedulerJobManagePage", query={"action": "PAUSE"},
         ex=("self", "id", "api_version")),
    case("perform_action_on_scheduled_task", "t-1", "REWIND", 1, verb="POST",
         path=SC + "/v1/jobs/t-1/o:action/pageId=SchedulerJobManagePage", query={"action": "REWIND"},
         ex=("self", "id", "api_version"), id="unknown-action"),
]


test_scheduler_rows = rows_test(NEXALON, SCHEDULED_TASKS)


# The version argument is used as given, None too: the client's is never read.
@pytest.mark.parametrize("version, segment", [(2, "/v2"), (None, "/vNone")])
def test_scheduler_rows_ignore_the_clients_version(nxl_row, nxl_client, version, segment):
    nxl_client.api_version = 9
    nxl_row("get_scheduled_task", id="t-1", run_info=None, audit_info=None, api_version=version).check(
        "GET", SC + segment + "/jobs/t-1/pageId=SchedulerJobManagePage", exclusions=("self", "id", "api_version"))


# --- Event subscriptions, action audits and alerts -------------------------------------------------

NT = "/notification" + V1
SUBSCRIPTION = {"name": "on-failure", "events": ["JOB_FAILED"]}
ALERTS = {"order_by": "TRIGGERED_ON", "order": "ASC", "alert_status": "ACTIVE", "with_wrapper": False}

NOTIFICATIONS = [
    case("get_all_event_subscriptions", *PAGE, "NAME", "DESC", verb="GET", path=NT + "/eventsub",
         query=dict(SORTED_LIST, order="DESC"), ex="self"),
    case("create_event_subscription", SUBSCRIPTION, verb="PUT", path=NT + "/eventsub/createEventSub",
         body=SUBSCRIPTION),
    case("create_event_subscription", None, verb="PUT", path=NT + "/eventsub/createEventSub", body="{}",
         id="create-none"),
    case("create_event_subscription", "as-is", verb="PUT", path=NT + "/eventsub/createEventSub", body='"as-is"',
         id="create-text"),
    case("update_event_subscription", SUBSCRIPTION, verb="POST", path=NT + "/eventsub/updateEventSub",
         body=SUBSCRIPTION),
    case("update_event_subscription", "as-is", verb="POST", path=NT + "/eventsub/updateEventSub", body="as-is",
         id="update-text"),
    case("delete_event_subscription", "s1", verb="POST", path=NT + "/eventsub/deleteEventSub", body="s1"),
    case("delete_event_subscription", "", verb="POST", path=NT + "/eventsub/deleteEventSub", id="delete-empty"),
    case("event_subscription_acknowledge_error", "s1", verb="POST", path=NT + "/eventsub/ackEventSubError",
         body="s1"),
    case("get_all_subscription_audits", kw={"len_": 50}, verb="GET", path=NT + "/externalActions/audits",
         query={"len": 50, "order_by": "CREATED_TIME", "order": "ASC", "with_wrapper": False}, ex="self"),
    case("get_all_subscription_audits", 5, verb="GET", path=NT + "/externalActions/audits",
         query={"offset": 5, "order_by": "CREATED_TIME", "order": "ASC", "with_wrapper": False}, ex="self",
         id="audits-default-length"),
    case("get_all_alerts", verb="GET", path=NT + "/alerts", query=ALERTS, ex="self"),
    case("get_all_alerts", 0, 20, kw={"filter_text": "disk", "alert_status": "ACKNOWLEDGED"}, verb="GET",
         path=NT + "/alerts",
         query=dict(ALERTS, offset=0, len=20, filter_text="disk", alert_status="ACKNOWLEDGED"), ex="self",
         id="alerts-filtered"),
    case("acknowledge_alert", ["a1", "a2"], verb="POST", path=NT + "/alerts/ackAlerts", body=["a1", "a2"]),
    case("acknowledge_alert", [], verb="POST", path=NT + "/alerts/ackAlerts", id="acknowledge-none"),
    case("delete_alert", ["a1"], verb="POST", path=NT + "/alerts/deleteAlerts", body=["a1"]),
    case("get_resource_alerts", "r1", verb="GET", path=NT + "/alerts/resource/r1", query=ALERTS,
         ex=("self", "resource_id")),
]


test_notification_rows = rows_test(NEXALON, NOTIFICATIONS)


@pytest.mark.parametrize("returned, query", [
    ({"offset": 1, "len_": 5}, {"offset": 1, "len": 5}),
    ({"offset": 1}, {"offset": 1}),
])
def test_audit_page_length_moves_only_when_present(nxl_client, monkeypatch, returned, query):
    """The page length goes out as `len` when get_params keeps `len_`; nothing is added otherwise."""
    sent = []
    monkeypatch.setattr(nxl_api, "get_params", lambda parameters, exclusions: dict(returned))
    monkeypatch.setattr(nxl_client, "_get", lambda **kwargs: sent.append(kwargs), raising=False)
    nxl_client.get_all_subscription_audits(len_=5)
    assert sent == [{"app": "notification", "endpoint": "/v1/externalActions/audits", "params": query}]


# --- Data SLAs -------------------------------------------------------------------------------------

SL = "/sla" + V1

DATA_SLAS = [
    case("add_data_sla", {"name": "fresh"}, verb="PUT", path=SL + "/dataSlas", body={"name": "fresh"}),
    case("add_data_sla", {}, verb="PUT", path=SL + "/dataSlas", body="{}", id="add-empty"),
    case("get_data_sla", "org-1", "c-1", verb="GET", path=SL + "/dataSlas",
         query={"organization": "org-1", "topology_commit_id": "c-1"}, ex="self"),
    case("activate_data_sla", ["s1", "s2"], verb="POST", path=SL + "/dataSlas/activateSlas", body=["s1", "s2"]),
    case("activate_data_sla", '["s1"]', verb="POST", path=SL + "/dataSlas/activateSlas", body='["s1"]',
         id="activate-json-text"),
    case("deactivate_data_sla", [], verb="POST", path=SL + "/dataSlas/deactivateSlas"),
    case("delete_data_sla", ["s1", "s2"], verb="POST", path=SL + "/dataSlas/deleteSlas", body=["s1", "s2"]),
]


test_sla_rows = rows_test(NEXALON, DATA_SLAS)


# --- Access control lists and permissions ----------------------------------------------------------

# kind, application, path word, identifier, ACL argument, permissions argument
KINDS = [
    ("topology", "topology", "topology", "topology_id", "topology_acl_json", "body"),
    ("subscription", "notification", "eventsub", "subscription_id", "subscription_acl_json", "body"),
    ("provisioning_agent", "provisioning", "plxAgent", "plx_agent_id", "plx_agent_acl_json", "body"),
    ("deployment", "provisioning", "deployment", "deployment_id", "deployment_acl_json", "body"),
    ("scheduled_task", "scheduler", "jobs", "scheduled_task_id", "scheduled_task_acl_json", "body"),
    ("alert", "notification", "alerts", "alert_id", "alert_acl_json", "body"),
    ("report_definition", "reporting", "report", "report_definition_id", "report_definition_acl_json", "data"),
]
ACL = '{"resourceId": "x-1", "permissions": []}'
PERMISSIONS = {"actions": ["READ", "WRITE"]}


def acl_cases():
    for kind, app, word, id_, acl, body in KINDS:
        base = f"/{app}{V1}/{word}/x-1"
        yield case(f"get_{kind}_acl", kw={id_: "x-1"}, verb="GET", path=base + "/acl")
        yield case(f"set_{kind}_acl", kw={id_: "x-1", acl: ACL}, verb="POST", path=base + "/acl", body=ACL)
        yield case(f"update_{kind}_permissions", kw={body: PERMISSIONS, id_: "x-1", "subject_id": "u@org"},
                   verb="POST", path=base + "/permissions/u@org", body=PERMISSIONS)


ACLS = list(acl_cases()) + [
    case("set_scheduled_task_acl", "x-1", {"permissions": []}, verb="POST", path=SC + "/v1/jobs/x-1/acl",
         body={"permissions": []}, id="acl-as-mapping"),
    case("set_alert_acl", "x-1", "", verb="POST", path=NT + "/alerts/x-1/acl", id="acl-empty"),
    case("set_topology_acl", "x-1", None, verb="POST", path=TP + "/topology/x-1/acl", id="acl-none"),
    case("update_alert_permissions", {}, "x-1", "u", verb="POST", path=NT + "/alerts/x-1/permissions/u",
         id="permissions-empty"),
    case("update_alert_permissions", PERMISSIONS, 5, 6, verb="POST", path=NT + "/alerts/5/permissions/6",
         body=PERMISSIONS, id="permissions-positional"),
]


test_acl_rows = rows_test(NEXALON, ACLS)


@pytest.mark.parametrize("name, kwargs", [
    ("update_report_definition_permissions", {"body": {}, "report_definition_id": "r", "subject_id": "s"}),
    ("update_deployment_permissions", {"data": {}, "deployment_id": "d", "subject_id": "s"}),
])
def test_permission_updates_take_their_own_body_name(nexalon, nxl_client, name, kwargs):
    with pytest.raises(TypeError):
        getattr(nxl_client, name)(**kwargs)
    assert nexalon.log == []


# --- Every row -------------------------------------------------------------------------------------

SIGNATURES = {
    "return_all_provisioning_agents":
        "organization, offset, len, order_by, order, version=None, with_wrapper=False",
    "return_all_provisioning_agent_versions": "organization, offset, len, with_wrapper=False",
    "get_provisioning_agent": "agent_id",
    "delete_provisioning_agent": "agent_id",
    "return_all_deployments":
        "organization, offset, len, order_by, order, plx_agent_id, deployment_status, with_wrapper=False",
    "get_deployment": "deployment_id",
    "get_deployments_by_status":
        "organization, offset, len, order_by, order, deployment_status, with_wrapper=False",
    "get_deployment_status": "organization, offset, len, with_wrapper=False",
    "create_deployment": "body",
    "update_deployment": "deployment_id, body",
    "scale_deployment": "deployment_id, num_instances",
    "start_deployment": "deployment_id, plx_agent_id",
    "stop_deployment": "deployment_id",
    "deployments_acknowledge_errors": "body",
    "delete_deployment": "deployment_id",
    "delete_deployments": "body",
    "return_all_topologies": "organization, offset, len, order_by, order, with_wrapper=False, filter_text=None",
    "get_topology_for_commit_id": "commit_id, organization=None, validate=None",
    "get_topology_commits": "topology_id, organization, offset=0, len=-1, order='ASC', with_wrapper=False",
    "create_topology": "topology_json",
    "create_topology_draft": "commit_id",
    "update_topology": "commit_id, topology_json",
    "validate_topology": "commit_id",
    "import_topologies": "topologies_file, force_import=False, update_num_instances=False, "
                         "update_runtime_parameters=False, update_labels=False, update_migrate_offsets=False",
    "export_topologies": "body=None",
    "delete_topologies": "topologies_json",
    "delete_topology_versions": "commits_json",
    "publish_topology": "commit_id, commit_message",
    "return_all_report_definitions": "organization, offset, len, order_by, order, filter_text",
    "return_all_reports_from_definition": "report_definition_id, offset, len",
    "get_report_for_given_report_id": "report_definition_id, report_id",
    "create_new_report_definition": "body",
    "update_report_definition": "report_definition_id, body",
    "delete_report_definition": "report_definition_id",
    "generate_report_for_report_definition": "report_definition_id, trigger_time",
    "download_report": "report_definition_id, report_id, report_format",
    "get_job_selection_types": "api_version",
    "trigger_selection_info": "data, api_version",
    "get_scheduled_tasks": "order_by, offset, len, api_version",
    "get_scheduled_task": "id, run_info, audit_info, api_version",
    "create_scheduled_task": "data, api_version",
    "update_scheduled_task": "data, id, api_version",
    "perform_action_on_scheduled_task": "id, action, api_version",
    "get_all_event_subscriptions": "organization, offset, len, order_by, order, with_wrapper=False",
    "create_event_subscription": "body",
    "update_event_subscription": "body",
    "delete_event_subscription": "subscription_id",
    "event_subscription_acknowledge_error": "subscription_id",
    "get_all_subscription_audits":
        "offset=None, len_=None, order_by='CREATED_TIME', order='ASC', with_wrapper=False",
    "get_all_alerts": "offset=None, len=None, order_by='TRIGGERED_ON', order='ASC', alert_status='ACTIVE', "
                      "filter_text=None, with_wrapper=False",
    "acknowledge_alert": "body",
    "delete_alert": "body",
    "get_resource_alerts": "resource_id, offset=None, len=None, order_by='TRIGGERED_ON', order='ASC', "
                           "alert_status='ACTIVE', with_wrapper=False",
    "add_data_sla": "sla_json",
    "get_data_sla": "organization, topology_commit_id",
    "activate_data_sla": "sla_ids",
    "deactivate_data_sla": "sla_ids",
    "delete_data_sla": "sla_ids",
}
for _kind, _app, _word, _id, _acl, _body in KINDS:
    SIGNATURES[f"get_{_kind}_acl"] = _id
    SIGNATURES[f"set_{_kind}_acl"] = f"{_id}, {_acl}"
    SIGNATURES[f"update_{_kind}_permissions"] = f"{_body}, {_id}, subject_id"


def test_every_row_is_exercised_on_the_wire():
    assert len(SIGNATURES) == 79
    assert_covered(PROVISIONING + TOPOLOGIES + REPORTS + SCHEDULED_TASKS + NOTIFICATIONS + DATA_SLAS + ACLS,
                   SIGNATURES)


test_signatures = signature_test(NEXALON, SIGNATURES)

test_argument_errors_send_nothing = argument_error_test(NEXALON, [
    ("return_all_provisioning_agents", ("org", 0, 10, "NAME")),
    ("return_all_report_definitions", ("org", 0, 10, "NAME", "ASC")),
    ("get_all_event_subscriptions", ("org", 0, 10, "NAME")),
    ("get_data_sla", ("org",)),
    ("get_job_selection_types", ()),
    ("update_scheduled_task", ({}, "t-1")),
    ("get_topology_acl", ("t", "extra")),
])


@pytest.mark.parametrize("name, args, path", [
    ("get_deployment_acl", ("d-1",), PV.replace("v1", "v2") + "/deployment/d-1/acl"),
    ("download_report", ("r", "p", "PDF"), RP.replace("v1", "v2") + "/report/r/p/download"),
    ("get_data_sla", ("o", "c"), SL.replace("v1", "v2") + "/dataSlas"),
    ("return_all_provisioning_agent_versions", ("o", 0, 1), PV.replace("v1", "v2") + "/plxAgents/versions"),
    ("get_topology_commits", ("t", "o"), TP.replace("v1", "v2") + "/topology/t/log"),
])
def test_rows_follow_the_clients_version(nxl_row, nxl_client, name, args, path):
    nxl_client.api_version = 2
    assert nxl_row(name, *args).sent.raw_path == path


@pytest.mark.parametrize("name, args", [
    ("start_deployment", ("d-1", "a-1")), ("publish_topology", ("c-1", "m")), ("get_alert_acl", ("a-1",)),
])
def test_error_statuses_raise_from_the_request_layer(nexalon, nxl_client, name, args):
    issue = {"code": "JOBRUNNER_07", "message": "refused"}
    nexalon.expect_request(re.compile(".*")).respond_with_json({"ISSUES": [issue]}, status=409)
    with pytest.raises(exceptions.JobRunnerError):
        getattr(nxl_client, name)(*args)
    assert len(nexalon.log) == 1


# --- Deployment waits over the real rows -----------------------------------------------------------

def serve_statuses(nexalon, deployment_id, statuses):
    """get_deployment answers one status after the other, then keeps the last."""
    path = f"{PV}/deployment/{deployment_id}"
    for status in statuses:
        nexalon.expect_oneshot_request(path, method="GET").respond_with_json(
            {"id": deployment_id, "currentDeploymentStatus": {"status": status}})
    nexalon.expect_request(path, method="GET").respond_with_json(
        {"id": deployment_id, "currentDeploymentStatus": {"status": statuses[-1]}})


def polls(nexalon, deployment_id):
    return [r.method for r, _ in nexalon.log if r.path == f"{PV}/deployment/{deployment_id}"]


@pytest.mark.usefixtures("fast_waits")
def test_deployment_started_and_waited_for(nexalon, nxl_client, wire):
    nexalon.expect_request(PV + "/deployment/d-1/start", method="POST").respond_with_json({"deploymentId": "d-1"})
    serve_statuses(nexalon, "d-1", ["STARTING", "STARTING", "ACTIVE"])
    command = nxl_client.start_deployment("d-1", "a-1")
    assert command.wait_for_deployment_statuses(["ACTIVE", "ACTIVE_ERROR"]) is None
    assert polls(nexalon, "d-1") == ["GET"] * 3
    start = wire.sent(nexalon)[0]
    assert (start.method, start.query) == ("POST", {"plx_agent_id": "a-1"})


@pytest.mark.usefixtures("fast_waits")
def test_deployment_stopped_waits_on_the_identifier_of_the_answer(nexalon, nxl_client):
    # The stop is sent for one name; the server answers with the identifier to follow.
    nexalon.expect_request(PV + "/deployment/alias/stop", method="POST").respond_with_json({"deploymentId": "d-7"})
    serve_statuses(nexalon, "d-7", ["STOPPING", "INACTIVE"])
    nxl_client.stop_deployment("alias").wait_for_deployment_statuses(["INACTIVE"], timeout_sec=30)
    assert polls(nexalon, "d-7") == ["GET"] * 2


@pytest.mark.usefixtures("fast_waits")
def test_deployment_wait_stops_at_inactive_error(nexalon, nxl_client):
    nexalon.expect_request(PV + "/deployment/d-1/start", method="POST").respond_with_json({"deploymentId": "d-1"})
    serve_statuses(nexalon, "d-1", ["STARTING", "INACTIVE_ERROR", "ACTIVE"])
    command = nxl_client.start_deployment("d-1", "a-1")
    with pytest.raises(exceptions.DeploymentInactiveError, match="^Deployment status changed to INACTIVE_ERROR$"):
        command.wait_for_deployment_statuses(["ACTIVE"])
    assert polls(nexalon, "d-1") == ["GET"] * 2
