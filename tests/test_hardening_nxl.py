"""Nexalon and Roster clients under hostile input: interrupts, secrets in logs, path segments, odd shapes."""
import io
import logging
import os
import subprocess
import sys
import textwrap
import types

import pytest
import requests

from corvanta.sdk import nxl_api, roster_api

LOGGER = "corvanta.sdk.nxl_api"
HERE = os.path.dirname(os.path.abspath(__file__))


# --- Interrupts raised by an upload file ------------------------------------------------


class Interrupt(BaseException):
    """A BaseException that is not an Exception, like KeyboardInterrupt."""


class HostileFile(io.BytesIO):
    """A file whose `where` ("seekable", "tell", or "seekable attribute") raises `error`."""

    def __init__(self, where, error):
        super().__init__(b"content")
        self.where, self.error = where, error

    def __getattribute__(self, name):
        if name == "seekable" and object.__getattribute__(self, "where") == "seekable attribute":
            raise object.__getattribute__(self, "error")
        return super().__getattribute__(name)

    def seekable(self):
        if self.where == "seekable":
            raise self.error
        return True

    def tell(self):
        if self.where == "tell":
            raise self.error
        return super().tell()


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, Interrupt])
@pytest.mark.parametrize("where", ["seekable", "tell", "seekable attribute"])
def test_interrupt_from_an_upload_file_propagates_and_sends_nothing(nexalon, nxl_client, where, error):
    with pytest.raises(error):
        nxl_client.import_jobs(HostileFile(where, error()))
    assert nexalon.log == []


class HostileParts(dict):
    def __getattribute__(self, name):
        if name == "items":
            raise KeyboardInterrupt
        return super().__getattribute__(name)


def test_interrupt_while_looking_at_the_parts_propagates(nexalon, nxl_client):
    with pytest.raises(KeyboardInterrupt):
        nxl_client._post("jobrunner", "v1/jobs/importJobs", files=HostileParts(file=io.BytesIO(b"x")))
    assert nexalon.log == []


@pytest.mark.parametrize("where", ["seekable", "tell", "seekable attribute"])
def test_an_error_of_the_file_only_makes_the_upload_unrepeatable(dropping, where):
    server = dropping(1)
    client = nxl_api.ApiClient(server.url, "u", "p")
    with pytest.raises(requests.exceptions.ConnectionError):
        client.import_jobs(HostileFile(where, OSError("no position")))
    assert len(server.requests) == 1


# --- User information of URLs in log lines ---------------------------------------------

# (URL, as logged): passwords holding "/", "?", "#" or "@", scheme-relative URLs, and URLs whose "@" is
# no user information.
URL_FORMS = [
    ("http://user:password@host/v1/x", "http://host/v1/x"),
    ("http://user:pa#ss@host:1/x", "http://host:1/x"),
    ("http://user:pa?ss@host/x?y=1", "http://host/x?y=1"),
    ("http://user:pa/ss@host/x", "http://host/x"),
    ("http://user:p@ss#w/rd@host/x", "http://host/x"),
    ("http://us@er:pw@host:1", "http://host:1"),
    ("//user:pw@host:1/x", "//host:1/x"),
    ("//user:p#w@host", "//host"),
    ("HTTPS://user:pw@host", "HTTPS://host"),
    ("http://user:p%23w@host/x", "http://host/x"),
    ("http://user:p\udcffw@host/x", "http://host/x"),
    ("http://host:8080/a@b", "http://host:8080/a@b"),
    ("http://[::1]:8080/a@b", "http://[::1]:8080/a@b"),
    ("http://host/x?mail=a@b", "http://host/x?mail=a@b"),
    ("http://host", "http://host"),
]
SECRETS = ("password", "pa", "pw", "ss", "p@ss", "w/rd", "p%23w", "\udcff")


def secret_free(text, logged):
    rest = text.replace(logged, "")
    return not any(s in rest for s in SECRETS)


