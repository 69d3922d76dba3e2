"""Roster client: construction, bearer log-in, request layer, error mapping and endpoints on the wire."""
import inspect
import json
import logging
import re
import sys

import pytest
import requests
import urllib3

from corvanta.sdk import exceptions, roster_api
from rows import ROSTER, Case, assert_methods_in_order, assert_signature, rows_test

TOKEN = "tok-7f3a9c"


@pytest.fixture
def roster(httpserver):
    """A loopback Roster service that answers every request with an empty JSON object."""
    httpserver.expect_request(re.compile(".*")).respond_with_json({})
    return httpserver


@pytest.fixture
def client(roster):
    return roster_api.ApiClient(roster.url_for(""), TOKEN)


def raw_path(server):
    """Path of the last request exactly as it crossed the wire, before any decoding."""
    environ = server.log[-1][0].environ
    uri = environ.get("RAW_URI") or environ["REQUEST_URI"]
    return uri.split("?", 1)[0]


def test_module_constants():
    assert roster_api.DEFAULT_ROSTER_API_VERSION == 3
    assert list(roster_api.REQUIRED_HEADERS.items()) == [
        ("X-Requested-By", "Roster"),
        ("X-CV-REST-CALL", "true"),
        ("content-type", "application/json"),
    ]
    assert list(roster_api.ACCESS_TOKEN_REQUIRED_HEADERS.items()) == [
        ("content-Type", "application/x-www-form-urlencoded"),
        ("X-Requested-By", "Roster"),
    ]


# --- Construction --------------------------------------------------------------


def test_construction_sends_nothing_and_sets_required_headers(roster, wire):
    client = roster_api.ApiClient(roster.url_for(""), TOKEN, unknown_option=1)
    assert roster.log == []
    assert client._api_version == 3
    assert client._authentication_token == TOKEN
    assert "Authorization" not in client._session.headers

    client.get_current_user()
    headers = wire.last(roster).headers
    assert headers["X-Requested-By"] == "Roster"
    assert headers["X-CV-REST-CALL"] == "true"
    assert headers["Content-Type"] == "application/json"
    assert "Authorization" not in headers


@pytest.mark.parametrize(
    "headers, expected",
    [({"X-Requested-By": "someone-else", "X-Extra": "1"}, "someone-else"), ({}, "Roster"), (None, "Roster")],
)
def test_caller_headers_merge_over_required_ones(roster, wire, headers, expected):
    client = roster_api.ApiClient(roster.url_for(""), TOKEN, 3, None, headers)
    client.get_current_user()
    sent = wire.last(roster).headers
    assert sent["X-Requested-By"] == expected
    assert sent.get("X-Extra") == (headers or {}).get("X-Extra")


@pytest.mark.parametrize("verify, switched_off", [(False, True), (True, False)])
def test_unverified_session_switches_off_the_tls_warning(monkeypatch, verify, switched_off):
    calls = []
    monkeypatch.setattr(urllib3, "disable_warnings", lambda category: calls.append(category))
    client = roster_api.ApiClient("https://roster.invalid", TOKEN, session_attributes={"verify": verify})
    assert client._session.verify is verify
    assert calls == ([urllib3.exceptions.InsecureRequestWarning] if switched_off else [])


# --- Log-in and log-out --------------------------------------------------------


def test_login_and_logout_change_only_the_session(client, roster, wire):
    client.login()
    client.login()
    assert roster.log == []
    client.get_current_user()
    assert wire.last(roster).headers.get_all("Authorization") == [f"Bearer {TOKEN}"]

    client.logout()
    client.get_current_user()
    assert "Authorization" not in wire.last(roster).headers
    with pytest.raises(KeyError):
        client.logout()
    assert len(roster.log) == 2


def test_login_uses_the_text_form_of_the_token(roster, wire):
    client = roster_api.ApiClient(roster.url_for(""), 12345)
    client.login()
    client.get_current_user()
    assert wire.last(roster).headers["Authorization"] == "Bearer 12345"


@pytest.mark.parametrize("token", [None, "", "abc\r\nX-Injected: 1", "abc\ndef", "abc\r"])
def test_login_refuses_a_token_that_is_no_credential(roster, token):
    client = roster_api.ApiClient(roster.url_for(""), token)
    with pytest.raises(ValueError) as info:
        client.login()
    assert "Authorization" not in client._session.headers
    if token:
        assert token not in str(info.value)


