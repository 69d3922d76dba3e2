"""The Ferrowell client's interface: class order, method order, signatures, path encoding."""
import inspect
import re

import pytest

from corvanta.sdk import frw_api

SIGNATURES = {
    "get_frw_info": "()",
    "get_frw_directories": "()",
    "get_frw_configuration": "()",
    "get_frw_ui_configuration": "()",
    "get_pipeline_committed_offsets": "(pipeline_id, rev=0)",
    "update_pipeline_committed_offsets": "(pipeline_id, rev=0, body=None)",
    "set_user": "(username, password)",
    "validate_pipeline": "(pipeline_id, rev=0, timeout_sec=2000)",
    "reset_origin_offset": "(pipeline_id, rev=0)",
    "get_pipeline_configuration": "(pipeline_id, rev=0, get='pipeline')",
    "update_pipeline_configuration": "(pipeline_id, pipeline_json, rev=0, description=None)",
    "import_fragment": "(fragment_id, fragment_json, draft=False, include_library_definitions=None)",
    "import_pipeline": "(pipeline_id, pipeline_json, rev=0, overwrite=False, draft=False, "
                       "include_library_definitions=None, auto_generate_pipeline_id=None)",
    "import_pipelines": "(pipelines_file)",
    "export_pipeline": "(pipeline_id, rev=0, attachment=False, include_library_definitions=False, "
                       "include_plain_text_credentials=True)",
    "export_pipelines": "(body, include_library_definitions=False, include_plain_text_credentials=True)",
    "update_pipeline": "(pipeline_id, pipeline, rev=0, description=None)",
    "get_all_pipeline_configuration_info": "(filter_text=None, label=None, offset=None, len_=-1, order_by='NAME', "
                                           "order='ASC', include_status=None)",
    "create_fragment": "(title, description=None, draft=None, execution_mode=None, body=None)",
    "create_pipeline": "(pipeline_title, description=None, auto_generate_pipeline_id=None, draft=None, "
                       "pipeline_type='FERROWELL')",
    "delete_pipeline": "(pipeline_id)",
    "start_pipeline": "(pipeline_id, rev=0, runtime_parameters=None)",
    "get_pipeline_status": "(pipeline_id, rev=0, only_if_exists=None)",
    "get_pipeline_rules": "(pipeline_id, rev=0)",
    "update_pipeline_rules": "(pipeline_id, pipeline, rev=0)",
    "get_pipeline_metrics": "(pipeline_id, rev=0)",
    "get_pipeline_history": "(pipeline_id, rev=0)",
    "get_pipeline_error_messages": "(pipeline_id, stage_instance_name, rev=0, size=10, edge=False)",
    "get_frw_id": "()",
    "opt_for_system_stats": "(opt)",
    "get_system_stats": "()",
    "get_jmx_metrics": "()",
    "get_current_user": "()",
    "change_password": "(data_json)",
    "get_logs": "(ending_offset=-1, extra_message=None, pipeline=None, severity=None)",
    "stop_pipeline": "(pipeline_id, rev=0)",
    "force_stop_pipeline": "(pipeline_id, rev=0)",
    "get_definitions": "()",
    "get_connection_definitions": "()",
    "get_snapshots": "()",
    "get_snapshots_by_pipeline": "(pipeline_id)",
    "capture_snapshot": "(pipeline_id, snapshot_name, snapshot_label, rev=0, batches=1, batch_size=10, "
                        "start_pipeline=False, runtime_parameters=None)",
    "get_snapshot_status": "(pipeline_id, snapshot_name, rev=0)",
    "get_snapshot_data": "(pipeline_id, snapshot_name, snapshot_label, rev=0)",
    "delete_snapshot": "(pipeline_id, snapshot_id, rev=0)",
    "run_pipeline_preview": "(pipeline_id, rev=0, batches=1, batch_size=10, skip_targets=True, end_stage=None, "
                            "timeout=2000, test_origin=False, stage_outputs_to_override_json=None)",
    "get_preview_status": "(pipeline_id, previewer_id)",
    "get_preview_data": "(pipeline_id, previewer_id)",
    "run_dynamic_pipeline_preview": "(preview_json)",
    "run_dynamic_pipeline_preview_for_connection": "(preview_json)",
    "get_stage_libraries_list": "(repo_url, installed_only)",
    "get_classpath_health": "()",
    "get_alerts": "()",
    "get_bundle_generators": "()",
    "get_health_categories": "()",
    "get_health_report": "(categories=None)",
    "get_bundle": "(generators=None)",
    "get_acl_subjects": "()",
    "set_acl_subjects": "(subjects_json)",
    "get_pipeline_acl": "(pipeline_id)",
    "set_pipeline_acl": "(pipeline_id, pipeline_acl_json)",
    "get_pipeline_permissions": "(pipeline_id)",
}

REQUEST_LAYER = ["_delete", "_get", "_post", "_put", "_handle_http_error"]


def with_self(signature):
    return "(self)" if signature == "()" else "(self, " + signature[1:]


def test_client_binds_its_68_methods_in_order():
    names = [name for name in vars(frw_api.ApiClient) if callable(vars(frw_api.ApiClient)[name])]
    assert names == ["__init__", *SIGNATURES, *REQUEST_LAYER]
    assert len(SIGNATURES) == 62


