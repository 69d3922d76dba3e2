"""What the two engine clients share, checked on each: endpoint rows, users, support bundles, path encoding,
request layer, construction, and the pipeline status and counter waits."""
import base64
import builtins
import io
import json
import logging
import zipfile

import pytest
import requests
import urllib3

from corvanta.sdk import exceptions, frw_api, utils, vg_api
from corvanta.sdk.constants import ENGINE_AUTHENTICATION_METHOD_FORM as FORM
from corvanta.sdk.constants import ENGINE_AUTHENTICATION_METHOD_OSKIN as OSKIN

from conftest import last, sent
from engine_support import (ENCODED, SHARED_ROWS, any_path, count, install_clock, logged, record,  # noqa: F401
                            record_of, script, started)
from rows import ENGINES, rows_test
from vg_support import vg_client  # noqa: F401 (a fixture)

TWINS = {"frw": frw_api, "vg": vg_api}


@pytest.fixture(params=list(TWINS))
def twin(request):
    """(module, client of the loopback engine) of each engine client in turn."""
    return TWINS[request.param], request.getfixturevalue(f"{request.param}_client")


@pytest.fixture(params=list(TWINS.values()), ids=list(TWINS))
def module(request):
    return request.param


@pytest.fixture
def clock(twin, monkeypatch):
    return install_clock(monkeypatch, twin[0])


test_shared_endpoints = rows_test(ENGINES, SHARED_ROWS)


def test_arguments_are_checked_before_anything_is_sent(twin, engine):
    _, client = twin
    before = len(engine.log)
    for call in (client.opt_for_system_stats, lambda: client.get_alerts(1),
                 lambda: client.delete_pipeline("p1", pipeline_id="p2"), lambda: client.get_acl_subjects(x=1)):
        with pytest.raises(TypeError):
            call()
    assert len(engine.log) == before


def test_create_pipeline_with_an_unreadable_engine_version_sends_nothing(twin, engine):
    _, client = twin
    client.version = "not a version"
    before = len(engine.log)
    with pytest.raises(ValueError):
        client.create_pipeline("t")
    assert len(engine.log) == before


@pytest.mark.parametrize("status", [500, 400])
def test_delete_pipeline_reports_every_error_status_as_http_error(twin, engine, status):
    engine.expect_request("/rest/v1/pipeline/p1", method="DELETE").respond_with_data("no", status=status)
    with pytest.raises(requests.exceptions.HTTPError) as caught:
        twin[1].delete_pipeline("p1")
    assert type(caught.value) is requests.exceptions.HTTPError


# --- Users ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("data, body", [
    ({"oldPassword": "a", "newPassword": "b"}, b'{"oldPassword": "a", "newPassword": "b"}'),
    ("as text", b'"as text"'),
    ({}, b""),
    (None, b""),
])
def test_change_password_reads_the_current_user_then_posts(twin, engine, wire, data, body):
    module, client = twin
    engine.expect_request("/rest/v1/system/info/currentUser").respond_with_json({"user": "jane.doe"})
    engine.expect_request("/rest/v1/usermanagement/users/jane.doe/changePassword",
                          method="POST").respond_with_json({})
    before = len(engine.log)
    result = client.change_password(data)
    user, change = wire.sent(engine)[before:]
    assert (user.method, user.path) == ("GET", "/rest/v1/system/info/currentUser")
    assert (change.method, change.path, change.body) == (
        "POST", "/rest/v1/usermanagement/users/jane.doe/changePassword", body)
    assert type(result) is module.Command and result.response.status_code == 200


def test_change_password_puts_the_user_name_in_one_path_segment(twin, engine, wire):
    engine.expect_request("/rest/v1/system/info/currentUser").respond_with_json({"user": "ops/admin ?"})
    engine.expect_request("/rest/v1/usermanagement/users/ops/admin ?/changePassword",
                          method="POST").respond_with_json({})
    twin[1].change_password({"newPassword": "b"})
    raw = wire.last(engine).request.environ["RAW_URI"]
    assert raw == "/rest/v1/usermanagement/users/ops%2Fadmin%20%3F/changePassword"


