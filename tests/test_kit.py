"""The kit's utils, exceptions and constants modules."""
import json

import pytest
import requests

from corvanta.sdk import constants, exceptions, frw_models, nxl_models, utils


@pytest.mark.parametrize(
    "parts, url",
    [
        (("http://h:1", "/rest", "/v1/x"), "http://h:1/rest/v1/x"),
        (("http://h:1/", "/rest", "v1/x"), "http://h:1/rest/v1/x"),
        (("http://h:1", None, "/rest", "/v1/x"), "http://h:1/rest/v1/x"),
        (("http://h:1", "jobrunner", "/rest", "v1/job"), "http://h:1/jobrunner/rest/v1/job"),
        (("http://h:1//", "//rest//", "//v1/x"), "http://h:1/rest/v1/x"),
        (("http://h:1", "/rest", "/v1/x/"), "http://h:1/rest/v1/x/"),
        (("http://h:1", "", "/v1"), "http://h:1/v1"),
        (("http://h:1",), "http://h:1"),
        (("http://h:1/", "/rest/", ""), "http://h:1/rest/"),
        (("http://h\u00e9:1", "/rest", "/v1/\u00fc"), "http://h\u00e9:1/rest/v1/\u00fc"),
        (("http://h:1", "/" + "a" * 300 + "/", "\u00e9" * 200), "http://h:1/" + "a" * 300 + "/" + "\u00e9" * 200),
    ],
)
def test_join_url_parts(parts, url):
    assert utils.join_url_parts(*parts) == url


def test_join_url_parts_refuses_non_text():
    with pytest.raises(TypeError):
        utils.join_url_parts("http://h", 5)


@pytest.mark.parametrize(
    "exclusions, expected",
    [
        ("self", {"a": 1, "len_": None, "b": "x"}),
        (("self",), {"a": 1, "len_": None, "b": "x"}),
        (("self", "a"), {"len_": None, "b": "x"}),
        (["self", "b", "len_"], {"a": 1}),
        ("a", {"self": "client", "len_": None, "b": "x"}),
    ],
)
def test_get_params(exclusions, expected):
    parameters = {"self": "client", "a": 1, "len_": None, "b": "x"}
    result = utils.get_params(parameters=parameters, exclusions=exclusions)
    assert result == expected and list(result) == list(expected)
    assert result is not parameters
    result["new"] = 1
    assert "new" not in parameters


class Clock:
    """Fake wall clock for utils: each sleep moves it on."""

    def __init__(self):
        self.now = 1000.0
        self.sleeps = []

    def time(self):
        return self.now

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        self.now += seconds


@pytest.fixture
def clock(monkeypatch):
    c = Clock()
    monkeypatch.setattr(utils, "time", c.time)
    monkeypatch.setattr(utils, "sleep", c.sleep)
    monkeypatch.setattr(utils, "POLL_INTERVAL", 5)
    return c


def test_wait_for_condition_positional_form(clock):
    answers = iter([None, False, "done"])
    seen = []

    def condition(client):
        seen.append(client)
        return next(answers)

    assert utils.wait_for_condition(condition, ["client"]) == "done"
    assert seen == ["client"] * 3 and clock.sleeps == [5, 5]


def test_wait_for_condition_keyword_form_calls_success_and_failure(clock):
    results = []
    utils.wait_for_condition(
        condition=lambda job: clock.now >= 1010, condition_kwargs={"job": 1}, timeout=60,
        failure=lambda t: results.append(("failure", t)), success=lambda s: results.append(("success", s)))
    assert results == [("success", 10.0)]
    results.clear()
    utils.wait_for_condition(condition=lambda: False, timeout=12, failure=lambda t: results.append(t) or "given up",
                             success=results.append)
    assert results == [12]


def test_wait_for_condition_times_out_with_timeout_error(clock, monkeypatch):
    monkeypatch.setattr(utils, "DEFAULT_TIMEOUT", 20)

    def never():
        return None

    with pytest.raises(TimeoutError, match="never did not hold within 20 seconds"):
        utils.wait_for_condition(never, [])
    assert clock.now - 1000 == 20


