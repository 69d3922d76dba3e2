"""Endpoint rows of every client in one form.

A Case is one call of an endpoint method and all it must do: the request it sends (method, path, query, headers,
body), what it hands get_params, and what it returns. `rows_test` turns a table of cases into a test that sends
each case to the client's loopback server; `check` asserts one case on what was recorded.
"""
import importlib
import inspect
import io
import json
import re
from dataclasses import dataclass, field
from typing import Any

import pytest

from conftest import sent

UNSET = object()  # a field the case leaves to the client's default
JSON = object()  # the method returns the decoded answer
TEXT = object()  # the method returns the answer's body as text ("" for an empty one)


@dataclass(frozen=True)
class Client:
    """A client under test.

    `client` and `server` name the fixtures of the client and of its loopback server; case paths are written below
    `prefix`; the server answers `answer` unless the case says otherwise. `params` is the order in which the client
    hands its arguments to get_params ("sorted" by name or "signature"); when `strict_params` is set a case that
    names no exclusions asserts that get_params is not called.
    """

    name: str
    module_name: str
    client: str
    server: str
    prefix: str = ""
    answer: Any = None
    params: str = "sorted"
    strict_params: bool = False

    @property
    def module(self):
        return importlib.import_module("corvanta.sdk." + self.module_name)

    def __str__(self):
        return self.name


FERROWELL = Client("frw", "frw_api", "frw_client", "engine", "/rest", {"answer": [1, 2]}, params="signature")
VORTIGAN = Client("vg", "vg_api", "vg_client", "engine", "/rest", {"answer": [1, 2]})
ENGINES = [FERROWELL, VORTIGAN]
NEXALON = Client("nxl", "nxl_api", "nxl_client", "nexalon", answer={}, strict_params=True)
ROSTER = Client("roster", "roster_api", "client", "roster", answer={})


class Upload:
    """A file argument: each call gets a new file holding `content`; as a body, the multipart request whose one
    part "file" holds it."""

    def __init__(self, content):
        self.content = content

    def __repr__(self):
        return f"Upload({self.content!r})"


@dataclass
class Case:
    """One endpoint call and what must cross the wire for it.

    `path` is the path as sent, percent-escapes kept, below the client's prefix. `query` is a mapping of the values
    the method passes (None left out, lists repeated) or a list of (key, text) pairs; None or {} means no query at
    all. `body` None means no body; bytes or text: exactly these bytes; an Upload: a multipart request of that
    one file; anything else: the JSON of it. `headers` are sent with exactly these values, besides the module's
    REQUIRED_HEADERS. `result` is a class name of the module (the command then holds the client, the response to
    this request and `fields`), JSON, TEXT, None (not checked) or the value returned. `empty`, when set, is the
    result for an answer without a body (an exception type: raised), tried as a case of its own. `exclusions`
    are the ones handed to get_params together with every argument ("self" the client), or with `given` besides
    "self" when that is set; None: get_params is not called. `setup` holds attributes set on the client first.
    """

    name: str
    args: tuple = ()
    kwargs: dict = field(default_factory=dict)
    verb: str = "GET"
    path: str = ""
    query: Any = None
    body: Any = None
    headers: dict = field(default_factory=dict)
    result: Any = "Command"
    fields: dict = field(default_factory=dict)
    answer: Any = UNSET
    empty: Any = UNSET
    exclusions: Any = UNSET
    given: Any = None
    setup: dict = field(default_factory=dict)
    id: Any = None

    def __str__(self):
        return self.id or self.name


# --- Recording a call ---------------------------------------------------------------------------------------

def spy_get_params(monkeypatch, module):
    """Record every mapping (a copy, in the order the method built it) and the exclusions that the module hands
    get_params; get_params must be called with keywords."""
    calls = []
    original = module.get_params

    def spy(*, parameters, exclusions):
        calls.append((dict(parameters), exclusions))
        return original(parameters=parameters, exclusions=exclusions)

    monkeypatch.setattr(module, "get_params", spy)
    return calls


