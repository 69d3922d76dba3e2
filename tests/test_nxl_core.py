"""Nexalon client core: module, construction and log-in, request layer, error mapping, reads."""
import gc
import io
import logging
import os
import re
import shutil
import subprocess
import sys

import pytest
import requests
from werkzeug import Response

from conftest import NXL_TOKEN, PASSWORD, USERNAME
from corvanta.sdk import exceptions, frw_api, nxl_api

LOGGER = "corvanta.sdk.nxl_api"


# --- Module and class tree ---------------------------------------------------------


@pytest.mark.parametrize("name", ["ConnectError", "RunError", "RunningError", "StartError"])
def test_status_errors_are_those_of_frw_api(name):
    assert getattr(nxl_api, name) is getattr(frw_api, name)
    assert issubclass(getattr(nxl_api, name), frw_api.StatusError)


def test_module_names_and_constants():
    assert nxl_api.__doc__ == "Abstractions to interact with the NXL REST API."
    assert nxl_api.ConnectionError is exceptions.ConnectionError
    assert nxl_api.ConnectionError is not ConnectionError
    assert nxl_api.logger is logging.getLogger(LOGGER)
    assert (nxl_api.DEFAULT_NXL_API_VERSION, nxl_api.DEFAULT_ZQP_API_VERSION) == (1, 2)
    assert list(nxl_api.REQUIRED_HEADERS.items()) == [
        ("X-Requested-By", "plx"),
        ("X-CV-REST-CALL", "true"),
        ("content-type", "application/json"),
    ]
    for name in ("base64", "json", "logging", "requests", "nxl_models", "get_params", "join_url_parts",
                 "wait_for_condition", "FRW_DEFAULT_EXECUTION_MODE", "JobInactiveError",
                 "DeploymentInactiveError", "InvalidCredentialsError", "JobRunnerError", "MultipleIssuesError"):
        assert hasattr(nxl_api, name), name


def test_class_tree():
    for name in ("ApiClient", "Command", "AdminToolApiClient"):
        assert getattr(nxl_api, name).__bases__ == (object,)
    docs = {
        "CreateComponentsCommand": "Command to interact with the response from create_components.",
        "StartJobsCommand": "Command returned when using startJobs endpoint.",
        "JobStartStopCommand": "Command to interact with the response of Start/Stop Job.",
        "DeploymentStartStopCommand": "Command to interact with the response of Start/Stop Deployment.",
    }
    for name, doc in docs.items():
        cls = getattr(nxl_api, name)
        assert cls.__bases__ == (nxl_api.Command,)
        assert cls.__doc__ == doc
    for name in ("server_url", "username", "password", "api_version", "session_attributes"):
        assert name in nxl_api.ApiClient.__doc__
    for name in ("api_client", "response"):
        assert name in nxl_api.Command.__doc__
    for name in ("base_url", "username", "password", "api_version"):
        assert name in nxl_api.AdminToolApiClient.__doc__
    assert isinstance(vars(nxl_api.CreateComponentsCommand)["full_auth_token"], property)


def test_core_members_in_declared_order():
    members = [name for name in vars(nxl_api.ApiClient) if not name.startswith("__")]
    assert members == [
        "login", "_get", "_delete", "_post", "_put", "_handle_http_error", "disable_connection_pool",
        "wait_for_job_status", "wait_for_deployment_statuses", "get_connection_api", "get_security_api",
        "get_pipelinestore_api", "get_job_api", "get_topology_api", "get_scheduler_api", "get_notification_api",
        "get_report_api", "get_sla_api", "get_translations_json", "get_server_info",
    ] + members[20:]
    assert "get_deployment" in members[20:]


