"""Shared fixtures: loopback services and helpers to read what crossed the wire."""
import json
import os
import re
import socket
import threading
from urllib.parse import parse_qsl, urlsplit

import pytest

# vg_api takes its default credentials from these when it loads: the suite checks the built-in ones, and
# sets them itself in the subprocesses that check the environment's.
for _name in [name for name in os.environ if name.startswith("CORVANTA_VG_")]:
    del os.environ[_name]

from corvanta.sdk import utils  # noqa: E402

ENGINE_VERSION = "3.0.0.0"
USERNAME = "admin"
PASSWORD = "s3cret"


@pytest.fixture
def fast_waits(monkeypatch):
    """wait_for_condition polls without sleeping and gives up after two seconds."""
    monkeypatch.setattr(utils, "POLL_INTERVAL", 0)
    monkeypatch.setattr(utils, "DEFAULT_TIMEOUT", 2)


@pytest.fixture
def engine(httpserver):
    """A loopback Ferrowell engine that answers its system information."""
    httpserver.expect_request("/rest/v1/system/info").respond_with_json({"version": ENGINE_VERSION})
    return httpserver


@pytest.fixture
def frw_client(engine, fast_waits):
    from corvanta.sdk import frw_api

    return frw_api.ApiClient(
        engine.url_for(""), authentication_method="FORM", username=USERNAME, password=PASSWORD
    )


class Sent:
    """One request as the loopback server received it."""

    def __init__(self, request):
        self.request = request
        self.method = request.method
        self.path = request.path
        # As sent, percent-escapes kept (request.path is decoded).
        self.raw_path = request.environ.get("RAW_URI", request.full_path).split("?", 1)[0]
        raw_query = urlsplit(request.url).query
        self.query_string = raw_query
        self.query_pairs = parse_qsl(raw_query, keep_blank_values=True)
        self.query = dict(self.query_pairs)
        self.body = request.get_data()
        self.headers = request.headers

    @property
    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return f"<Sent {self.method} {self.path}?{self.query_string} {self.body[:80]!r}>"


def sent(server):
    """Every request the server received, oldest first."""
    return [Sent(request) for request, _ in server.log]


def last(server):
    """The last request the server received."""
    return Sent(server.log[-1][0])


@pytest.fixture
def wire():
    """Helpers to read what crossed the wire: wire.sent(server), wire.last(server)."""

    class Wire:
        pass

    w = Wire()
    w.sent = sent
    w.last = last
    return w


# --- Nexalon -------------------------------------------------------------------

NXL_TOKEN = "sso-token-1"


@pytest.fixture
def nexalon(httpserver):
    """A loopback Nexalon server (pytest-httpserver)."""
    return httpserver


@pytest.fixture
def nxl_client(nexalon):
    """A Nexalon ApiClient of the loopback server, not logged in."""
    from corvanta.sdk import nxl_api

    return nxl_api.ApiClient(nexalon.url_for(""), USERNAME, PASSWORD)


def nxl_log_in(nexalon, client):
    """One log-in of `client`, whose server answers with the token NXL_TOKEN."""
    nexalon.expect_oneshot_request("/security/public-rest/v1/authentication/login", method="POST").respond_with_json(
        {}, headers={"Set-Cookie": f"CV-SSO-LOGIN={NXL_TOKEN}; Path=/"}
    )
    client.login()


@pytest.fixture
def nxl_logged_in(nexalon, nxl_client):
    """nxl_client after a log-in that set the token NXL_TOKEN; the server's log starts empty."""
    nxl_log_in(nexalon, nxl_client)
    nexalon.clear_log()
    return nxl_client


@pytest.fixture
def nxl_row(nexalon, nxl_client, monkeypatch):
    """Call an endpoint method of nxl_client and record what it did (a rows.Exchange).

    nxl_row("get_deployment", "d1").check("GET", "/provisioning/rest/v1/deployment/d1")

    The server answers {} to any request that no handler of the test matched first (register those before the
    call).
    """
    import rows

    get_params = rows.spy_get_params(monkeypatch, rows.NEXALON.module)
    catch_all = []

    def call(method, *args, **kwargs):
        if not catch_all:
            nexalon.expect_request(re.compile(".*")).respond_with_json({})
            catch_all.append(True)
        return rows.call(rows.NEXALON, nxl_client, nexalon, get_params, method, *args, **kwargs)

    return call


# --- Dropped connections -------------------------------------------------------------------


class DroppingServer:
    """A loopback HTTP server that reads each request and closes the connection without an
    answer for the first `drops` requests, and answers 200 {} to the others."""

    def __init__(self, drops):
        self.drops = drops
        self.requests = []
        self.stopping = False
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d" % self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            conn, _ = self.sock.accept()
            if self.stopping:
                conn.close()
                return
            with conn:
                conn.settimeout(5)
                request = self._read(conn)
                if request is None:
                    continue
                self.requests.append(request)
                if len(self.requests) > self.drops:
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 b"Content-Length: 2\r\nConnection: close\r\n\r\n{}")

    @staticmethod
    def _read(conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return None
            data += chunk
        head, body = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        headers = dict(line.split(": ", 1) for line in lines[1:])
        length = int(headers.get("Content-Length", 0))
        while len(body) < length:
            body += conn.recv(65536)
        method, target, _ = lines[0].split(" ")
        return method, target, headers, body

    def close(self):
        self.stopping = True
        socket.create_connection(self.sock.getsockname()).close()  # wakes accept()
        self.thread.join(5)
        self.sock.close()


@pytest.fixture
def dropping():
    servers = []

    def make(drops):
        server = DroppingServer(drops)
        servers.append(server)
        return server

    yield make
    for server in servers:
        server.close()
