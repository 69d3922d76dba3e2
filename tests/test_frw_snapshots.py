"""Pipeline snapshots of the Ferrowell client: endpoints, SnapshotCommand, its wait and property."""
import logging

import pytest
import requests

from corvanta.sdk import frw_api, frw_models
from engine_support import count, install_clock, logged, record, script
from rows import FERROWELL, JSON, Case, rows_test

SNAP = {"pipeline_id": "p1", "snapshot_name": "s1", "snapshot_label": "nightly"}
CAPTURE_QUERY = {"snapshot_label": "nightly", "rev": "0", "batches": "1", "batch_size": "10",
                 "start_pipeline": "False"}

ROWS = [
    Case("get_snapshots", path="/v1/pipelines/snapshots", result=JSON, empty=[], answer={"snapshots": []}),
    Case("get_snapshots_by_pipeline", ("p1",), path="/v1/pipeline/p1/snapshots", empty="Command"),
    Case("capture_snapshot", ("p1", "s1", "nightly"), verb="PUT", path="/v1/pipeline/p1/snapshot/s1",
         query=CAPTURE_QUERY, body={}, result="SnapshotCommand", fields=SNAP, empty="SnapshotCommand"),
    # The runtime parameters are the body, and only the body.
    Case("capture_snapshot", ("p1", "s1", "nightly", 2, 3, 40, True, {"env": "qa"}), verb="PUT",
         path="/v1/pipeline/p1/snapshot/s1", body={"env": "qa"}, result="SnapshotCommand", fields=SNAP,
         query={"snapshot_label": "nightly", "rev": "2", "batches": "3", "batch_size": "40",
                "start_pipeline": "True"},
         empty="SnapshotCommand"),
    Case("get_snapshot_status", ("p1", "s1"), path="/v1/pipeline/p1/snapshot/s1/status", query={"rev": "0"},
         empty="Command"),
    Case("get_snapshot_data", ("p1", "s1", "nightly"), dict(rev=1), path="/v1/pipeline/p1/snapshot/s1",
         query={"snapshot_label": "nightly", "rev": "1"}, result="SnapshotCommand", fields=SNAP,
         empty="SnapshotCommand"),
    Case("delete_snapshot", ("p1", "s1"), verb="DELETE", path="/v1/pipeline/p1/snapshot/s1", query={"rev": "0"},
         empty="Command"),
]


test_endpoints = rows_test(FERROWELL, ROWS)


def test_capture_keeps_runtime_parameters_out_of_the_query(frw_client, engine, monkeypatch):
    engine.expect_request("/rest/v1/pipeline/p1/snapshot/s1", method="PUT").respond_with_json({})
    sent = record(monkeypatch, frw_client, "_put")
    frw_client.capture_snapshot("p1", "s1", "nightly", runtime_parameters={"env": "qa"})
    (_, kwargs), = sent
    assert "runtime_parameters" not in kwargs["params"]
    assert kwargs["data"] == {"env": "qa"}


def test_delete_snapshot_reports_500_as_http_error(frw_client, engine):
    engine.expect_request("/rest/v1/pipeline/p1/snapshot/s1", method="DELETE").respond_with_data("", status=500)
    with pytest.raises(requests.exceptions.HTTPError) as caught:
        frw_client.delete_snapshot("p1", "s1")
    assert type(caught.value) is requests.exceptions.HTTPError


def test_snapshot_command_keeps_its_identifiers_in_order():
    command = frw_api.SnapshotCommand("client", "response", "p", "n", snapshot_label="l")
    assert list(vars(command).items()) == [("api_client", "client"), ("response", "response"),
                                           ("pipeline_id", "p"), ("snapshot_name", "n"), ("snapshot_label", "l")]


# --- Wait and property -----------------------------------------------------------------------------

STATUS = "/rest/v1/pipeline/p1/snapshot/s1/status"
DATA = "/rest/v1/pipeline/p1/snapshot/s1"
TIMEOUT = "Timed out after {} seconds while waiting for status FINISHED."


@pytest.fixture
def clock(monkeypatch):
    return install_clock(monkeypatch, frw_api, tick=0.25)


