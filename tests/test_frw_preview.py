"""Validation and preview of the Ferrowell client: endpoints, commands, waits and the preview model."""
import logging
import re

import pytest
import requests

from corvanta.sdk import frw_api, frw_models
from engine_support import count, install_clock, logged, record, script
from rows import FERROWELL, Case, rows_test

STARTED = {"previewerId": "pv1", "pipelineId": "dyn1"}
PREVIEW_QUERY = {"rev": "0", "batches": "1", "batch_size": "10", "skip_targets": "True", "timeout": "2000",
                 "test_origin": "False"}

ROWS = [
    Case("validate_pipeline", ("p1",), path="/v1/pipeline/p1/validate", query={"rev": "0", "timeout": "2000"},
         result="ValidateCommand", answer=STARTED, fields={"pipeline_id": "p1", "previewer_id": "pv1"},
         empty=requests.exceptions.JSONDecodeError),
    Case("validate_pipeline", ("p1", 2, 50), path="/v1/pipeline/p1/validate", query={"rev": "2", "timeout": "50"},
         result="ValidateCommand", answer={"previewerId": 7}, fields={"previewer_id": 7},
         empty=requests.exceptions.JSONDecodeError),
    Case("run_pipeline_preview", ("p1",), dict(stage_outputs_to_override_json='[{"x": 1}]'), verb="POST",
         path="/v1/pipeline/p1/preview", query={**PREVIEW_QUERY, "stage_outputs_to_override_json": '[{"x": 1}]'},
         result="PreviewCommand", answer=STARTED, fields={"pipeline_id": "p1", "previewer_id": "pv1"},
         empty=requests.exceptions.JSONDecodeError),
    Case("run_pipeline_preview", ("p1", 1, 2, 20, False, "stage_2", 90, True), verb="POST",
         path="/v1/pipeline/p1/preview", result="PreviewCommand", answer=STARTED,
         query={"rev": "1", "batches": "2", "batch_size": "20", "skip_targets": "False", "end_stage": "stage_2",
                "timeout": "90", "test_origin": "True"},
         empty=requests.exceptions.JSONDecodeError),
    Case("run_dynamic_pipeline_preview", ({"stages": ["a"]},), verb="POST", path="/v1/pipeline/dynamicPreview",
         body={"stages": ["a"]}, result="PreviewCommand", answer=STARTED,
         fields={"pipeline_id": "dyn1", "previewer_id": "pv1"}, empty=requests.exceptions.JSONDecodeError),
    Case("run_dynamic_pipeline_preview", ("as text",), verb="POST", path="/v1/pipeline/dynamicPreview",
         body='"as text"', result="PreviewCommand", answer=STARTED, empty=requests.exceptions.JSONDecodeError),
    Case("run_dynamic_pipeline_preview_for_connection", ({"stages": ["a"]},), verb="POST",
         path="/v1/pipeline/dynamicPreview", body={"stages": ["a"]}, result="ConnectionValidateCommand",
         answer=STARTED, fields={"pipeline_id": "dyn1", "previewer_id": "pv1"},
         empty=requests.exceptions.JSONDecodeError),
]


test_endpoints = rows_test(FERROWELL, ROWS)


@pytest.mark.parametrize("method, answer", [
    ("validate_pipeline", {"pipelineId": "x"}),
    ("run_pipeline_preview", {}),
    ("run_dynamic_pipeline_preview", {"previewerId": "pv1"}),
    ("run_dynamic_pipeline_preview_for_connection", {"pipelineId": "dyn1"}),
])
def test_start_answer_without_identifiers_raises_key_error(frw_client, engine, method, answer):
    engine.expect_request(re.compile(".*")).respond_with_json(answer)
    with pytest.raises(KeyError):
        getattr(frw_client, method)("p1" if "dynamic" not in method else {})


@pytest.mark.parametrize("cls", ["ValidateCommand", "PreviewCommand", "ConnectionValidateCommand"])
def test_command_keeps_client_response_and_identifiers(cls):
    command = getattr(frw_api, cls)("client", "response", pipeline_id="p", previewer_id="v")
    assert isinstance(command, frw_api.Command)
    assert vars(command) == {"api_client": "client", "response": "response", "pipeline_id": "p",
                             "previewer_id": "v"}


