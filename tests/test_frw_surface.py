"""The Ferrowell client's interface: class order, method order, signatures, queries handed on, path encoding."""
import inspect
import re

import pytest

from corvanta.sdk import frw_api
from engine_support import (SHARED, SHARED_QUERIES, any_path, client_signatures, client_surface_tests,  # noqa: F401
                            command_signature, query_test, record)
from rows import FERROWELL, with_self

ORDER = """
    get_frw_info get_frw_directories get_frw_configuration get_frw_ui_configuration get_pipeline_committed_offsets
    update_pipeline_committed_offsets set_user validate_pipeline reset_origin_offset get_pipeline_configuration
    update_pipeline_configuration import_fragment import_pipeline import_pipelines export_pipeline export_pipelines
    update_pipeline get_all_pipeline_configuration_info create_fragment create_pipeline delete_pipeline
    start_pipeline get_pipeline_status get_pipeline_rules update_pipeline_rules get_pipeline_metrics
    get_pipeline_history get_pipeline_error_messages get_frw_id opt_for_system_stats get_system_stats
    get_jmx_metrics get_current_user change_password get_logs stop_pipeline force_stop_pipeline get_definitions
    get_connection_definitions get_snapshots get_snapshots_by_pipeline capture_snapshot get_snapshot_status
    get_snapshot_data delete_snapshot run_pipeline_preview get_preview_status get_preview_data
    run_dynamic_pipeline_preview run_dynamic_pipeline_preview_for_connection get_stage_libraries_list
    get_classpath_health get_alerts get_bundle_generators get_health_categories get_health_report get_bundle
    get_acl_subjects set_acl_subjects get_pipeline_acl set_pipeline_acl get_pipeline_permissions
"""

OWN_SIGNATURES = {
    "get_frw_info": "",
    "get_frw_directories": "",
    "get_frw_configuration": "",
    "get_frw_ui_configuration": "",
    "validate_pipeline": "pipeline_id, rev=0, timeout_sec=2000",
    "import_pipelines": "pipelines_file",
    "export_pipeline": "pipeline_id, rev=0, attachment=False, include_library_definitions=False, "
                       "include_plain_text_credentials=True",
    "export_pipelines": "body, include_library_definitions=False, include_plain_text_credentials=True",
    "create_fragment": "title, description=None, draft=None, execution_mode=None, body=None",
    "create_pipeline": "pipeline_title, description=None, auto_generate_pipeline_id=None, draft=None, "
                       "pipeline_type='FERROWELL'",
    "get_pipeline_error_messages": "pipeline_id, stage_instance_name, rev=0, size=10, edge=False",
    "get_frw_id": "",
    "get_connection_definitions": "",
    "get_snapshots": "",
    "get_snapshots_by_pipeline": "pipeline_id",
    "capture_snapshot": "pipeline_id, snapshot_name, snapshot_label, rev=0, batches=1, batch_size=10, "
                        "start_pipeline=False, runtime_parameters=None",
    "get_snapshot_status": "pipeline_id, snapshot_name, rev=0",
    "get_snapshot_data": "pipeline_id, snapshot_name, snapshot_label, rev=0",
    "delete_snapshot": "pipeline_id, snapshot_id, rev=0",
    "run_pipeline_preview": "pipeline_id, rev=0, batches=1, batch_size=10, skip_targets=True, end_stage=None, "
                            "timeout=2000, test_origin=False, stage_outputs_to_override_json=None",
    "run_dynamic_pipeline_preview": "preview_json",
    "run_dynamic_pipeline_preview_for_connection": "preview_json",
    "get_stage_libraries_list": "repo_url, installed_only",
    "get_health_categories": "",
    "get_health_report": "categories=None",
}

SIGNATURES = client_signatures(ORDER, OWN_SIGNATURES)

test_client_binds_its_methods_in_order, test_endpoint_signature = client_surface_tests(FERROWELL, SIGNATURES)


def test_the_client_has_62_endpoint_methods():
    assert len(SIGNATURES) == 62


COMMANDS = [
    ("Command", "Command", "__init__", SHARED),
    ("PipelineCommand", "Command", "wait_for_status", "status, ignore_errors=False, timeout_sec=300"),
    ("SnapshotCommand", "Command", "__init__",
     "api_client, response, pipeline_id, snapshot_name, snapshot_label"),
    ("SnapshotCommand", "Command", "wait_for_finished", "timeout_sec=30"),
    ("StartPipelineCommand", "PipelineCommand", "wait_for_finished", "timeout_sec=300"),
    ("StartPipelineCommand", "PipelineCommand", "wait_for_pipeline_error_records_count", SHARED),
    ("StartPipelineCommand", "PipelineCommand", "wait_for_pipeline_output_records_count", SHARED),
    ("StartPipelineCommand", "PipelineCommand", "wait_for_pipeline_batch_count", SHARED),
    ("StartPipelineCommand", "PipelineCommand", "wait_for_counters_metric", SHARED),
    ("StopPipelineCommand", "PipelineCommand", "wait_for_stopped", "timeout_sec=300"),
    ("ValidateCommand", "Command", "__init__", SHARED),
    ("ValidateCommand", "Command", "wait_for_validate", "timeout_sec=60"),
    ("PreviewCommand", "Command", "__init__", SHARED),
    ("PreviewCommand", "Command", "wait_for_finished", "timeout_sec=30"),
    ("ConnectionValidateCommand", "Command", "__init__", "api_client, response, pipeline_id, previewer_id"),
    ("ConnectionValidateCommand", "Command", "wait_for_validate", "timeout_sec=120"),
]


