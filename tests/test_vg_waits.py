"""Waits of the Vortigan commands: what the pipeline status and counter waits do beyond the Ferrowell ones
(test_engine_twins.py), the validation and preview waits, and the throttle of their progress lines."""
import logging

import pytest

from corvanta.sdk import vg_api
from engine_support import count, install_clock, logged, record, record_of, script, started
from vg_support import LOGGER, vg_client, vg_clock  # noqa: F401


STATUS = "/rest/v1/pipeline/p1/status"


@pytest.mark.parametrize("args, result", [
    ((500, 2, 10), 25), ((30, 2, 10), 1), ((300, 1, 20), 15), ((10, 2, 10), 0), ((-10, 2, 10), 0),
    ((7.9, 0.5, 2), 7), ((-31, 1, 10), -3),
])
def test_iterations_between_sleep(args, result):
    value = vg_api._iterations_between_sleep(*args)
    assert type(value) is int and value == result


@pytest.mark.parametrize("args", [(300, 0, 20), (300, 1, 0)])
def test_iterations_between_sleep_divides_by_zero(args):
    with pytest.raises(ZeroDivisionError):
        vg_api._iterations_between_sleep(*args)


# --- Pipeline status ------------------------------------------------------------------------------

def test_wait_for_status_error_carries_the_status_record(vg_client, engine, vg_clock):
    command = started(vg_client, engine, "STARTING")
    script(engine, STATUS, [{"pipelineId": "p1", "status": "RUNNING_ERROR"}])
    with pytest.raises(vg_api.StatusError) as caught:
        command.wait_for_finished()
    assert type(caught.value) is vg_api.RunningError
    assert caught.value.message == "Unknown status message"
    assert caught.value.response == {"pipelineId": "p1", "status": "RUNNING_ERROR"}


@pytest.mark.parametrize("record_", [{"name": None}, {"pipelineId": "p1"}])
def test_status_record_without_its_entries(vg_client, engine, vg_clock, record_):
    engine.expect_request("/rest/v1/pipeline/p1/start", method="POST").respond_with_json(record_)
    with pytest.raises(KeyError):
        vg_client.start_pipeline("p1").wait_for_status("RUNNING")


@pytest.mark.parametrize("cls, method, status", [("StartPipelineCommand", "wait_for_finished", "FINISHED"),
                                                 ("StopPipelineCommand", "wait_for_stopped", "STOPPED")])
def test_named_status_waits_call_wait_for_status_by_keyword(vg_client, engine, vg_clock, monkeypatch, cls, method,
                                                            status):
    engine.expect_request(STATUS).respond_with_json(record_of(status))
    command = getattr(vg_api, cls)(vg_client, vg_client.get_pipeline_status("p1").response)
    waits = record(monkeypatch, vg_api.PipelineCommand, "wait_for_status")
    assert getattr(command, method)(7, 3) is None
    assert getattr(command, method)() is None
    assert waits == [((command,), {"status": status, "timeout_sec": 7, "time_between_checks": 3}),
                     ((command,), {"status": status, "timeout_sec": 300, "time_between_checks": 1})]


def test_status_reads_pass_the_identifier_alone(vg_client, engine, vg_clock, monkeypatch):
    command = started(vg_client, engine, "STARTING")
    script(engine, STATUS, [record_of("FINISHED")])
    reads = record(monkeypatch, vg_client, "get_pipeline_status")
    command.wait_for_finished()
    assert reads == [(("p1",), {})]


@pytest.mark.parametrize("method, path", [("stop_pipeline", "stop"), ("force_stop_pipeline", "forceStop")])
def test_wait_for_stopped_pauses_as_asked_and_raises_error_statuses(vg_client, engine, vg_clock, method, path):
    engine.expect_request(f"/rest/v1/pipeline/p1/{path}", method="POST").respond_with_json(record_of("STOPPING"))
    script(engine, STATUS, [record_of("STOPPING"), record_of("START_ERROR")])
    with pytest.raises(vg_api.StartError):
        getattr(vg_client, method)("p1").wait_for_stopped(time_between_checks=4)
    assert vg_clock.sleeps == [4, 4]


# --- Counters ----------------------------------------------------------------------------------------

def test_counter_wait_raises_invalid_too(vg_client, engine, vg_clock):
    command = started(vg_client, engine, "RUNNING")
    script(engine, "/rest/v1/pipeline/p1/metrics", [{"counters": {}}])
    script(engine, STATUS, [record_of("INVALID")])
    with pytest.raises(vg_api.InvalidError):
        command.wait_for_pipeline_output_records_count(1)
    assert vg_clock.sleeps == [1]


# --- Validation and preview ----------------------------------------------------------------------

