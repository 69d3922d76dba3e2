"""Pipeline status errors of the Ferrowell client and how its status waits call the client."""
import pytest

from corvanta.sdk import frw_api
from engine_support import install_clock, record, record_of, script, started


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

@pytest.fixture
def clock(monkeypatch):
    return install_clock(monkeypatch, frw_api)


STATUS = "/rest/v1/pipeline/p1/status"


def test_wait_for_status_error_carries_the_status_record(frw_client, engine, clock):
    command = started(frw_client, engine, "STARTING")
    script(engine, STATUS, [record_of("RUNNING_ERROR", "disk full")])
    with pytest.raises(frw_api.StatusError) as caught:
        command.wait_for_finished()
    assert type(caught.value) is frw_api.RunningError
    assert caught.value.message == "disk full"
    assert caught.value.response == record_of("RUNNING_ERROR", "disk full")


def test_status_waits_call_the_client_as_a_caller_would(frw_client, engine, clock, monkeypatch):
    command = started(frw_client, engine, "STARTING")
    script(engine, STATUS, [record_of("FINISHED")])
    reads = record(monkeypatch, frw_client, "get_pipeline_status")
    waits = record(monkeypatch, frw_api.PipelineCommand, "wait_for_status")
    command.wait_for_finished(timeout_sec=7)
    assert waits == [((command,), {"status": "FINISHED", "timeout_sec": 7})]
    assert reads == [(("p1",), {})]
