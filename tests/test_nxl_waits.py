"""Nexalon waits: jobs, deployments, the pipelines of started jobs, and their command classes."""
import itertools
import json
import logging

import pytest
import requests
from werkzeug import Response

from corvanta.sdk import exceptions, frw_api, nxl_api, utils

LOGGER = "corvanta.sdk.nxl_api"
TIMED_OUT = "Timed out after {} seconds while waiting for status."


@pytest.fixture
def clock(monkeypatch):
    """wait_for_condition's clock jumps a minute at each reading; its sleep returns at once."""
    ticks = itertools.count(0, 60)
    monkeypatch.setattr(utils, "time", lambda: float(next(ticks)))
    monkeypatch.setattr(utils, "sleep", lambda seconds: None)


@pytest.fixture
def debug(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    return lambda: [r.getMessage() for r in caplog.records if r.name == LOGGER]


def serve_in_turn(server, path, bodies):
    """Answer the polls of `path` with `bodies` in turn, repeating the last one."""
    answers = iter(bodies)
    last = []

    def handler(request):
        try:
            last[:] = [next(answers)]
        except StopIteration:
            pass
        return Response(json.dumps(last[0]), content_type="application/json")

    server.expect_request(path).respond_with_handler(handler)


def job(status):
    return {"status": status}


def deployment(status):
    return {"currentDeploymentStatus": {"status": status}}


JOB_PATH = "/jobrunner/rest/v1/job/j-1/currentStatus"
DEPLOYMENT_PATH = "/provisioning/rest/v1/deployment/d-1"


@pytest.mark.usefixtures("fast_waits")
def test_job_reached_at_first_poll(nexalon, nxl_client, debug):
    serve_in_turn(nexalon, JOB_PATH, [job("ACTIVE")])
    assert nxl_client.wait_for_job_status("j-1", "ACTIVE") is None
    assert len(nexalon.log) == 1
    messages = debug()
    assert messages[:2] == ["Job j-1 waiting for status ACTIVE ...", "Status of job (id: j-1) is ACTIVE ..."]
    assert messages[2].startswith("Job reached desired status after ") and messages[2].endswith(" s.")
    assert len(messages) == 3


@pytest.mark.usefixtures("fast_waits")
def test_job_polled_until_the_status(nexalon, nxl_client):
    serve_in_turn(nexalon, JOB_PATH, [job("STARTING"), job("STARTING"), job("ACTIVE")])
    nxl_client.wait_for_job_status(job_id="j-1", status="ACTIVE", timeout_sec=30)
    assert len(nexalon.log) == 3


@pytest.mark.usefixtures("fast_waits")
@pytest.mark.parametrize("wanted", ["ACTIVE", "INACTIVE_ERROR"])
def test_job_inactive_error(nexalon, nxl_client, wanted):
    serve_in_turn(nexalon, JOB_PATH, [job("STARTING"), job("INACTIVE_ERROR"), job(wanted)])
    with pytest.raises(exceptions.JobInactiveError, match="^Job status changed to INACTIVE_ERROR$"):
        nxl_client.wait_for_job_status("j-1", wanted)
    assert len(nexalon.log) == 2


@pytest.mark.usefixtures("clock")
@pytest.mark.parametrize("timeout", [None, 120])
def test_job_time_out(nexalon, nxl_client, timeout):
    serve_in_turn(nexalon, JOB_PATH, [job("STARTING")])
    args = ("j-1", "ACTIVE") if timeout is None else ("j-1", "ACTIVE", timeout)
    with pytest.raises(Exception) as info:
        nxl_client.wait_for_job_status(*args)
    assert type(info.value) is Exception
    assert info.value.args == (TIMED_OUT.format(300 if timeout is None else timeout),)


@pytest.mark.usefixtures("fast_waits")
def test_job_read_errors_leave_the_wait(nexalon, nxl_client):
    nexalon.expect_request(JOB_PATH).respond_with_json({"ISSUES": [{"code": "JOBRUNNER_9", "message": "gone"}]},
                                                       status=404)
    with pytest.raises(exceptions.JobRunnerError):
        nxl_client.wait_for_job_status("j-1", "ACTIVE")


@pytest.mark.usefixtures("fast_waits")
def test_deployment_reaches_one_of_its_statuses(nexalon, nxl_client, debug):
    serve_in_turn(nexalon, DEPLOYMENT_PATH, [deployment("STARTING"), deployment("PAUSED"), deployment("ACTIVE")])
    assert nxl_client.wait_for_deployment_statuses("d-1", ["ACTIVE", "PAUSED"]) is None
    assert len(nexalon.log) == 2
    messages = debug()
    assert messages[:3] == [
        "Deployment d-1 waiting for status ['ACTIVE', 'PAUSED'] ...",
        "Status of deployment (id: d-1) is STARTING ...",
        "Status of deployment (id: d-1) is PAUSED ...",
    ]
    assert messages[3].startswith("Deployment reached desired status after ")


@pytest.mark.usefixtures("fast_waits")
def test_deployment_inactive_error_even_when_wanted(nexalon, nxl_client):
    serve_in_turn(nexalon, DEPLOYMENT_PATH, [deployment("INACTIVE_ERROR")])
    with pytest.raises(exceptions.DeploymentInactiveError, match="^Deployment status changed to INACTIVE_ERROR$"):
        nxl_client.wait_for_deployment_statuses("d-1", ["INACTIVE_ERROR", "ACTIVE"])


@pytest.mark.usefixtures("clock")
def test_deployment_time_out(nexalon, nxl_client):
    serve_in_turn(nexalon, DEPLOYMENT_PATH, [deployment("STARTING")])
    with pytest.raises(Exception, match=r"^Timed out after 240 seconds while waiting for status\.$"):
        nxl_client.wait_for_deployment_statuses("d-1", ["ACTIVE"], 240)


@pytest.mark.usefixtures("fast_waits")
def test_deployment_body_without_the_status(nexalon, nxl_client):
    nexalon.expect_request(DEPLOYMENT_PATH).respond_with_json({"status": "ACTIVE"})
    with pytest.raises(KeyError):
        nxl_client.wait_for_deployment_statuses("d-1", ["ACTIVE"])


def test_client_waits_hand_their_callbacks_to_wait_for_condition(nxl_client, monkeypatch):
    calls = []
    monkeypatch.setattr(nxl_api, "wait_for_condition", lambda **kwargs: calls.append(kwargs))
    nxl_client.wait_for_job_status("j-1", "ACTIVE", 7)
    nxl_client.wait_for_deployment_statuses("d-1", ["A"], 8)
    (job_call, deployment_call) = calls
    assert sorted(job_call) == ["condition", "condition_kwargs", "failure", "success", "timeout"]
    assert (job_call["condition_kwargs"], job_call["timeout"]) == ({"job_id": "j-1"}, 7)
    assert (deployment_call["condition_kwargs"], deployment_call["timeout"]) == ({"deployment_id": "d-1"}, 8)
    assert job_call["condition"].__name__ == "condition"
    with pytest.raises(Exception, match=r"^Timed out after 7 seconds while waiting for status\.$"):
        job_call["failure"](7)
    assert job_call["success"](1.5) is None


def command(client, response_body, cls):
    response = requests.Response()
    response._content = json.dumps(response_body).encode()
    response.status_code = 200
    return getattr(nxl_api, cls)(client, response)


def test_job_command_waits_for_its_job(nxl_client, monkeypatch):
    calls = []
    monkeypatch.setattr(nxl_api.ApiClient, "wait_for_job_status", lambda *args: calls.append(args) or "ignored")
    cmd = command(nxl_client, {"jobId": "j-9"}, "JobStartStopCommand")
    assert cmd.wait_for_job_status("ACTIVE") is None
    assert cmd.wait_for_job_status("INACTIVE", timeout_sec=5) is None
    assert calls == [(nxl_client, "j-9", "ACTIVE", 300), (nxl_client, "j-9", "INACTIVE", 5)]


def test_deployment_command_waits_for_its_deployment(nxl_client, monkeypatch):
    calls = []
    monkeypatch.setattr(nxl_api.ApiClient, "wait_for_deployment_statuses", lambda *args: calls.append(args))
    cmd = command(nxl_client, {"deploymentId": "d-9"}, "DeploymentStartStopCommand")
    assert cmd.wait_for_deployment_statuses(["ACTIVE"], 9) is None
    assert calls == [(nxl_client, "d-9", ["ACTIVE"], 9)]


@pytest.mark.usefixtures("fast_waits")
def test_job_command_wait_on_the_wire(nexalon, nxl_client):
    serve_in_turn(nexalon, JOB_PATH, [job("ACTIVE")])
    assert command(nxl_client, {"jobId": "j-1"}, "JobStartStopCommand").wait_for_job_status("ACTIVE") is None


@pytest.mark.usefixtures("fast_waits")
@pytest.mark.parametrize("control, wanted", [("start_job", "ACTIVE"), ("stop_job", "INACTIVE"),
                                             ("force_stop_job", "INACTIVE")])
def test_job_controlled_then_waited_for(nexalon, nxl_logged_in, wire, control, wanted):
    action = {"start_job": "start", "stop_job": "stop", "force_stop_job": "forceStop"}[control]
    nexalon.expect_request(f"/jobrunner/rest/v1/job/j-1/{action}", method="POST").respond_with_json({"jobId": "j-1"})
    serve_in_turn(nexalon, JOB_PATH, [job("STARTING"), job("STOPPING"), job(wanted)])

    started = getattr(nxl_logged_in, control)("j-1")
    assert type(started) is nxl_api.JobStartStopCommand
    assert started.wait_for_job_status(wanted) is None

    requests_ = wire.sent(nexalon)
    assert [(r.method, r.path) for r in requests_] == [("POST", f"/jobrunner/rest/v1/job/j-1/{action}")] + [
        ("GET", JOB_PATH)] * 3
    assert all(r.headers["X-CV-User-Auth-Token"] for r in requests_)


@pytest.mark.usefixtures("fast_waits")
def test_started_job_that_fails_stops_the_wait(nexalon, nxl_client):
    nexalon.expect_request("/jobrunner/rest/v1/job/j-1/start", method="POST").respond_with_json({"jobId": "j-1"})
    serve_in_turn(nexalon, JOB_PATH, [job("STARTING"), job("INACTIVE_ERROR"), job("ACTIVE")])
    with pytest.raises(exceptions.JobInactiveError):
        nxl_client.start_job("j-1").wait_for_job_status("ACTIVE")
    assert len(nexalon.log) == 3


@pytest.mark.parametrize("cls, wait, arg", [("JobStartStopCommand", "wait_for_job_status", "ACTIVE"),
                                            ("DeploymentStartStopCommand", "wait_for_deployment_statuses", ["A"])])
def test_command_without_its_identifier_sends_nothing(nexalon, nxl_client, cls, wait, arg):
    with pytest.raises(KeyError):
        getattr(command(nxl_client, {"id": "x"}, cls), wait)(arg)
    assert nexalon.log == []


def test_full_auth_token(nxl_client):
    cmd = command(nxl_client, [{"fullAuthToken": "t-1"}, {"fullAuthToken": "t-2"}], "CreateComponentsCommand")
    assert cmd.full_auth_token == "t-1"
    assert cmd.full_auth_token == "t-1"
    with pytest.raises(AttributeError):
        cmd.full_auth_token = "other"
    with pytest.raises(IndexError):
        command(nxl_client, [], "CreateComponentsCommand").full_auth_token


# --- Started jobs ---------------------------------------------------------------------------------


class Engine:
    def __init__(self, id_, url):
        self.id, self.url = id_, url


class Engines(list):
    def get(self, id):
        return next(e for e in self if e.id == id)


class Entry:
    def __init__(self, frw_id, status, message=""):
        self.frw_id, self.status, self.message = frw_id, status, message


class Status:
    def __init__(self, status, color):
        self.status, self.color = status, color


class Job:
    """A job object as the models module offers it; each refresh moves to the next state."""

    def __init__(self, name, instances, states, events, **extra):
        self.job_name = name
        self.number_of_instances = instances
        self.ferrowells = Engines()
        self.vortigans = Engines()
        self.status = Status("ACTIVE", "GREEN")
        self.pipeline_status = []
        self._states = iter(states)
        self._events = events
        self.__dict__.update(extra)

    def refresh(self):
        self._events.append(("refresh", self.job_name))
        self.__dict__.update(next(self._states))


def ferrowells(*urls):
    return Engines(Engine(f"e{i}", url) for i, url in enumerate(urls))


def started(jobs):
    cmd = command(None, {}, "StartJobsCommand")
    cmd.jobs = jobs
    return cmd


@pytest.fixture
def events(caplog):
    """Refreshes and debug records of the module, in the order they happened."""
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    seen = []

    class Handler(logging.Handler):
        def emit(self, record):
            seen.append(("log", record.getMessage()))

    handler = Handler()
    logging.getLogger(LOGGER).addHandler(handler)
    yield seen
    logging.getLogger(LOGGER).removeHandler(handler)


@pytest.mark.usefixtures("fast_waits")
def test_jobs_are_waited_for_one_after_the_other(events):
    running = {"ferrowells": ferrowells("http://e0"), "pipeline_status": [Entry("e0", "RUNNING")]}
    first = Job("first", 1, [running, running], events)
    second = Job("second", 2, [{"ferrowells": ferrowells("http://a", "http://b")},
                               {"pipeline_status": [Entry("e0", "RUNNING"), Entry("e1", "RUNNING")],
                                "ferrowells": ferrowells("http://a", "http://b")}], events)
    assert started([first, second]).wait_for_pipelines() is None
    assert events == [
        ("log", "Waiting for 1 pipeline instance ..."),
        ("refresh", "first"),
        ("log", "Pipeline instance engines: http://e0"),
        ("log", "Waiting for job first to start successfully ..."),
        ("refresh", "first"),
        ("log", "Saw job status <ACTIVE, GREEN>."),
        ("log", "Saw pipeline on engine (http://e0) in status RUNNING."),
        ("log", "Waiting for 2 pipeline instances ..."),
        ("refresh", "second"),
        ("log", "Pipeline instance engines: http://a, http://b"),
        ("log", "Waiting for job second to start successfully ..."),
        ("refresh", "second"),
        ("log", "Saw job status <ACTIVE, GREEN>."),
        ("log", "Saw pipeline on engine (http://a) in status RUNNING."),
        ("log", "Saw pipeline on engine (http://b) in status RUNNING."),
    ]


@pytest.mark.usefixtures("fast_waits")
def test_instance_wait_until_every_instance_has_an_engine(events):
    states = [{}, {"ferrowells": ferrowells("http://a")}, {"ferrowells": ferrowells("http://a", "http://b")}, {}]
    started([Job("j", 2, states, events)]).wait_for_pipelines()
    logged = [text for kind, text in events if kind == "log" and text.startswith("Pipeline instance")]
    assert logged == ["Pipeline instance engines: none", "Pipeline instance engines: http://a",
                      "Pipeline instance engines: http://a, http://b"]


@pytest.mark.usefixtures("fast_waits")
def test_no_engine_passes_only_for_no_instance(events):
    started([Job("j", 0, [{}, {}], events)]).wait_for_pipelines()
    assert ("log", "Waiting for 0 pipeline instance ...") in events
    assert ("log", "Pipeline instance engines: none") in events


@pytest.mark.usefixtures("fast_waits")
@pytest.mark.parametrize(
    "extra, engines",
    [({}, "ferrowells"), ({"executor_type": "FERROWELL"}, "ferrowells"),
     ({"executor_type": "VORTIGAN"}, "vortigans"), ({"executor_type": None}, "vortigans")],
)
def test_engines_follow_the_executor_type(events, extra, engines):
    state = {engines: ferrowells("http://chosen"), "pipeline_status": [Entry("e0", "RUNNING")]}
    started([Job("j", 1, [state, state], events, **extra)]).wait_for_pipelines()
    assert ("log", "Saw pipeline on engine (http://chosen) in status RUNNING.") in events


@pytest.mark.usefixtures("fast_waits")
def test_start_wait_stops_at_the_first_pipeline_not_running(events):
    engines = ferrowells("http://a", "http://b", "http://c")
    first_poll = {"ferrowells": engines,
                  "pipeline_status": [Entry("e0", "RUNNING"), Entry("e1", "STARTING"), Entry("e2", "RUN_ERROR", "m")]}
    second_poll = {"pipeline_status": [Entry("e0", "RUNNING"), Entry("e1", "RUNNING"),
                                       Entry("e2", "RUN_ERROR", "bad stage")]}
    job_ = Job("j", 3, [{"ferrowells": engines}, first_poll, second_poll], events)
    with pytest.raises(frw_api.RunError) as info:
        started([job_]).wait_for_pipelines()
    assert (info.value.response, info.value.message, str(info.value)) == ({"message": "bad stage"}, "bad stage",
                                                                           "bad stage")
    pipelines = [text for kind, text in events if text.startswith("Saw pipeline")]
    assert pipelines == [
        "Saw pipeline on engine (http://a) in status RUNNING.",
        "Saw pipeline on engine (http://b) in status STARTING.",
        "Saw pipeline on engine (http://a) in status RUNNING.",
        "Saw pipeline on engine (http://b) in status RUNNING.",
        "Saw pipeline on engine (http://c) in status RUN_ERROR.",
    ]


@pytest.mark.usefixtures("fast_waits")
@pytest.mark.parametrize("status, error", [("CONNECT_ERROR", "ConnectError"), ("RUN_ERROR", "RunError"),
                                           ("RUNNING_ERROR", "RunningError"), ("START_ERROR", "StartError")])
def test_failed_pipeline_raises_its_status_error(events, status, error):
    state = {"ferrowells": ferrowells("http://a", "http://b"),
             "pipeline_status": [Entry("e0", status, "why"), Entry("e1", "STARTING")]}
    second = Job("second", 1, [], events)
    with pytest.raises(getattr(frw_api, error)) as info:
        started([Job("j", 2, [state, state], events), second]).wait_for_pipelines()
    assert type(info.value) is getattr(frw_api, error)
    assert info.value.response == {"message": "why"}
    assert ("refresh", "second") not in events


@pytest.mark.usefixtures("fast_waits")
def test_empty_pipeline_status_passes_at_once(events):
    started([Job("j", 0, [{}, {}], events)]).wait_for_pipelines()
    assert [e for e in events if e[0] == "refresh"] == [("refresh", "j")] * 2


@pytest.mark.usefixtures("clock")
def test_start_wait_times_out_with_the_given_time_out(events):
    state = {"ferrowells": ferrowells("http://a"), "pipeline_status": [Entry("e0", "STARTING")]}
    job_ = Job("j", 1, itertools.repeat(state), events)
    with pytest.raises(TimeoutError, match="120"):
        started([job_]).wait_for_pipelines(timeout_sec=120)


def test_started_jobs_wait_call_form(monkeypatch, events):
    calls = []
    monkeypatch.setattr(nxl_api, "wait_for_condition", lambda *args, **kwargs: calls.append((args, kwargs)))
    job_ = Job("j", 1, [], events)
    started([job_]).wait_for_pipelines(42)
    (instances, start) = calls
    assert instances[0][0].__name__ == "all_pipeline_instances_running"
    assert instances[0][1:] == ([job_],) and instances[1] == {}
    assert start[0][0].__name__ == "pipelines_started"
    assert start[0][1:] == ([job_],) and start[1] == {"timeout": 42}


def test_no_jobs(events):
    with pytest.raises(AttributeError):
        command(None, {}, "StartJobsCommand").wait_for_pipelines()
    assert started([]).wait_for_pipelines() is None
    assert events == []