PREVIEW_STATUS = "/rest/v1/pipeline/p1/preview/pv1/status"
DATA = "/rest/v1/pipeline/p1/preview/pv1"
FINDINGS = {"issues": ["bad stage"]}
EMPTY = b""
VALIDATE_TIMEOUT = "Timed out after {} seconds while waiting for validation."
FINISHED_TIMEOUT = ("Timed out after {} seconds while waiting for status FINISHED or "
                    "START_ERROR, RUNNING_ERROR, RUN_ERROR, CONNECT_ERROR, INVALID")


def statuses(*names):
    return [name if isinstance(name, bytes) else {"status": name} for name in names]


def command_for(client, cls):
    return getattr(vg_api, cls)(client, "the answer that made it", "p1", "pv1")


def wait_of(command):
    return command.wait_for_finished if isinstance(command, vg_api.PreviewCommand) else command.wait_for_validate


# (id, command class, status answers, wait arguments, status reads, data reads, pauses, outcome, final response)
RUN_WAITS = [
    ("validate-valid", "ValidateCommand", statuses("VALIDATING", "VALID"), (), 2, 0, [2], None, {"status": "VALID"}),
    ("validate-starting-then-invalid", "ValidateCommand", statuses("STARTING", "INVALID"), (500, 0.5), 2, 1, [0.5],
     None, FINDINGS),
    ("validate-any-other-state-ends", "ValidateCommand", statuses("RUN_ERROR"), (), 1, 1, [], None, FINDINGS),
    ("validate-empty-bodies-re-read-at-once", "ValidateCommand", statuses(EMPTY, EMPTY, "VALID"), (), 3, 0, [], None,
     {"status": "VALID"}),
    ("validate-time-out", "ValidateCommand", statuses(*["VALIDATING"] * 3), (6, 2), 3, 0, [2, 2, 2],
     (Exception, VALIDATE_TIMEOUT.format(6)), {"status": "VALIDATING"}),
    ("validate-zero-time-out", "ValidateCommand", [], (0,), 0, 0, [], (Exception, VALIDATE_TIMEOUT.format(0)),
     None),
    ("validate-no-pause", "ValidateCommand", [], (500, 0), 0, 0, [], (ZeroDivisionError, None), None),
    ("preview-finished", "PreviewCommand", statuses("CREATED", "RUNNING", "FINISHED"), (), 3, 0, [2, 2], None,
     {"status": "FINISHED"}),
    ("preview-other-states-keep-polling", "PreviewCommand", statuses("STOPPED", EMPTY, "FINISHED"), (30, 1), 3, 0,
     [1], None, {"status": "FINISHED"}),
    ("preview-run-error", "PreviewCommand", statuses("RUNNING", "RUN_ERROR"), (), 2, 0, [2],
     (vg_api.RunError, None), {"status": "RUN_ERROR"}),
    ("preview-invalid", "PreviewCommand", statuses("INVALID"), (), 1, 0, [], (vg_api.InvalidError, None),
     {"status": "INVALID"}),
    ("preview-time-out", "PreviewCommand", statuses("RUNNING", "RUNNING"), (4,), 2, 0, [2, 2],
     (Exception, FINISHED_TIMEOUT.format(4)), {"status": "RUNNING"}),
    ("preview-negative-time-out", "PreviewCommand", [], (-5,), 0, 0, [], (Exception, FINISHED_TIMEOUT.format(-5)),
     None),
    ("preview-no-pause", "PreviewCommand", [], (30, 0), 0, 0, [], (ZeroDivisionError, None), None),
]


@pytest.mark.parametrize("cls, answers, args, status_reads, data_reads, pauses, outcome, final",
                         [case[1:] for case in RUN_WAITS], ids=[case[0] for case in RUN_WAITS])
def test_run_waits(vg_client, engine, vg_clock, cls, answers, args, status_reads, data_reads, pauses, outcome,
                   final):
    script(engine, PREVIEW_STATUS, answers)
    engine.expect_request(DATA).respond_with_json(FINDINGS)
    command = command_for(vg_client, cls)
    if outcome is None:
        assert wait_of(command)(*args) is command
    else:
        error, text = outcome
        with pytest.raises(error) as caught:
            wait_of(command)(*args)
        assert type(caught.value) is error
        if text is not None:
            assert str(caught.value) == text
    assert (count(engine, PREVIEW_STATUS), count(engine, DATA)) == (status_reads, data_reads)
    assert vg_clock.sleeps == pauses
    if final is None:
        assert command.response == "the answer that made it"
    else:
        assert command.response.json() == final


def test_preview_error_status_carries_the_status_answer(vg_client, engine, vg_clock):
    script(engine, PREVIEW_STATUS, [{"status": "START_ERROR", "message": "no stage"}])
    with pytest.raises(vg_api.StartError) as caught:
        command_for(vg_client, "PreviewCommand").wait_for_finished()
    assert caught.value.response == {"status": "START_ERROR", "message": "no stage"}
    assert caught.value.message == "no stage"


