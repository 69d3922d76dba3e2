"""Nexalon registered engines: listings, reads, management and access control."""
import pytest

from corvanta.sdk import nxl_api
from rows import NEXALON, Case, argument_error_test, row_tests

J = "/jobrunner/rest/v1"

# --- Listing and reading --------------------------------------------------------------------------

LISTINGS = {
    "get_all_registered_executors": "organization, executor_type, edge, label, version, offset, len_, order_by, "
                                    "order, with_wrapper=False",
    "get_all_registered_executor_labels": "organization, executor_type, edge=False, offset=0, len=-1, "
                                          "with_wrapper=False",
    "get_all_registered_executor_versions": "organization, executor_type, edge=False, offset=0, len=-1, "
                                            "with_wrapper=False",
    "get_frw": "ferrowell_id",
    "get_frw_lables": "ferrowell_id",
    "get_pipelines_running_in_frw": "ferrowell_id",
    "get_all_executor_stats": "label=None, offset=None, len=None, order_by='LAST_REPORTED_TIME', order='ASC', "
                              "executor_type='FERROWELL'",
}

EXECUTORS = ("o", "FERROWELL", False, "prod", "3.0.0", 0, 20, "LAST_REPORTED_TIME", "ASC")
LABEL_DEFAULTS = {"organization": "o", "executor_type": "FERROWELL", "edge": False, "offset": 0, "len": -1,
                  "with_wrapper": False}

LISTING_CALLS = [
    # The page length keeps its argument name, trailing underscore included.
    Case("get_all_registered_executors", EXECUTORS, path=f"{J}/frws", exclusions="self",
         query={"organization": "o", "executor_type": "FERROWELL", "edge": False, "label": "prod",
                "version": "3.0.0", "offset": 0, "len_": 20, "order_by": "LAST_REPORTED_TIME", "order": "ASC",
                "with_wrapper": False}),
    Case("get_all_registered_executors", ("o", None, None, None, None, None, None, None, None, True),
         path=f"{J}/frws", query={"organization": "o", "with_wrapper": True}, exclusions="self"),
    Case("get_all_registered_executor_labels", ("o", "FERROWELL"), path=f"{J}/frws/labels", query=LABEL_DEFAULTS,
         exclusions="self"),
    Case("get_all_registered_executor_labels", ("o", "FERROWELL", True, 5, 10, True), path=f"{J}/frws/labels",
         query={"organization": "o", "executor_type": "FERROWELL", "edge": True, "offset": 5, "len": 10,
                "with_wrapper": True}, exclusions="self"),
    Case("get_all_registered_executor_versions", ("o", "FERROWELL"), path=f"{J}/frws/versions",
         query=LABEL_DEFAULTS, exclusions="self"),
    Case("get_frw", ("e-1",), path=f"{J}/frw/e-1"),
    Case("get_frw", ("e-1",), path="/jobrunner/rest/v2/frw/e-1", setup={"api_version": 2}),
    Case("get_frw", (None,), path=f"{J}/frw/None"),
    Case("get_frw_lables", ("e-1",), path=f"{J}/frw/e-1/labels"),
    Case("get_pipelines_running_in_frw", ("e-1",), path=f"{J}/frw/e-1/pipelines"),
    Case("get_all_executor_stats", path=f"{J}/metrics/executors", exclusions="self",
         query={"order_by": "LAST_REPORTED_TIME", "order": "ASC", "executor_type": "FERROWELL"}),
    Case("get_all_executor_stats", ("prod", 0, 5, "CPU", "DESC", "VORTIGAN"), path=f"{J}/metrics/executors",
         query={"label": "prod", "offset": 0, "len": 5, "order_by": "CPU", "order": "DESC",
                "executor_type": "VORTIGAN"}, exclusions="self"),
]

test_listing_rows, test_listing_signatures = row_tests(NEXALON, LISTING_CALLS, LISTINGS)


# --- Management and access control ----------------------------------------------------------------

MANAGEMENT = {
    "delete_frw": "ferrowell_id",
    "update_frw_labels": "ferrowell_id, ferrowell_json",
    "balance_ferrowells": "body",
    "update_frw_resource_thresholds": "ferrowell_id, ferrowell_json",
    "clear_pipelines_committed_from_ferrowell": "ferrowell_id",
    "update_frw_permissions": "data, frw_id, subject_id",
    "get_executor_acl": "executor_id",
    "set_executor_acl": "executor_id, executor_acl_json",
}

RECORD = {"id": "e-1", "labels": ["prod"]}

MANAGEMENT_CALLS = [
    Case("delete_frw", ("e-1",), verb="DELETE", path=f"{J}/frw/e-1"),
    Case("update_frw_labels", ("e-1", RECORD), verb="POST", path=f"{J}/frw/e-1/updateLabels", body=RECORD),
    Case("update_frw_labels", ("e-1", '{"labels": []}'), verb="POST", path=f"{J}/frw/e-1/updateLabels",
         body='{"labels": []}'),
    Case("update_frw_labels", ("e-1", ""), verb="POST", path=f"{J}/frw/e-1/updateLabels"),
    Case("balance_ferrowells", (["e-1", "e-2"],), verb="POST", path=f"{J}/jobs/balanceFRWs", body=["e-1", "e-2"]),
    Case("balance_ferrowells", ([],), verb="POST", path=f"{J}/jobs/balanceFRWs"),
    Case("update_frw_resource_thresholds", ("e-1", {"maxCpuLoad": 80}), verb="POST",
         path=f"{J}/frw/e-1/updateFrwResourceThresholds", body={"maxCpuLoad": 80}),
    Case("update_frw_resource_thresholds", ("e-1", {}), verb="POST", path=f"{J}/frw/e-1/updateFrwResourceThresholds"),
    Case("clear_pipelines_committed_from_ferrowell", ("e-1",), verb="POST", path=f"{J}/frw/clearPipelinesCommitted/e-1"),
    Case("update_frw_permissions", ({"actions": ["EXECUTE"]}, "e-1", "s-1"), verb="POST",
         path=f"{J}/frw/e-1/permissions/s-1", body={"actions": ["EXECUTE"]}),
    Case("get_executor_acl", ("e-1",), path=f"{J}/frw/e-1/acl"),
    Case("set_executor_acl", ("e-1", {"permissions": [1]}), verb="POST", path=f"{J}/frw/e-1/acl",
         body={"permissions": [1]}),
    Case("set_executor_acl", ("e-1", {}), verb="POST", path=f"{J}/frw/e-1/acl"),
]

test_management_rows, test_management_signatures = row_tests(NEXALON, MANAGEMENT_CALLS, MANAGEMENT)


def test_balance_documents_its_body():
    assert "List of pipeline ids." in nxl_api.ApiClient.balance_ferrowells.__doc__


test_argument_errors_send_nothing = argument_error_test(NEXALON, [
    ("get_all_registered_executors", EXECUTORS[:8]),
    ("get_all_registered_executor_labels", ("o",)),
    ("update_frw_permissions", ({}, "e-1")),
    ("get_frw", ("e-1", "surplus")),
])


def test_unencodable_body_sends_nothing(nexalon, nxl_client):
    with pytest.raises(TypeError):
        nxl_client.update_frw_labels("e-1", {"labels": {1, 2}})
    assert nexalon.log == []