class FailedResponse:
    status_code, reason, text = 500, "INTERNAL SERVER ERROR", "failed"

    def __init__(self, url):
        self.request = types.SimpleNamespace(method="GET", url=url)

    def raise_for_status(self):
        raise requests.exceptions.HTTPError("500 Server Error")


@pytest.mark.parametrize("url, logged", URL_FORMS)
def test_admin_error_log_drops_user_information(caplog, url, logged):
    caplog.set_level(logging.ERROR, logger=LOGGER)
    admin = nxl_api.AdminToolApiClient("http://host", "root", "password")
    with pytest.raises(requests.exceptions.HTTPError):
        admin._handle_http_error(FailedResponse(url))
    (record,) = [r for r in caplog.records if r.name == LOGGER]
    text = record.getMessage()
    assert text.startswith(f"Encountered an error while doing GET on {logged}. Response: 500 ")
    assert secret_free(text, logged)


def test_admin_error_log_of_a_real_request_drops_user_information(httpserver, caplog):
    httpserver.expect_request("/rest/x").respond_with_data("no", status=404)
    url = httpserver.url_for("").replace("http://", "http://root:pa:ss@")
    admin = nxl_api.AdminToolApiClient(url, "root", "pa:ss")
    with pytest.raises(requests.exceptions.HTTPError):
        admin._delete(None, "x")
    (record,) = [r for r in caplog.records if r.name == LOGGER]
    assert f"DELETE on {httpserver.url_for('/rest/x')}. Response: 404" in record.getMessage()
    assert "pa:ss" not in record.getMessage()


@pytest.mark.parametrize("url", [b"http://u:p@host", 7, None])
def test_admin_error_log_shows_a_url_that_is_no_text_as_it_is(caplog, url):
    admin = nxl_api.AdminToolApiClient("http://host", "root", "password")
    with pytest.raises(requests.exceptions.HTTPError):
        admin._handle_http_error(FailedResponse(url))
    (record,) = [r for r in caplog.records if r.name == LOGGER]
    assert f"doing GET on {url}. Response" in record.getMessage()


# --- API versions and identifiers are one path segment --------------------------------
# Rows whose version is an argument and empty identifiers are the runtime's; the log-in
# formats the client's version itself.


def raw_path(server):
    environ = server.log[-1][0].environ
    return (environ.get("RAW_URI") or environ["REQUEST_URI"]).split("?", 1)[0]


@pytest.fixture
def answering(httpserver):
    import re

    httpserver.expect_request(re.compile(".*")).respond_with_json({"status": "RUNNING"})
    return httpserver


@pytest.mark.parametrize("version, path", [
    ("1/../admin", "/security/public-rest/v1%2F..%2Fadmin/authentication/login"),
    ("2?x=1", "/security/public-rest/v2%3Fx%3D1/authentication/login"),
    (3, "/security/public-rest/v3/authentication/login"),
])
def test_login_keeps_the_client_version_one_segment(answering, version, path):
    client = nxl_api.ApiClient(answering.url_for(""), "u", "p", api_version=version)
    client.login()
    assert raw_path(answering) == path


@pytest.mark.parametrize("version", [".", ".."])
def test_login_refuses_a_dot_version(answering, version):
    client = nxl_api.ApiClient(answering.url_for(""), "u", "p", api_version=version)
    with pytest.raises(ValueError):
        client.login()
    assert answering.log == []


@pytest.mark.parametrize("call, path", [
    (lambda c: c.delete_job("j1", api_version="1/../admin"), "/jobrunner/rest/v1%2F..%2Fadmin/job/j1"),
    (lambda c: c.get_job_selection_types(api_version="1/../admin"),
     "/scheduler/rest/v1%2F..%2Fadmin/jobs/o:jobTypeSelector/pageId=SchedulerJobTypeSelectorPage"),
    (lambda c: c.get_scheduled_task("t1", None, None, api_version="2/../../x"),
     "/scheduler/rest/v2%2F..%2F..%2Fx/jobs/t1/pageId=SchedulerJobManagePage"),
    (lambda c: c.perform_action_on_scheduled_task("t1", "run", "1#x"),
     "/scheduler/rest/v1%23x/jobs/t1/o:action/pageId=SchedulerJobManagePage"),
])
def test_version_arguments_stay_one_segment(answering, call, path):
    call(nxl_api.ApiClient(answering.url_for(""), "u", "p"))
    assert raw_path(answering) == path


