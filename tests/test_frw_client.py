"""Ferrowell client: module frame, construction and the request layer on the wire."""
import base64
import inspect
import json
import logging

import pytest
import requests
import urllib3

from corvanta.sdk import exceptions, frw_api
from corvanta.sdk.constants import ENGINE_AUTHENTICATION_METHOD_FORM as FORM
from corvanta.sdk.constants import ENGINE_AUTHENTICATION_METHOD_OSKIN as OSKIN

from conftest import ENGINE_VERSION, PASSWORD, USERNAME, last, sent


def test_module_frame():
    assert frw_api.logger.name == "corvanta.sdk.frw_api"
    assert list(frw_api.REQUIRED_HEADERS.items()) == [("X-Requested-By", "frw"), ("content-type", "application/json")]
    assert frw_api.DEFAULT_FRW_API_VERSION == 1
    assert frw_api.json.dumps and frw_api.zipfile and frw_api.io and frw_api.frw_models
    assert frw_api.sleep.__module__ == "time" and frw_api.time.__module__ == "time"


def test_constructor_defaults_are_captured_at_load(monkeypatch):
    monkeypatch.setattr(frw_api, "DEFAULT_FRW_API_VERSION", 7)
    assert frw_api.ApiClient.__init__.__defaults__ == (None, None, None, None, None, 1, None, None)
    params = inspect.signature(frw_api.ApiClient.__init__).parameters
    assert list(params)[-1] == "kwargs" and params["kwargs"].kind is inspect.Parameter.VAR_KEYWORD


def test_form_client_connects_and_keeps_the_engine_version(frw_client, engine):
    assert frw_client.version == ENGINE_VERSION
    assert frw_client.api_version == 1 and frw_client.authentication_method == FORM
    assert frw_client.server_url == engine.url_for("")
    request = last(engine)
    assert (request.method, request.path, request.query_string, request.body) == ("GET", "/rest/v1/system/info", "", b"")
    credentials = base64.b64encode(f"{USERNAME}:{PASSWORD}".encode()).decode()
    assert request.headers["Authorization"] == f"Basic {credentials}"
    assert request.headers["X-Requested-By"] == "frw" and request.headers["content-type"] == "application/json"
    assert not hasattr(frw_client, "username") and not hasattr(frw_client, "password")


def test_api_version_fills_every_path(engine, fast_waits):
    engine.expect_request("/rest/v2/system/info").respond_with_json({"version": "2.4.0.0"})
    client = frw_api.ApiClient(engine.url_for(""), api_version=2, ignored_keyword=True)
    assert client.version == "2.4.0.0" and client.api_version == 2
    assert "Authorization" not in last(engine).headers


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"authentication_method": FORM, "username": "u"}, "username and password are mandatory parameters"),
        ({"authentication_method": FORM, "password": "p"}, "username and password are mandatory parameters"),
        ({"authentication_method": OSKIN, "roster_authentication_token": "t"},
         "roster_authentication_token and roster_server_url are mandatory parameters"),
        ({"authentication_method": OSKIN, "roster_server_url": "http://roster"},
         "roster_authentication_token and roster_server_url are mandatory parameters"),
    ],
)
def test_missing_credentials_refused_before_any_request(engine, kwargs, message, caplog):
    caplog.set_level(logging.INFO, logger="corvanta.sdk.frw_api")
    with pytest.raises(ValueError) as error:
        frw_api.ApiClient(engine.url_for(""), **kwargs)
    assert str(error.value) == message
    assert sent(engine) == []
    assert caplog.records[0].getMessage() == f"Authentication method = {kwargs['authentication_method']}"


@pytest.mark.parametrize(
    "kwargs, authorization",
    [
        ({"authentication_method": FORM, "username": "", "password": ""}, "Basic " + base64.b64encode(b":").decode()),
        ({"authentication_method": "form-misspelt", "username": "u", "password": "p"}, None),
        ({"authentication_method": OSKIN, "roster_authentication_token": "tok", "roster_server_url": "http://r"},
         "Bearer tok"),
    ],
)
def test_authentication_methods_on_the_wire(engine, fast_waits, kwargs, authorization):
    frw_api.ApiClient(engine.url_for(""), **kwargs)
    assert last(engine).headers.get("Authorization") == authorization