def test_token_stays_out_of_logs_and_reprs(client, caplog):
    caplog.set_level(logging.DEBUG)
    client.login()
    command = client.get_current_user()
    assert TOKEN not in caplog.text
    assert TOKEN not in repr(client)
    assert TOKEN not in repr(command)


# --- Request layer -------------------------------------------------------------


def test_get_joins_server_api_application_and_endpoint(client, roster, wire):
    response = client._get("security", "v{0}/user-info".format(3), params={"a": "1", "b": None})
    sent = wire.last(roster)
    assert (sent.method, sent.path, sent.query) == ("GET", "/api/security/v3/user-info", {"a": "1"})
    assert response.status_code == 200


def test_delete_sends_its_query(client, roster, wire):
    client._delete(app="entitlements", endpoint="v3/releases/k1", params={"force": "true"})
    sent = wire.last(roster)
    assert (sent.method, sent.path, sent.query, sent.body) == (
        "DELETE",
        "/api/entitlements/v3/releases/k1",
        {"force": "true"},
        b"",
    )


@pytest.mark.parametrize(
    "data, body",
    [
        ({"name": "x", "n": 1}, b'{"data": {"name": "x", "n": 1}}'),
        ([1, "b"], b'{"data": [1, "b"]}'),
        ({"city": "Z\u00fcrich"}, b'{"data": {"city": "Z\\u00fcrich"}}'),
        ('{"raw": true}', b'{"raw": true}'),
        ({}, b""),
        ([], b""),
        (None, b""),
    ],
    ids=["mapping", "list", "non-ascii", "text", "empty-mapping", "empty-list", "none"],
)
def test_post_wraps_a_non_text_body_in_data(client, roster, wire, data, body):
    client._post("security", "v3/things", data=data)
    sent = wire.last(roster)
    assert (sent.method, sent.path, sent.body) == ("POST", "/api/security/v3/things", body)


def test_post_passes_files_and_request_headers(client, roster, wire):
    client._post("security", "v3/upload", params={"q": "1"}, files={"file": ("a.txt", b"abc")},
                 headers={"content-type": None, "X-Once": "yes"})
    sent = wire.last(roster)
    assert sent.query == {"q": "1"}
    assert sent.headers["X-Once"] == "yes"
    assert sent.headers["Content-Type"].startswith("multipart/form-data")
    assert sent.request.files["file"].read() == b"abc"


@pytest.mark.parametrize(
    "data, body",
    [
        ({"a": 1}, {"data": {"a": 1}}),
        ("text", {"data": "text"}),
        ({}, {"data": {}}),
        (None, {"data": {}}),
    ],
)
def test_put_always_sends_a_data_object(client, roster, wire, data, body):
    client._put("security", "v3/things", None, data)
    sent = wire.last(roster)
    assert sent.method == "PUT"
    assert sent.json == body


@pytest.mark.parametrize("method", ["_post", "_put"])
def test_unencodable_body_fails_before_sending(client, roster, method):
    with pytest.raises(TypeError):
        getattr(client, method)("security", "v3/things", data={"when": object()})
    assert roster.log == []


@pytest.mark.parametrize(
    "status, error",
    [
        (500, exceptions.InternalServerError),
        (400, exceptions.BadRequestError),
        (404, requests.exceptions.HTTPError),
        (503, requests.exceptions.HTTPError),
        (200, None),
        (201, None),
        (204, None),
    ],
)
@pytest.mark.parametrize("method", ["_get", "_delete", "_post", "_put"])
def test_error_mapping(httpserver, method, status, error):
    httpserver.expect_request(re.compile(".*")).respond_with_data("answer", status=status)
    client = roster_api.ApiClient(httpserver.url_for(""), TOKEN)
    call = getattr(client, method)
    if error is None:
        assert call("security", "v3/x").status_code == status
        return
    with pytest.raises(requests.exceptions.HTTPError) as info:
        call("security", "v3/x")
    assert type(info.value) is error
    assert info.value.response.status_code == status
    # The client stays usable after a mapped error.
    httpserver.clear_all_handlers()
    httpserver.expect_request(re.compile(".*")).respond_with_json({})
    assert call("security", "v3/x").status_code == 200


# --- Endpoints -----------------------------------------------------------------