class Exchange:
    """What one call of an endpoint method of `target` did: the requests it sent, its get_params calls (as
    spy_get_params records them), its result."""

    def __init__(self, target, client, name, args, kwargs, requests, get_params, result):
        self.target, self.client, self.name, self.args, self.kwargs = target, client, name, args, kwargs
        self.requests = requests
        self.get_params = get_params
        self.result = result

    @property
    def sent(self):
        assert len(self.requests) == 1, self.requests
        return self.requests[0]

    def check(self, verb, path, query=None, body=None, *, exclusions=None, result="Command"):
        """Assert the call as the Case of these fields: exchange.check("GET", "/jobrunner/rest/v1/job/j1")."""
        case = Case(self.name, self.args, self.kwargs, verb=verb, path=path, query=query, body=body,
                    exclusions=exclusions, result=result)
        return check(self.target, self, case)


def opened(value):
    return io.BytesIO(value.content) if isinstance(value, Upload) else value


def call(target, client, server, get_params, name, *args, **kwargs):
    """Call method `name` of `client` with `args` and `kwargs`; the Exchange of the call. `get_params` is the list
    that spy_get_params fills."""
    before = len(server.log)
    get_params.clear()
    result = getattr(client, name)(*args, **kwargs)
    return Exchange(target, client, name, args, kwargs, sent(server)[before:], list(get_params), result)


# --- Checking it --------------------------------------------------------------------------------------------

def wire_query(query):
    """The sorted (key, text) pairs that requests puts on the wire for `query`."""
    if isinstance(query, list):
        return sorted(query)
    pairs = []
    for key, value in (query or {}).items():
        for v in value if isinstance(value, list) else [value]:
            if v is not None:
                pairs.append((key, str(v)))
    return sorted(pairs)


def check_request(target, exchange, case):
    """The one request of the exchange is the case's."""
    request = exchange.sent
    assert (request.method, request.raw_path) == (case.verb, target.prefix + case.path)
    assert sorted(request.query_pairs) == wire_query(case.query)
    if not wire_query(case.query):
        assert request.query_string == ""
    headers = dict(getattr(target.module, "REQUIRED_HEADERS", {}))
    if isinstance(case.body, Upload):
        headers = {k: v for k, v in headers.items() if k.lower() != "content-type"}
        assert request.headers["Content-Type"].startswith("multipart/form-data; boundary=")
        assert list(request.request.files) == ["file"] and not request.request.form
        assert request.request.files["file"].read() == case.body.content
    elif case.body is None:
        assert request.body == b""
    elif isinstance(case.body, bytes):
        assert request.body == case.body
    elif isinstance(case.body, str):
        assert request.body == case.body.encode()
    else:
        assert request.json == case.body
    for name, value in {**headers, **case.headers}.items():
        assert request.headers.get(name) == value, name


def check_params(target, exchange, case):
    """What the method handed get_params."""
    exclusions = case.exclusions
    if exclusions is UNSET:
        if not target.strict_params:
            return
        exclusions = None
    if exclusions is None:
        assert exchange.get_params == []
        return
    ((parameters, given),) = exchange.get_params
    assert given == exclusions and type(given) is type(exclusions)
    if case.given is None:
        bound = inspect.signature(getattr(type(exchange.client), case.name)).bind(exchange.client, *exchange.args,
                                                                                 **exchange.kwargs)
        bound.apply_defaults()
        expected = list(bound.arguments.items())
    else:
        expected = [("self", exchange.client), *case.given.items()]
    if target.params == "sorted":
        expected.sort(key=lambda item: item[0])
    assert [(k, type(v), v) for k, v in parameters.items()] == [(k, type(v), v) for k, v in expected]
    assert parameters["self"] is exchange.client


def check_result(target, exchange, case, expected, answer):
    result, client = exchange.result, exchange.client
    if expected is None:
        return
    if expected is JSON:
        assert result == answer
    elif expected is TEXT:
        assert type(result) is str and result == ("" if answer is None else json.dumps(answer, indent=4))
    elif isinstance(expected, str):
        assert type(result) is getattr(target.module, expected)
        assert result.api_client is client
        assert result.response.status_code == 200
        assert result.response.request.method == case.verb
        for name, value in case.fields.items():
            assert getattr(result, name) == value
    else:
        assert type(result) is type(expected) and result == expected


