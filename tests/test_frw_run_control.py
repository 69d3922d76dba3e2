"""Pipeline run control of the Ferrowell client: endpoints, status errors, status and counter waits."""
import logging

import pytest

from corvanta.sdk import frw_api
from engine_support import JSON, NOBODY, Row, count, endpoint_test, install_clock, logged, record, script

ROWS = [
    Row("start_pipeline", ("p1",), verb="POST", path="/v1/pipeline/p1/start", query={"rev": "0"},
        result="StartPipelineCommand", empty="StartPipelineCommand"),
    Row("start_pipeline", ("p1", 2, {"env": "prod"}), verb="POST", path="/v1/pipeline/p1/start",
        query={"rev": "2"}, body={"env": "prod"}, result="StartPipelineCommand", empty="StartPipelineCommand"),
    Row("start_pipeline", ("p1",), dict(runtime_parameters={}), verb="POST", path="/v1/pipeline/p1/start",
        query={"rev": "0"}, body=NOBODY, result="StartPipelineCommand", empty="StartPipelineCommand"),
    Row("get_pipeline_status", ("p1",), path="/v1/pipeline/p1/status", query={"rev": "0"},
        result="PipelineCommand", empty="PipelineCommand"),
    Row("get_pipeline_status", ("p1", 3, True), path="/v1/pipeline/p1/status",
        query={"rev": "3", "only_if_exists": "True"}, result="PipelineCommand", empty="PipelineCommand"),
    Row("get_pipeline_metrics", ("p1",), path="/v1/pipeline/p1/metrics", query={"rev": "0"}, empty="Command"),
    Row("get_pipeline_history", ("p1",), dict(rev=1), path="/v1/pipeline/p1/history", query={"rev": "1"},
        result=JSON, empty=[], answer={"history": 1}),
    Row("stop_pipeline", ("p1",), verb="POST", path="/v1/pipeline/p1/stop", query={"rev": "0"},
        result="StopPipelineCommand", empty="StopPipelineCommand"),
    Row("force_stop_pipeline", ("p1",), dict(rev=5), verb="POST", path="/v1/pipeline/p1/forceStop",
        query={"rev": "5"}, result="StopPipelineCommand", empty="StopPipelineCommand"),
]


test_endpoints = endpoint_test(frw_api, ROWS)


# --- Status errors -------------------------------------------------------------------------------

def test_error_statuses_map_each_error_status_to_its_class_in_order():
    assert list(frw_api.PipelineCommand.ERROR_STATUSES.items()) == [
        ("START_ERROR", frw_api.StartError), ("RUNNING_ERROR", frw_api.RunningError),
        ("RUN_ERROR", frw_api.RunError), ("CONNECT_ERROR", frw_api.ConnectError)]


@pytest.mark.parametrize("cls", ["StatusError", "StartError", "RunningError", "RunError", "ConnectError"])
def test_status_error_keeps_the_record_and_its_message(cls):
    record_ = {"message": "stage failed"}
    error = getattr(frw_api, cls)(response=record_)
    assert isinstance(error, frw_api.StatusError) and isinstance(error, Exception)
    assert error.response is record_
    assert error.message == "stage failed"
    assert str(error) == "stage failed" and error.args == ("stage failed",)


def test_status_error_needs_a_message():
    with pytest.raises(KeyError):
        frw_api.StatusError({"status": "RUN_ERROR"})


# --- Status waits ----------------------------------------------------------------------------------

def record_of(status, message="failed", key="pipelineId", pipeline="p1"):
    return {key: pipeline, "status": status, "message": message}


@pytest.fixture
def clock(monkeypatch):
    return install_clock(monkeypatch, frw_api)


def started(client, engine, status, **record_kw):
    engine.expect_oneshot_request("/rest/v1/pipeline/p1/start", method="POST").respond_with_json(
        record_of(status, **record_kw))
    return client.start_pipeline("p1")


STATUS = "/rest/v1/pipeline/p1/status"