ENDPOINTS = [
    Case("get_current_user", path="/api/security/v3/user-info"),
    Case("get_event_log", ("security",), path="/api/security/v3/eventlog"),
    Case("get_event_log", ("security",), dict(pageNumber=2, pageSize=50, sort_sorted=True, sort_unsorted=False),
         path="/api/security/v3/eventlog",
         query={"pageNumber": "2", "pageSize": "50", "sort.sorted": "True", "sort.unsorted": "False"}),
    Case("get_event_log", ("jobrunner", 10, 1, 20, True, "err", None, True, False), path="/api/jobrunner/v3/eventlog",
         query={"offset": "10", "pageNumber": "1", "pageSize": "20", "paged": "True", "search": "err",
                "sort.unsorted": "True", "unpaged": "False"}),
    Case("get_event_log_for_an_event", ("security", "e1"), path="/api/security/v3/eventlog/e1"),
    Case("get_event_log_for_an_event", ("security", "e1"), dict(offset=5, search="x", sort_sorted=False),
         path="/api/security/v3/eventlog/e1", query={"offset": "5", "search": "x", "sort.sorted": "False"}),
    Case("return_all_releases", path="/api/entitlements/v3/releases", query={"verify": "True"}),
    Case("get_distribution", ("k1", "p1"), path="/api/entitlements/v3/releases/k1",
         query={"distributionKey": "k1", "platform": "p1"}),
    Case("get_distribution", kwargs=dict(platform="p1", distribution_key="k1"), path="/api/entitlements/v3/releases/k1",
         query={"distributionKey": "k1", "platform": "p1"}),
]

test_endpoints_on_the_wire = rows_test(ROSTER, ENDPOINTS)


NO_PAGING = dict.fromkeys(["offset", "pageNumber", "pageSize", "paged", "search", "unpaged"])


@pytest.mark.parametrize(
    "call, keywords",
    [
        (lambda c: c.get_current_user(), {"app": "security", "endpoint": "v3/user-info"}),
        (lambda c: c.get_event_log("security", pageNumber=2, sort_sorted=True),
         {"app": "security", "endpoint": "v3/eventlog",
          "params": {**NO_PAGING, "pageNumber": 2, "sort.sorted": True, "sort.unsorted": None}}),
        (lambda c: c.get_event_log_for_an_event("jobrunner", "e1"),
         {"app": "jobrunner", "endpoint": "v3/eventlog/e1",
          "params": {**NO_PAGING, "sort.sorted": None, "sort.unsorted": None}}),
        (lambda c: c.return_all_releases(), {"app": "entitlements", "endpoint": "v3/releases",
                                             "params": {"verify": True}}),
        (lambda c: c.get_distribution("k1", "p1"),
         {"app": "entitlements", "endpoint": "v3/releases/k1", "params": {"distributionKey": "k1", "platform": "p1"}}),
    ],
    ids=["current-user", "event-log", "event", "releases", "distribution"],
)
def test_endpoints_hand_the_request_layer_keywords_only(client, call, keywords):
    """What reaches _get, before the session turns it into text: the sort keys are there even when None, and
    "verify" is the boolean."""
    calls = []
    client._get = lambda *args, **kwargs: calls.append((args, kwargs)) or "response"
    command = call(client)
    ((args, sent),) = calls
    assert args == ()
    assert json.dumps(sent, sort_keys=True) == json.dumps(keywords, sort_keys=True)
    assert (command.api_client, command.response) == (client, "response")


def test_endpoints_format_the_clients_api_version(roster, wire):
    client = roster_api.ApiClient(roster.url_for(""), TOKEN, api_version=4)
    client.get_current_user()
    client.get_distribution("k1", "p1")
    assert [s.path for s in wire.sent(roster)] == ["/api/security/v4/user-info", "/api/entitlements/v4/releases/k1"]


@pytest.mark.parametrize(
    "call, path",
    [
        (lambda c: c.get_event_log("a/b?c"), "/api/a%2Fb%3Fc/v3/eventlog"),
        (lambda c: c.get_event_log_for_an_event("security", "e/1"), "/api/security/v3/eventlog/e%2F1"),
        (lambda c: c.get_distribution("../k", "p"), "/api/entitlements/v3/releases/..%2Fk"),
    ],
)
def test_caller_values_stay_one_path_segment(client, roster, call, path):
    call(client)
    assert raw_path(roster) == path


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.get_event_log(".."),
        lambda c: c.get_event_log("."),
        lambda c: c.get_event_log_for_an_event("security", ".."),
        lambda c: c.get_distribution("..", "p"),
    ],
)
def test_dot_segments_are_refused(client, roster, call):
    with pytest.raises(ValueError):
        call(client)
    assert roster.log == []


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.get_event_log(),
        lambda c: c.get_event_log_for_an_event("security"),
        lambda c: c.get_distribution("k1"),
        lambda c: c.get_current_user("extra"),
        lambda c: c.return_all_releases(verify=False),
    ],
)
def test_argument_errors_send_nothing(client, roster, call):
    with pytest.raises(TypeError):
        call(client)
    assert roster.log == []