@pytest.mark.parametrize("call", [
    lambda c: c.delete_job(""),
    lambda c: c.get_job(""),
    lambda c: c.update_user_password("", "u1", {}),
    lambda c: c.update_user_password("o1", "", {}),
    lambda c: c.get_scheduled_task("", None, None, 1),
    lambda c: c.delete_job("j1", api_version=""),
    lambda c: c.get_job_selection_types(""),
])
def test_nexalon_empty_identifiers_are_refused(answering, call):
    with pytest.raises(ValueError):
        call(nxl_api.ApiClient(answering.url_for(""), "u", "p"))
    assert answering.log == []


@pytest.mark.parametrize("call", [
    lambda c: c.get_event_log(""),
    lambda c: c.get_event_log_for_an_event("", "e1"),
    lambda c: c.get_event_log_for_an_event("security", ""),
    lambda c: c.get_distribution("", "linux"),
])
def test_roster_empty_identifiers_are_refused(answering, call):
    with pytest.raises(ValueError):
        call(roster_api.ApiClient(answering.url_for(""), "token"))
    assert answering.log == []


# --- The Roster token is never repeated ----------------------------------------------------


class Token:
    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


@pytest.mark.parametrize("token", ["sec\udcffret\n", "secret\udcff\r", Token("secret\nX-Injected: 1"),
                                   "\u2603secret\r\n"])
def test_roster_login_refusal_never_quotes_the_token(answering, token):
    client = roster_api.ApiClient(answering.url_for(""), token)
    with pytest.raises(ValueError) as info:
        client.login()
    error = info.value
    for text in (str(error), repr(error), str(error.__context__), str(error.__cause__)):
        assert "secret" not in text and "\udcff" not in text
    assert "Authorization" not in client._session.headers
    assert answering.log == []


# --- The kit only from inside the package --------------------------------------------------

DECOY = "import sys\nsys.stdout.write('decoy {} imported\\n')\n"


@pytest.fixture
def decoys(tmp_path):
    for name in ("utils", "exceptions", "nxl_models", "frw_api", "constants"):
        (tmp_path / f"{name}.py").write_text(DECOY.format(name))
    return tmp_path


def test_a_callers_modules_are_never_taken_for_the_kit(decoys):
    probe = textwrap.dedent("""
        import sys
        sys.path.insert(0, sys.argv[1])
        from corvanta.sdk import exceptions, nxl_api, roster_api, utils
        from corvanta.sdk.examples import dredge
        assert nxl_api.get_params is utils.get_params and roster_api.get_params is utils.get_params
        assert nxl_api.ConnectionError is exceptions.ConnectionError
        assert nxl_api.nxl_models.__name__ == "corvanta.sdk.nxl_models"
        print(sorted(n for n in ("utils", "exceptions", "nxl_models", "frw_api", "constants") if n in sys.modules))
    """)
    run = subprocess.run([sys.executable, "-c", probe, str(decoys)], capture_output=True, text=True, cwd=decoys)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split("\n") == ["[]", ""]


@pytest.mark.parametrize("module, name, missing", [
    ("corvanta.sdk.nxl_api", "nxl_api", "nxl_models"),
    ("corvanta.sdk.roster_api", "roster_api", "exceptions"),
    ("corvanta.sdk.examples.dredge", "_dredge", "frw"),
])
def test_loaded_outside_the_package_it_imports_no_decoy(decoys, module, name, missing):
    import importlib
    import importlib.machinery

    built = importlib.import_module(module).__file__
    suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
    (decoys / (name + suffix)).write_bytes(open(built, "rb").read())
    (decoys / "frw.py").write_text(DECOY.format("frw"))
    probe = textwrap.dedent(f"""
        try:
            import {name}
        except ImportError as error:
            cause = error.__cause__ or error
            print(type(cause).__name__, cause.name)
    """)
    run = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, cwd=decoys)
    assert run.stdout.split("\n") == [f"ModuleNotFoundError {missing}", ""], run.stderr