def test_defaults_are_captured_when_the_class_is_built(monkeypatch):
    assert nxl_api.ApiClient.__init__.__defaults__ == (1, 2, None)
    assert nxl_api.ApiClient.__init__.__kwdefaults__ is None
    assert nxl_api.AdminToolApiClient.__init__.__defaults__ == (1,)
    monkeypatch.setattr(nxl_api, "DEFAULT_NXL_API_VERSION", 5)
    monkeypatch.setattr(nxl_api, "DEFAULT_ZQP_API_VERSION", 6)
    client = nxl_api.ApiClient("http://nexalon", "u", "p")
    assert (client.api_version, client.zqp_api_version) == (1, 2)
    assert nxl_api.AdminToolApiClient("http://admin", "u", "p").api_version == 1


def test_loading_outside_the_package_fails(tmp_path):
    built = nxl_api.__file__
    shutil.copy(built, tmp_path / os.path.basename(built))
    probe = (
        "try:\n"
        "    import nxl_api\n"
        "except ImportError as error:\n"
        "    cause = error.__cause__ or error\n"
        "    print(type(cause).__name__, cause.name)\n"
    )
    run = subprocess.run([sys.executable, "-c", probe], cwd=tmp_path, capture_output=True, text=True)
    assert run.stdout.split() == ["ModuleNotFoundError", "nxl_models"]


# --- Construction and log-in -----------------------------------------------------------


def served_headers(nexalon, client):
    nexalon.expect_request("/probe").respond_with_json({})
    client._get(app=None, endpoint="probe", rest="")
    return nexalon.log[-1][0].headers


def test_construction_sends_nothing_and_sets_the_required_headers(nexalon):
    client = nxl_api.ApiClient(nexalon.url_for(""), USERNAME, PASSWORD, unknown="ignored")
    assert nexalon.log == []
    assert vars(client) == {
        "base_url": nexalon.url_for(""),
        "username": USERNAME,
        "password": PASSWORD,
        "api_version": 1,
        "zqp_api_version": 2,
        "session": client.session,
        "connection_pool_disabled": False,
    }
    assert isinstance(client.session, requests.Session)
    headers = served_headers(nexalon, client)
    assert headers["X-Requested-By"] == "plx"
    assert headers["X-CV-REST-CALL"] == "true"
    assert headers["Content-Type"] == "application/json"
    assert "X-CV-User-Auth-Token" not in headers


@pytest.mark.parametrize("attributes", [None, {}])
def test_no_session_attributes(attributes):
    client = nxl_api.ApiClient("http://nexalon", "u", "p", session_attributes=attributes)
    assert client.session.verify is True
    assert client.session.headers["X-Requested-By"] == "plx"


def test_session_attributes_are_set_after_the_required_headers():
    client = nxl_api.ApiClient("http://nexalon", "u", "p", 1, 2, {"verify": False, "proxies": {"http": "p:1"}})
    assert client.session.verify is False
    assert client.session.proxies == {"http": "p:1"}
    assert client.session.headers["X-CV-REST-CALL"] == "true"
    replaced = nxl_api.ApiClient("http://nexalon", "u", "p", session_attributes={"headers": {"A": "b"}})
    assert replaced.session.headers == {"A": "b"}


def test_session_attributes_that_are_not_a_mapping():
    with pytest.raises(AttributeError):
        nxl_api.ApiClient("http://nexalon", "u", "p", session_attributes=["verify"])


def test_required_headers_are_read_at_each_construction(monkeypatch):
    before = nxl_api.ApiClient("http://nexalon", "u", "p")
    monkeypatch.setitem(nxl_api.REQUIRED_HEADERS, "X-Extra", "1")
    after = nxl_api.ApiClient("http://nexalon", "u", "p")
    assert after.session.headers["X-Extra"] == "1"
    assert "X-Extra" not in before.session.headers


@pytest.mark.parametrize("args", [(), ("a", "b"), ("a", "b", "c", 1, 2, None, "extra")])
def test_constructor_argument_count(args):
    with pytest.raises(TypeError):
        nxl_api.ApiClient(*args)


