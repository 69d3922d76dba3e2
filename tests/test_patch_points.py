"""Documented patch points take effect on the very next endpoint call, after calls that took the usual path."""
import pytest
import requests

from corvanta.sdk import frw_api

from engine_support import record

STATUS = "/rest/v{}/pipeline/p1/status"


class Marked(Exception):
    pass


def raising(*args, **kwargs):
    raise Marked


class OwnSession(requests.Session):
    """A real session that notes the URLs it is asked for."""

    def __init__(self, headers):
        super().__init__()
        self.headers.update(headers)
        self.urls = []

    def get(self, url, **kwargs):
        self.urls.append(url)
        return super().get(url, **kwargs)


def module_function(name):
    def patch(client, monkeypatch, engine):
        calls = record(monkeypatch, frw_api, name)
        return lambda result: calls
    return patch


def client_method(name, where):
    def patch(client, monkeypatch, engine):
        calls = []
        original = getattr(client, name)

        def wrapper(*args, **kwargs):
            calls.append(args)
            return original(*args, **kwargs)

        if where == "instance":
            monkeypatch.setattr(client, name, wrapper, raising=False)
        else:
            def method(self, *args, **kwargs):
                return wrapper(*args, **kwargs)

            monkeypatch.setattr(client, "__class__", type("Sub", (frw_api.ApiClient,), {name: method}))
        return lambda result: calls
    return patch


def class_method(name):
    def patch(client, monkeypatch, engine):
        calls = record(monkeypatch, frw_api.ApiClient, name)
        return lambda result: calls
    return patch


def result_class(client, monkeypatch, engine):
    class Result:
        def __init__(self, api_client, response):
            self.response = response

    monkeypatch.setattr(frw_api, "PipelineCommand", Result)
    return lambda result: isinstance(result, Result)


def result_subclass(client, monkeypatch, engine):
    """A subclass keeps the inherited constructor, whose stores go through the subclass's own __setattr__."""
    stored = []

    class Result(frw_api.PipelineCommand):
        def __setattr__(self, name, value):
            stored.append(name)
            super().__setattr__(name, value)

    monkeypatch.setattr(frw_api, "PipelineCommand", Result)
    return lambda result: type(result) is Result and stored == ["api_client", "response"]


def response_class_raise_for_status(client, monkeypatch, engine):
    calls = record(monkeypatch, requests.Response, "raise_for_status")
    return lambda result: calls


def response_instance_raise_for_status(client, monkeypatch, engine):
    class Session(OwnSession):
        def get(self, url, **kwargs):
            response = super().get(url, **kwargs)
            response.raise_for_status = raising
            return response

    client.session = Session(frw_api.REQUIRED_HEADERS)
    return None  # the call raises Marked


def new_session(client, monkeypatch, engine):
    client.session = OwnSession(frw_api.REQUIRED_HEADERS)
    return lambda result: client.session.urls == [engine.url_for(STATUS.format(1))]


def new_server_url(client, monkeypatch, engine):
    engine.expect_request("/sub" + STATUS.format(1)).respond_with_json({"pipelineId": "p1", "status": "EDITED"})
    client.server_url = engine.url_for("/sub")
    return lambda result: result.response.json()["status"] == "EDITED"


def new_api_version(client, monkeypatch, engine):
    engine.expect_request(STATUS.format(2)).respond_with_json({"pipelineId": "p1", "status": "EDITED"})
    client.api_version = 2
    return lambda result: result.response.json()["status"] == "EDITED"


@pytest.mark.parametrize(
    "patch",
    [
        module_function("get_params"),
        module_function("join_url_parts"),
        result_class,
        result_subclass,
        class_method("_get"),
        client_method("_get", "instance"),
        client_method("_get", "subclass"),
        class_method("_handle_http_error"),
        client_method("_handle_http_error", "instance"),
        client_method("_handle_http_error", "subclass"),
        response_class_raise_for_status,
        response_instance_raise_for_status,
        new_session,
        new_server_url,
        new_api_version,
    ],
    ids=["module get_params", "module join_url_parts", "module result class", "module result subclass", "class _get",
         "instance _get", "subclass _get", "class _handle_http_error", "instance _handle_http_error",
         "subclass _handle_http_error", "Response.raise_for_status", "response.raise_for_status", "session",
         "server_url", "api_version"],
)
def test_a_patch_applies_on_the_next_call(frw_client, engine, monkeypatch, patch):
    engine.expect_request(STATUS.format(1)).respond_with_json({"pipelineId": "p1", "status": "RUNNING"})
    for _ in range(3):
        frw_client.get_pipeline_status("p1")
    check = patch(frw_client, monkeypatch, engine)
    if check is None:
        with pytest.raises(Marked):
            frw_client.get_pipeline_status("p1")
        return
    result = frw_client.get_pipeline_status("p1")
    assert check(result)
