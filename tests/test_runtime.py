"""The shared runtime: functions that behave like Python's, classes built through type."""
import functools
import importlib
import sys
import inspect

import pytest

from corvanta.sdk import frw_api, utils


def twin(qualname, signature):
    """A plain Python function with the same signature and qualified name."""
    namespace = {}
    exec(f"def f({signature}):\n    pass", {}, namespace)
    fn = namespace["f"]
    fn.__qualname__ = qualname
    return fn


GET = frw_api.ApiClient._get
GET_SIG = "self, endpoint, params=None, absolute_endpoint=False"
INIT = frw_api.ApiClient.__init__
INIT_SIG = (
    "self, server_url, roster_authentication_token=None, roster_server_url=None, authentication_method=None, "
    "username=None, password=None, api_version=1, session_attributes=None, headers=None, **kwargs"
)


@pytest.mark.parametrize(
    "fn, sig, args, kwargs",
    [
        (GET, GET_SIG, (), {}),
        (GET, GET_SIG, ("self",), {}),
        (GET, GET_SIG, ("self", "/e", None, False, "surplus"), {}),
        (GET, GET_SIG, ("self", "/e"), {"unknown": 1}),
        (GET, GET_SIG, ("self", "/e"), {"endpoint": "/again"}),
        (GET, GET_SIG, ("self",), {"params": {}}),
        (INIT, INIT_SIG, ("self",), {}),
        (INIT, INIT_SIG, ("self", "url"), {"server_url": "again", "other": 1}),
        (utils.get_params, "parameters, exclusions", ({},), {}),
        (utils.join_url_parts, "*parts", (), {"part": "x"}),
    ],
    ids=["nothing", "missing", "surplus", "unknown-keyword", "twice", "missing-with-keyword",
         "init-missing", "init-twice", "function-missing", "varargs-keyword"],
)
def test_argument_errors_are_pythons_own(fn, sig, args, kwargs):
    with pytest.raises(TypeError) as ours:
        fn(*args, **kwargs)
    with pytest.raises(TypeError) as theirs:
        twin(fn.__qualname__, sig)(*args, **kwargs)
    assert str(ours.value) == str(theirs.value)


def test_introspection_reads_like_a_python_function():
    assert GET.__name__ == "_get"
    assert GET.__qualname__ == "ApiClient._get"
    assert GET.__module__ == "corvanta.sdk.frw_api"
    assert GET.__defaults__ == (None, False)
    assert GET.__kwdefaults__ is None
    assert str(inspect.signature(GET)) == f"({GET_SIG})"
    assert str(inspect.signature(INIT)) == f"({INIT_SIG})"
    assert INIT.__defaults__ == (None, None, None, None, None, 1, None, None)
    assert utils.get_params.__doc__.startswith("Return a new dict")
    assert "get_params" in repr(utils.get_params)


def test_bound_method_signature_drops_self(frw_client):
    bound = frw_client._get
    assert bound.__self__ is frw_client
    assert str(inspect.signature(bound)) == "(endpoint, params=None, absolute_endpoint=False)"
    assert GET.__get__(None, frw_api.ApiClient) is GET


def test_help_shows_the_signature(capsys):
    help(GET)
    assert "_get(self, endpoint, params=None, absolute_endpoint=False)" in capsys.readouterr().out


def test_setting_defaults_changes_binding(monkeypatch):
    fn = utils.wait_for_condition
    calls = []
    monkeypatch.setattr(fn, "__defaults__", ((), None, 0, lambda t: calls.append(t), None))
    assert inspect.signature(fn).parameters["timeout"].default == 0
    fn(lambda: False)
    assert calls == [0]


def test_functools_wraps_and_attributes():
    @functools.wraps(GET)
    def wrapper(*args, **kwargs):
        return GET(*args, **kwargs)

    assert wrapper.__name__ == "_get" and wrapper.__wrapped__ is GET
    GET.custom_attribute = 1
    try:
        assert GET.__dict__["custom_attribute"] == 1
    finally:
        del GET.custom_attribute


def test_subclass_overrides_are_honoured(engine, fast_waits, wire):
    engine.expect_request("/rest/v1/thing").respond_with_data("", status=404)
    seen = []

    class Quiet(frw_api.ApiClient):
        def _handle_http_error(self, response):
            seen.append(response.status_code)

    client = Quiet(engine.url_for(""))
    assert client._get(endpoint="/v1/thing").status_code == 404
    assert seen == [200, 404]
    assert isinstance(client, frw_api.ApiClient)


