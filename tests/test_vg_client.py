"""Vortigan client: module frame, built-in credential, construction defaults, request-layer signatures, PUT
bodies and status errors."""
import base64
import inspect
import json
import logging
import os
import subprocess
import sys
from pathlib import Path

import pytest

from corvanta.sdk import utils, vg_api
from corvanta.sdk.constants import ENGINE_AUTHENTICATION_METHOD_FORM as FORM

from conftest import ENGINE_VERSION, PASSWORD, USERNAME, last, sent
from engine_support import REQUEST_LAYER, logged
from vg_support import LOGGER, vg_client  # noqa: F401


def test_module_frame():
    assert vg_api.__doc__ == "Abstractions to interact with the VG REST API."
    assert vg_api.logger.name == LOGGER
    assert list(vg_api.REQUIRED_HEADERS.items()) == [("X-Requested-By", "vg"), ("content-type", "application/json")]
    assert vg_api.DEFAULT_VG_API_VERSION == 1
    assert vg_api.DEFAULT_VG_USERNAME == vg_api.DEFAULT_VG_PASSWORD == "tulbo"
    assert vg_api.VORTIGAN_PIPELINE_TYPE == utils.VORTIGAN_PIPELINE_TYPE
    assert vg_api.sleep.__module__ == "time" and vg_api.time.__module__ == "time"
    assert vg_api.wraps.__module__ == "functools" and vg_api.datetime.__name__ == "datetime"
    names = [n for n in vars(vg_api) if not n.startswith("__")]
    assert names[:names.index("logger")] == [
        "datetime", "io", "json", "logging", "urllib3", "zipfile", "wraps", "sleep", "time", "requests",
        "vg_models", "ENGINE_AUTHENTICATION_METHOD_OSKIN", "ENGINE_AUTHENTICATION_METHOD_FORM", "BadRequestError",
        "InternalServerError", "VORTIGAN_PIPELINE_TYPE", "Version", "get_params", "join_url_parts",
        "pipeline_json_encoder", "wait_for_condition"]
    assert names[names.index("logger"):] == [
        "logger", "REQUIRED_HEADERS", "DEFAULT_VG_API_VERSION", "DEFAULT_VG_USERNAME", "DEFAULT_VG_PASSWORD",
        "ApiClient", "Command", "StatusError", "StartError", "RunningError", "RunError", "ConnectError",
        "InvalidError", "ERROR_STATUSES", "PipelineCommand", "StartPipelineCommand", "StopPipelineCommand",
        "ValidateCommand", "PreviewCommand", "_iterations_between_sleep"]


CREDENTIALS = "from corvanta.sdk import vg_api as v; print(v.DEFAULT_VG_USERNAME, v.DEFAULT_VG_PASSWORD, " \
              "repr(v.DEFAULT_VG_PASSWORD), " \
              "v.ApiClient.__init__.__defaults__[3:5] == (v.DEFAULT_VG_USERNAME, v.DEFAULT_VG_PASSWORD))"


def run_with_environment(environment, *args):
    """A fresh interpreter with `environment` as the only CORVANTA_VG_* variables; the rest of the
    environment (a sanitizer's LD_PRELOAD and options among it) passes on."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANTA_VG_")}
    env.update(environment)
    return subprocess.run([sys.executable, *args], env=env, capture_output=True, text=True, timeout=60, check=True)


@pytest.mark.parametrize("environment, printed", [
    ({}, "tulbo tulbo 'tulbo' True"),
    ({"CORVANTA_VG_USERNAME": "ops"}, "ops tulbo 'tulbo' True"),
    ({"CORVANTA_VG_USERNAME": "ops", "CORVANTA_VG_PASSWORD": "pw from env"},
     "ops pw from env <CORVANTA_VG_PASSWORD> True"),
])
def test_built_in_credential_can_come_from_the_environment(environment, printed):
    assert run_with_environment(environment, "-c", CREDENTIALS).stdout.strip() == printed


SECRET = "pw-Zq7vK2xR"

# Everything that shows ApiClient's defaults or the module's constants, and the default's own behaviour.
SHOWN = """\
import contextlib, copy, importlib.util, inspect, io, json, pickle, pydoc, sys
from corvanta.sdk import vg_api