def test_wait_for_condition_lets_condition_errors_through(clock):
    called = []
    with pytest.raises(ZeroDivisionError):
        utils.wait_for_condition(condition=lambda: 1 / 0, failure=called.append, success=called.append)
    assert called == [] and clock.sleeps == []


class Stage:
    def __init__(self):
        self._data = {"instanceName": "s1"}


def test_pipeline_json_encoder():
    text = json.dumps({"stage": Stage(), "tags": ("a",), "set": {1}}, default=utils.pipeline_json_encoder)
    assert json.loads(text) == {"stage": {"instanceName": "s1"}, "tags": ["a"], "set": [1]}
    with pytest.raises(TypeError, match="not JSON serializable"):
        json.dumps(object(), default=utils.pipeline_json_encoder)


@pytest.mark.parametrize(
    "a, b, less",
    [("2.4.1.0", "2.5.0.0", True), ("2.5.0.0", "2.5.0.0", False), ("2.10.0", "2.5.0.0", False),
     ("2.5", "2.5.0.0", False), ("3.0.0.0-SNAPSHOT", "2.5.0.0", False), ("1.9.9.9", "2.5.0.0", True)],
)
def test_version_order(a, b, less):
    assert (utils.Version(a) < utils.Version(b)) is less


def test_version_text_and_errors():
    assert utils.Version("2.5") == utils.Version("2.5.0.0")
    assert str(utils.Version("3.1.0")) == "3.1.0" and repr(utils.Version("3.1")) == "Version('3.1')"
    with pytest.raises(ValueError, match="Invalid version"):
        utils.Version("abc")


def test_module_constants():
    assert utils.FRW_DEFAULT_EXECUTION_MODE and utils.VORTIGAN_PIPELINE_TYPE
    methods = {constants.ENGINE_AUTHENTICATION_METHOD_FORM, constants.ENGINE_AUTHENTICATION_METHOD_OSKIN, None}
    assert len(methods) == 3


def make_response(status, body=b"boom"):
    response = requests.Response()
    response.status_code = status
    response.reason = "Reason"
    response.url = "http://engine/rest/v1/x"
    response._content = body
    return response


@pytest.mark.parametrize("cls", [exceptions.InternalServerError, exceptions.BadRequestError])
def test_http_errors_carry_the_response(cls):
    response = make_response(500)
    error = cls(response)
    assert isinstance(error, requests.exceptions.HTTPError) and not isinstance(error, ValueError)
    assert error.response is response
    assert "http://engine/rest/v1/x" in str(error) and "boom" in str(error)


def test_issue_errors():
    error = exceptions.JobRunnerError(code="JOBRUNNER_01", message="Job is running")
    assert (error.code, error.message, str(error)) == ("JOBRUNNER_01", "Job is running", "JOBRUNNER_01: Job is running")
    connection = exceptions.ConnectionError(code="CONNECTION_2", message=None)
    assert connection.message is None and not issubclass(exceptions.ConnectionError, OSError)
    multiple = exceptions.MultipleIssuesError([error, connection])
    assert multiple.errors == [error, connection] and "JOBRUNNER_01" in str(multiple)
    for cls in (exceptions.JobInactiveError, exceptions.DeploymentInactiveError, exceptions.InvalidCredentialsError):
        assert str(cls("text")) == "text" and not issubclass(cls, ValueError)


def test_models():
    preview = frw_models.Preview(pipeline_id="p", previewer_id="v", preview={"batchesOutput": []})
    assert (preview.pipeline_id, preview.previewer_id, preview.preview) == ("p", "v", {"batchesOutput": []})
    snapshot = frw_models.Snapshot(api_client="client", snapshot={"name": "s"})
    assert snapshot.api_client == "client" and "s" in repr(snapshot)
    assert nxl_models.__name__ == "corvanta.sdk.nxl_models"