def test_headers_and_session_attributes(engine, fast_waits, monkeypatch):
    switched = []
    monkeypatch.setattr(urllib3, "disable_warnings", switched.append)
    client = frw_api.ApiClient(engine.url_for(""), headers={"content-type": "text/plain", "X-Extra": "1"},
                               session_attributes={"verify": "/path/to/bundle.pem", "max_redirects": 3})
    assert client.session.verify == "/path/to/bundle.pem" and client.session.max_redirects == 3
    request = last(engine)
    assert request.headers["content-type"] == "text/plain" and request.headers["X-Extra"] == "1"
    assert switched == []
    frw_api.ApiClient(engine.url_for(""), session_attributes={"verify": False}, headers={})
    assert switched == [urllib3.exceptions.InsecureRequestWarning]


def test_connectivity_retries_until_the_engine_reports_a_version(httpserver, fast_waits, caplog):
    caplog.set_level(logging.DEBUG, logger="corvanta.sdk.frw_api")
    info = "/rest/v1/system/info"
    httpserver.expect_ordered_request(info).respond_with_data("", status=401)
    httpserver.expect_ordered_request(info).respond_with_data("", status=200)
    httpserver.expect_ordered_request(info).respond_with_json({"other": 1})
    httpserver.expect_ordered_request(info).respond_with_data("", status=503)
    httpserver.expect_ordered_request(info).respond_with_json({"version": "3.1.0"})
    client = frw_api.ApiClient(httpserver.url_for(""))
    assert client.version == "3.1.0" and len(sent(httpserver)) == 5
    debug = [r.getMessage() for r in caplog.records if r.levelno == logging.DEBUG]
    assert debug == [
        "Confirming connectivity to Ferrowell server ...",
        "Call to FRW info endpoint failed. Trying again ...",
        "Invalid FRW info received. Trying again ...",
        "Invalid FRW info received. Trying again ...",
        "Call to FRW info endpoint failed. Trying again ...",
        "Connected to FRW v3.1.0",
    ]


@pytest.mark.parametrize("status", [400, 500])
def test_mapped_statuses_during_connect_count_as_not_yet(httpserver, fast_waits, status):
    # The kit's 400/500 errors derive from the HTTP library's status error.
    httpserver.expect_ordered_request("/rest/v1/system/info").respond_with_data("", status=status)
    httpserver.expect_ordered_request("/rest/v1/system/info").respond_with_json({"version": "3"})
    assert frw_api.ApiClient(httpserver.url_for("")).version == "3"


def test_engine_that_never_reports_a_version_ends_construction(httpserver, monkeypatch):
    from corvanta.sdk import utils

    monkeypatch.setattr(utils, "POLL_INTERVAL", 0)
    monkeypatch.setattr(utils, "DEFAULT_TIMEOUT", 0.05)
    httpserver.expect_request("/rest/v1/system/info").respond_with_json({})
    with pytest.raises(TimeoutError):
        frw_api.ApiClient(httpserver.url_for(""))


@pytest.mark.parametrize("body", ["not json", "[1, 2]"])
def test_other_failures_of_the_read_end_construction(httpserver, fast_waits, body):
    httpserver.expect_request("/rest/v1/system/info").respond_with_data(body)
    with pytest.raises((requests.exceptions.JSONDecodeError, TypeError)):
        frw_api.ApiClient(httpserver.url_for(""))
    assert len(sent(httpserver)) == 1


def test_unreachable_engine_raises_the_connection_error():
    with pytest.raises(requests.exceptions.ConnectionError):
        frw_api.ApiClient("http://127.0.0.1:9")


def test_get_frw_info_returns_empty_mapping_for_empty_body(frw_client, engine):
    engine.clear()
    engine.expect_request("/rest/v1/system/info").respond_with_data("")
    info = frw_client.get_frw_info()
    assert info == {} and isinstance(info, dict)
    assert str(inspect.signature(frw_api.ApiClient.get_frw_info)) == "(self)"


# --- request layer -----------------------------------------------------------


@pytest.fixture
def echo(engine):
    engine.expect_request("/rest/v1/echo").respond_with_data("ok")
    return engine


@pytest.mark.parametrize("params, query", [(None, ""), ({}, ""), ({"a": 1, "b": None, "c": True}, "a=1&c=True")])
@pytest.mark.parametrize("verb", ["_get", "_post", "_put", "_delete"])
def test_query(frw_client, echo, verb, params, query):
    getattr(frw_client, verb)(endpoint="/v1/echo", params=params)
    request = last(echo)
    assert (request.method, request.path, request.query_string) == (verb[1:].upper(), "/rest/v1/echo", query)