@pytest.mark.parametrize("answer", [b"", b'{"roles": []}'])
def test_change_password_without_a_user_posts_nothing(twin, engine, answer):
    engine.expect_request("/rest/v1/system/info/currentUser").respond_with_data(answer)
    before = len(engine.log)
    with pytest.raises(KeyError):
        twin[1].change_password({"newPassword": "b"})
    assert len(engine.log) == before + 1


def test_set_user_switches_credentials_and_drops_cookies(twin, engine, wire):
    _, client = twin
    engine.expect_request("/rest/v1/system/stats").respond_with_json({}, headers={"Set-Cookie": "JSESSIONID=abc"})
    client.get_system_stats()
    client.get_system_stats()
    assert "JSESSIONID=abc" in wire.last(engine).headers.get("Cookie", "")
    before = len(engine.log)
    assert client.set_user("operator", "pw2") is None
    assert len(engine.log) == before
    client.get_system_stats()
    request = wire.last(engine)
    assert (request.request.authorization.username, request.request.authorization.password) == ("operator", "pw2")
    assert "Cookie" not in request.headers
    client.set_user(None, None)
    assert client.session.auth == (None, None) and len(engine.log) == before + 1


# --- Support bundles -----------------------------------------------------------------------------

def bundle_bytes():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr("logs/engine.log", "started")
        z.writestr("conf/engine.properties", "a=b")
    return buffer.getvalue()


@pytest.mark.parametrize("args, generators", [((), ""), (([],), ""), ((["logs", "conf"],), "logs,conf"),
                                              (("ab",), "a,b")])
def test_get_bundle_opens_the_answer_as_a_zip_archive(twin, engine, wire, args, generators):
    engine.expect_request("/rest/v1/system/bundle/generate").respond_with_data(bundle_bytes())
    archive = twin[1].get_bundle(*args)
    assert isinstance(archive, zipfile.ZipFile) and archive.mode == "r"
    assert archive.namelist() == ["logs/engine.log", "conf/engine.properties"]
    assert archive.read("logs/engine.log") == b"started"
    assert wire.last(engine).query == {"generators": generators}


def test_get_bundle_refuses_names_that_are_not_text_before_sending(twin, engine):
    before = len(engine.log)
    with pytest.raises(TypeError):
        twin[1].get_bundle(["logs", 3])
    assert len(engine.log) == before


@pytest.mark.parametrize("answer", [b"", b"not a zip"])
def test_get_bundle_answer_that_is_not_an_archive(twin, engine, answer):
    engine.expect_request("/rest/v1/system/bundle/generate").respond_with_data(answer)
    with pytest.raises(zipfile.BadZipFile):
        twin[1].get_bundle(["logs"])


# --- Identifiers in paths ------------------------------------------------------------------------

# (clients, method, arguments around the identifier, path before and after it)
THROUGH = [
    ("frw vg", "get_pipeline_acl", lambda i: (i,), "/rest/v1/acl/", ""),
    ("frw vg", "get_pipeline_status", lambda i: (i,), "/rest/v1/pipeline/", "/status"),
    ("frw vg", "get_preview_status", lambda i: ("p1", i), "/rest/v1/pipeline/p1/preview/", "/status"),
    ("frw", "delete_snapshot", lambda i: (i, "s1"), "/rest/v1/pipeline/", "/snapshot/s1"),
    ("frw", "create_fragment", lambda i: (i,), "/rest/v1/fragment/", ""),
    ("vg", "get_driver_logs", lambda i: (i,), "/rest/v1/pipeline/", "/driverLogs"),
    ("vg", "get_preview_data", lambda i: ("p1", i), "/rest/v1/pipeline/p1/preview/", ""),
    ("vg", "create_pipeline", lambda i: (i,), "/rest/v1/pipeline/", ""),
]
PATHS = [(client, *rest) for clients, *rest in THROUGH for client in clients.split()]
PATH_IDS = [f"{p[0]}-{p[1]}" for p in PATHS]


