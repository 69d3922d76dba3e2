"""The shared runtime under hostile input: Python's own errors, never a crash or C++ text."""
import collections
import ctypes
import inspect
import types

import pytest

from corvanta.sdk import frw_api, roster_api, utils, vg_api

# --- get_params against its Python form ------------------------------------------------------


def python_get_params(parameters, exclusions):
    if isinstance(exclusions, str):
        exclusions = (exclusions,)
    return {k: v for k, v in parameters.items() if exclusions is None or k not in exclusions}


class Meddler:
    """An exclusion whose == runs `action` on the parameters mapping being read."""

    def __init__(self, target, action):
        self.target, self.action = target, action

    def __eq__(self, other):
        self.action(self.target)
        return False

    __hash__ = object.__hash__


def meddling(action):
    def make():
        parameters = {"self": object(), "a": object(), "b": [1]}
        return parameters, [Meddler(parameters, action)]
    return make


def replace_first_key(d):
    d.pop(next(iter(d)))
    d[object()] = 1


class ItemsOverride(dict):
    def items(self):
        return [("z", 9)]


def mapping_with(items):
    return type("Mapping", (), {"items": lambda self: items})()


def interrupting_exclusion():
    class Interrupt:
        def __eq__(self, other):
            raise KeyboardInterrupt

        __hash__ = object.__hash__
    return {"a": 1}, [Interrupt()]


@pytest.mark.parametrize(
    "make",
    [
        meddling(dict.clear),
        meddling(lambda d: d.__setitem__(object(), 1)),
        meddling(replace_first_key),
        lambda: (types.MappingProxyType({"self": 1, "a": 2}), ("self",)),
        lambda: (collections.UserDict({"self": 1, "a": 2}), "self"),
        lambda: (collections.OrderedDict(a=1, self=2), ["self"]),
        lambda: (ItemsOverride(a=1), "self"),
        lambda: ([("a", 1)], "self"),
        lambda: (None, "self"),
        lambda: (mapping_with([1]), "self"),
        lambda: (mapping_with([(1, 2, 3)]), "self"),
        lambda: (mapping_with([(1,)]), "self"),
        lambda: (mapping_with(5), "self"),
        lambda: ({"a": 1}, None),
        lambda: ({"a": 1}, 5),
        interrupting_exclusion,
    ],
    ids=["clear", "grow", "swap-keys", "mappingproxy", "userdict", "ordereddict", "items-override", "list",
         "none", "non-pair", "triple", "single", "items-not-iterable", "no-exclusions", "int-exclusions",
         "keyboard-interrupt"],
)
def test_get_params_behaves_as_its_python_form(make):
    def outcome(fn):
        try:
            return "returned", fn(*make())
        except BaseException as e:  # KeyboardInterrupt included: it must come through unchanged
            return type(e), str(e)

    assert outcome(utils.get_params) == outcome(python_get_params)


# --- Path segments on the wire -----------------------------------------------------------------


@pytest.mark.parametrize(
    "version, path",
    [
        (1, "/jobrunner/rest/v1/job/j1"),
        (2, "/jobrunner/rest/v2/job/j1"),
        ("3", "/jobrunner/rest/v3/job/j1"),
        (None, "/jobrunner/rest/v5/job/j1"),  # None: the client's own version
        ("1/../admin", "/jobrunner/rest/v1%2F..%2Fadmin/job/j1"),
        ("2?x=1#f", "/jobrunner/rest/v2%3Fx%3D1%23f/job/j1"),
    ],
)
def test_a_version_argument_is_one_path_segment(nxl_row, nxl_client, version, path):
    nxl_client.api_version = 5
    nxl_row("delete_job", "j1", api_version=version).check("DELETE", path)


def test_the_clients_own_version_goes_in_as_text(nxl_row, nxl_client):
    nxl_client.api_version = "4/x"
    nxl_row("get_job", "j1").check("GET", "/jobrunner/rest/v4/x/job/j1")


class FormatRaises:
    def __init__(self, error):
        self.error = error

    def __format__(self, format_spec):
        raise self.error


class FormatsToNumber:
    def __format__(self, format_spec):
        return 5


BAD_SEGMENTS = [
    ("", ValueError, "'' is not allowed as a path segment"),
    (".", ValueError, "'.' is not allowed as a path segment"),
    ("..", ValueError, "'..' is not allowed as a path segment"),
    ("a\udc80", UnicodeEncodeError, "surrogates not allowed"),
    (10 ** 5000, ValueError, "Exceeds the limit"),
    (FormatRaises(LookupError("from __format__")), LookupError, "from __format__"),
    (FormatRaises(KeyboardInterrupt()), KeyboardInterrupt, ""),
    (FormatsToNumber(), TypeError, "__format__ must return a str, not int"),
]
BAD_IDS = ["empty", "dot", "dot-dot", "lone-surrogate", "huge-int", "format-raises", "format-interrupts",
           "format-not-text"]