def test_login_puts_the_cookie_token_on_the_session(nexalon, wire):
    client = nxl_api.ApiClient(nexalon.url_for(""), USERNAME, PASSWORD, api_version=3)
    client.password = "changed"
    nexalon.expect_request("/security/public-rest/v3/authentication/login", method="POST").respond_with_json(
        {"ok": True}, headers={"Set-Cookie": f"CV-SSO-LOGIN={NXL_TOKEN}; Path=/"}
    )
    command = client.login()
    sent = wire.last(nexalon)
    assert sent.body == b'{"userName": "admin", "password": "changed"}'
    assert sent.query_string == ""
    assert type(command) is nxl_api.Command
    assert command.api_client is client and command.response.json() == {"ok": True}
    assert served_headers(nexalon, client)["X-CV-User-Auth-Token"] == NXL_TOKEN


def test_login_without_the_cookie_sends_no_token(nexalon):
    client = nxl_api.ApiClient(nexalon.url_for(""), USERNAME, PASSWORD)
    nexalon.expect_request("/security/public-rest/v1/authentication/login").respond_with_json({})
    assert type(client.login()) is nxl_api.Command
    assert client.session.headers["X-CV-User-Auth-Token"] is None
    assert "X-CV-User-Auth-Token" not in served_headers(nexalon, client)


def test_rejected_login_keeps_the_earlier_token(nexalon, nxl_logged_in):
    nexalon.expect_request("/security/public-rest/v1/authentication/login").respond_with_data("no", status=401)
    with pytest.raises(requests.exceptions.HTTPError):
        nxl_logged_in.login()
    assert nxl_logged_in.session.headers["X-CV-User-Auth-Token"] == NXL_TOKEN


def test_rejected_first_login_leaves_no_token(nexalon, nxl_client):
    nexalon.expect_request("/security/public-rest/v1/authentication/login").respond_with_data("no", status=401)
    with pytest.raises(requests.exceptions.HTTPError):
        nxl_client.login()
    assert "X-CV-User-Auth-Token" not in nxl_client.session.headers


def test_command_keeps_its_two_objects():
    client, response = object(), requests.Response()
    command = nxl_api.Command(response=response, api_client=client)
    assert vars(command) == {"api_client": client, "response": response}
    with pytest.raises(TypeError):
        nxl_api.Command(client)


# --- Request layer ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "app, rest, endpoint, path",
    [
        ("assets", "i18n", "en.json", "/assets/i18n/en.json"),
        (None, "rest", "/v1/server/info", "/rest/v1/server/info"),
        ("jobrunner", None, "/v1/job/j-1/start", "/jobrunner/rest/v1/job/j-1/start"),
        ("security", "public-rest", "v1/x", "/security/public-rest/v1/x"),
    ],
)
def test_url_composition(nexalon, nxl_client, wire, app, rest, endpoint, path):
    nexalon.expect_request(path).respond_with_json({})
    kwargs = {} if rest is None else {"rest": rest}
    response = nxl_client._get(app=app, endpoint=endpoint, **kwargs)
    assert response.status_code == 200
    assert wire.last(nexalon).path == path


@pytest.mark.parametrize(
    "params, pairs",
    [
        (None, []),
        ({}, []),
        ({"a": "1", "skip": None, "many": ["x", "y"], "n": 5}, [("a", "1"), ("many", "x"), ("many", "y"), ("n", "5")]),
    ],
)
@pytest.mark.parametrize("verb", ["_get", "_delete", "_post", "_put"])
def test_query(nexalon, nxl_client, wire, verb, params, pairs):
    nexalon.expect_request("/app/rest/q").respond_with_json({})
    getattr(nxl_client, verb)("app", "q", params=params)
    sent = wire.last(nexalon)
    assert sent.method == verb[1:].upper()
    assert sent.query_pairs == pairs