@pytest.mark.parametrize("client, method, args, before, after", PATHS, ids=PATH_IDS)
@pytest.mark.parametrize("identifier, segment", ENCODED, ids=[repr(e[0]) for e in ENCODED])
def test_identifiers_stay_one_path_segment(request, any_path, wire, client, method, args, before, after, identifier,
                                           segment):
    getattr(request.getfixturevalue(f"{client}_client"), method)(*args(identifier))
    raw = wire.last(any_path).request.environ["RAW_URI"]
    assert raw.split("?")[0] == before + segment + after


@pytest.mark.parametrize("client, method, args, before, after", PATHS, ids=PATH_IDS)
@pytest.mark.parametrize("identifier", [".", ".."])
def test_dot_segments_are_refused_before_sending(request, any_path, client, method, args, before, after, identifier):
    client = request.getfixturevalue(f"{client}_client")
    count_before = len(any_path.log)
    with pytest.raises(ValueError):
        getattr(client, method)(*args(identifier))
    assert len(any_path.log) == count_before


# --- Request layer -------------------------------------------------------------------------------

@pytest.fixture
def echo(engine):
    engine.expect_request("/rest/v1/echo").respond_with_data("ok")
    return engine


@pytest.mark.parametrize("params, query", [(None, ""), ({}, ""), ({"a": None}, ""),
                                           ({"a": 1, "b": None, "c": True, "d": ["x", "y"]}, "a=1&c=True&d=x&d=y")])
@pytest.mark.parametrize("verb", ["_get", "_post", "_put", "_delete"])
def test_query(twin, echo, verb, params, query):
    getattr(twin[1], verb)(endpoint="/v1/echo", params=params)
    request = last(echo)
    assert (request.method, request.path, request.query_string) == (verb[1:].upper(), "/rest/v1/echo", query)


@pytest.mark.parametrize("verb", ["_get", "_post"])
def test_absolute_endpoint(twin, echo, verb):
    echo.expect_request("/elsewhere").respond_with_data("abs")
    assert getattr(twin[1], verb)(echo.url_for("/elsewhere"), absolute_endpoint=True).text == "abs"
    assert last(echo).path == "/elsewhere"


class Encodable:
    _data = {"instanceName": "stage"}


@pytest.mark.parametrize("data, json_flag, body", [
    (None, True, b""),
    ({}, True, b""),
    ([], True, b""),
    ({"a": 1}, True, b'{"a": 1}'),
    ({"name": "caf\u00e9"}, True, b'{"name": "caf\\u00e9"}'),
    ("abc", True, b'"abc"'),
    ("abc", False, b"abc"),
    (b"\x00raw", False, b"\x00raw"),
    ({"s": Encodable()}, True, b'{"s": {"instanceName": "stage"}}'),
])
def test_post_body_rule(twin, echo, data, json_flag, body):
    twin[1]._post(endpoint="/v1/echo", data=data, is_data_format_json=json_flag)
    request = last(echo)
    assert request.body == body
    assert request.headers["content-type"] == "application/json"


def test_post_headers_for_one_request(twin, echo):
    _, client = twin
    client._post("/v1/echo", data="raw", headers={"content-type": "text/plain", "X-Once": "1"},
                 is_data_format_json=False)
    assert last(echo).headers["content-type"] == "text/plain" and last(echo).headers["X-Once"] == "1"
    client._post("/v1/echo", headers={"content-type": None})
    assert "content-type" not in last(echo).headers
    client._get("/v1/echo")
    assert last(echo).headers["content-type"] == "application/json" and "X-Once" not in last(echo).headers