found = importlib.util.spec_from_file_location("gen_stubs", sys.argv[1])
gen_stubs = importlib.util.module_from_spec(found)
found.loader.exec_module(gen_stubs)
def helped(thing):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        help(thing)
    return out.getvalue()

default = inspect.signature(vg_api.ApiClient).parameters["password"].default
views = {
    "signature": str(inspect.signature(vg_api.ApiClient)),
    "help": helped(vg_api.ApiClient),
    "help module": helped(vg_api),
    # help() takes a text for a name to look up, stripped first.
    "help password": helped(vg_api.DEFAULT_VG_PASSWORD),
    "pydoc class": pydoc.render_doc(vg_api.ApiClient, renderer=pydoc.plaintext),
    "pydoc module": pydoc.render_doc(vg_api, renderer=pydoc.plaintext),
    "pydoc html": pydoc.html.page("vg_api", pydoc.html.document(vg_api)),
    "repr": repr(default),
    "defaults": repr(vg_api.ApiClient.__init__.__defaults__),
    "stub": gen_stubs.render("corvanta.sdk.vg_api"),
}
copies = [pickle.loads(pickle.dumps(default, protocol)) for protocol in range(pickle.HIGHEST_PROTOCOL + 1)]
copies += [copy.copy(default), copy.deepcopy(default)]
uses = {
    "str": isinstance(default, str),
    "same": default is vg_api.DEFAULT_VG_PASSWORD is vg_api.ApiClient.__init__.__defaults__[4],
    "texts": [default, str(default), f"{default}", "%s" % default, default.encode().decode(), default.strip()],
    "copies": [[type(c).__name__, c] for c in copies],
}
print(json.dumps({"views": views, "uses": uses}))
"""


@pytest.fixture(scope="module")
def shown_with_password_in_environment():
    gen_stubs = Path(__file__).resolve().parent.parent / "tools" / "gen_stubs.py"
    out = run_with_environment({"CORVANTA_VG_PASSWORD": SECRET}, "-c", SHOWN, str(gen_stubs))
    return json.loads(out.stdout)


VIEWS = [
    ("signature", "password=<CORVANTA_VG_PASSWORD>"),
    ("help", "password=<CORVANTA_VG_PASSWORD>"),
    ("help module", "DEFAULT_VG_PASSWORD = <CORVANTA_VG_PASSWORD>"),
    ("help password", "No Python documentation found for <CORVANTA_VG_PASSWORD>."),
    ("pydoc class", "password=<CORVANTA_VG_PASSWORD>"),
    ("pydoc module", "DEFAULT_VG_PASSWORD = <CORVANTA_VG_PASSWORD>"),
    ("pydoc html", "password=&lt;CORVANTA_VG_PASSWORD&gt;"),
    ("repr", "<CORVANTA_VG_PASSWORD>"),
    ("defaults", "'tulbo', <CORVANTA_VG_PASSWORD>, 1"),
    ("stub", "DEFAULT_VG_PASSWORD: str\n"),
]


@pytest.mark.parametrize("view, names_the_variable", VIEWS, ids=[view for view, _ in VIEWS])
def test_password_from_the_environment_is_never_shown(shown_with_password_in_environment, view,
                                                      names_the_variable):
    text = shown_with_password_in_environment["views"][view]
    assert SECRET not in text
    assert names_the_variable in text


def test_stub_is_the_same_with_a_password_in_the_environment(shown_with_password_in_environment):
    stub = Path(__file__).resolve().parent.parent / "src" / "corvanta" / "sdk" / "vg_api.pyi"
    assert shown_with_password_in_environment["views"]["stub"] == stub.read_text()


def test_password_from_the_environment_keeps_its_text(shown_with_password_in_environment):
    uses = shown_with_password_in_environment["uses"]
    assert uses["str"] and uses["same"]
    assert uses["texts"] == [SECRET] * 6
    # Copied or pickled it is a plain str: nothing looks its class up by name.
    assert uses["copies"] and all(c == ["str", SECRET] for c in uses["copies"])


CONNECT = """\
import logging, sys
logging.basicConfig(level=logging.DEBUG, stream=sys.stderr)
from corvanta.sdk import vg_api
client = vg_api.ApiClient(sys.argv[1])
print(repr(client), repr(client.session.auth))
"""


def test_password_from_the_environment_is_what_the_engine_receives(engine):
    done = run_with_environment({"CORVANTA_VG_PASSWORD": SECRET}, "-c", CONNECT, engine.url_for(""))
    credentials = base64.b64encode(f"tulbo:{SECRET}".encode()).decode()
    assert [(r.path, r.headers["Authorization"]) for r in sent(engine)] == [
        ("/rest/v1/system/info", f"Basic {credentials}")]
    # The client's log lines at every level and its repr do not repeat it either.
    assert SECRET not in done.stdout + done.stderr
    assert "Authentication method = FORM" in done.stderr


def test_constructor_defaults_are_read_once_at_load(monkeypatch):
    for name in ("DEFAULT_VG_USERNAME", "DEFAULT_VG_PASSWORD", "DEFAULT_VG_API_VERSION", "VORTIGAN_PIPELINE_TYPE",
                 "ENGINE_AUTHENTICATION_METHOD_FORM"):
        monkeypatch.setattr(vg_api, name, "rebound")
    assert vg_api.ApiClient.__init__.__defaults__ == (None, None, FORM, "tulbo", "tulbo", 1, False, None, None)
    assert vg_api.ApiClient.__init__.__kwdefaults__ is None
    assert vg_api.ApiClient.create_pipeline.__defaults__ == (None, None, None, utils.VORTIGAN_PIPELINE_TYPE)
    params = inspect.signature(vg_api.ApiClient.__init__).parameters
    assert list(params)[-1] == "kwargs" and params["kwargs"].kind is inspect.Parameter.VAR_KEYWORD


def test_client_from_the_server_url_alone(engine, fast_waits, caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    client = vg_api.ApiClient(engine.url_for(""))
    assert vars(client).keys() == {"server_url", "authentication_method", "roster_authentication_token",
                                   "roster_server_url", "session", "api_version", "dump_log_on_error", "version"}
    assert list(vars(client))[:7] == ["server_url", "authentication_method", "roster_authentication_token",
                                      "roster_server_url", "session", "api_version", "dump_log_on_error"]
    assert (client.authentication_method, client.api_version, client.dump_log_on_error) == (FORM, 1, False)
    assert client.version == ENGINE_VERSION and client.server_url == engine.url_for("")
    request = last(engine)
    assert (request.method, request.path, request.query_string, request.body) == ("GET", "/rest/v1/system/info", "",
                                                                                  b"")
    assert request.headers["Authorization"] == "Basic " + base64.b64encode(b"tulbo:tulbo").decode()
    assert request.headers["X-Requested-By"] == "vg" and request.headers["content-type"] == "application/json"
    assert logged(caplog, LOGGER) == [
        ("INFO", f"Authentication method = {FORM}"),
        ("DEBUG", "Confirming connectivity to Vortigan server ..."),
        ("DEBUG", f"Connected to VG v{ENGINE_VERSION}"),
    ]
    assert not any("tulbo" in r.getMessage() for r in caplog.records)


def test_form_credentials_and_flags_given(vg_client, engine):
    credentials = base64.b64encode(f"{USERNAME}:{PASSWORD}".encode()).decode()
    assert last(engine).headers["Authorization"] == f"Basic {credentials}"
    assert not hasattr(vg_client, "username") and not hasattr(vg_client, "password")


def test_positional_arguments_and_ignored_keywords(engine, fast_waits):
    engine.expect_request("/rest/v2/system/info").respond_with_json({"version": "2.4.0.0"})
    client = vg_api.ApiClient(engine.url_for(""), None, None, FORM, "u", "p", 2, True, None, {"X-Extra": "1"},
                              unused=object())
    assert (client.api_version, client.dump_log_on_error, client.version) == (2, True, "2.4.0.0")
    assert last(engine).headers["X-Extra"] == "1"


def test_connectivity_condition_is_made_by_the_constructor(engine, fast_waits, monkeypatch):
    seen = []
    real = vg_api.wait_for_condition

    def spy(*args, **kwargs):
        seen.append((args, kwargs))
        return real(*args, **kwargs)

    monkeypatch.setattr(vg_api, "wait_for_condition", spy)
    client = vg_api.ApiClient(engine.url_for(""))
    (condition, condition_args), kwargs = seen[0]
    assert kwargs == {} and condition_args == [client]
    assert condition.__qualname__ == "ApiClient.__init__.<locals>.vg_connectivity_established"
    del client.version
    assert condition(client) is True and client.version == ENGINE_VERSION


# --- request layer -----------------------------------------------------------


@pytest.fixture
def echo(engine):
    engine.expect_request("/rest/v1/echo").respond_with_data("ok")
    return engine


def test_request_layer_signatures():
    assert [str(inspect.signature(getattr(vg_api.ApiClient, name))) for name in REQUEST_LAYER] == [
        "(self, endpoint, params=None)",
        "(self, endpoint, params=None, absolute_endpoint=False)",
        "(self, endpoint, absolute_endpoint=False, params=None, data=None, headers=None, is_data_format_json=True)",
        "(self, endpoint, params=None, data=None)",
        "(self, response)",
    ]


@pytest.mark.parametrize("data, body", [(None, b"{}"), ([], b"{}"), ({"a": [1]}, b'{"a": [1]}'), ("t", b'"t"')])
def test_put_body_rule(vg_client, echo, data, body):
    vg_client._put(endpoint="/v1/echo", data=data)
    assert last(echo).body == body


def test_put_takes_no_json_flag_and_post_no_files(vg_client, echo):
    before = len(sent(echo))
    with pytest.raises(TypeError):
        vg_client._put(endpoint="/v1/echo", data="raw", is_data_format_json=False)
    with pytest.raises(TypeError):
        vg_client._post(endpoint="/v1/echo", files={"file": b"x"})
    assert len(sent(echo)) == before


def test_request_layer_is_looked_up_on_the_client(vg_client, echo):
    seen = []

    class Quiet(vg_api.ApiClient):
        def _handle_http_error(self, response):
            seen.append(response.status_code)

    quiet = Quiet.__new__(Quiet)
    quiet.__dict__.update(vars(vg_client))
    echo.expect_request("/rest/v1/system/info/id").respond_with_data("", status=404)
    assert quiet.get_vortigan_id().response.status_code == 404
    assert seen == [404]


# --- status errors -----------------------------------------------------------

STATUS_ERRORS = [("StartError", "START_ERROR", "Pipeline start error."),
                 ("RunningError", "RUNNING_ERROR", "Pipeline running error."),
                 ("RunError", "RUN_ERROR", "Pipeline run error."),
                 ("ConnectError", "CONNECT_ERROR", "Pipeline connect error."),
                 ("InvalidError", "INVALID", "Invalid stage config error.")]


def test_error_statuses_is_a_module_table_in_order():
    assert list(vg_api.ERROR_STATUSES.items()) == [(s, getattr(vg_api, c)) for c, s, _ in STATUS_ERRORS]
    assert not hasattr(vg_api.PipelineCommand, "ERROR_STATUSES")
    assert "STOPPED" not in vg_api.ERROR_STATUSES and "invalid" not in vg_api.ERROR_STATUSES


@pytest.mark.parametrize("cls, status, doc", STATUS_ERRORS)
def test_status_error_family(cls, status, doc):
    klass = getattr(vg_api, cls)
    assert klass.__bases__ == (vg_api.StatusError,) and klass.__doc__ == doc
    assert vg_api.StatusError.__bases__ == (Exception,)
    assert vg_api.StatusError.__doc__ == "Parent class for pipeline status errors."


@pytest.mark.parametrize("record, message", [
    ({"status": "RUN_ERROR", "message": "stage failed"}, "stage failed"),
    ({"status": "RUN_ERROR"}, "Unknown status message"),
    ({"message": None}, None),
    ({"message": ""}, ""),
])
def test_status_error_keeps_the_record_and_its_text_is_the_record(record, message):
    error = vg_api.RunError(record)
    assert error.response is record and error.message == message
    assert error.args == (record,) and str(error) == str(record)


def test_status_error_arguments():
    assert vg_api.StatusError(response={"message": "m"}).message == "m"
    with pytest.raises(TypeError):
        vg_api.StatusError()
    with pytest.raises(TypeError):
        vg_api.StatusError({}, {})
    with pytest.raises(AttributeError):
        vg_api.StatusError(["not", "a", "mapping"])
