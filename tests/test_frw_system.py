"""Engine system, configuration and user endpoints of the Ferrowell client."""
import pytest

from corvanta.sdk import frw_api
from engine_support import JSON, NOBODY, Row, endpoint_test

ROWS = [
    Row("get_frw_directories", path="/v1/system/directories", result=JSON, empty={}),
    Row("get_frw_configuration", path="/v1/system/configuration", empty="Command"),
    Row("get_frw_ui_configuration", path="/v1/system/configuration/ui", empty="Command"),
    Row("get_frw_id", path="/v1/system/info/id", empty="Command"),
    Row("opt_for_system_stats", (False,), verb="POST", path="/v1/system/stats", query={"active": "False"},
        body=NOBODY, empty="Command"),
    Row("opt_for_system_stats", (), dict(opt=True), verb="POST", path="/v1/system/stats",
        query={"active": "True"}, empty="Command"),
    Row("opt_for_system_stats", (None,), verb="POST", path="/v1/system/stats", empty="Command"),
    Row("get_system_stats", path="/v1/system/stats", empty="Command"),
    Row("get_jmx_metrics", path="/v1/system/jmx", empty="Command"),
    Row("get_current_user", path="/v1/system/info/currentUser", result=JSON, empty={},
        answer={"user": "admin", "roles": ["admin"]}),
    Row("get_logs", path="/v1/system/logs", query={"ending_offset": "-1"}, empty="Command"),
    Row("get_logs", (10, "x", "p1", "ERROR"), path="/v1/system/logs", empty="Command",
        query={"ending_offset": "10", "extra_message": "x", "pipeline": "p1", "severity": "ERROR"}),
]


test_endpoints = endpoint_test(frw_api, ROWS)


def test_opt_for_system_stats_needs_its_argument(frw_client, engine):
    before = len(engine.log)
    with pytest.raises(TypeError):
        frw_client.opt_for_system_stats()
    assert len(engine.log) == before


@pytest.mark.parametrize("data, body", [
    ({"oldPassword": "a", "newPassword": "b"}, b'{"oldPassword": "a", "newPassword": "b"}'),
    ("as text", b'"as text"'),
    ({}, b""),
    (None, b""),
])
def test_change_password_reads_the_current_user_then_posts(frw_client, engine, wire, data, body):
    engine.expect_request("/rest/v1/system/info/currentUser").respond_with_json({"user": "jane.doe"})
    engine.expect_request("/rest/v1/usermanagement/users/jane.doe/changePassword",
                          method="POST").respond_with_json({})
    before = len(engine.log)
    result = frw_client.change_password(data)
    user, change = wire.sent(engine)[before:]
    assert (user.method, user.path) == ("GET", "/rest/v1/system/info/currentUser")
    assert (change.method, change.path, change.body) == (
        "POST", "/rest/v1/usermanagement/users/jane.doe/changePassword", body)
    assert type(result) is frw_api.Command and result.response.status_code == 200


def test_change_password_puts_the_user_name_in_one_path_segment(frw_client, engine, wire):
    engine.expect_request("/rest/v1/system/info/currentUser").respond_with_json({"user": "ops/admin ?"})
    engine.expect_request("/rest/v1/usermanagement/users/ops/admin ?/changePassword",
                          method="POST").respond_with_json({})
    frw_client.change_password({"newPassword": "b"})
    raw = wire.last(engine).request.environ["RAW_URI"]
    assert raw == "/rest/v1/usermanagement/users/ops%2Fadmin%20%3F/changePassword"


@pytest.mark.parametrize("answer", [b"", b'{"roles": []}'])
def test_change_password_without_a_user_posts_nothing(frw_client, engine, answer):
    engine.expect_request("/rest/v1/system/info/currentUser").respond_with_data(answer)
    before = len(engine.log)
    with pytest.raises(KeyError):
        frw_client.change_password({"newPassword": "b"})
    assert len(engine.log) == before + 1


def test_set_user_switches_credentials_and_drops_cookies(frw_client, engine, wire, monkeypatch):
    engine.expect_request("/rest/v1/system/info/id").respond_with_json({}, headers={"Set-Cookie": "JSESSIONID=abc"})
    frw_client.get_frw_id()
    frw_client.get_frw_id()
    assert "JSESSIONID=abc" in wire.last(engine).headers.get("Cookie", "")
    before = len(engine.log)

    assert frw_client.set_user("operator", "pw2") is None
    assert len(engine.log) == before
    engine.expect_request("/rest/v1/system/configuration").respond_with_json({})
    frw_client.get_frw_configuration()
    sent = wire.last(engine)
    assert sent.request.authorization.username == "operator"
    assert sent.request.authorization.password == "pw2"
    assert "Cookie" not in sent.headers
    assert frw_client.version == "3.0.0.0"


def test_set_user_accepts_none_and_sends_nothing(frw_client, engine):
    before = len(engine.log)
    frw_client.set_user(None, None)
    assert frw_client.session.auth == (None, None)
    assert len(engine.log) == before