def test_put_does_not_use_the_pipeline_encoder(twin, echo):
    before = len(sent(echo))
    with pytest.raises(TypeError):
        twin[1]._put(endpoint="/v1/echo", data={"s": Encodable()})
    assert len(sent(echo)) == before


@pytest.mark.parametrize("status, error", [
    (500, exceptions.InternalServerError), (400, exceptions.BadRequestError),
    (401, requests.exceptions.HTTPError), (403, requests.exceptions.HTTPError),
    (404, requests.exceptions.HTTPError), (409, requests.exceptions.HTTPError),
    (503, requests.exceptions.HTTPError), (200, None), (201, None), (202, None), (204, None),
])
@pytest.mark.parametrize("verb", ["_get", "_post", "_put", "_delete"])
def test_status_mapping(twin, engine, verb, status, error):
    engine.expect_request("/rest/v1/status").respond_with_data("", status=status)
    call = lambda: getattr(twin[1], verb)(endpoint="/v1/status")
    if error is None:
        assert call().status_code == status
        return
    with pytest.raises(requests.exceptions.HTTPError) as raised:
        call()
    assert type(raised.value) is (requests.exceptions.HTTPError if verb == "_delete" else error)
    assert raised.value.response.status_code == status


def test_handle_http_error_on_success_returns_none(twin, echo):
    response = twin[1].session.get(echo.url_for("/rest/v1/echo"))
    assert twin[1]._handle_http_error(response) is None


def test_post_positional_order(twin, echo):
    twin[1]._post("/v1/echo", False, {"q": 1}, {"d": 2})
    request = last(echo)
    assert request.query == {"q": "1"} and json.loads(request.body) == {"d": 2}


# --- Construction --------------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs, message", [
    ({"authentication_method": FORM, "username": "u", "password": None},
     "username and password are mandatory parameters"),
    ({"authentication_method": FORM, "username": None, "password": "p"},
     "username and password are mandatory parameters"),
    ({"authentication_method": OSKIN, "roster_authentication_token": "t"},
     "roster_authentication_token and roster_server_url are mandatory parameters"),
    ({"authentication_method": OSKIN, "roster_server_url": "http://roster"},
     "roster_authentication_token and roster_server_url are mandatory parameters"),
])
def test_missing_credentials_refused_before_any_request(module, engine, kwargs, message, caplog):
    caplog.set_level(logging.INFO, logger=module.__name__)
    with pytest.raises(ValueError) as error:
        module.ApiClient(engine.url_for(""), **kwargs)
    assert str(error.value) == message
    assert sent(engine) == []
    assert logged(caplog, module.__name__) == [("INFO", f"Authentication method = {kwargs['authentication_method']}")]


@pytest.mark.parametrize("kwargs, authorization", [
    ({"authentication_method": FORM, "username": "", "password": ""}, "Basic " + base64.b64encode(b":").decode()),
    ({"authentication_method": None, "username": "u", "password": "p"}, None),
    ({"authentication_method": "form-misspelt", "username": "u", "password": "p"}, None),
    ({"authentication_method": OSKIN, "roster_authentication_token": "tok", "roster_server_url": "http://r"},
     "Bearer tok"),
    ({"authentication_method": FORM, "username": "u", "password": "p",
      "session_attributes": {"auth": ("other", "pw")}}, "Basic " + base64.b64encode(b"other:pw").decode()),
])
def test_authentication_on_the_wire(module, engine, fast_waits, kwargs, authorization):
    module.ApiClient(engine.url_for(""), **kwargs)
    assert last(engine).headers.get("Authorization") == authorization