# --- Odd argument types and odd response shapes --------------------------------------------


def python_session_attributes(attributes):
    """What the constructor does with session_attributes, written in Python."""
    session = types.SimpleNamespace()
    for name, value in attributes.items():
        setattr(session, name, value)


class Items:
    def __init__(self, items):
        self._items = items

    def items(self):
        return iter(self._items) if isinstance(self._items, list) else self._items

    def __bool__(self):
        return True


@pytest.mark.parametrize("attributes", [
    [("verify", False)], "verify", 7, Items([("verify", False, 1)]), Items([("verify",)]), Items([5]),
    Items([(5, 1)]), Items(None), Items([("a", 1), 3]),
])
def test_odd_session_attributes_fail_as_in_python(attributes):
    with pytest.raises(Exception) as expected:
        python_session_attributes(attributes)
    with pytest.raises(type(expected.value)) as got:
        nxl_api.ApiClient("http://host", "u", "p", session_attributes=attributes)
    assert str(got.value) == str(expected.value)


@pytest.mark.parametrize("body, error", [
    ([], TypeError), ("RUNNING", TypeError), ({}, KeyError), ({"status": None}, None), (7, TypeError),
])
def test_job_wait_on_odd_status_bodies(httpserver, fast_waits, body, error):
    httpserver.expect_request("/jobrunner/rest/v1/job/j1/currentStatus").respond_with_json(body)
    client = nxl_api.ApiClient(httpserver.url_for(""), "u", "p")
    with pytest.raises(error or Exception):
        client.wait_for_job_status("j1", "RUNNING", timeout_sec=0)


@pytest.mark.parametrize("body, error", [
    ([], IndexError), ({}, KeyError), ([{}], KeyError), ("text", TypeError), ([7], TypeError), (None, TypeError),
])
def test_full_auth_token_of_odd_bodies(httpserver, body, error):
    httpserver.expect_request("/security/rest/v1/organization/o/components", method="PUT").respond_with_json(body)
    client = nxl_api.ApiClient(httpserver.url_for(""), "u", "p")
    command = client.create_components("o", "type", 1)
    with pytest.raises(error):
        command.full_auth_token


@pytest.mark.parametrize("body", [
    {"ISSUES": {"code": "JOBRUNNER_1"}}, {"ISSUES": [7, None, "JOBRUNNER_1"]}, {"ISSUES": [{"code": 7}]},
    [{"code": "JOBRUNNER_1"}], {"ISSUES": [{"code": ["JOBRUNNER"]}]}, "JOBRUNNER_1",
])
def test_odd_error_bodies_map_to_the_http_error(httpserver, body):
    httpserver.expect_request("/jobrunner/rest/v1/job/j1").respond_with_json(body, status=400)
    client = nxl_api.ApiClient(httpserver.url_for(""), "u", "p")
    with pytest.raises(requests.exceptions.HTTPError) as info:
        client.get_job("j1")
    assert type(info.value) is requests.exceptions.HTTPError


class Engines(list):
    def get(self, id):
        return types.SimpleNamespace(url="http://e1")


class Entry:
    frw_id = "e1"

    def __init__(self, status, job):
        self.status, self.job = status, job

    @property
    def message(self):
        # Reading the message empties the list being walked and drops this entry.
        if self.job is not None:
            self.job.pipeline_status.clear()
            self.job = None
        return "failed"


class Job:
    number_of_instances = 1
    job_name = "job"
    status = types.SimpleNamespace(status="ACTIVE", color="GREEN")

    def __init__(self, status, mutate=False):
        self.ferrowells = Engines([types.SimpleNamespace(url="http://e1")])
        self.pipeline_status = [Entry(status, self if mutate else None)]

    def refresh(self):
        pass


