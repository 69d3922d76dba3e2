"""Shared fixtures: loopback services and helpers to read what crossed the wire."""
import json
from urllib.parse import parse_qsl, urlsplit

import pytest

from corvanta.sdk import utils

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
        raw_query = urlsplit(request.url).query
        self.query_string = raw_query
        self.query = dict(parse_qsl(raw_query, keep_blank_values=True))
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