@pytest.mark.parametrize(
    "verb, data, body",
    [
        ("_post", None, b""),
        ("_post", {}, b""),
        ("_post", [], b""),
        ("_post", "", b""),
        ("_post", "raw {text}", b"raw {text}"),
        ("_post", {"a": [1, None]}, b'{"a": [1, null]}'),
        ("_post", [1, "x"], b'[1, "x"]'),
        ("_put", None, b"{}"),
        ("_put", {}, b"{}"),
        ("_put", [], b"{}"),
        ("_put", "text", b'"text"'),
        ("_put", {"a": 1}, b'{"a": 1}'),
    ],
)
def test_bodies(nexalon, nxl_client, wire, verb, data, body):
    nexalon.expect_request("/app/rest/b").respond_with_json({})
    getattr(nxl_client, verb)("app", "b", data=data)
    assert wire.last(nexalon).body == body


@pytest.mark.parametrize("verb", ["_get", "_delete"])
def test_get_and_delete_send_no_body(nexalon, nxl_client, wire, verb):
    nexalon.expect_request("/app/rest/n").respond_with_json({})
    getattr(nxl_client, verb)("app", "n")
    assert wire.last(nexalon).body == b""


@pytest.mark.parametrize("verb", ["_post", "_put"])
def test_unencodable_body_sends_nothing(nexalon, nxl_client, verb):
    with pytest.raises(TypeError):
        getattr(nxl_client, verb)("app", "b", data=b"bytes")
    assert nexalon.log == []


def test_upload_is_multipart_without_the_json_content_type(nexalon, nxl_client, wire):
    nexalon.expect_request("/app/rest/up").respond_with_json({})
    nxl_client._post("app", "up", files={"file": io.BytesIO(b"zip-bytes")}, headers={"content-type": None})
    sent = wire.last(nexalon)
    assert sent.headers["Content-Type"].startswith("multipart/form-data")
    assert sent.request.files["file"].read() == b"zip-bytes"


# --- Error mapping ---------------------------------------------------------------------------

JR = {"code": "JOBRUNNER_01", "message": "job failed"}
CN = {"code": "CONNECTION_07", "message": {"detail": "unreachable"}}
OTHER = {"code": "SECURITY_03", "message": "denied"}


def mapped(*issues):
    return [(type_, issue["code"], issue.get("message")) for type_, issue in issues]


@pytest.mark.parametrize(
    "body, expected",
    [
        ({"ISSUES": [JR]}, mapped((exceptions.JobRunnerError, JR))),
        ({"ISSUES": [CN], "other": 1}, mapped((exceptions.ConnectionError, CN))),
        ({"ISSUES": [JR, OTHER]}, mapped((exceptions.JobRunnerError, JR))),
        ({"ISSUES": [CN, JR]}, [exceptions.MultipleIssuesError] + mapped(
            (exceptions.ConnectionError, CN), (exceptions.JobRunnerError, JR))),
        ({"ISSUES": [{"code": "JOBRUNNER"}]}, [(exceptions.JobRunnerError, "JOBRUNNER", None)]),
        ({"ISSUES": [{"message": "no code"}, {"code": "CONNECTIONX", "message": 2}]},
         [(exceptions.ConnectionError, "CONNECTIONX", 2)]),
        ({"ISSUES": [OTHER]}, None),
        ({"ISSUES": []}, None),
        ({}, None),
        ({"ISSUES": [{"code": "jobrunner_01", "message": "x"}]}, None),
        ([JR], None),
        ({"ISSUES": JR}, None),
        ({"ISSUES": "JOBRUNNER"}, None),
        ({"ISSUES": ["JOBRUNNER_1", None, [JR]]}, None),
        ({"ISSUES": [{"code": 7, "message": "x"}, {"code": None}]}, None),
        ("JOBRUNNER", None),
    ],
    ids=["jobrunner", "connection", "mapped-and-unmapped", "two-mapped", "no-message", "no-code",
         "unmapped", "empty", "no-issues", "lower-case", "list-body", "issues-object", "issues-text",
         "issue-not-object", "code-not-text", "text-body"],
)
def test_error_bodies(nexalon, nxl_client, body, expected):
    nexalon.expect_request("/jobrunner/rest/v1/job").respond_with_json(body, status=400)
    with pytest.raises(Exception) as info:
        nxl_client._get("jobrunner", "/v1/job")
    error = info.value
    status_error = error.__context__
    assert type(status_error) is requests.exceptions.HTTPError
    assert status_error.response.status_code == 400
    if expected is None:
        assert type(error) is requests.exceptions.HTTPError
        assert error.args == (status_error.response.text,)
        assert error.response is status_error.response
        return
    if expected[0] is exceptions.MultipleIssuesError:
        assert type(error) is exceptions.MultipleIssuesError
        errors = error.errors
        expected = expected[1:]
    else:
        errors = [error]
    assert [(type(e), e.code, e.message) for e in errors] == expected