def started(*jobs):
    command = nxl_api.StartJobsCommand.__new__(nxl_api.StartJobsCommand)
    command.jobs = list(jobs)
    return command


@pytest.mark.parametrize("status, mutate, error", [
    ("START_ERROR", False, "StartError"), ("RUN_ERROR", True, "RunError"), (["unhashable"], False, "TypeError"),
    (None, False, "Exception"),
])
def test_started_jobs_wait_on_odd_statuses(fast_waits, status, mutate, error):
    from corvanta.sdk import frw_api

    expected = getattr(frw_api, error, None) or {"TypeError": TypeError, "Exception": Exception}[error]
    with pytest.raises(expected):
        started(Job(status, mutate)).wait_for_pipelines(timeout_sec=0)


@pytest.mark.parametrize("jobs", [[object()], 7, None, [None]])
def test_started_jobs_wait_on_odd_job_objects(fast_waits, jobs):
    command = started()
    command.jobs = jobs
    with pytest.raises((AttributeError, TypeError)):
        command.wait_for_pipelines(timeout_sec=0)


# --- A fresh import works with its own namespace --------------------------------------------


def test_a_fresh_import_uses_the_new_modules_namespace():
    probe = textwrap.dedent("""
        import importlib, sys
        for name in ("corvanta.sdk.nxl_api", "corvanta.sdk.roster_api"):
            old = importlib.import_module(name)
            del sys.modules[name]
            new = importlib.import_module(name)
            assert new is not old and new.ApiClient is not old.ApiClient
            seen = []
            new.get_params = lambda parameters, exclusions: seen.append("new") or {}
            old.get_params = lambda parameters, exclusions: seen.append("old") or {}
            new.join_url_parts = lambda *parts: seen.append("join") or "http://127.0.0.1:9/"
            client = (new.ApiClient("http://127.0.0.1:9", "u", "p") if "nxl" in name
                      else new.ApiClient("http://127.0.0.1:9", "t"))
            try:
                client.get_all_connections("org") if "nxl" in name else client.get_event_log("app")
            except Exception as error:
                print(name.rsplit(".", 1)[1], sorted(set(seen)), type(error).__name__)
    """)
    run = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=60)
    assert run.stdout.split("\n") == ["nxl_api ['join', 'new'] ConnectionError",
                                      "roster_api ['join', 'new'] ConnectionError", ""], run.stderr


# --- Interrupts raised by the caller's objects in waits --------------------------------------


class InterruptingStatus:
    def __eq__(self, other):
        raise KeyboardInterrupt

    __hash__ = None


class InterruptingStatuses(list):
    def __contains__(self, item):
        raise KeyboardInterrupt


class InterruptingJob(Job):
    def __init__(self, where):
        super().__init__("RUNNING")
        self.where = where

    def refresh(self):
        if self.where == "refresh":
            raise KeyboardInterrupt

    @property
    def executor_type(self):
        if self.where == "executor_type":
            raise KeyboardInterrupt
        raise AttributeError("executor_type")


@pytest.mark.parametrize("wait", [
    lambda c: c.wait_for_job_status("j1", InterruptingStatus(), timeout_sec=5),
    lambda c: c.wait_for_deployment_statuses("d1", InterruptingStatuses(["ACTIVE"]), timeout_sec=5),
    lambda c: started(InterruptingJob("refresh")).wait_for_pipelines(timeout_sec=5),
    lambda c: started(InterruptingJob("executor_type")).wait_for_pipelines(timeout_sec=5),
])
def test_interrupts_in_waits_propagate(httpserver, fast_waits, wait):
    httpserver.expect_request("/jobrunner/rest/v1/job/j1/currentStatus").respond_with_json({"status": "RUNNING"})
    httpserver.expect_request("/provisioning/rest/v1/deployment/d1").respond_with_json(
        {"currentDeploymentStatus": {"status": "ACTIVE"}})
    with pytest.raises(KeyboardInterrupt):
        wait(nxl_api.ApiClient(httpserver.url_for(""), "u", "p"))