@pytest.mark.parametrize("verb", ["_get", "_post"])
def test_absolute_endpoint(frw_client, echo, verb):
    url = echo.url_for("/elsewhere")
    echo.expect_request("/elsewhere").respond_with_data("abs")
    assert getattr(frw_client, verb)(url, absolute_endpoint=True).text == "abs"
    assert last(echo).path == "/elsewhere"


class Encodable:
    _data = {"instanceName": "stage"}


@pytest.mark.parametrize(
    "data, json_flag, body",
    [
        (None, True, b""),
        ({}, True, b""),
        ([], True, b""),
        ({"a": 1}, True, b'{"a": 1}'),
        ("abc", True, b'"abc"'),
        ("abc", False, b"abc"),
        (b"\x00raw", False, b"\x00raw"),
        ({"s": Encodable()}, True, b'{"s": {"instanceName": "stage"}}'),
    ],
)
def test_post_body_rule(frw_client, echo, data, json_flag, body):
    frw_client._post(endpoint="/v1/echo", data=data, is_data_format_json=json_flag)
    request = last(echo)
    assert request.body == body
    assert request.headers["content-type"] == "application/json"


@pytest.mark.parametrize(
    "data, json_flag, body",
    [(None, True, b"{}"), ([], True, b"{}"), ({"a": [1]}, True, b'{"a": [1]}'), ("raw", False, b"raw"),
     (None, False, b"")],
)
def test_put_body_rule(frw_client, echo, data, json_flag, body):
    frw_client._put(endpoint="/v1/echo", data=data, is_data_format_json=json_flag)
    assert last(echo).body == body


def test_put_does_not_use_the_pipeline_encoder(frw_client, echo):
    before = len(sent(echo))
    with pytest.raises(TypeError):
        frw_client._put(endpoint="/v1/echo", data={"s": Encodable()})
    assert len(sent(echo)) == before


def test_post_upload_drops_the_json_content_type(frw_client, echo, tmp_path):
    archive = tmp_path / "pipeline.zip"
    archive.write_bytes(b"PK\x03\x04zip")
    with archive.open("rb") as f:
        frw_client._post(endpoint="/v1/echo", files={"file": f}, headers={"content-type": None})
    request = last(echo)
    assert request.headers["content-type"].startswith("multipart/form-data")
    assert request.request.files["file"].read() == b"PK\x03\x04zip"


@pytest.mark.parametrize(
    "status, error",
    [(500, exceptions.InternalServerError), (400, exceptions.BadRequestError),
     (401, requests.exceptions.HTTPError), (403, requests.exceptions.HTTPError),
     (404, requests.exceptions.HTTPError), (503, requests.exceptions.HTTPError),
     (200, None), (201, None), (204, None)],
)
@pytest.mark.parametrize("verb", ["_get", "_post", "_put", "_delete"])
def test_status_mapping(frw_client, engine, verb, status, error):
    engine.expect_request("/rest/v1/status").respond_with_data("", status=status)
    call = lambda: getattr(frw_client, verb)(endpoint="/v1/status")
    if error is None:
        assert call().status_code == status
        return
    with pytest.raises(requests.exceptions.HTTPError) as raised:
        call()
    expected = requests.exceptions.HTTPError if verb == "_delete" else error
    assert type(raised.value) is expected
    assert raised.value.response.status_code == status


def test_handle_http_error_on_success_returns_none(frw_client, echo):
    response = frw_client.session.get(echo.url_for("/rest/v1/echo"))
    assert frw_client._handle_http_error(response) is None


def test_post_positional_order(frw_client, echo):
    frw_client._post("/v1/echo", False, {"q": 1}, {"d": 2})
    request = last(echo)
    assert request.query == {"q": "1"} and json.loads(request.body) == {"d": 2}


def test_status_error_family_documentation():
    assert frw_api.StatusError.__doc__ == "Parent class for pipeline status errors."
    assert [cls.__doc__ for cls in (frw_api.StartError, frw_api.RunningError, frw_api.RunError, frw_api.ConnectError)] \
        == ["Pipeline start error.", "Pipeline running error.", "Pipeline run error.", "Pipeline connect error."]
