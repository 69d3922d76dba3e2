"""The SDK's errors cross process boundaries: pickled in every protocol, or copied, each comes back as the
same error (type, text, args and attributes), and a worker process that raises one hands it to its parent."""
import copy
import multiprocessing
import pickle
from concurrent.futures import ProcessPoolExecutor

import pytest
import requests

from corvanta.sdk import exceptions, frw_api, vg_api

USERNAME, PASSWORD = "admin", "s3cret"
RECORD = {"pipelineId": "p1", "status": "RUN_ERROR", "message": "stage failed"}
FRW_STATUS_ERRORS = ["StatusError", "StartError", "RunningError", "RunError", "ConnectError"]
VG_STATUS_ERRORS = FRW_STATUS_ERRORS + ["InvalidError"]


def view(obj):
    """What an error and what it carries look like, compared by value: errors and responses have no
    equality of their own."""
    if isinstance(obj, BaseException):
        return type(obj), str(obj), view(obj.args), view(vars(obj))
    if isinstance(obj, requests.Response):
        headers = {k: v for k, v in obj.headers.items() if k != "Date"}
        return type(obj), obj.status_code, obj.reason, obj.url, obj.content, headers, view(obj.request)
    if isinstance(obj, requests.PreparedRequest):
        return type(obj), obj.method, obj.url, dict(obj.headers), obj.body
    if isinstance(obj, (list, tuple)):
        return type(obj), [view(item) for item in obj]
    if isinstance(obj, dict):
        return {key: view(value) for key, value in obj.items()}
    return obj


def answer(server, status):
    """The response a client's session gets from the loopback server for a failed call."""
    path = "/rest/v1/pipeline/p1/status"
    server.expect_request(path).respond_with_json({"message": "stage config invalid"}, status=status)
    return requests.Session().get(server.url_for(path), params={"rev": "0"}, auth=(USERNAME, PASSWORD))


class RetriedRunError(frw_api.RunError):
    """A caller's own error on top of the SDK's, with an __init__ of its own."""

    def __init__(self, record, attempt):
        super().__init__(record)
        self.attempt = attempt


def jobrunner_error():
    return exceptions.JobRunnerError(code="JOBRUNNER_01", message="Job is running")


def connection_error():
    return exceptions.ConnectionError(code="CONNECTION_02", message=None)


# Each error as the clients build it: HTTP errors from the response, issues by keyword, status errors from
# the decoded pipeline-status record.
ERRORS = [
    pytest.param(lambda server: exceptions.BadRequestError(answer(server, 400)), id="BadRequestError"),
    pytest.param(lambda server: exceptions.InternalServerError(answer(server, 500)), id="InternalServerError"),
    pytest.param(lambda server: jobrunner_error(), id="JobRunnerError"),
    pytest.param(lambda server: connection_error(), id="ConnectionError"),
    pytest.param(lambda server: exceptions.MultipleIssuesError([connection_error(), jobrunner_error()]),
                 id="MultipleIssuesError"),
    pytest.param(lambda server: exceptions.JobInactiveError("Job is inactive"), id="JobInactiveError"),
    pytest.param(lambda server: exceptions.DeploymentInactiveError("Deployment is inactive"),
                 id="DeploymentInactiveError"),
    pytest.param(lambda server: exceptions.InvalidCredentialsError("Invalid credentials specified"),
                 id="InvalidCredentialsError"),
    *[pytest.param(lambda server, cls=getattr(frw_api, name): cls(dict(RECORD)), id=f"frw_api.{name}")
      for name in FRW_STATUS_ERRORS],
    pytest.param(lambda server: frw_api.RunError(response=dict(RECORD)), id="frw_api.RunError-by-keyword"),
    *[pytest.param(lambda server, cls=getattr(vg_api, name): cls(dict(RECORD)), id=f"vg_api.{name}")
      for name in VG_STATUS_ERRORS],
    pytest.param(lambda server: vg_api.RunError({"status": "RUN_ERROR"}), id="vg_api.RunError-without-message"),
    pytest.param(lambda server: vg_api.RunError(response=dict(RECORD)), id="vg_api.RunError-by-keyword"),
    pytest.param(lambda server: RetriedRunError(dict(RECORD), attempt=3), id="caller-subclass"),
]