@pytest.mark.parametrize("call", [
    lambda c, v: c.delete_job("j1", api_version=v),
    lambda c, v: c.delete_job(v),
    lambda c, v: c.get_scheduled_task("t-1", None, None, api_version=v),
], ids=["version", "identifier", "scheduler-version"])
@pytest.mark.parametrize("value, error, text", BAD_SEGMENTS, ids=BAD_IDS)
def test_bad_path_values_fail_before_sending(nexalon, nxl_client, call, value, error, text):
    with pytest.raises(error) as raised:
        call(nxl_client, value)
    assert text in str(raised.value)
    assert nexalon.log == []


@pytest.mark.parametrize("app_name", ["", ".", ".."])
def test_roster_refuses_an_empty_or_dot_application(httpserver, app_name):
    client = roster_api.ApiClient(httpserver.url_for(""), "token")
    with pytest.raises(ValueError, match="is not allowed as a path segment"):
        client.get_event_log(app_name)
    assert httpserver.log == []


def test_bytes_and_odd_text_stay_one_segment(nxl_row):
    nxl_row("get_job", b"j/1").check("GET", "/jobrunner/rest/v1/job/b%27j%2F1%27")
    nxl_row("get_job", "ü ?#").check("GET", "/jobrunner/rest/v1/job/%C3%BC%20%3F%23")


# --- Error mapping ---------------------------------------------------------------------------


@pytest.mark.parametrize("factory, error", [
    (lambda response: "not an exception", TypeError),
    (lambda response: KeyboardInterrupt(), KeyboardInterrupt),
    (lambda response: LookupError("mapped"), LookupError),
])
def test_the_mapped_error_is_raised_as_python_would(frw_client, engine, monkeypatch, factory, error):
    engine.expect_request("/rest/v1/boom").respond_with_data("boom", status=500)
    monkeypatch.setattr(frw_api, "InternalServerError", factory)
    with pytest.raises(error):
        frw_client._get(endpoint="/v1/boom")


# --- A function object after the collector cleared it ----------------------------------------

_get_slot = ctypes.pythonapi.PyType_GetSlot
_get_slot.restype = ctypes.c_void_p
_get_slot.argtypes = [ctypes.py_object, ctypes.c_int]
TP_CLEAR = 51


@pytest.fixture
def cleared():
    """A fresh function of the runtime whose tp_clear has run, as the collector runs it on a cycle."""
    fn = vg_api.Command.dump_vg_log_on_error()
    clear = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(_get_slot(type(fn), TP_CLEAR))
    assert clear(fn) == 0
    return fn


@pytest.mark.parametrize("use", [
    lambda fn: fn(print),
    lambda fn: fn(),
    lambda fn: inspect.signature(fn),
    lambda fn: fn.__code__,
    lambda fn: fn.__globals__,
    lambda fn: fn.__annotations__,
    lambda fn: setattr(fn, "__annotations__", {}),
    lambda fn: vg_api.Command.dump_vg_log_on_error(fn),
], ids=["call", "call-no-arguments", "signature", "code", "globals", "annotations", "set-annotations",
        "wrap"])
def test_a_cleared_function_raises(cleared, use):
    with pytest.raises(RuntimeError, match="cleared"):
        use(cleared)


def test_a_cleared_function_still_answers_plain_attributes(cleared):
    assert "cleared function" in repr(cleared)
    assert (cleared.__name__, cleared.__qualname__, cleared.__defaults__, cleared.__kwdefaults__) == ("", "", None, None)
    cleared.__name__ = "renamed"
    cleared.__defaults__ = (1,)
    cleared.__kwdefaults__ = {}
    assert cleared.__name__ == "renamed" and cleared.__defaults__ == (1,)


# --- Session attributes ----------------------------------------------------------------------


@pytest.mark.parametrize("attributes, error", [
    (types.MappingProxyType({"max_redirects": 3}), None),
    (collections.UserDict(max_redirects=3), None),
    (mapping_with([("max_redirects", 3, 4)]), ValueError),
    (mapping_with([5]), TypeError),
])
def test_session_attributes_unpack_as_python_does(engine, fast_waits, attributes, error):
    if error is None:
        client = frw_api.ApiClient(engine.url_for(""), session_attributes=attributes)
        assert client.session.max_redirects == 3
    else:
        with pytest.raises(error):
            frw_api.ApiClient(engine.url_for(""), session_attributes=attributes)


def test_signature_survives_a_key_that_replaces_the_functions_dict():
    fn = vg_api.Command.dump_vg_log_on_error()

    class Replacer:
        def __hash__(self):
            return hash("__wrapped__")

        def __eq__(self, other):
            fn.__dict__ = {}
            return False

    fn.__dict__[Replacer()] = 1
    assert str(inspect.signature(fn)) == "(func)"
    assert fn.__dict__ == {}