def test_instance_patch_and_module_lookup_at_call_time(frw_client, engine, monkeypatch, wire):
    engine.expect_request("/elsewhere/v1/x").respond_with_data("ok")
    monkeypatch.setattr(frw_api, "join_url_parts", lambda base, rest, endpoint: base + "/elsewhere" + endpoint)
    assert frw_client._get(endpoint="/v1/x").text == "ok"
    frw_client._handle_http_error = lambda response: (_ for _ in ()).throw(RuntimeError("patched"))
    with pytest.raises(RuntimeError, match="patched"):
        frw_client._get(endpoint="/v1/x")


def test_classes_are_ordinary_python_classes():
    assert type(frw_api.ApiClient) is type
    assert frw_api.ApiClient.__module__ == "corvanta.sdk.frw_api"
    assert issubclass(frw_api.RunError, frw_api.StatusError) and issubclass(frw_api.StatusError, Exception)
    command = frw_api.Command("client", "response")
    command.extra = 1
    assert vars(command) == {"api_client": "client", "response": "response", "extra": 1}


def test_exceptions_from_bodies_keep_their_type_and_traceback(frw_client):
    with pytest.raises(TypeError):
        frw_client._put(endpoint="/v1/x", data={"value": object()})


@pytest.mark.parametrize(
    "method, doc",
    [
        (frw_api.ApiClient.get_pipeline_status, "GET /v{}/pipeline/{}/status\n\nReturns a PipelineCommand on the HTTP response."),
        (frw_api.ApiClient.get_pipeline_history,
         "GET /v{0}/pipeline/{1}/history\n\nReturns the decoded JSON body, or an empty list for an empty body."),
    ],
)
def test_endpoint_rows_document_their_request(method, doc):
    assert method.__doc__ == doc


def runtime_functions():
    """Every function of the runtime's type that the client modules and dredge made at load."""
    import gc

    from corvanta.sdk import nxl_api, roster_api, vg_api  # noqa: F401
    from corvanta.sdk.examples import dredge  # noqa: F401

    # Each extension module has its own copy of the type, all of one name.
    return [o for o in gc.get_objects() if repr(type(o)) == "<class 'corvanta.sdk.function'>"]


# A template's body: its code stands for the signature and refuses to run in a copy rebuilt from it.
TEMPLATE_BODY = "raise TypeError('the code object of a compiled function; it describes the signature and cannot run')"


def test_templates_are_what_the_compiler_makes_of_the_signature():
    functions = runtime_functions()
    assert len(functions) > 500
    for fn in functions:
        code = fn.__code__
        signature = inspect.signature(fn, follow_wrapped=False)
        namespace = {}
        exec(compile(f"def {code.co_name}{signature}:\n    {TEMPLATE_BODY}\n", f"<{fn.__module__}>", "exec"), fn.__globals__,
             namespace)
        compiled = namespace[code.co_name]
        assert (code, list(code.co_positions())) == (compiled.__code__, list(compiled.__code__.co_positions())), fn
        assert code.co_filename == f"<{fn.__module__}>", fn
        for ours, theirs in ((fn.__defaults__, compiled.__defaults__), (fn.__kwdefaults__, compiled.__kwdefaults__)):
            assert ours == theirs and type(ours) is type(theirs), fn
            if isinstance(ours, dict):
                ours, theirs = list(ours.values()), list(theirs.values())
            assert [type(v) for v in ours or ()] == [type(v) for v in theirs or ()], fn
        assert all(sys.intern(name) is name for name in (code.co_name, *code.co_varnames)), fn


def test_a_template_made_late_reads_like_the_function_as_changed(monkeypatch):
    """A template made on first use (after a fresh import nothing has read one) shows what was set before."""
    import corvanta.sdk as package

    monkeypatch.setattr(package, "frw_api", frw_api)
    monkeypatch.setitem(sys.modules, "corvanta.sdk.frw_api", frw_api)
    del sys.modules["corvanta.sdk.frw_api"]
    fresh = importlib.import_module("corvanta.sdk.frw_api")
    assert fresh.ApiClient is not frw_api.ApiClient
    fn = fresh.ApiClient._get
    fn.__defaults__ = (1, 2)
    fn.__name__, fn.__qualname__ = "renamed", "X.renamed"
    with pytest.raises(TypeError) as error:
        fn()
    assert str(error.value) == "X.renamed() missing 2 required positional arguments: 'self' and 'endpoint'"
    assert str(inspect.signature(fn)) == "(self, endpoint, params=1, absolute_endpoint=2)"
    assert (fn.__code__.co_name, fn.__code__.co_qualname) == ("_get", "_get")
    assert fn.__globals__ is vars(fresh)