@pytest.mark.parametrize("name, args", [(c.name, c.args + tuple(c.kwargs.values())) for c in ENDPOINTS[::2]])
def test_bad_request_from_an_endpoint(httpserver, name, args):
    httpserver.expect_request(re.compile(".*")).respond_with_json({"error": "no"}, status=400)
    client = roster_api.ApiClient(httpserver.url_for(""), TOKEN)
    with pytest.raises(exceptions.BadRequestError) as info:
        getattr(client, name)(*args)
    assert info.value.response.json() == {"error": "no"}


def test_endpoints_look_up_collaborators_at_call_time(client, roster, monkeypatch):
    """get_params and Command are module globals that a caller may replace."""
    seen = []

    def get_params(parameters, exclusions):
        seen.append((dict(parameters), exclusions))
        return {"only": "this"}

    class Recorded(roster_api.Command):
        pass

    monkeypatch.setattr(roster_api, "get_params", get_params)
    monkeypatch.setattr(roster_api, "Command", Recorded)
    command = client.get_event_log_for_an_event("security", "e1", sort_sorted=True)
    assert isinstance(command, Recorded)
    (parameters, exclusions), = seen
    assert list(parameters)[:3] == ["self", "app_name", "event_id"]
    assert exclusions == ("self", "event_id", "app_name", "sort_sorted", "sort_unsorted")
    assert roster.log[-1][0].args.to_dict() == {"only": "this", "sort.sorted": "True"}


# --- Introspection -------------------------------------------------------------

SIGNATURES = {
    "__init__": "server_url, authentication_token, api_version=3, session_attributes=None, headers=None, **kwargs",
    "login": "",
    "logout": "",
    "get_current_user": "",
    "get_event_log": "app_name, offset=None, pageNumber=None, pageSize=None, paged=None, search=None, "
                     "sort_sorted=None, sort_unsorted=None, unpaged=None",
    "get_event_log_for_an_event": "app_name, event_id, offset=None, pageNumber=None, pageSize=None, paged=None, "
                                  "search=None, sort_sorted=None, sort_unsorted=None, unpaged=None",
    "return_all_releases": "",
    "get_distribution": "distribution_key, platform",
    "_delete": "app, endpoint, params=None",
    "_get": "app, endpoint, params=None",
    "_post": "app, endpoint, params=None, data=None, files=None, headers=None",
    "_put": "app, endpoint, params=None, data=None",
    "_handle_http_error": "response",
}


def test_client_methods_signatures_and_order():
    assert_methods_in_order(roster_api.ApiClient, SIGNATURES)
    for name, arguments in SIGNATURES.items():
        assert_signature(roster_api.ApiClient, name, arguments)
    assert roster_api.ApiClient.__init__.__defaults__ == (3, None, None)
    assert roster_api.ApiClient.get_event_log.__defaults__ == (None,) * 8
    assert roster_api.ApiClient.__bases__ == (object,)


def test_command_is_a_plain_holder():
    assert str(inspect.signature(roster_api.Command.__init__)) == "(self, api_client, response)"
    command = roster_api.Command(response="r", api_client="c")
    assert vars(command) == {"api_client": "c", "response": "r"}
    assert roster_api.Command.__bases__ == (object,)


def test_repeated_calls_hold_no_references(client, roster):
    app, event, search, body = "security", "e1", "needle", {"k": ["v"]}
    objects = (app, event, search, body, client)

    def run():
        client.get_event_log_for_an_event(app, event, search=search, sort_sorted=True)
        client._post("security", "v3/things", data=body)
        client._put("security", "v3/things", data=body)

    run()
    before = [sys.getrefcount(o) for o in objects]
    for _ in range(50):
        run()
    assert [sys.getrefcount(o) for o in objects] == before