# (id, first record, later status reads, wait arguments, status reads, outcome)
STATUS_WAITS = [
    ("reached-at-once", "RUNNING", [], ("RUNNING",), 0, None),
    ("reached-after-polls", "STARTING", ["STARTING", "RUNNING"], ("RUNNING",), 2, None),
    ("error-status", "STARTING", ["RUN_ERROR"], ("RUNNING",), 1, (frw_api.RunError, "failed")),
    ("error-in-first-record", "CONNECT_ERROR", [], ("RUNNING",), 0, (frw_api.ConnectError, "failed")),
    ("ignored-error-status", "STARTING", ["RUN_ERROR", "RUNNING"], ("RUNNING", True), 2, None),
    ("wanted-error-status", "STARTING", ["RUN_ERROR"], ("RUN_ERROR",), 1, None),
    ("list-of-statuses", "STARTING", ["STOPPED"], (["FINISHED", "STOPPED"],), 1, None),
    ("list-with-error-status", "STARTING", ["START_ERROR"], (["START_ERROR"],), 1, None),
    ("tuple-is-one-status", "RUNNING", ["RUNNING"] * 3, (("RUNNING",), False, 3), 3,
     (Exception, "Timed out after 3 seconds while waiting for status ('RUNNING',).")),
    ("time-out", "STARTING", ["STARTING"] * 3, ("RUNNING", False, 3), 3,
     (Exception, "Timed out after 3 seconds while waiting for status RUNNING.")),
    ("reached-after-deadline-is-not-seen", "STARTING", ["STARTING", "STARTING", "RUNNING"],
     ("RUNNING", False, 3), 3, (Exception, "Timed out after 3 seconds while waiting for status RUNNING.")),
    ("ignored-error-times-out", "RUN_ERROR", ["RUN_ERROR"] * 2, ("RUNNING", True, 2), 2,
     (Exception, "Timed out after 2 seconds while waiting for status RUNNING.")),
    ("zero-time-out", "RUNNING", [], ("RUNNING", False, 0), 0,
     (Exception, "Timed out after 0 seconds while waiting for status RUNNING.")),
    ("negative-time-out", "RUN_ERROR", [], ("RUNNING", False, -1), 0,
     (Exception, "Timed out after -1 seconds while waiting for status RUNNING.")),
]


@pytest.mark.parametrize("first, reads, args, requests_, outcome",
                         [case[1:] for case in STATUS_WAITS], ids=[case[0] for case in STATUS_WAITS])
def test_wait_for_status(frw_client, engine, clock, first, reads, args, requests_, outcome):
    command = started(frw_client, engine, first)
    script(engine, STATUS, [record_of(s) for s in reads])
    if outcome is None:
        assert command.wait_for_status(*args) is None
    else:
        error, text = outcome
        with pytest.raises(error) as caught:
            command.wait_for_status(*args)
        assert type(caught.value) is error
        assert str(caught.value) == text
    assert count(engine, STATUS) == requests_
    assert clock.sleeps == [1] * requests_
    if requests_:
        assert command.response.json() == record_of(reads[requests_ - 1])


def test_wait_for_status_error_carries_the_status_record(frw_client, engine, clock):
    command = started(frw_client, engine, "STARTING")
    script(engine, STATUS, [record_of("RUNNING_ERROR", "disk full")])
    with pytest.raises(frw_api.StatusError) as caught:
        command.wait_for_finished()
    assert type(caught.value) is frw_api.RunningError
    assert caught.value.message == "disk full"
    assert caught.value.response == record_of("RUNNING_ERROR", "disk full")


