"""Nexalon administration-tool client: log-in, log-out, system reads, request layer, error log."""
import base64
import inspect
import logging

import pytest
import requests

from corvanta.sdk import exceptions, nxl_api

LOGGER = "corvanta.sdk.nxl_api"
COMPONENTS = "/rest/v1/system/components"


@pytest.fixture
def admin(httpserver):
    return nxl_api.AdminToolApiClient(httpserver.url_for(""), "root", "pa:ss")


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def test_construction(httpserver, admin):
    assert httpserver.log == []
    assert vars(admin) == {
        "base_url": httpserver.url_for(""),
        "username": "root",
        "password": "pa:ss",
        "api_version": 1,
        "session": admin.session,
    }
    for name, value in nxl_api.REQUIRED_HEADERS.items():
        assert admin.session.headers[name] == value
    assert "Authorization" not in admin.session.headers
    assert str(inspect.signature(nxl_api.AdminToolApiClient)) == "(base_url, username, password, api_version=1)"
    with pytest.raises(TypeError):
        nxl_api.AdminToolApiClient("u", "n", "p", session_attributes=None)


@pytest.mark.parametrize(
    "user, password",
    [("root", "pa:ss"), ("root", "x" * 100), ("rööt", "pässwörd€"), ("", "")],
)
def test_login_sends_basic_credentials_with_the_probe(httpserver, wire, user, password):
    httpserver.expect_request(COMPONENTS, method="GET").respond_with_json([])
    admin = nxl_api.AdminToolApiClient(httpserver.url_for(""), user, password)
    assert admin.login() is None
    sent = wire.last(httpserver)
    assert sent.headers["Authorization"] == basic(user, password)
    assert "\n" not in sent.headers["Authorization"]
    assert sent.query_string == ""


def test_rejected_credentials(httpserver, admin, caplog):
    httpserver.expect_request(COMPONENTS).respond_with_data("who?", status=401)
    with pytest.raises(exceptions.InvalidCredentialsError, match="^Invalid credentials specified$") as info:
        admin.login()
    assert type(info.value.__context__) is requests.exceptions.HTTPError
    assert info.value.__context__.response.status_code == 401
    assert admin.session.headers["Authorization"] == basic("root", "pa:ss")
    errors = [r for r in caplog.records if r.name == LOGGER and r.levelno == logging.ERROR]
    assert len(errors) == 1 and errors[0].getMessage().startswith("Encountered an error while doing GET on ")


def test_other_probe_failures_propagate(httpserver, admin):
    httpserver.expect_request(COMPONENTS).respond_with_data("no", status=403)
    with pytest.raises(requests.exceptions.HTTPError) as info:
        admin.login()
    assert type(info.value) is requests.exceptions.HTTPError
    assert info.value.response.status_code == 403
    assert "Authorization" in admin.session.headers


def test_logout(httpserver, admin, wire):
    httpserver.expect_request(COMPONENTS).respond_with_json([])
    admin.login()
    assert admin.logout() is None
    admin.get_system_components()
    assert "Authorization" not in wire.last(httpserver).headers
    with pytest.raises(KeyError):
        admin.logout()


def test_get_system_components(httpserver, admin, wire):
    httpserver.expect_request("/rest/v2/system/components").respond_with_json([{"url": "http://c"}])
    admin.api_version = 2
    command = admin.get_system_components()
    assert type(command) is nxl_api.Command
    assert command.api_client is admin and command.response.json() == [{"url": "http://c"}]
    assert wire.last(httpserver).query_string == ""


@pytest.mark.parametrize("args, query", [(("http://c:1",), [("component_url", "http://c:1"), ("ending_offset", "-1")]),
                                         (("http://c:1", 500), [("component_url", "http://c:1"),
                                                                ("ending_offset", "500")])])