def test_headers_and_session_attributes(module, engine, fast_waits, monkeypatch):
    switched = []
    monkeypatch.setattr(urllib3, "disable_warnings", switched.append)
    client = module.ApiClient(engine.url_for(""), headers={"Content-Type": "text/plain", "X-Extra": "1"},
                              session_attributes={"verify": "/path/to/bundle.pem", "max_redirects": 3})
    assert client.session.verify == "/path/to/bundle.pem" and client.session.max_redirects == 3
    request = last(engine)
    assert request.headers["content-type"] == "text/plain" and request.headers["X-Extra"] == "1"
    assert switched == []
    module.ApiClient(engine.url_for(""), session_attributes={"verify": False}, headers={})
    assert switched == [urllib3.exceptions.InsecureRequestWarning]


def test_api_version_fills_every_path(module, engine, fast_waits):
    engine.expect_request("/rest/v2/system/info").respond_with_json({"version": "2.4.0.0"})
    client = module.ApiClient(engine.url_for(""), api_version=2, ignored_keyword=True)
    assert client.version == "2.4.0.0" and client.api_version == 2
    engine.expect_request("/rest/v2/system/stats").respond_with_json({})
    client.get_system_stats()
    assert last(engine).path == "/rest/v2/system/stats"


CONNECTIVITY = {
    frw_api: ("Confirming connectivity to Ferrowell server ...", "Call to FRW info endpoint failed. Trying again ...",
              "Invalid FRW info received. Trying again ...", "Connected to FRW v{}"),
    vg_api: ("Confirming connectivity to Vortigan server ...", "Call to VG info endpoint failed. Trying again ...",
             "Invalid VG info received. Trying again ...", "Connected to VG v{}"),
}


def test_connectivity_retries_until_the_engine_reports_a_version(module, httpserver, fast_waits, caplog):
    caplog.set_level(logging.DEBUG, logger=module.__name__)
    info = "/rest/v1/system/info"
    for status, body in [(401, b""), (200, b""), (200, b'{"other": 1}'), (503, b""), (500, b""), (400, b"")]:
        httpserver.expect_ordered_request(info).respond_with_data(body, status=status)
    httpserver.expect_ordered_request(info).respond_with_json({"version": "3.1.0"})
    client = module.ApiClient(httpserver.url_for(""))
    assert client.version == "3.1.0" and len(sent(httpserver)) == 7
    confirming, failed, invalid, connected = CONNECTIVITY[module]
    assert [m for level, m in logged(caplog, module.__name__) if level == "DEBUG"] == [
        confirming, failed, invalid, invalid, failed, failed, failed, connected.format("3.1.0")]


def test_engine_that_never_reports_a_version_ends_construction(module, httpserver, monkeypatch):
    monkeypatch.setattr(utils, "POLL_INTERVAL", 0)
    monkeypatch.setattr(utils, "DEFAULT_TIMEOUT", 0.05)
    httpserver.expect_request("/rest/v1/system/info").respond_with_json({})
    with pytest.raises(TimeoutError):
        module.ApiClient(httpserver.url_for(""))


@pytest.mark.parametrize("body", ["not json", "[1, 2]"])
def test_other_failures_of_the_read_end_construction(module, httpserver, fast_waits, body):
    httpserver.expect_request("/rest/v1/system/info").respond_with_data(body)
    with pytest.raises((requests.exceptions.JSONDecodeError, TypeError)):
        module.ApiClient(httpserver.url_for(""))
    assert len(sent(httpserver)) == 1


def test_unreachable_engine_raises_the_connection_error(module):
    with pytest.raises(requests.exceptions.ConnectionError):
        module.ApiClient("http://127.0.0.1:9")


# --- Pipeline status waits -------------------------------------------------------------------------

STATUS = "/rest/v1/pipeline/p1/status"

