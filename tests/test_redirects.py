"""Credentials a client puts on its session stay on its server: a redirect that leaves it goes without them."""
import gc
import re
import weakref

import pytest
import requests
from pytest_httpserver import HTTPServer

from conftest import NXL_TOKEN, nxl_log_in, sent
from corvanta.sdk import frw_api, nxl_api, roster_api, vg_api

TOKEN = "X-CV-User-Auth-Token"
REDIRECTS = [301, 302, 307, 308]


@pytest.fixture(scope="module")
def other_server():
    server = HTTPServer()
    server.start()
    yield server
    server.stop()


@pytest.fixture
def other(other_server):
    """A second loopback server, on a port of its own."""
    yield other_server
    other_server.clear()


def by_address(server, path):
    """A URL of `server` that names it by its address instead of its host name: another host, same port."""
    host, port = server.server.socket.getsockname()[:2]
    assert host != server.host
    return f"http://{'[%s]' % host if ':' in host else host}:{port}{path}"


def redirect(home, status, location):
    home.expect_request(re.compile(r".*/hop$")).respond_with_data("", status=status, headers={"Location": location})


def received(server, suffix):
    return [s for s in sent(server) if s.path.endswith(suffix)]


# Where the redirect goes, which server that is, and whether the token goes along.
TARGETS = {
    "same server": (lambda home, other: home.url_for("/landing"), "home", True),
    "other port": (lambda home, other: other.url_for("/landing"), "other", False),
    "other host": (lambda home, other: by_address(home, "/landing"), "home", False),
    "other host and port": (lambda home, other: by_address(other, "/landing"), "other", False),
}


@pytest.mark.parametrize("target", list(TARGETS))
@pytest.mark.parametrize("status", REDIRECTS)
def test_the_log_in_token_follows_redirects_only_within_the_server(nexalon, other, nxl_logged_in, status, target):
    where, landing_server, kept = TARGETS[target]
    servers = {"home": nexalon, "other": other}
    redirect(nexalon, status, where(nexalon, other))
    for server in servers.values():
        server.expect_request("/landing").respond_with_json({"landed": True})
    nexalon.expect_request("/again").respond_with_json({})

    response = nxl_logged_in._get(app=None, endpoint="hop", rest="")

    assert response.json() == {"landed": True}
    assert received(nexalon, "/hop")[0].headers[TOKEN] == NXL_TOKEN
    [landing] = received(servers[landing_server], "/landing")
    assert landing.headers.get(TOKEN) == (NXL_TOKEN if kept else None)
    assert landing.headers["X-Requested-By"] == "plx"
    # Only the redirected request went without it: the session keeps it for the server.
    assert nxl_logged_in.session.headers[TOKEN] == NXL_TOKEN
    nxl_logged_in._get(app=None, endpoint="again", rest="")
    assert received(nexalon, "/again")[0].headers[TOKEN] == NXL_TOKEN


def test_a_rebuild_auth_of_the_session_keeps_running_under_repeated_log_ins(nexalon, other, nxl_client):
    seen = []
    nxl_client.session.rebuild_auth = lambda prepared, response: seen.append(prepared.url)
    for _ in range(2):
        nxl_log_in(nexalon, nxl_client)
    redirect(nexalon, 302, other.url_for("/landing"))
    other.expect_request("/landing").respond_with_json({})

    nxl_client._get(app=None, endpoint="hop", rest="")

    assert seen == [other.url_for("/landing")]
    assert TOKEN not in received(other, "/landing")[0].headers


def test_the_guarded_session_is_freed_without_the_collector(nexalon, nxl_logged_in):
    session = nxl_logged_in.session
    guard = session.rebuild_auth
    nxl_log_in(nexalon, nxl_logged_in)
    assert session.rebuild_auth is guard
    freed = weakref.ref(session)
    del session
    gc.disable()
    try:
        nxl_logged_in.session = None
        assert freed() is None
    finally:
        gc.enable()
    with pytest.raises(ReferenceError):
        guard(requests.PreparedRequest(), requests.Response())


# --- Authorization, which requests itself strips -------------------------------------------------------


def engine(module, **sign_in):
    def make(home):
        return module.ApiClient(home.url_for(""), **sign_in), lambda client: client._get(endpoint="/hop")
    return make


def roster(home):
    client = roster_api.ApiClient(home.url_for(""), "roster-token")
    client.login()
    return client, lambda client: client._get("app", "hop")


def admin(home):
    client = nxl_api.AdminToolApiClient(home.url_for(""), "root", "pa:ss")
    client.login()
    return client, lambda client: client._get(app=None, endpoint="hop", rest="")


OSKIN = {"authentication_method": "OSKIN", "roster_authentication_token": "t0ken", "roster_server_url": "http://r"}
FORM = {"authentication_method": "FORM", "username": "u", "password": "p"}
SIGN_INS = {
    "frw bearer": engine(frw_api, **OSKIN),
    "vg bearer": engine(vg_api, **OSKIN),
    "frw basic": engine(frw_api, **FORM),
    "vg basic": engine(vg_api, **FORM),
    "roster bearer": roster,
    "admin basic": admin,
}


@pytest.mark.parametrize("sign_in", list(SIGN_INS))
@pytest.mark.parametrize("status", [302, 307])
def test_authorization_of_every_sign_in_stays_on_the_server(httpserver, other, fast_waits, status, sign_in):
    httpserver.expect_request("/rest/v1/system/info").respond_with_json({"version": "3.0.0.0"})
    redirect(httpserver, status, other.url_for("/landing"))
    httpserver.expect_request(re.compile(".*")).respond_with_json([])
    other.expect_request("/landing").respond_with_json({})
    client, get_hop = SIGN_INS[sign_in](httpserver)

    get_hop(client)

    assert received(httpserver, "/hop")[0].headers["Authorization"]
    assert "Authorization" not in received(other, "/landing")[0].headers