@pytest.mark.parametrize("cls", ["ValidateCommand", "PreviewCommand"])
def test_engine_that_answers_only_empty_bodies_is_polled_until_the_time_out(vg_client, engine, monkeypatch, cls):
    clock = install_clock(monkeypatch, vg_api, tick=0.5)
    script(engine, PREVIEW_STATUS, [], then=EMPTY)
    with pytest.raises(Exception, match="^Timed out after 3 seconds"):
        wait_of(command_for(vg_client, cls))(3)
    assert clock.sleeps == [] and count(engine, PREVIEW_STATUS) >= 2


@pytest.mark.parametrize("cls, answer", [("ValidateCommand", b"not json"), ("PreviewCommand", b'{"state": "x"}')])
def test_answer_that_is_no_status_ends_the_wait(vg_client, engine, vg_clock, cls, answer):
    script(engine, PREVIEW_STATUS, [answer])
    with pytest.raises((ValueError, KeyError)):
        wait_of(command_for(vg_client, cls))()


@pytest.mark.parametrize("cls, start, reached", [
    ("ValidateCommand", "Waiting for validate to be finished ...",
     "Pipeline (p1) validate (pv1) reached state: VALID (took 2.00 s)"),
    ("PreviewCommand", "Waiting for preview to be finished...",
     "Pipeline (p1) preview (pv1) reached state: FINISHED (took 2.00 s)"),
])
def test_run_waits_log_start_and_end_and_read_by_keyword(vg_client, engine, vg_clock, caplog, monkeypatch, cls,
                                                         start, reached):
    final = reached.split("state: ")[1].split(" ")[0]
    script(engine, PREVIEW_STATUS, statuses("STARTING", EMPTY, final))
    reads = record(monkeypatch, vg_client, "get_preview_status")
    caplog.set_level(logging.INFO, logger=LOGGER)
    wait_of(command_for(vg_client, cls))()
    assert logged(caplog, LOGGER) == [("INFO", start), ("INFO", reached)]
    assert reads == [((), {"pipeline_id": "p1", "previewer_id": "pv1"})] * 3


# --- Throttle of the progress lines ------------------------------------------------------------------

def numbered(status, poll):
    return b'{"status": "%s", "poll": %d}' % (status.encode(), poll)


# (id, wait, wait arguments, statuses polled in turn (b"" for an empty answer), polls that write a line)
THROTTLE = [
    ("status-defaults-every-fifteenth", "status", {}, ["RUNNING"] * 32 + ["FINISHED"], [1, 16, 31, 33]),
    ("status-change-on-the-period-stops-the-period", "status", {},
     ["RUNNING"] * 14 + ["STARTING"] + ["RUNNING"] * 24 + ["FINISHED"], [1, 15, 16, 40]),
    ("status-short-window-changes-only", "status", {"timeout_sec": 30},
     ["RUNNING"] * 3 + ["STARTING"] * 2 + ["FINISHED"], [1, 4, 6]),
    ("status-window-beyond-machine-integers", "status", {"timeout_sec": 10 ** 30},
     ["RUNNING"] * 3 + ["FINISHED"], [1, 4]),
    ("validate-defaults-every-twenty-fifth", "validate", {}, ["VALIDATING"] * 27 + ["VALID"], [1, 26, 28]),
    ("validate-empty-answers-are-not-counted", "validate", {"timeout_sec": 40},
     ["VALIDATING", "", "VALIDATING", "VALIDATING", "", "VALIDATING", "VALID"], [1, 4, 7]),
    ("preview-defaults-changes-only", "preview", {}, ["CREATED", "CREATED", "RUNNING", "RUNNING", "FINISHED"],
     [1, 3, 5]),
]


@pytest.mark.parametrize("wait, kwargs, polled, written", [case[1:] for case in THROTTLE],
                         ids=[case[0] for case in THROTTLE])
def test_progress_lines_are_throttled(vg_client, engine, vg_clock, caplog, wait, kwargs, polled, written):
    if wait == "status":
        command = started(vg_client, engine, polled[0])
        script(engine, STATUS, [record_of(s) for s in polled[1:]])
        run = lambda: command.wait_for_status("FINISHED", **kwargs)
        line = lambda poll: f"Status of pipeline p1 is {polled[poll - 1]} ..."
    else:
        script(engine, PREVIEW_STATUS, [numbered(s, i) if s else EMPTY for i, s in enumerate(polled, 1)])
        command = command_for(vg_client, "ValidateCommand" if wait == "validate" else "PreviewCommand")
        run = lambda: wait_of(command)(**kwargs)
        line = lambda poll: f"response.content: {numbered(polled[poll - 1], poll)!r}"
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    run()
    debug = [message for level, message in logged(caplog, LOGGER) if level == "DEBUG"]
    assert debug == [line(poll) for poll in written]