# (id, first record, later status reads, wait arguments, status reads, outcome: error class name and text)
STATUS_WAITS = [
    ("reached-at-once", "RUNNING", [], ("RUNNING",), 0, None),
    ("reached-after-polls", "STARTING", ["STARTING", "RUNNING"], ("RUNNING",), 2, None),
    ("error-status", "STARTING", ["RUN_ERROR"], ("RUNNING",), 1, ("RunError", None)),
    ("error-in-first-record", "CONNECT_ERROR", [], ("RUNNING",), 0, ("ConnectError", None)),
    ("ignored-error-status", "STARTING", ["RUN_ERROR", "RUNNING"], ("RUNNING", True), 2, None),
    ("wanted-error-status", "STARTING", ["RUN_ERROR"], ("RUN_ERROR",), 1, None),
    ("list-of-statuses", "STARTING", ["STOPPED"], (["FINISHED", "STOPPED"],), 1, None),
    ("list-with-error-status", "STARTING", ["START_ERROR"], (["START_ERROR"],), 1, None),
    ("tuple-is-one-status", "RUNNING", ["RUNNING"] * 3, (("RUNNING",), False, 3), 3,
     ("Exception", "Timed out after 3 seconds while waiting for status ('RUNNING',).")),
    ("time-out", "STARTING", ["STARTING"] * 3, ("RUNNING", False, 3), 3,
     ("Exception", "Timed out after 3 seconds while waiting for status RUNNING.")),
    ("reached-after-deadline-is-not-seen", "STARTING", ["STARTING", "STARTING", "RUNNING"],
     ("RUNNING", False, 3), 3, ("Exception", "Timed out after 3 seconds while waiting for status RUNNING.")),
    ("ignored-error-times-out", "RUN_ERROR", ["RUN_ERROR"] * 2, ("RUNNING", True, 2), 2,
     ("Exception", "Timed out after 2 seconds while waiting for status RUNNING.")),
    ("zero-time-out", "RUNNING", [], ("RUNNING", False, 0), 0,
     ("Exception", "Timed out after 0 seconds while waiting for status RUNNING.")),
    ("negative-time-out", "RUN_ERROR", [], ("RUNNING", False, -1), 0,
     ("Exception", "Timed out after -1 seconds while waiting for status RUNNING.")),
]


def error_class(module, name):
    return getattr(module, name, None) or getattr(builtins, name)


# What the Vortigan wait adds: its pause between polls, one more error status.
VG_STATUS_WAITS = [
    ("pause-given", "STARTING", ["STARTING", "RUNNING"], ("RUNNING", False, 300, 2.5), 2, None),
    ("invalid-is-an-error-status", "STARTING", ["INVALID"], ("RUNNING",), 1, ("InvalidError", None)),
    ("time-out-counts-the-pauses", "STARTING", ["STARTING"] * 2, ("RUNNING", False, 4, 2), 2,
     ("Exception", "Timed out after 4 seconds while waiting for status RUNNING.")),
    ("no-pause-divides-by-zero", "RUNNING", [], ("RUNNING", False, 300, 0), 0,
     ("ZeroDivisionError", "division by zero")),
]
STATUS_CASES = [("frw", *case) for case in STATUS_WAITS] + [("vg", *case) for case in STATUS_WAITS + VG_STATUS_WAITS]


@pytest.mark.parametrize("name, first, reads, args, requests_, outcome", [case[:1] + case[2:] for case in STATUS_CASES],
                         ids=[f"{case[0]}-{case[1]}" for case in STATUS_CASES])
def test_wait_for_status(request, engine, monkeypatch, name, first, reads, args, requests_, outcome):
    module, client = TWINS[name], request.getfixturevalue(f"{name}_client")
    clock = install_clock(monkeypatch, module)
    command = started(client, engine, first)
    script(engine, STATUS, [record_of(s) for s in reads])
    if outcome is None:
        assert command.wait_for_status(*args) is None
    else:
        name, text = outcome
        with pytest.raises(Exception) as caught:
            command.wait_for_status(*args)
        assert type(caught.value) is error_class(module, name)
        if text is not None:
            assert str(caught.value) == text
        else:
            assert caught.value.response == record_of(([first] + reads)[requests_])
    assert count(engine, STATUS) == requests_
    assert clock.sleeps == [args[3] if len(args) > 3 else 1] * requests_
    if requests_:
        assert command.response.json() == record_of(reads[requests_ - 1])