@pytest.mark.parametrize("cls, base, name, signature", COMMANDS, ids=[f"{c[0]}.{c[2]}" for c in COMMANDS])
def test_command_members(cls, base, name, signature):
    klass = getattr(frw_api, cls)
    assert klass.__bases__ == ((object,) if cls == base else (getattr(frw_api, base),))
    assert name in vars(klass)
    assert str(inspect.signature(getattr(klass, name))) == with_self(command_signature(cls, name, signature))


def test_classes_are_created_in_order():
    classes = [name for name, value in vars(frw_api).items()
               if isinstance(value, type) and value.__module__ == frw_api.__name__]
    assert classes == ["ApiClient", "Command", "StatusError", "StartError", "RunningError", "RunError",
                       "ConnectError", "PipelineCommand", "SnapshotCommand", "StartPipelineCommand",
                       "StopPipelineCommand", "ValidateCommand", "PreviewCommand", "ConnectionValidateCommand"]


@pytest.mark.parametrize("cls, member", [("PreviewCommand", "preview"), ("SnapshotCommand", "snapshot")])
def test_read_only_properties(cls, member):
    prop = vars(getattr(frw_api, cls))[member]
    assert isinstance(prop, property) and prop.fset is None


# --- Identifiers in paths ------------------------------------------------------------------------

def test_identifier_read_from_an_answer_is_encoded_too(frw_client, any_path, wire, monkeypatch):
    command = frw_api.ValidateCommand(frw_client, None, "p/1", "pv 1")
    any_path.expect_oneshot_request(re.compile(".*/status$")).respond_with_json({"status": "VALID"})
    monkeypatch.setattr(frw_api, "sleep", lambda s: None)
    command.wait_for_validate()
    assert wire.last(any_path).request.environ["RAW_URI"] == "/rest/v1/pipeline/p%2F1/preview/pv%201/status"


def test_repeated_calls_hold_no_references(frw_client, any_path, monkeypatch):
    import sys

    monkeypatch.setattr(frw_api, "sleep", lambda s: None)
    pipeline_id, body = "refcount-p1", {"stages": ["a"]}

    def run():
        frw_client.get_pipeline_status(pipeline_id).wait_for_status("RUNNING")
        frw_client.update_pipeline_configuration(pipeline_id, body)
        frw_client.validate_pipeline(pipeline_id)
        frw_client.capture_snapshot(pipeline_id, "s1", "l", runtime_parameters=body)

    run()
    before = sys.getrefcount(pipeline_id), sys.getrefcount(body)
    for _ in range(50):
        run()
    assert (sys.getrefcount(pipeline_id), sys.getrefcount(body)) == before


# --- Queries handed to the request layer -----------------------------------------------------------

# The Ferrowell client's own rows, as SHARED_QUERIES gives the shared ones.
QUERIES = SHARED_QUERIES + [
    ("export_pipeline", ("p1",), ("self", "pipeline_id")),
    ("export_pipelines", ([],), ("self", "body")),
    ("create_fragment", ("t1",), ("self", "title", "body")),
    ("get_pipeline_error_messages", ("p1", "stage_1"), ("self", "pipeline_id")),
    ("get_logs", (), "self"),
    ("capture_snapshot", ("p1", "s1", "l1"), ("self", "pipeline_id", "snapshot_name", "runtime_parameters")),
    ("get_snapshot_status", ("p1", "s1"), ("self", "pipeline_id", "snapshot_name")),
    ("get_snapshot_data", ("p1", "s1", "l1"), ("self", "pipeline_id", "snapshot_name")),
    ("delete_snapshot", ("p1", "s1"), ("self", "pipeline_id", "snapshot_id")),
    ("run_pipeline_preview", ("p1",), ("self", "pipeline_id")),
    ("get_stage_libraries_list", ("r", False), "self"),
    ("get_health_report", (), "self"),
    ("validate_pipeline", ("p1",), {"rev": 0, "timeout": 2000}),
]


test_query_handed_to_the_request_layer = query_test(FERROWELL, QUERIES)