def progress(*values):
    return [v if isinstance(v, bytes) else {"inProgress": v, "name": "s1"} for v in values]


# (id, status answers, time-out, status reads, sleeps, outcome)
SNAPSHOT_WAITS = [
    ("captured-after-polls", progress(True, True, False), 30, 3, 2, None),
    ("captured-at-once", progress(False), 30, 1, 0, None),
    ("empty-answers-re-read-at-once", progress(b"", b"", False), 30, 3, 0, None),
    ("null-is-still-in-progress", progress(None), 3, None, None, (TimeoutError, TIMEOUT.format(3))),
    ("zero-is-still-in-progress", progress(0), 2, None, None, (TimeoutError, TIMEOUT.format(2))),
    ("only-empty-answers", progress(b""), 2, None, 0, (TimeoutError, TIMEOUT.format(2))),
    ("zero-time-out", [], 0, 0, 0, (TimeoutError, TIMEOUT.format(0))),
    ("no-in-progress-entry", [{"name": "s1"}], 30, 1, 0, (KeyError, "'inProgress'")),
]


@pytest.mark.parametrize("answers, timeout, reads, sleeps, outcome",
                         [case[1:] for case in SNAPSHOT_WAITS], ids=[case[0] for case in SNAPSHOT_WAITS])
def test_wait_for_finished(frw_client, engine, clock, answers, timeout, reads, sleeps, outcome):
    if reads is None:
        script(engine, STATUS, [], then=answers[-1])
    else:
        script(engine, STATUS, answers)
    command = frw_api.SnapshotCommand(frw_client, None, "p1", "s1", "nightly")
    if outcome is None:
        assert command.wait_for_finished(timeout) is command
        assert command.response.json() == answers[-1]
    else:
        error, text = outcome
        with pytest.raises(error) as caught:
            command.wait_for_finished(timeout_sec=timeout)
        assert type(caught.value) is error and str(caught.value) == text
    if reads is not None:
        assert count(engine, STATUS) == reads
    if sleeps is not None:
        assert clock.sleeps == [1] * sleeps


def test_wait_logs_each_pass(frw_client, engine, clock, caplog, monkeypatch):
    answers = [b"", b'{"inProgress": true}', b'{"inProgress": false}']
    script(engine, STATUS, answers)
    reads = record(monkeypatch, frw_client, "get_snapshot_status")
    caplog.set_level(logging.DEBUG, logger="corvanta.sdk.frw_api")
    frw_api.SnapshotCommand(frw_client, None, "p1", "s1", "nightly").wait_for_finished()
    assert logged(caplog) == [
        ("INFO", "Waiting for snapshot to be captured..."),
        ("DEBUG", "response.content: b''"),
        ("DEBUG", f"response.content: {answers[1]!r}"),
        ("DEBUG", "Pipeline (p1) snapshot (s1) in progress: True"),
        ("DEBUG", f"response.content: {answers[2]!r}"),
        ("DEBUG", "Pipeline (p1) snapshot (s1) in progress: False"),
        ("INFO", "Pipeline (p1) snapshot (s1) complete (took 2.00 s)."),
    ]
    assert reads == [((), {"pipeline_id": "p1", "snapshot_name": "s1"})] * 3


def test_snapshot_merges_data_over_status_on_every_read(frw_client, engine, monkeypatch):
    script(engine, STATUS, [{"name": "s1", "inProgress": False, "label": "old"}] * 2)
    script(engine, DATA, [{"label": "new", "batches": [1]}] * 2)
    snapshot_cls = frw_models.Snapshot
    built = record(monkeypatch, frw_models, "Snapshot")
    command = frw_api.SnapshotCommand(frw_client, "kept", "p1", "s1", "nightly")
    first, second = command.snapshot, command.snapshot
    assert isinstance(first, snapshot_cls) and first is not second
    merged = {"name": "s1", "inProgress": False, "label": "new", "batches": [1]}
    assert built == [((), {"api_client": frw_client, "snapshot": merged})] * 2
    assert [r.query_string.decode() for r, _ in engine.log[-4:]] == ["rev=0", "snapshot_label=nightly&rev=0"] * 2
    assert command.response == "kept"
    with pytest.raises(AttributeError):
        command.snapshot = None