def test_wait_for_status_follows_the_name_when_the_record_has_no_pipeline_id(twin, engine, clock, caplog):
    module, client = twin
    engine.expect_oneshot_request("/rest/v1/pipeline/p1/start", method="POST").respond_with_json(
        record_of("STARTING", key="name", pipeline="named"))
    command = client.start_pipeline("p1")
    script(engine, "/rest/v1/pipeline/named/status", [record_of("RUNNING", key="name", pipeline="named")])
    caplog.set_level(logging.DEBUG, logger=module.__name__)
    command.wait_for_status("RUNNING")
    assert [message for _, message in logged(caplog, module.__name__)] == [
        "Waiting for status RUNNING ...",
        "Status of pipeline named is STARTING ...",
        "Status of pipeline named is RUNNING ...",
        "Pipeline named reached status RUNNING (took 1.00 s).",
    ]


@pytest.mark.parametrize("method, path", [("stop_pipeline", "stop"), ("force_stop_pipeline", "forceStop")])
def test_wait_for_stopped_on_a_stopped_answer_sends_nothing(twin, engine, clock, method, path):
    engine.expect_request(f"/rest/v1/pipeline/p1/{path}", method="POST").respond_with_json(record_of("STOPPED"))
    command = getattr(twin[1], method)("p1")
    before = len(engine.log)
    assert command.wait_for_stopped() is None
    assert len(engine.log) == before and clock.sleeps == []


def test_wait_for_finished_and_stopped_time_out_with_their_status(twin, engine, clock):
    _, client = twin
    command = started(client, engine, "RUNNING")
    with pytest.raises(Exception, match=r"^Timed out after 0 seconds while waiting for status FINISHED\.$"):
        command.wait_for_finished(0)
    engine.expect_request("/rest/v1/pipeline/p1/stop", method="POST").respond_with_json(record_of("STOPPING"))
    with pytest.raises(Exception, match=r"^Timed out after 0 seconds while waiting for status STOPPED\.$"):
        client.stop_pipeline("p1").wait_for_stopped(timeout_sec=0)


# --- Counter waits ---------------------------------------------------------------------------------

METRICS = "/rest/v1/pipeline/p1/metrics"
BATCHES = "pipeline.batchCount.counter"


def metrics_of(count_=None, metric=BATCHES):
    if count_ is None:
        return {"counters": {}}
    return {"counters": {metric: {"count": count_}}}


TIMED_OUT = "Did not reached metric {} of value {}"

# (id, first status, metrics reads, later status reads, target, timeout, metrics reads, status reads, outcome)
COUNTER_WAITS = [
    ("reached-at-once", "RUNNING", [metrics_of(5)], [], 5, 300, 1, 0, None),
    ("reached-after-polls", "RUNNING", [metrics_of(1), metrics_of(3), metrics_of(6)], ["RUNNING"] * 2,
     5, 300, 3, 2, None),
    ("error-in-first-record", "RUN_ERROR", [], [], 5, 300, 0, 0, ("RunError", "failed")),
    ("error-before-metrics", "RUNNING", [metrics_of(1)], ["START_ERROR"], 5, 300, 1, 1, ("StartError", "failed")),
    ("zero-target-waits-for-the-metric", "RUNNING", [metrics_of(), metrics_of(0)], ["RUNNING"], 0, 300, 2, 1,
     None),
    ("metric-never-reported", "RUNNING", [metrics_of()] * 3, ["RUNNING"] * 3, 0, 3, 3, 3,
     ("TimeoutError", TIMED_OUT.format(BATCHES, 0))),
    ("no-counters-at-all", "RUNNING", [{}] * 2, ["RUNNING"] * 2, 1, 2, 2, 2,
     ("TimeoutError", TIMED_OUT.format(BATCHES, 1))),
    ("other-metric-only", "RUNNING", [metrics_of(9, "pipeline.other.counter")] * 2, ["RUNNING"] * 2, 1, 2, 2, 2,
     ("TimeoutError", TIMED_OUT.format(BATCHES, 1))),
    ("absent-metric-counts-as-minus-one", "RUNNING", [metrics_of()], [], -1, 300, 1, 0, None),
    ("zero-time-out", "RUNNING", [], [], 1, 0, 0, 0, ("TimeoutError", TIMED_OUT.format(BATCHES, 1))),
]