def test_wait_for_status_follows_the_name_when_the_record_has_no_pipeline_id(frw_client, engine, clock, caplog):
    engine.expect_oneshot_request("/rest/v1/pipeline/p1/start", method="POST").respond_with_json(
        record_of("STARTING", key="name", pipeline="named"))
    command = frw_client.start_pipeline("p1")
    script(engine, "/rest/v1/pipeline/named/status", [record_of("RUNNING", key="name", pipeline="named")])
    caplog.set_level(logging.DEBUG, logger="corvanta.sdk.frw_api")
    command.wait_for_status("RUNNING")
    assert [message for _, message in logged(caplog)] == [
        "Waiting for status RUNNING ...",
        "Status of pipeline named is STARTING ...",
        "Status of pipeline named is RUNNING ...",
        "Pipeline named reached status RUNNING (took 1.00 s).",
    ]


def test_status_waits_call_the_client_as_a_caller_would(frw_client, engine, clock, monkeypatch):
    command = started(frw_client, engine, "STARTING")
    script(engine, STATUS, [record_of("FINISHED")])
    reads = record(monkeypatch, frw_client, "get_pipeline_status")
    waits = record(monkeypatch, frw_api.PipelineCommand, "wait_for_status")
    command.wait_for_finished(timeout_sec=7)
    assert waits == [((command,), {"status": "FINISHED", "timeout_sec": 7})]
    assert reads == [(("p1",), {})]


@pytest.mark.parametrize("method, target", [("stop_pipeline", "STOPPED"), ("force_stop_pipeline", "STOPPED")])
def test_wait_for_stopped_on_a_stopped_answer_sends_nothing(frw_client, engine, clock, method, target):
    engine.expect_request(f"/rest/v1/pipeline/p1/{'stop' if method == 'stop_pipeline' else 'forceStop'}",
                          method="POST").respond_with_json(record_of(target))
    command = getattr(frw_client, method)("p1")
    before = len(engine.log)
    assert command.wait_for_stopped() is None
    assert len(engine.log) == before and clock.sleeps == []


def test_wait_for_finished_and_stopped_time_out_with_their_status(frw_client, engine, clock):
    command = started(frw_client, engine, "RUNNING")
    with pytest.raises(Exception, match=r"^Timed out after 0 seconds while waiting for status FINISHED\.$"):
        command.wait_for_finished(0)
    engine.expect_request("/rest/v1/pipeline/p1/stop", method="POST").respond_with_json(record_of("STOPPING"))
    with pytest.raises(Exception, match=r"^Timed out after 0 seconds while waiting for status STOPPED\.$"):
        frw_client.stop_pipeline("p1").wait_for_stopped(timeout_sec=0)


# --- Counter waits ---------------------------------------------------------------------------------

METRICS = "/rest/v1/pipeline/p1/metrics"
BATCHES = "pipeline.batchCount.counter"


def metrics_of(count_=None, metric=BATCHES):
    if count_ is None:
        return {"counters": {}}
    return {"counters": {metric: {"count": count_}}}


# (id, first status, metrics reads, later status reads, target, timeout, metrics reads, status reads, outcome)
COUNTER_WAITS = [
    ("reached-at-once", "RUNNING", [metrics_of(5)], [], 5, 300, 1, 0, None),
    ("reached-after-polls", "RUNNING", [metrics_of(1), metrics_of(3), metrics_of(6)], ["RUNNING"] * 2,
     5, 300, 3, 2, None),
    ("error-in-first-record", "RUN_ERROR", [], [], 5, 300, 0, 0, (frw_api.RunError, "failed")),
    ("error-before-metrics", "RUNNING", [metrics_of(1)], ["START_ERROR"], 5, 300, 1, 1,
     (frw_api.StartError, "failed")),
    ("zero-target-waits-for-the-metric", "RUNNING", [metrics_of(), metrics_of(0)], ["RUNNING"], 0, 300, 2, 1,
     None),
    ("metric-never-reported", "RUNNING", [metrics_of()] * 3, ["RUNNING"] * 3, 0, 3, 3, 3,
     (TimeoutError, f"Did not reached metric {BATCHES} of value 0")),
    ("no-counters-at-all", "RUNNING", [{}] * 2, ["RUNNING"] * 2, 1, 2, 2, 2,
     (TimeoutError, f"Did not reached metric {BATCHES} of value 1")),
    ("other-metric-only", "RUNNING", [metrics_of(9, "pipeline.other.counter")] * 2, ["RUNNING"] * 2, 1, 2, 2, 2,
     (TimeoutError, f"Did not reached metric {BATCHES} of value 1")),
    ("absent-metric-counts-as-minus-one", "RUNNING", [metrics_of()], [], -1, 300, 1, 0, None),
    ("zero-time-out", "RUNNING", [], [], 1, 0, 0, 0, (TimeoutError, f"Did not reached metric {BATCHES} of value 1")),
]