def test_get_system_logs(httpserver, admin, wire, monkeypatch, args, query):
    calls = []
    real = nxl_api.get_params
    monkeypatch.setattr(nxl_api, "get_params", lambda **kw: calls.append(kw) or real(**kw))
    httpserver.expect_request("/rest/v1/system/log").respond_with_data("log text")
    command = admin.get_system_logs(*args)
    assert command.response.text == "log text"
    assert sorted(wire.last(httpserver).query_pairs) == query
    (call,) = calls
    assert call["exclusions"] == "self"
    assert list(call["parameters"]) == ["component_url", "ending_offset", "self"]
    assert call["parameters"]["self"] is admin


def test_failing_get_params_sends_nothing(httpserver, admin, monkeypatch):
    def broken(parameters, exclusions):
        raise RuntimeError("broken")

    monkeypatch.setattr(nxl_api, "get_params", broken)
    with pytest.raises(RuntimeError):
        admin.get_system_logs("http://c")
    assert httpserver.log == []


@pytest.mark.parametrize(
    "verb, method, kwargs, body",
    [
        ("_get", "GET", {}, b""),
        ("_delete", "DELETE", {}, b""),
        ("_post", "POST", {"data": {}}, b""),
        ("_post", "POST", {"data": ""}, b""),
        ("_post", "POST", {"data": "text"}, b"text"),
        ("_post", "POST", {"data": {"a": 1}}, b'{"a": 1}'),
        ("_put", "PUT", {}, b"{}"),
        ("_put", "PUT", {"data": [1]}, b"[1]"),
    ],
)
def test_request_layer(httpserver, admin, wire, verb, method, kwargs, body):
    httpserver.expect_request("/app/rest/v1/thing", method=method).respond_with_json({})
    response = getattr(admin, verb)("app", "v1/thing", params={"a": "1"}, **kwargs)
    sent = wire.last(httpserver)
    assert (sent.method, sent.query_pairs, sent.body) == (method, [("a", "1")], body)
    assert response.status_code == 200


@pytest.mark.parametrize("verb", ["_get", "_post", "_put"])
def test_base_url_keyword_changes_nothing(httpserver, admin, wire, verb):
    httpserver.expect_request("/rest/v1/x").respond_with_json({})
    getattr(admin, verb)(None, "v1/x", base_url="http://elsewhere.invalid")
    assert wire.last(httpserver).path == "/rest/v1/x"


def test_error_log_leaves_secrets_out(httpserver, admin, caplog):
    caplog.set_level(logging.ERROR, logger=LOGGER)
    httpserver.expect_request(COMPONENTS).respond_with_data(
        "E" * 2000, status=500, headers={"Set-Cookie": "SESSION=cookie-secret; Path=/"}
    )
    admin.password = "password-secret"
    with pytest.raises(requests.exceptions.HTTPError) as info:
        admin.login()
    assert type(info.value) is requests.exceptions.HTTPError
    (record,) = [r for r in caplog.records if r.name == LOGGER]
    text = record.getMessage()
    assert text.startswith(f"Encountered an error while doing GET on {httpserver.url_for(COMPONENTS)}. Response: ")
    assert text.endswith("Response: 500 INTERNAL SERVER ERROR: " + "E" * 500 + "...")
    for secret in ("cookie-secret", base64.b64encode(b"root:password-secret").decode(), "password-secret"):
        assert secret not in text


def test_error_log_keeps_short_bodies(httpserver, admin, caplog):
    httpserver.expect_request("/rest/x").respond_with_data("short", status=404)
    with pytest.raises(requests.exceptions.HTTPError):
        admin._delete(None, "x")
    (record,) = [r for r in caplog.records if r.name == LOGGER]
    expected = f"DELETE on {httpserver.url_for('/rest/x')}. Response: 404 NOT FOUND: short"
    assert record.getMessage().endswith(expected)


def test_error_bodies_are_not_mapped(httpserver, admin):
    httpserver.expect_request("/rest/x").respond_with_json({"ISSUES": [{"code": "JOBRUNNER_1", "message": "m"}]},
                                                           status=400)
    with pytest.raises(requests.exceptions.HTTPError) as info:
        admin._get(None, "x")
    assert type(info.value) is requests.exceptions.HTTPError