@pytest.mark.parametrize("first, metrics, reads, target, timeout, metrics_reads, status_reads, outcome",
                         [case[1:] for case in COUNTER_WAITS], ids=[case[0] for case in COUNTER_WAITS])
def test_wait_for_counters_metric(twin, engine, clock, first, metrics, reads, target, timeout, metrics_reads,
                                  status_reads, outcome):
    module, client = twin
    command = started(client, engine, first)
    script(engine, METRICS, metrics)
    script(engine, STATUS, [record_of(s) for s in reads])
    if outcome is None:
        assert command.wait_for_counters_metric(BATCHES, target, timeout) is None
    else:
        name, text = outcome
        with pytest.raises(Exception) as caught:
            command.wait_for_counters_metric(BATCHES, target, timeout_sec=timeout)
        assert type(caught.value) is error_class(module, name)
        assert (caught.value.message if name != "TimeoutError" else str(caught.value)) == text
    assert (count(engine, METRICS), count(engine, STATUS)) == (metrics_reads, status_reads)
    assert clock.sleeps == [1] * status_reads


def test_counter_wait_logs_its_start_and_end_only(twin, engine, clock, caplog):
    module, client = twin
    command = started(client, engine, "RUNNING")
    script(engine, METRICS, [metrics_of(), metrics_of(2)])
    script(engine, STATUS, [record_of("RUNNING")])
    caplog.set_level(logging.DEBUG, logger=module.__name__)
    command.wait_for_pipeline_batch_count(2)
    assert logged(caplog, module.__name__) == [
        ("INFO", f"Waiting for counters metric {BATCHES} to reach at least 2..."),
        ("INFO", f"Pipeline p1 reached counters metric {BATCHES} of value 2 (took 1.00 s)."),
    ]


def test_counter_wait_for_an_absent_metric_below_zero_logs_the_count_it_used(twin, engine, clock, caplog):
    module, client = twin
    command = started(client, engine, "RUNNING")
    script(engine, METRICS, [{}])
    caplog.set_level(logging.INFO, logger=module.__name__)
    assert command.wait_for_counters_metric(BATCHES, -3) is None
    assert logged(caplog, module.__name__)[-1][1] == \
        f"Pipeline p1 reached counters metric {BATCHES} of value -1 (took 0.00 s)."


@pytest.mark.parametrize("method, metric", [
    ("wait_for_pipeline_error_records_count", "pipeline.batchErrorRecords.counter"),
    ("wait_for_pipeline_output_records_count", "pipeline.batchOutputRecords.counter"),
    ("wait_for_pipeline_batch_count", "pipeline.batchCount.counter"),
])
def test_named_counter_waits(twin, engine, clock, monkeypatch, method, metric):
    module, client = twin
    command = started(client, engine, "RUNNING")
    script(engine, METRICS, [metrics_of(0, metric), metrics_of(4, metric)])
    script(engine, STATUS, [record_of("RUNNING")])
    waits = record(monkeypatch, module.StartPipelineCommand, "wait_for_counters_metric")
    metrics = record(monkeypatch, client, "get_pipeline_metrics")
    reads = record(monkeypatch, client, "get_pipeline_status")
    assert getattr(command, method)(4, 9) is None
    assert waits == [((command, metric, 4, 9), {})]
    assert metrics == [((), {"pipeline_id": "p1"})] * 2
    assert reads == [((), {"pipeline_id": "p1"})]
