"""Helpers for the Nexalon endpoint tables: one call per case, checked on the wire."""
import inspect
import io
from dataclasses import dataclass, field
from typing import Any

import pytest

from corvanta.sdk import nxl_api


@dataclass
class Call:
    """One endpoint call of nxl_client and what must cross the wire for it.

    `query` is a mapping of the values sent (None left out, lists repeated) or (key, text)
    pairs; `body` None means no body; `exclusions` None means get_params is not called.
    """

    name: str
    args: tuple = ()
    kwargs: dict = field(default_factory=dict)
    verb: str = "GET"
    path: str = ""
    query: Any = None
    body: Any = None
    exclusions: Any = None
    result: str = "Command"
    api_version: Any = 1  # the client's, set before the call

    def __str__(self):
        return self.name


class Upload:
    """A file argument: each call gets a new file holding `content`; as a body, the multipart
    request whose one part "file" holds it."""

    def __init__(self, content):
        self.content = content

    def __repr__(self):
        return f"Upload({self.content!r})"


def opened(value):
    return io.BytesIO(value.content) if isinstance(value, Upload) else value


def check_upload(sent, content):
    """`sent` is a multipart request whose only part is the file "file" holding `content`."""
    assert sent.headers["Content-Type"].startswith("multipart/form-data; boundary=")
    assert list(sent.request.files) == ["file"] and not sent.request.form
    assert sent.request.files["file"].read() == content


def check(nxl_row, client, case):
    """Send `case` and check the row, the whole parameters mapping included."""
    client.api_version = case.api_version
    args = tuple(opened(a) for a in case.args)
    kwargs = {k: opened(v) for k, v in case.kwargs.items()}
    call = nxl_row(case.name, *args, **kwargs)
    body = case.body
    if isinstance(body, Upload):
        check_upload(call.sent, body.content)
        body = call.sent.body
    call.check(case.verb, case.path, case.query, body, exclusions=case.exclusions, result=case.result)
    if case.exclusions is not None:
        bound = inspect.signature(getattr(client, case.name)).bind(*args, **kwargs)
        bound.apply_defaults()
        expected = sorted([("self", client), *bound.arguments.items()], key=lambda item: item[0])
        parameters = call.get_params[0][0]
        assert [(k, type(v), v) for k, v in parameters] == [(k, type(v), v) for k, v in expected]
    return call


def row_tests(calls, signatures):
    """The table test and the signature test of one group of rows.

    Every method of `signatures` (name: arguments after self, as inspect writes them) must be
    called at least once by `calls`.
    """
    assert {c.name for c in calls} == set(signatures)

    @pytest.mark.parametrize("case", calls, ids=str)
    def test_rows(nxl_row, nxl_client, case):
        check(nxl_row, nxl_client, case)

    return test_rows, signature_test(signatures)


def signature_test(signatures):
    """A test that each method of `signatures` (name: arguments after self, as inspect writes them) has
    that signature and its own name."""

    @pytest.mark.parametrize("name, arguments", signatures.items(), ids=list(signatures))
    def test_signatures(name, arguments):
        method = getattr(nxl_api.ApiClient, name)
        assert str(inspect.signature(method)) == f"(self{', ' if arguments else ''}{arguments})"
        assert method.__name__ == name and method.__qualname__ == f"ApiClient.{name}"

    return test_signatures


def argument_error_test(cases):
    """A test that each (method name, positional arguments) of `cases` fails to bind and sends nothing."""

    @pytest.mark.parametrize("name, args", cases)
    def test_argument_errors_send_nothing(nexalon, nxl_client, name, args):
        with pytest.raises(TypeError):
            getattr(nxl_client, name)(*args)
        assert nexalon.log == []

    return test_argument_errors_send_nothing