# --- Waits -----------------------------------------------------------------------------------------

STATUS = "/rest/v1/pipeline/p1/preview/pv1/status"
DATA = "/rest/v1/pipeline/p1/preview/pv1"
FINDINGS = {"issues": ["bad stage"]}
EMPTY = b""


@pytest.fixture
def clock(monkeypatch):
    return install_clock(monkeypatch, frw_api, tick=0.25)


def command_for(client, cls):
    return getattr(frw_api, cls)(client, None, "p1", "pv1")


def statuses(*names):
    return [name if isinstance(name, bytes) else {"status": name} for name in names]


VALIDATE_TIMEOUT = "Timed out after {} seconds while waiting for validation."
FINISHED_TIMEOUT = "Timed out after {} seconds while waiting for status FINISHED."

# (id, command class, status answers, time-out, status reads, data reads, sleeps, outcome, final response)
PREVIEW_WAITS = [
    ("validate-valid", "ValidateCommand", statuses("VALIDATING", "VALID"), 60, 2, 0, 1, None, {"status": "VALID"}),
    ("validate-invalid", "ValidateCommand", statuses("VALIDATING", "INVALID"), 60, 2, 1, 1, None, FINDINGS),
    ("validate-created-ends", "ValidateCommand", statuses("CREATED"), 60, 1, 1, 0, None, FINDINGS),
    ("validate-running-ends", "ValidateCommand", statuses("RUNNING"), 60, 1, 1, 0, None, FINDINGS),
    ("validate-empty-bodies", "ValidateCommand", statuses(EMPTY, EMPTY, "VALID"), 60, 3, 0, 0, None,
     {"status": "VALID"}),
    ("validate-time-out", "ValidateCommand", statuses("VALIDATING"), 3, None, 0, None,
     (Exception, VALIDATE_TIMEOUT.format(3)), {"status": "VALIDATING"}),
    ("validate-zero-time-out", "ValidateCommand", [], 0, 0, 0, 0, (Exception, VALIDATE_TIMEOUT.format(0)), None),
    ("validate-only-empty", "ValidateCommand", [], 2, None, 0, 0, (Exception, VALIDATE_TIMEOUT.format(2)), None),
    ("preview-finished", "PreviewCommand", statuses("CREATED", "RUNNING", "FINISHED"), 30, 3, 0, 2, None,
     {"status": "FINISHED"}),
    ("preview-error-keeps-polling", "PreviewCommand", statuses("RUN_ERROR", "INVALID", "FINISHED"), 30, 3, 0, 2,
     None, {"status": "FINISHED"}),
    ("preview-time-out", "PreviewCommand", statuses("RUN_ERROR"), 2, None, 0, None,
     (Exception, FINISHED_TIMEOUT.format(2)), {"status": "RUN_ERROR"}),
    ("preview-negative-time-out", "PreviewCommand", [], -5, 0, 0, 0, (Exception, FINISHED_TIMEOUT.format(-5)),
     None),
    ("connection-valid-reads-data", "ConnectionValidateCommand",
     statuses("CREATED", "STARTING", "RUNNING", "VALIDATING", "VALID"), 120, 5, 1, 4, None, FINDINGS),
    ("connection-empty-then-invalid", "ConnectionValidateCommand", statuses(EMPTY, "INVALID"), 120, 2, 1, 0,
     None, FINDINGS),
    ("connection-time-out", "ConnectionValidateCommand", statuses("STARTING"), 3, None, 0, None,
     (Exception, VALIDATE_TIMEOUT.format(3)), {"status": "STARTING"}),
]


@pytest.mark.parametrize("cls, answers, timeout, status_reads, data_reads, sleeps, outcome, final",
                         [case[1:] for case in PREVIEW_WAITS], ids=[case[0] for case in PREVIEW_WAITS])