@pytest.mark.parametrize(
    "status, body, content_type",
    [
        (404, "<html><body>Not found</body></html>", "text/html"),
        (500, "", "text/plain"),
        (503, "{not json", "application/json"),
    ],
)
def test_bodies_that_are_not_json(nexalon, nxl_client, status, body, content_type):
    nexalon.expect_request("/app/rest/x").respond_with_data(body, status=status, content_type=content_type)
    with pytest.raises(requests.exceptions.HTTPError) as info:
        nxl_client._get("app", "x")
    assert info.value.args == (body,)
    assert info.value.response.status_code == status
    assert type(info.value.__context__) is requests.exceptions.HTTPError


def test_mapped_error_context_inside_a_callers_except_block(nexalon, nxl_client):
    nexalon.expect_request("/app/rest/x").respond_with_json({"ISSUES": [JR]}, status=409)
    try:
        raise KeyError("caller's own")
    except KeyError:
        with pytest.raises(exceptions.JobRunnerError) as info:
            nxl_client._get("app", "x")
    assert type(info.value.__context__) is requests.exceptions.HTTPError
    assert type(info.value.__context__.__context__) is KeyError


@pytest.mark.parametrize("status", [200, 201, 204, 399])
def test_success_statuses_pass(nexalon, nxl_client, status):
    nexalon.expect_request("/app/rest/ok").respond_with_response(Response(status=status))
    assert nxl_client._get("app", "ok").status_code == status


def test_other_errors_of_the_status_check_propagate(nxl_client):
    class Odd:
        def raise_for_status(self):
            raise RuntimeError("odd")

    with pytest.raises(RuntimeError, match="odd"):
        nxl_client._handle_http_error(Odd())


# --- Dropped connections (the `dropping` server of conftest.py) ---------------------------------


FALLBACK = "Remote disconnected. Retrying with connection pool disabled ..."


def fallback_records(caplog):
    return [r for r in caplog.records if r.getMessage() == FALLBACK]


@pytest.mark.parametrize("verb, data", [("_get", None), ("_delete", None), ("_post", {"k": "v"}), ("_put", [1])])
def test_one_repeat_after_a_dropped_connection(dropping, caplog, verb, data):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    server = dropping(1)
    client = nxl_api.ApiClient(server.url, "u", "p")
    adapter = client.session.adapters["http://"]
    kwargs = {} if data is None else {"data": data}
    response = getattr(client, verb)("app", "/v1/x", params={"q": "1"}, **kwargs)
    assert response.json() == {}
    assert [(m, t) for m, t, _, _ in server.requests] == [(verb[1:].upper(), "/app/rest/v1/x?q=1")] * 2
    assert server.requests[0][3] == server.requests[1][3]
    assert client.connection_pool_disabled is True
    assert len(fallback_records(caplog)) == 1
    for scheme in ("http://", "https://"):
        replaced = client.session.adapters[scheme]
        assert replaced is not adapter and replaced._pool_connections == 1
    assert client.session.adapters["http://"] is not client.session.adapters["https://"]