@pytest.mark.parametrize("name, signature", SIGNATURES.items(), ids=list(SIGNATURES))
def test_endpoint_signature(name, signature):
    method = getattr(frw_api.ApiClient, name)
    assert str(inspect.signature(method)) == with_self(signature)
    assert method.__name__ == name and method.__qualname__ == f"ApiClient.{name}"


COMMANDS = [
    ("Command", "Command", "__init__", "(api_client, response)"),
    ("PipelineCommand", "Command", "wait_for_status", "(status, ignore_errors=False, timeout_sec=300)"),
    ("SnapshotCommand", "Command", "__init__",
     "(api_client, response, pipeline_id, snapshot_name, snapshot_label)"),
    ("SnapshotCommand", "Command", "wait_for_finished", "(timeout_sec=30)"),
    ("StartPipelineCommand", "PipelineCommand", "wait_for_finished", "(timeout_sec=300)"),
    ("StartPipelineCommand", "PipelineCommand", "wait_for_pipeline_error_records_count",
     "(count, timeout_sec=300)"),
    ("StartPipelineCommand", "PipelineCommand", "wait_for_pipeline_output_records_count",
     "(count, timeout_sec=300)"),
    ("StartPipelineCommand", "PipelineCommand", "wait_for_pipeline_batch_count", "(count, timeout_sec=300)"),
    ("StartPipelineCommand", "PipelineCommand", "wait_for_counters_metric",
     "(metric_name, target_count, timeout_sec=300)"),
    ("StopPipelineCommand", "PipelineCommand", "wait_for_stopped", "(timeout_sec=300)"),
    ("ValidateCommand", "Command", "__init__", "(api_client, response, pipeline_id, previewer_id)"),
    ("ValidateCommand", "Command", "wait_for_validate", "(timeout_sec=60)"),
    ("PreviewCommand", "Command", "__init__", "(api_client, response, pipeline_id, previewer_id)"),
    ("PreviewCommand", "Command", "wait_for_finished", "(timeout_sec=30)"),
    ("ConnectionValidateCommand", "Command", "__init__", "(api_client, response, pipeline_id, previewer_id)"),
    ("ConnectionValidateCommand", "Command", "wait_for_validate", "(timeout_sec=120)"),
]


@pytest.mark.parametrize("cls, base, name, signature", COMMANDS, ids=[f"{c[0]}.{c[2]}" for c in COMMANDS])
def test_command_members(cls, base, name, signature):
    klass = getattr(frw_api, cls)
    assert klass.__bases__ == ((object,) if cls == base else (getattr(frw_api, base),))
    assert name in vars(klass)
    assert str(inspect.signature(getattr(klass, name))) == with_self(signature)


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

ENCODED = [
    ("pipeline-1_abc.2~x", "pipeline-1_abc.2~x"),
    ("Trash:9a2b@host", "Trash:9a2b@host"),
    ("a/b", "a%2Fb"),
    ("a b", "a%20b"),
    ("?", "%3F"),
    ("%", "%25"),
    ("#", "%23"),
    (";", "%3B"),
    ("..a", "..a"),
    ("café ☃", "caf%C3%A9%20%E2%98%83"),
    (None, "None"),
    (42, "42"),
]

# method, arguments around the identifier, path before and after it
THROUGH = [
    ("get_pipeline_acl", lambda i: (i,), "/rest/v1/acl/", ""),
    ("get_pipeline_status", lambda i: (i,), "/rest/v1/pipeline/", "/status"),
    ("get_preview_status", lambda i: ("p1", i), "/rest/v1/pipeline/p1/preview/", "/status"),
    ("delete_snapshot", lambda i: (i, "s1"), "/rest/v1/pipeline/", "/snapshot/s1"),
    ("create_fragment", lambda i: (i,), "/rest/v1/fragment/", ""),
]


@pytest.fixture
def any_path(engine):
    engine.expect_request(re.compile("^/rest/v1/(?!system/info$).*")).respond_with_json(
        {"previewerId": "pv1", "pipelineId": "p1", "status": "RUNNING"})
    return engine


@pytest.mark.parametrize("method, args, before, after", THROUGH, ids=[t[0] for t in THROUGH])
@pytest.mark.parametrize("identifier, segment", ENCODED, ids=[repr(e[0]) for e in ENCODED])
def test_identifiers_stay_one_path_segment(frw_client, any_path, wire, method, args, before, after,
                                           identifier, segment):
    getattr(frw_client, method)(*args(identifier))
    raw = wire.last(any_path).request.environ["RAW_URI"]
    assert raw.split("?")[0] == before + segment + after


@pytest.mark.parametrize("method, args, before, after", THROUGH, ids=[t[0] for t in THROUGH])
@pytest.mark.parametrize("identifier", [".", ".."])
def test_dot_segments_are_refused_before_sending(frw_client, any_path, method, args, before, after, identifier):
    sent = len(any_path.log)
    with pytest.raises(ValueError):
        getattr(frw_client, method)(*args(identifier))
    assert len(any_path.log) == sent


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