@pytest.mark.parametrize("first, metrics, reads, target, timeout, metrics_reads, status_reads, outcome",
                         [case[1:] for case in COUNTER_WAITS], ids=[case[0] for case in COUNTER_WAITS])
def test_wait_for_counters_metric(frw_client, engine, clock, first, metrics, reads, target, timeout,
                                  metrics_reads, status_reads, outcome):
    command = started(frw_client, engine, first)
    script(engine, METRICS, metrics)
    script(engine, STATUS, [record_of(s) for s in reads])
    if outcome is None:
        assert command.wait_for_counters_metric(BATCHES, target, timeout) is None
    else:
        error, text = outcome
        with pytest.raises(error) as caught:
            command.wait_for_counters_metric(BATCHES, target, timeout_sec=timeout)
        assert type(caught.value) is error and str(caught.value) == text
    assert (count(engine, METRICS), count(engine, STATUS)) == (metrics_reads, status_reads)
    assert clock.sleeps == [1] * status_reads


def test_counter_wait_logs_its_start_and_end_only(frw_client, engine, clock, caplog):
    command = started(frw_client, engine, "RUNNING")
    script(engine, METRICS, [metrics_of(), metrics_of(2)])
    script(engine, STATUS, [record_of("RUNNING")])
    caplog.set_level(logging.DEBUG, logger="corvanta.sdk.frw_api")
    command.wait_for_pipeline_batch_count(2)
    assert logged(caplog) == [
        ("INFO", f"Waiting for counters metric {BATCHES} to reach at least 2..."),
        ("INFO", f"Pipeline p1 reached counters metric {BATCHES} of value 2 (took 1.00 s)."),
    ]


def test_counter_wait_for_an_absent_metric_below_zero_logs_the_count_it_used(frw_client, engine, clock, caplog):
    command = started(frw_client, engine, "RUNNING")
    script(engine, METRICS, [{}])
    caplog.set_level(logging.INFO, logger="corvanta.sdk.frw_api")
    assert command.wait_for_counters_metric(BATCHES, -3) is None
    assert logged(caplog)[-1][1] == f"Pipeline p1 reached counters metric {BATCHES} of value -1 (took 0.00 s)."


@pytest.mark.parametrize("method, metric", [
    ("wait_for_pipeline_error_records_count", "pipeline.batchErrorRecords.counter"),
    ("wait_for_pipeline_output_records_count", "pipeline.batchOutputRecords.counter"),
    ("wait_for_pipeline_batch_count", "pipeline.batchCount.counter"),
])
def test_named_counter_waits(frw_client, engine, clock, monkeypatch, method, metric):
    command = started(frw_client, engine, "RUNNING")
    script(engine, METRICS, [metrics_of(0, metric), metrics_of(4, metric)])
    script(engine, STATUS, [record_of("RUNNING")])
    waits = record(monkeypatch, frw_api.StartPipelineCommand, "wait_for_counters_metric")
    metrics = record(monkeypatch, frw_client, "get_pipeline_metrics")
    reads = record(monkeypatch, frw_client, "get_pipeline_status")
    getattr(command, method)(4, 9)
    assert waits == [((command, metric, 4, 9), {})]
    assert metrics == [((), {"pipeline_id": "p1"})] * 2
    assert reads == [((), {"pipeline_id": "p1"})]