def test_preview_waits(frw_client, engine, clock, cls, answers, timeout, status_reads, data_reads, sleeps,
                       outcome, final):
    if status_reads is None:  # the engine answers the same for ever
        script(engine, STATUS, [], then=answers[-1] if answers else EMPTY)
    else:
        script(engine, STATUS, answers)
    engine.expect_request(DATA).respond_with_json(FINDINGS)
    command = command_for(frw_client, cls)
    wait = command.wait_for_finished if cls == "PreviewCommand" else command.wait_for_validate
    if outcome is None:
        assert wait(timeout) is command
    else:
        error, text = outcome
        with pytest.raises(error) as caught:
            wait(timeout_sec=timeout)
        assert type(caught.value) is error and str(caught.value) == text
    if status_reads is not None:
        assert count(engine, STATUS) == status_reads
    assert count(engine, DATA) == data_reads
    if sleeps is not None:
        assert clock.sleeps == [1] * sleeps
    if final is not None:
        assert command.response.json() == final
    elif status_reads == 0:
        assert command.response is None


@pytest.mark.parametrize("cls, method, start, done", [
    ("ValidateCommand", "wait_for_validate", "Waiting for validate to be finished ...", "VALID"),
    ("PreviewCommand", "wait_for_finished", "Waiting for preview to be finished...", "FINISHED"),
    ("ConnectionValidateCommand", "wait_for_validate", "Waiting for validate to be finished ...", "VALID"),
])
def test_preview_waits_log_each_answer(frw_client, engine, clock, caplog, monkeypatch, cls, method, start, done):
    answer = b'{"status": "%s"}' % done.encode()
    script(engine, STATUS, [EMPTY, answer])
    engine.expect_request(DATA).respond_with_json(FINDINGS)
    reads = record(monkeypatch, frw_client, "get_preview_status")
    caplog.set_level(logging.DEBUG, logger="corvanta.sdk.frw_api")
    getattr(command_for(frw_client, cls), method)()
    assert logged(caplog) == [
        ("INFO", start),
        ("DEBUG", "response.content: b''"),
        ("DEBUG", f"response.content: {answer!r}"),
        ("INFO", f"Pipeline (p1) preview (pv1) reached state : {done}"),
    ]
    assert reads == [((), {"pipeline_id": "p1", "previewer_id": "pv1"})] * 2


def test_wait_with_default_time_out_reports_it(frw_client, engine, clock):
    script(engine, STATUS, [], then={"status": "VALIDATING"})
    with pytest.raises(Exception, match=r"^Timed out after 60 seconds while waiting for validation\.$"):
        command_for(frw_client, "ValidateCommand").wait_for_validate()
    with pytest.raises(Exception, match=r"^Timed out after 120 seconds while waiting for validation\.$"):
        command_for(frw_client, "ConnectionValidateCommand").wait_for_validate()
    with pytest.raises(Exception, match=r"^Timed out after 30 seconds while waiting for status FINISHED\.$"):
        command_for(frw_client, "PreviewCommand").wait_for_finished()


def test_status_answer_without_status_ends_the_wait(frw_client, engine, clock):
    script(engine, STATUS, [{"state": "FINISHED"}])
    with pytest.raises(KeyError):
        command_for(frw_client, "PreviewCommand").wait_for_finished()


def test_preview_reads_fresh_data_on_every_read(frw_client, engine, monkeypatch):
    script(engine, "/rest/v1/pipeline/p1/preview", [STARTED], method="POST")
    script(engine, STATUS, [{"status": "FINISHED"}])
    script(engine, DATA, [{"batches": [1]}, {"batches": [2]}])
    preview_cls = frw_models.Preview
    built = record(monkeypatch, frw_models, "Preview")
    command = frw_client.run_pipeline_preview("p1").wait_for_finished()
    response = command.response
    first, second = command.preview, command.preview
    assert isinstance(first, preview_cls) and first is not second
    assert built == [((), {"pipeline_id": "p1", "previewer_id": "pv1", "preview": {"batches": [1]}}),
                     ((), {"pipeline_id": "p1", "previewer_id": "pv1", "preview": {"batches": [2]}})]
    assert command.response is response
    assert count(engine, DATA) == 2
