"""Ferrowell client: module frame, construction defaults, information read, PUT bodies and uploads."""
import base64
import inspect

import pytest
import requests

from corvanta.sdk import frw_api
from corvanta.sdk.constants import ENGINE_AUTHENTICATION_METHOD_FORM as FORM

from conftest import ENGINE_VERSION, PASSWORD, USERNAME, last
from engine_support import record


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


def test_connectivity_wait_gets_its_condition_and_the_client_by_position(engine, monkeypatch):
    waits = record(monkeypatch, frw_api, "wait_for_condition")
    client = frw_api.ApiClient(engine.url_for(""))
    (args, kwargs), = waits
    condition, condition_args = args
    assert kwargs == {} and type(condition_args) is list and len(condition_args) == 1
    assert condition_args[0] is client
    assert condition.__qualname__ == "ApiClient.__init__.<locals>.frw_connectivity_established"
    assert str(inspect.signature(condition)) == "(api_client)"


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


@pytest.mark.parametrize(
    "data, json_flag, body",
    [(None, True, b"{}"), ([], True, b"{}"), ({"a": [1]}, True, b'{"a": [1]}'), ("raw", False, b"raw"),
     (None, False, b"")],
)
def test_put_body_rule(frw_client, echo, data, json_flag, body):
    frw_client._put(endpoint="/v1/echo", data=data, is_data_format_json=json_flag)
    assert last(echo).body == body


@pytest.mark.parametrize("verb", ["_post", "_put"])
def test_url_is_formed_before_the_body_is_encoded(frw_client, echo, monkeypatch, verb):
    joined = record(monkeypatch, frw_api, "join_url_parts")
    before = len(echo.log)
    with pytest.raises(TypeError):
        getattr(frw_client, verb)(endpoint="/v1/echo", data={"x": object()})
    assert joined == [((frw_client.server_url, "/rest", "/v1/echo"), {})]
    assert len(echo.log) == before


def test_post_upload_drops_the_json_content_type(frw_client, echo, tmp_path):
    archive = tmp_path / "pipeline.zip"
    archive.write_bytes(b"PK\x03\x04zip")
    with archive.open("rb") as f:
        frw_client._post(endpoint="/v1/echo", files={"file": f}, headers={"content-type": None})
    request = last(echo)
    assert request.headers["content-type"].startswith("multipart/form-data")
    assert request.request.files["file"].read() == b"PK\x03\x04zip"


def test_status_error_family_documentation():
    assert frw_api.StatusError.__doc__ == "Parent class for pipeline status errors."
    assert [cls.__doc__ for cls in (frw_api.StartError, frw_api.RunningError, frw_api.RunError, frw_api.ConnectError)] \
        == ["Pipeline start error.", "Pipeline running error.", "Pipeline run error.", "Pipeline connect error."]


class StrictResponse(requests.Response):
    def raise_for_status(self):
        raise requests.exceptions.HTTPError("strict", response=self)


@pytest.mark.parametrize("override", ["subclass", "instance"])
def test_handle_http_error_honours_a_replaced_raise_for_status(frw_client, override):
    response = StrictResponse() if override == "subclass" else requests.Response()
    response.status_code = 200
    if override == "instance":
        response.raise_for_status = StrictResponse.raise_for_status.__get__(response)
    with pytest.raises(requests.exceptions.HTTPError, match="strict"):
        frw_client._handle_http_error(response)
