"""Endpoint methods of the Vortigan client on the wire, one table per endpoint family (the methods both engine
clients share are tested in test_engine_twins.py)."""
import re

import pytest
import requests

from corvanta.sdk import utils, vg_api
from engine_support import SHARED_METHODS, SHARED_QUERIES, any_path, query_test, record  # noqa: F401
from rows import JSON, TEXT, VORTIGAN, Case, assert_covered, rows_test, spy_get_params
from vg_support import vg_client  # noqa: F401

PIPELINE_TYPE = utils.VORTIGAN_PIPELINE_TYPE

SYSTEM = [
    Case("get_vg_info", path="/v1/system/info", result=JSON, empty={}, answer={"version": "3.1.0"}),
    Case("get_vortigan_configuration", path="/v1/system/configuration", empty="Command"),
    Case("get_vg_directories", path="/v1/system/directories", result=JSON, empty={}),
    Case("get_vortigan_id", path="/v1/system/info/id", empty="Command"),
]

LOGS = [
    Case("get_logs", path="/v1/system/logs", query={"ending_offset": "-1"}, result=JSON, empty={},
         answer=[{"timestamp": "2024-05-01 12:00:00,000", "message": "up"}]),
    Case("get_logs", (), dict(severity="ERROR"), path="/v1/system/logs",
         query={"ending_offset": "-1", "severity": "ERROR"}, result=JSON, empty={}),
    Case("get_logs", (10, "x", "p1", "WARN"), path="/v1/system/logs", result=JSON, empty={},
         query={"ending_offset": "10", "extra_message": "x", "pipeline": "p1", "severity": "WARN"}),
    Case("get_driver_logs", ("abc",), path="/v1/pipeline/abc/driverLogs", query={"ending_offset": "-1"},
         answer={"lines": ["driver says hi"]}, result=TEXT, empty=TEXT),
    Case("get_driver_logs", (), path="/v1/pipeline/None/driverLogs", query={"ending_offset": "-1"},
         result=TEXT, empty=TEXT),
    Case("get_driver_logs", ("abc",), dict(run_count=2, ending_offset=100), path="/v1/pipeline/abc/driverLogs",
         query={"run_count": "2", "ending_offset": "100"}, result=TEXT, empty=TEXT),
]

PIPELINES = [
    Case("export_pipeline", ("p1",), path="/v1/pipeline/p1/export",
         query={"rev": "0", "attachment": "False", "include_library_definitions": "False"}, result=JSON, empty={}),
    Case("export_pipelines", (["p1", "p2"],), verb="POST", path="/v1/pipelines/export", body=["p1", "p2"],
         empty="Command"),
    Case("export_pipelines", (["p1"], True), verb="POST", path="/v1/pipelines/export", body=["p1"],
         query={"include_library_definitions": "True"}, empty="Command"),
    Case("create_pipeline", ("title1",), verb="PUT", path="/v1/pipeline/title1", query={"pipeline_type": PIPELINE_TYPE},
         body={}, empty="Command"),
    Case("create_pipeline", ("t 2",), dict(description="d", auto_generate_pipeline_id=True, draft=False,
                                           pipeline_type="BATCH"),
         verb="PUT", path="/v1/pipeline/t%202", body={}, empty="Command",
         query={"description": "d", "auto_generate_pipeline_id": "True", "draft": "False", "pipeline_type": "BATCH"}),
]

STARTED = {"previewerId": "pv1"}
PREVIEW_QUERY = {"rev": "0", "batches": "1", "batch_size": "10", "skip_targets": "True", "timeout": "2000"}
IDS = {"pipeline_id": "p1", "previewer_id": "pv1"}