def test_second_drop_propagates_and_the_fallback_runs_once(dropping, caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    server = dropping(10)
    client = nxl_api.ApiClient(server.url, "u", "p")
    with pytest.raises(requests.exceptions.ConnectionError) as info:
        client._post("app", "x", data={"a": 1})
    assert not isinstance(info.value, exceptions.ConnectionError)
    chain, error = [], info.value.__context__
    while error is not None:
        chain.append(error)
        error = error.__context__
    assert any(type(e) is requests.exceptions.ConnectionError for e in chain)
    assert client.connection_pool_disabled is True
    with pytest.raises(requests.exceptions.ConnectionError):
        client._get("app", "x")
    assert len(server.requests) == 4
    assert len(fallback_records(caplog)) == 1


def upload_part(body):
    return body.split(b"\r\n\r\n", 1)[1].split(b"\r\n--", 1)[0]


@pytest.mark.parametrize("start", [0, 3])
def test_upload_is_repeated_intact(dropping, start):
    server = dropping(1)
    client = nxl_api.ApiClient(server.url, "u", "p")
    upload = io.BytesIO(b"0123456789" * 100)
    upload.seek(start)
    client._post("app", "up", files={"file": upload}, headers={"content-type": None})
    first, second = (body for _, _, _, body in server.requests)
    assert upload_part(first) == upload_part(second) == (b"0123456789" * 100)[start:]


def test_upload_as_a_tuple_is_repeated_intact(dropping):
    server = dropping(1)
    client = nxl_api.ApiClient(server.url, "u", "p")
    client._post("app", "up", files={"file": ("p.zip", io.BytesIO(b"zipped"), "application/zip")})
    assert [upload_part(body) for _, _, _, body in server.requests] == [b"zipped", b"zipped"]


def test_upload_that_cannot_seek_is_not_repeated(dropping):
    server = dropping(1)
    client = nxl_api.ApiClient(server.url, "u", "p")
    read_end, write_end = os.pipe()
    os.write(write_end, b"streamed")
    os.close(write_end)
    with open(read_end, "rb") as stream:
        with pytest.raises(requests.exceptions.ConnectionError):
            client._post("app", "up", files={"file": stream}, headers={"content-type": None})
    assert len(server.requests) == 1
    assert client.connection_pool_disabled is True


def test_other_errors_are_not_repeated(nexalon):
    client = nxl_api.ApiClient("http://[bad", "u", "p")
    with pytest.raises(requests.exceptions.InvalidURL):
        client._get("app", "x")
    assert client.connection_pool_disabled is False


def test_administration_tool_makes_no_repeat(dropping):
    server = dropping(1)
    admin = nxl_api.AdminToolApiClient(server.url, "u", "p")
    with pytest.raises(requests.exceptions.ConnectionError):
        admin._get(None, "v1/system/components")
    assert len(server.requests) == 1


# --- Endpoint rows and the reads of the server's own documents ------------------------------


DESCRIPTIONS = [
    ("get_connection_api", "connection"),
    ("get_security_api", "security"),
    ("get_pipelinestore_api", "pipelinestore"),
    ("get_job_api", "jobrunner"),
    ("get_topology_api", "topology"),
    ("get_scheduler_api", "scheduler"),
    ("get_notification_api", "notification"),
    ("get_report_api", "reporting"),
    ("get_sla_api", "sla"),
]


@pytest.mark.parametrize("version", [1, 2])
@pytest.mark.parametrize(
    "method, path", [(m, f"/{app}/rest/swagger.json") for m, app in DESCRIPTIONS]
    + [("get_translations_json", "/assets/i18n/en.json")]
)
def test_documents_are_decoded(nexalon, nxl_client, wire, method, path, version):
    nxl_client.api_version = nxl_client.zqp_api_version = version
    nexalon.expect_request(path, method="GET").respond_with_json({"swagger": "2.0", "paths": {}})
    assert getattr(nxl_client, method)() == {"swagger": "2.0", "paths": {}}
    assert wire.last(nexalon).query_string == ""


@pytest.mark.parametrize("method", [m for m, _ in DESCRIPTIONS] + ["get_translations_json"])
def test_empty_document_fails_to_decode(nexalon, nxl_client, method):
    nexalon.expect_request(re.compile(".*")).respond_with_data("")
    with pytest.raises(requests.exceptions.JSONDecodeError):
        getattr(nxl_client, method)()
    with pytest.raises(TypeError):
        getattr(nxl_client, method)(1)


def test_missing_application_maps_the_error(nexalon, nxl_client):
    nexalon.expect_request("/sla/rest/swagger.json").respond_with_data("not here", status=404)
    with pytest.raises(requests.exceptions.HTTPError, match="not here"):
        nxl_client.get_sla_api()


@pytest.mark.parametrize("version", [1, 2])
def test_server_info(nxl_row, version, nxl_client):
    nxl_client.api_version = version
    call = nxl_row("get_server_info").check("GET", f"/rest/v{version}/server/info")
    assert call.result.response.json() == {}


def test_server_info_keeps_an_empty_body(nexalon, nxl_client):
    nexalon.expect_request("/rest/v1/server/info").respond_with_data("")
    assert nxl_client.get_server_info().response.content == b""


@pytest.mark.parametrize("deployment_id, path", [("d-1", "d-1"), ("a/b c", "a%2Fb%20c"), (42, "42")])
def test_get_deployment(nxl_row, deployment_id, path):
    nxl_row("get_deployment", deployment_id).check("GET", f"/provisioning/rest/v1/deployment/{path}")


def test_get_deployment_refuses_dot_segments(nexalon, nxl_client):
    with pytest.raises(ValueError):
        nxl_client.get_deployment("..")
    assert nexalon.log == []


def test_rows_send_the_token_of_the_log_in(nexalon, nxl_logged_in, wire):
    nexalon.expect_request("/provisioning/rest/v1/deployment/d").respond_with_json({})
    nxl_logged_in.get_deployment(deployment_id="d")
    assert wire.last(nexalon).headers["X-CV-User-Auth-Token"] == NXL_TOKEN


def test_rows_look_up_the_request_method_and_result_class(nexalon, nxl_client, monkeypatch):
    calls = []

    class Recorder(nxl_api.ApiClient):
        def _get(self, **kwargs):
            calls.append(kwargs)
            return "response"

    monkeypatch.setattr(nxl_api, "Command", lambda client, response: (client, response))
    client = Recorder(nexalon.url_for(""), "u", "p")
    assert client.get_deployment("d") == (client, "response")
    assert client.get_server_info() == (client, "response")
    assert calls == [
        {"app": "provisioning", "endpoint": "/v1/deployment/d"},
        {"app": None, "endpoint": "/v1/server/info", "rest": "rest"},
    ]


def test_calls_keep_reference_counts_flat(nexalon, nxl_client):
    nexalon.expect_request(re.compile(".*")).respond_with_json({"ISSUES": [JR]}, status=400)
    deployment_id = "refcount-" + str(id(nexalon))
    params = {"q": "1"}
    for _ in range(5):
        with pytest.raises(exceptions.JobRunnerError):
            nxl_client.get_deployment(deployment_id)
    gc.collect()
    before = sys.getrefcount(deployment_id), sys.getrefcount(params)
    for _ in range(100):
        with pytest.raises(exceptions.JobRunnerError):
            nxl_client.get_deployment(deployment_id)
        with pytest.raises(exceptions.JobRunnerError):
            nxl_client._post("app", "x", params=params, data=params)
    gc.collect()
    assert (sys.getrefcount(deployment_id), sys.getrefcount(params)) == before
