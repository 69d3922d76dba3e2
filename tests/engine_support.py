"""Helpers for the engine client tests: endpoint row tables and a fake clock for waits."""
from dataclasses import dataclass, field
from typing import Any

import pytest

NOBODY = object()  # the request carried no body
JSON = object()  # the method returns the decoded answer


@dataclass
class Row:
    """One endpoint call and what must cross the wire for it."""

    name: str
    args: tuple = ()
    kwargs: dict = field(default_factory=dict)
    verb: str = "GET"
    path: str = ""  # below /rest
    query: dict = field(default_factory=dict)
    body: Any = NOBODY  # NOBODY, bytes sent as they are, or a value compared with the decoded JSON body
    result: Any = "Command"  # class name of the module, or JSON
    empty: Any = None  # result for an empty answer: {}, [], a class name, or an exception type
    answer: Any = field(default_factory=lambda: {"answer": [1, 2]})
    fields: dict = field(default_factory=dict)  # attributes the returned command keeps

    def __str__(self):
        return self.name


def ids(rows):
    return [str(r) for r in rows]


def call_row(module, client, server, wire, row, empty=False):
    """Send one row to the loopback engine; return (result, what the engine received)."""
    handler = server.expect_oneshot_request("/rest" + row.path, method=row.verb)
    if empty:
        handler.respond_with_data(b"", content_type="application/json")
    else:
        handler.respond_with_json(row.answer)
    before = len(server.log)
    result = getattr(client, row.name)(*row.args, **row.kwargs)
    assert len(server.log) == before + 1, "one request per call"
    return result, wire.last(server)


def check_row(module, client, server, wire, row):
    """The row's verb, path, query and body on the wire, and its result."""
    result, sent = call_row(module, client, server, wire, row)
    assert sent.method == row.verb
    assert sent.path == "/rest" + row.path
    assert sent.query == row.query
    if not row.query:
        assert sent.query_string == ""
    if row.body is NOBODY:
        assert sent.body == b""
    elif isinstance(row.body, bytes):
        assert sent.body == row.body
    else:
        assert sent.json == row.body
    check_result(module, client, row, result, row.result, row.answer)
    return result, sent


def endpoint_test(module, rows, client="frw_client", server="engine"):
    """The table test of one endpoint family: every row on the wire, then with an empty answer."""

    @pytest.mark.parametrize("empty", [False, True], ids=["answer", "empty"])
    @pytest.mark.parametrize("row", rows, ids=ids(rows))
    def test_endpoints(request, wire, row, empty):
        engine = request.getfixturevalue(server)
        check(module, request.getfixturevalue(client), engine, wire, row, empty)

    return test_endpoints


def check(module, client, server, wire, row, empty):
    """check_row, or check_empty when `empty`."""
    if empty:
        check_empty(module, client, server, wire, row)
    else:
        check_row(module, client, server, wire, row)


def check_empty(module, client, server, wire, row):
    """The row's result for an answer without a body."""
    if isinstance(row.empty, type) and issubclass(row.empty, BaseException):
        with pytest.raises(row.empty):
            call_row(module, client, server, wire, row, empty=True)
        return
    result, _ = call_row(module, client, server, wire, row, empty=True)
    check_result(module, client, row, result, row.empty, None)


def check_result(module, client, row, result, expected, answer):
    if expected is JSON:
        assert result == answer
    elif isinstance(expected, str):
        assert type(result) is getattr(module, expected)
        assert result.api_client is client
        assert result.response.status_code == 200
        for name, value in row.fields.items():
            assert getattr(result, name) == value
    else:
        assert type(result) is type(expected) and result == expected


class FakeClock:
    """The wall clock and sleep of a module's waits.

    Sleeping advances the clock; every reading advances it by `tick` as well,
    so that a wait that never sleeps still reaches its deadline.
    """

    def __init__(self, start=1000.0, tick=0.0):
        self.now = start
        self.tick = tick
        self.sleeps = []

    def time(self):
        now = self.now
        self.now += self.tick
        return now

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        self.now += seconds


def install_clock(monkeypatch, module, tick=0.0):
    clock = FakeClock(tick=tick)
    monkeypatch.setattr(module, "time", clock.time)
    monkeypatch.setattr(module, "sleep", clock.sleep)
    return clock


def script(server, path, answers, method="GET", then=None):
    """The engine answers `path` with `answers` in turn (a mapping as JSON, bytes as they are),
    then with `then` for ever when it is given."""

    def respond(handler, answer):
        if isinstance(answer, bytes):
            handler.respond_with_data(answer, content_type="application/json")
        else:
            handler.respond_with_json(answer)

    for answer in answers:
        respond(server.expect_oneshot_request(path, method=method), answer)
    if then is not None:
        respond(server.expect_request(path, method=method), then)


def count(server, path):
    return sum(1 for request, _ in server.log if request.path == path)


def record(monkeypatch, obj, name):
    """Wrap obj.name so that its calls are recorded as (args, kwargs) and still run."""
    calls = []
    original = getattr(obj, name)

    def wrapper(*args, **kwargs):
        calls.append((args, kwargs))
        return original(*args, **kwargs)

    monkeypatch.setattr(obj, name, wrapper)
    return calls


def spy_get_params(monkeypatch, module):
    """Record every mapping and exclusion the module hands get_params."""
    calls = []
    original = module.get_params

    def spy(*, parameters, exclusions):
        calls.append((dict(parameters), exclusions))
        return original(parameters=parameters, exclusions=exclusions)

    monkeypatch.setattr(module, "get_params", spy)
    return calls


def logged(caplog, logger="corvanta.sdk.frw_api"):
    """(level, message) of every record of the module logger."""
    return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == logger]