PREVIEWS = [
    Case("validate_pipeline", ("p1",), path="/v1/pipeline/p1/validate",
         query={"rev": "0", "timeout": "2000", "remote": "False"}, result="ValidateCommand", answer=STARTED,
         fields=IDS, empty=requests.exceptions.JSONDecodeError),
    Case("validate_pipeline", ("p1", 2, 50, True), path="/v1/pipeline/p1/validate",
         query={"rev": "2", "timeout": "50", "remote": "True"}, result="ValidateCommand",
         answer={"previewerId": 7}, fields={"previewer_id": 7}, empty=requests.exceptions.JSONDecodeError),
    Case("run_pipeline_preview", ("p1",), verb="POST", path="/v1/pipeline/p1/preview", query=PREVIEW_QUERY,
         result="PreviewCommand", answer=STARTED, fields=IDS,
         empty=requests.exceptions.JSONDecodeError),
    Case("run_pipeline_preview", ("p1", 1, 2, 20, False, "stage_2", 90, '[{"x": 1}]', True), verb="POST",
         path="/v1/pipeline/p1/preview", result="PreviewCommand", answer=STARTED, fields=IDS,
         query={"rev": "1", "batches": "2", "batch_size": "20", "skip_targets": "False", "end_stage": "stage_2",
                "timeout": "90", "stage_outputs_to_override_json": '[{"x": 1}]', "remote": "True"},
         empty=requests.exceptions.JSONDecodeError),
]

test_system = rows_test(VORTIGAN, SYSTEM)
test_logs = rows_test(VORTIGAN, LOGS)
test_pipelines = rows_test(VORTIGAN, PIPELINES)
test_previews = rows_test(VORTIGAN, PREVIEWS)


def test_every_endpoint_method_has_a_row():
    methods = {name for name in vars(vg_api.ApiClient) if not name.startswith("_")}
    assert_covered(SYSTEM + LOGS + PIPELINES + PREVIEWS, methods, own=SHARED_METHODS)


# --- get_params: every argument in name order, the client under "self" ------------------------

# The Vortigan client's own rows, as SHARED_QUERIES gives the shared ones.
QUERIES = SHARED_QUERIES + [
    ("get_logs", (), "self"),
    ("get_driver_logs", ("p1",), ("self", "pipeline_id")),
    ("export_pipeline", ("p1",), ("self", "pipeline_id")),
    ("export_pipelines", ([],), ("self", "body")),
    ("create_pipeline", ("t1",), ("self", "pipeline_title")),
    ("run_pipeline_preview", ("p1",), ("self", "pipeline_id")),
]

test_query_handed_to_the_request_layer = query_test(VORTIGAN, QUERIES)


@pytest.fixture
def answers_all(engine):
    engine.expect_request(re.compile("^/rest/v1/(?!system/info$).*")).respond_with_json(STARTED)
    return engine


@pytest.mark.parametrize("version, flag", [("2.4.1.0", "auto_generate_name"), ("2.5.0.0", "auto_generate_pipeline_id"),
                                           ("3.0", "auto_generate_pipeline_id")])
def test_create_pipeline_names_the_flag_by_engine_version(vg_client, answers_all, wire, monkeypatch, version, flag):
    vg_client.version = version
    calls = spy_get_params(monkeypatch, vg_api)
    vg_client.create_pipeline("t1", auto_generate_pipeline_id=True)
    [(parameters, _)] = calls
    assert list(parameters) == sorted([flag, "description", "draft", "pipeline_title", "pipeline_type", "self"])
    assert wire.last(answers_all).query == {flag: "True", "pipeline_type": PIPELINE_TYPE}
    calls.clear()
    vg_client.create_pipeline("t1")
    assert calls[0][0][flag] is None
    calls.clear()
    vg_client.import_pipeline("p1", {}, auto_generate_pipeline_id=True)
    assert "auto_generate_name" not in calls[0][0]
    assert wire.last(answers_all).query["auto_generate_pipeline_id"] == "True"


def test_update_pipeline_configuration_hands_both_fixed_keys(vg_client, answers_all, monkeypatch):
    posts = record(monkeypatch, vg_client, "_post")
    vg_client.update_pipeline_configuration("p1", {"a": 1})
    assert posts == [((), {"endpoint": "/v1/pipeline/p1", "params": {"rev": 0, "description": None},
                           "data": {"a": 1}})]


@pytest.mark.parametrize("method, answer", [("validate_pipeline", {"pipelineId": "x"}),
                                            ("run_pipeline_preview", {})])
def test_start_answer_without_a_previewer_raises_key_error(vg_client, engine, method, answer):
    engine.expect_request(re.compile(".*/(validate|preview)$")).respond_with_json(answer)
    with pytest.raises(KeyError):
        getattr(vg_client, method)("p1")