def check(target, exchange, case, empty=False):
    """Assert the whole case on the exchange: the request, get_params and the result (`empty`: the result for an
    answer without a body)."""
    check_request(target, exchange, case)
    check_params(target, exchange, case)
    if empty:
        check_result(target, exchange, case, case.empty, None)
    else:
        check_result(target, exchange, case, case.result, target.answer if case.answer is UNSET else case.answer)
    return exchange


def run(request, monkeypatch, target, case, empty=False):
    """Send `case` to the client's loopback server and check it; the Exchange."""
    client = request.getfixturevalue(target.client)
    server = request.getfixturevalue(target.server)
    get_params = spy_get_params(monkeypatch, target.module)
    for name, value in case.setup.items():
        setattr(client, name, value)
    handler = server.expect_oneshot_request(re.compile(".*"))
    if empty:
        handler.respond_with_data(b"", content_type="application/json")
    else:
        handler.respond_with_json(target.answer if case.answer is UNSET else case.answer)
    args = tuple(opened(a) for a in case.args)
    kwargs = {k: opened(v) for k, v in case.kwargs.items()}
    if empty and isinstance(case.empty, type) and issubclass(case.empty, BaseException):
        before = len(server.log)
        with pytest.raises(case.empty):
            getattr(client, case.name)(*args, **kwargs)
        exchange = Exchange(target, client, case.name, args, kwargs, sent(server)[before:], list(get_params), None)
        check_request(target, exchange, case)
        check_params(target, exchange, case)
        return exchange
    return check(target, call(target, client, server, get_params, case.name, *args, **kwargs), case, empty)


# --- Tests made from tables ---------------------------------------------------------------------------------

def rows_test(targets, cases):
    """The table test of `cases` on each client of `targets` (one Client or a list); a case with `empty` is tried
    a second time with an answer without a body."""
    targets = targets if isinstance(targets, list) else [targets]
    params = [pytest.param(target, case, empty, id=f"{target}-{case}" + ("-empty" if empty else ""))
              for target in targets for case in cases
              for empty in ([False, True] if case.empty is not UNSET else [False])]

    @pytest.mark.parametrize("target, case, empty", params)
    def test_rows(request, monkeypatch, target, case, empty):
        run(request, monkeypatch, target, case, empty)

    return test_rows


def assert_covered(cases, signatures, own=()):
    """Every method of `signatures` is called by a case, or by a test of its own (`own`), and no other."""
    assert {c.name for c in cases} | set(own) == set(signatures)


def with_self(arguments):
    """The signature text of a method whose arguments after self are `arguments`."""
    return f"(self{', ' if arguments else ''}{arguments})"


def assert_signature(cls, name, arguments):
    """Method `name` of `cls` takes self and `arguments` (as inspect writes them) and carries its own names."""
    method = getattr(cls, name)
    assert str(inspect.signature(method)) == with_self(arguments), name
    assert (method.__name__, method.__qualname__, method.__module__) == (name, f"{cls.__name__}.{name}",
                                                                       cls.__module__)


def assert_methods_in_order(cls, names):
    """The methods and other members of `cls` (dunder names only when callable) are `names`, in this order."""
    members = [name for name, value in vars(cls).items() if callable(value) or not name.startswith("__")]
    assert members == list(names)


def signature_test(target, signatures):
    """A test that each method of `signatures` (name: arguments after self) has that signature and its names."""

    @pytest.mark.parametrize("name, arguments", signatures.items(), ids=list(signatures))
    def test_signatures(name, arguments):
        assert_signature(target.module.ApiClient, name, arguments)

    return test_signatures


def row_tests(target, cases, signatures, own=()):
    """The table test and the signature test of one group of methods, after checking that the cases call every
    method of `signatures` but those of `own`."""
    assert_covered(cases, signatures, own)
    return rows_test(target, cases), signature_test(target, signatures)


def argument_error_test(target, cases):
    """A test that each (method name, positional arguments) of `cases` fails to bind and sends nothing."""

    @pytest.mark.parametrize("name, args", cases)
    def test_argument_errors_send_nothing(request, name, args):
        client, server = request.getfixturevalue(target.client), request.getfixturevalue(target.server)
        before = len(server.log)
        with pytest.raises(TypeError):
            getattr(client, name)(*args)
        assert len(server.log) == before

    return test_argument_errors_send_nothing