ROUND_TRIPS = [
    *[pytest.param(lambda error, protocol=protocol: pickle.loads(pickle.dumps(error, protocol)),
                   id=f"pickle-{protocol}") for protocol in range(pickle.HIGHEST_PROTOCOL + 1)],
    pytest.param(copy.copy, id="copy"),
    pytest.param(copy.deepcopy, id="deepcopy"),
]


@pytest.mark.parametrize("round_trip", ROUND_TRIPS)
@pytest.mark.parametrize("make", ERRORS)
def test_error_comes_back_the_same(httpserver, make, round_trip):
    error = make(httpserver)
    back = round_trip(error)
    assert back is not error
    assert view(back) == view(error)
    assert vars(back), "each of these errors carries attributes"


def test_http_error_round_trip_keeps_the_response_and_what_requests_made_of_it(httpserver):
    error = exceptions.BadRequestError(answer(httpserver, 400))
    back = pickle.loads(pickle.dumps(error))
    assert back.response.status_code == 400 and back.response.json() == {"message": "stage config invalid"}
    assert back.request.url == httpserver.url_for("/rest/v1/pipeline/p1/status") + "?rev=0"
    assert USERNAME not in str(back) and str(back) == str(error)
    assert (back.errno, back.strerror, back.filename, back.filename2) == (None, None, None, None)
    assert isinstance(back, requests.exceptions.HTTPError)


def test_os_error_fields_a_caller_set_survive_the_round_trip(httpserver):
    error = exceptions.InternalServerError(answer(httpserver, 500))
    error.errno, error.strerror, error.filename, error.filename2 = 5, "I/O error", "a.json", "b.json"
    for back in (pickle.loads(pickle.dumps(error)), copy.deepcopy(error)):
        assert (back.errno, back.strerror, back.filename, back.filename2) == (5, "I/O error", "a.json", "b.json")
        assert str(back) == str(error) and back.args == error.args


# --- Worker processes --------------------------------------------------------------------------------

def fail_as_a_client(url, what):
    """Run in a worker process: fail as a program using the clients there would."""
    if what == "issue":
        raise jobrunner_error()
    client = frw_api.ApiClient(url, authentication_method="FORM", username=USERNAME, password=PASSWORD)
    if what == "status":
        client.start_pipeline("p1").wait_for_finished()
    else:
        client.get_pipeline_status("p2")


def test_a_worker_process_hands_its_error_to_the_parent(engine):
    engine.expect_request("/rest/v1/pipeline/p1/start", method="POST").respond_with_json(
        {"pipelineId": "p1", "status": "STARTING", "message": None})
    engine.expect_request("/rest/v1/pipeline/p1/status").respond_with_json(
        {"pipelineId": "p1", "status": "RUNNING_ERROR", "message": "disk full"})
    engine.expect_request("/rest/v1/pipeline/p2/status").respond_with_json({"message": "no such pipeline"},
                                                                           status=400)
    url = engine.url_for("")
    kinds = {"status": frw_api.RunningError, "issue": exceptions.JobRunnerError,
             "bad request": exceptions.BadRequestError}
    with ProcessPoolExecutor(max_workers=1, mp_context=multiprocessing.get_context("spawn")) as pool:
        futures = {what: pool.submit(fail_as_a_client, url, what) for what in kinds}
        raised = {what: future.exception() for what, future in futures.items()}
    for what, cls in kinds.items():
        with pytest.raises(cls) as here:
            fail_as_a_client(url, what)
        assert type(raised[what]) is cls
        assert view(raised[what]) == view(here.value)
