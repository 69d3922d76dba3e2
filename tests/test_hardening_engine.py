"""The engine clients under hostile input: sign-in tokens, odd engine answers, interrupts raised by the
caller's objects, engine versions and log stamps of any size, and a fresh import of a client module."""
import gc
import importlib
import logging
import sys

import pytest

from corvanta.sdk import frw_api, utils, vg_api, vg_models
from corvanta.sdk.constants import ENGINE_AUTHENTICATION_METHOD_OSKIN as OSKIN

from conftest import last, sent
from engine_support import logged, record_of, script

TWINS = {"frw": frw_api, "vg": vg_api}
INFO = "/rest/v1/system/info"


@pytest.fixture(params=list(TWINS.values()), ids=list(TWINS))
def module(request):
    return request.param


@pytest.fixture
def client(module, engine, fast_waits):
    return module.ApiClient(engine.url_for(""), authentication_method="FORM", username="u", password="p")


# --- OSKIN sign-in ----------------------------------------------------------------------------------

class Token:
    """A token object whose text is `text`."""

    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


SECRET = "s3cr3t-t0ken"


@pytest.mark.parametrize("token, message", [
    (None, "roster_authentication_token and roster_server_url are mandatory parameters"),
    ("", "roster_authentication_token is required to sign in"),
    (Token(""), "roster_authentication_token is required to sign in"),
    (SECRET + "\r\nX-Injected: 1", "roster_authentication_token must not contain a line break"),
    (SECRET + "\n", "roster_authentication_token must not contain a line break"),
    ("\r" + SECRET, "roster_authentication_token must not contain a line break"),
    (Token(SECRET + "\n\ud800"), "roster_authentication_token must not contain a line break"),
], ids=["none", "empty", "empty-text", "crlf", "lf", "cr", "object-with-lf"])
def test_oskin_refuses_tokens_that_are_no_header_value(module, engine, caplog, token, message):
    caplog.set_level(logging.DEBUG)
    with pytest.raises(ValueError) as error:
        module.ApiClient(engine.url_for(""), roster_authentication_token=token, roster_server_url="http://roster",
                         authentication_method=OSKIN)
    assert str(error.value) == message
    assert error.value.__context__ is None
    assert sent(engine) == []
    assert all(SECRET not in record.getMessage() for record in caplog.records)


@pytest.mark.parametrize("token, header", [
    (SECRET, "Bearer " + SECRET),
    (Token("t\t1"), "Bearer t\t1"),
    (12345, "Bearer 12345"),
])
def test_oskin_sends_any_other_token_as_bearer(module, engine, fast_waits, caplog, token, header):
    caplog.set_level(logging.DEBUG)
    module.ApiClient(engine.url_for(""), roster_authentication_token=token, roster_server_url="http://roster",
                     authentication_method=OSKIN)
    assert last(engine).headers["Authorization"] == header
    assert all(SECRET not in record.getMessage() for record in caplog.records)


# --- Interrupts raised by the caller's objects --------------------------------------------------------

class Interrupt:
    """Raises KeyboardInterrupt from every protocol the clients may use."""

    def _interrupt(self, *args, **kwargs):
        raise KeyboardInterrupt("from the caller")

    __str__ = __format__ = __bool__ = __eq__ = __hash__ = __iter__ = __len__ = __getitem__ = _interrupt


def interrupting_hook(response, *args, **kwargs):
    raise KeyboardInterrupt("from the caller")


def test_interrupt_in_the_token_passes_untouched(module, engine):
    with pytest.raises(KeyboardInterrupt):
        module.ApiClient(engine.url_for(""), roster_authentication_token=Interrupt(), roster_server_url="http://r",
                         authentication_method=OSKIN)
    assert sent(engine) == []


def test_interrupt_during_the_connectivity_check_passes_untouched(module, engine, fast_waits):
    # A response hook runs inside the information read that the connectivity condition makes.
    with pytest.raises(KeyboardInterrupt) as caught:
        module.ApiClient(engine.url_for(""), session_attributes={"hooks": {"response": [interrupting_hook]}})
    assert caught.value.__context__ is None
    assert len(sent(engine)) == 1


@pytest.mark.parametrize("wait, args", [
    ("wait_for_status", ("FINISHED",)),
    ("wait_for_counters_metric", ("pipeline.batchCount.counter", 10)),
])
def test_interrupt_during_a_wait_passes_untouched(module, client, engine, monkeypatch, wait, args):
    monkeypatch.setattr(module, "sleep", lambda seconds: None)
    script(engine, "/rest/v1/pipeline/p1/start", [], method="POST", then=record_of("RUNNING"))
    engine.expect_request("/rest/v1/pipeline/p1/status").respond_with_json(record_of("RUNNING"))
    engine.expect_request("/rest/v1/pipeline/p1/metrics").respond_with_json({"counters": {}})
    command = client.start_pipeline("p1")
    client.session.hooks["response"].append(interrupting_hook)
    with pytest.raises(KeyboardInterrupt) as caught:
        getattr(command, wait)(*args, timeout_sec=60)
    assert caught.value.__context__ is None


def test_interrupt_from_the_dump_flag_passes_untouched(engine, fast_waits):
    client = vg_api.ApiClient(engine.url_for(""))
    client.dump_log_on_error = Interrupt()

    class Holder:
        api_client = client

    def failing(self):
        raise LookupError("failed")

    with pytest.raises(KeyboardInterrupt) as caught:
        vg_api.Command.dump_vg_log_on_error(failing)(Holder())
    assert isinstance(caught.value.__context__, LookupError)
    with pytest.raises(KeyboardInterrupt):
        vg_api.Command.dump_vg_log_on_error(all=Interrupt())(failing)(Holder())


# --- Engine answers of any shape ----------------------------------------------------------------------

@pytest.mark.parametrize("answer, error", [
    ([], TypeError),
    ("text", TypeError),
    (None, TypeError),
    (7, TypeError),
    ([{"version": "3.0.0.0"}], TypeError),
])
def test_system_information_of_the_wrong_shape(module, httpserver, fast_waits, answer, error):
    httpserver.expect_request(INFO).respond_with_json(answer)
    with pytest.raises(error) as caught:
        module.ApiClient(httpserver.url_for(""), authentication_method="FORM", username="u", password="p")
    assert "unexpected type" not in str(caught.value)


def test_system_information_without_version_is_retried_until_the_wait_gives_up(module, httpserver, fast_waits,
                                                                              monkeypatch):
    monkeypatch.setattr(utils, "DEFAULT_TIMEOUT", 0)
    httpserver.expect_request(INFO).respond_with_json({"name": "engine"})
    with pytest.raises(TimeoutError):
        module.ApiClient(httpserver.url_for(""))


# (client call, path answered, answer, error)
ODD_ANSWERS = [
    (lambda c: c.validate_pipeline("p1"), "/rest/v1/pipeline/p1/validate", [], TypeError),
    (lambda c: c.validate_pipeline("p1"), "/rest/v1/pipeline/p1/validate", "previewerId", TypeError),
    (lambda c: c.validate_pipeline("p1"), "/rest/v1/pipeline/p1/validate", None, TypeError),
    (lambda c: c.validate_pipeline("p1"), "/rest/v1/pipeline/p1/validate", {"previewer": "v"}, KeyError),
    (lambda c: c.run_pipeline_preview("p1"), "/rest/v1/pipeline/p1/preview", [["previewerId"]], TypeError),
    (lambda c: c.change_password({}), "/rest/v1/system/info/currentUser", ["user"], TypeError),
    (lambda c: c.change_password({}), "/rest/v1/system/info/currentUser", {"name": "u"}, KeyError),
    (lambda c: c.get_bundle(["a", 1]), "/rest/v1/system/bundle/generate", {}, TypeError),
    (lambda c: c.start_pipeline("p1").wait_for_status("RUNNING"), "/rest/v1/pipeline/p1/start", [], TypeError),
    (lambda c: c.start_pipeline("p1").wait_for_status("RUNNING"), "/rest/v1/pipeline/p1/start", "RUNNING",
     TypeError),
    (lambda c: c.start_pipeline("p1").wait_for_status("RUNNING"), "/rest/v1/pipeline/p1/start",
     {"status": "RUNNING"}, KeyError),
    (lambda c: c.start_pipeline("p1").wait_for_status("RUNNING"), "/rest/v1/pipeline/p1/start",
     {"pipelineId": "p1"}, KeyError),
    (lambda c: c.start_pipeline("p1").wait_for_counters_metric("m", 1), "/rest/v1/pipeline/p1/start", None,
     TypeError),
]


@pytest.mark.parametrize("call, path, answer, error", ODD_ANSWERS)
def test_answers_of_the_wrong_shape_raise_what_python_would(client, engine, call, path, answer, error):
    engine.expect_request(path).respond_with_json(answer)
    with pytest.raises(error) as caught:
        call(client)
    assert "unexpected type" not in str(caught.value)


@pytest.mark.parametrize("counters, error", [
    (None, TypeError),
    (7, TypeError),
    ({"m": []}, TypeError),
    ({"m": {"value": 3}}, KeyError),
    ({"m": {"count": "3"}}, TypeError),
])
def test_counters_of_the_wrong_shape(client, engine, monkeypatch, module, counters, error):
    monkeypatch.setattr(module, "sleep", lambda seconds: None)
    script(engine, "/rest/v1/pipeline/p1/start", [], method="POST", then=record_of("RUNNING"))
    engine.expect_request("/rest/v1/pipeline/p1/metrics").respond_with_json({"counters": counters})
    with pytest.raises(error):
        client.start_pipeline("p1").wait_for_counters_metric("m", 1)


# --- Caller code that changes a command while it waits ------------------------------------------------

def drop_client(command):
    del command.api_client


def swap_client(command):
    command.api_client = object()


@pytest.mark.parametrize("change, error", [
    (drop_client, AttributeError),
    (swap_client, AttributeError),
])
@pytest.mark.parametrize("wait, args", [
    ("wait_for_status", ("FINISHED",)),
    ("wait_for_counters_metric", ("m", 10)),
    ("wait_for_finished", ()),
])
def test_a_pause_that_changes_the_command(module, client, engine, monkeypatch, change, error, wait, args):
    script(engine, "/rest/v1/pipeline/p1/start", [], method="POST", then=record_of("RUNNING"))
    engine.expect_request("/rest/v1/pipeline/p1/status").respond_with_json(record_of("RUNNING"))
    engine.expect_request("/rest/v1/pipeline/p1/metrics").respond_with_json({"counters": {"m": {"count": 1}}})
    command = client.start_pipeline("p1")
    monkeypatch.setattr(module, "sleep", lambda seconds: change(command))
    with pytest.raises(error):
        getattr(command, wait)(*args, timeout_sec=60)


@pytest.mark.parametrize("period, error", [
    (Interrupt(), KeyboardInterrupt),
    ("every", None),
    (None, None),
])
def test_vg_progress_period_of_any_type(engine, fast_waits, monkeypatch, period, error):
    client = vg_api.ApiClient(engine.url_for(""))
    monkeypatch.setattr(vg_api, "_iterations_between_sleep", lambda *args: period)
    monkeypatch.setattr(vg_api, "sleep", lambda seconds: None)
    engine.expect_request("/rest/v1/pipeline/p1/validate").respond_with_json({"previewerId": "v1"})
    script(engine, "/rest/v1/pipeline/p1/preview/v1/status", [{"status": "VALIDATING"}] * 3, then={"status": "VALID"})
    command = client.validate_pipeline("p1")
    if error is None:
        assert command.wait_for_validate() is command
    else:
        with pytest.raises(error):
            command.wait_for_validate()


# --- Versions and log stamps of any size --------------------------------------------------------------

def leaks_native_text(fn):
    """True when fn() fails with a message of the C++ layer (the kit before it took any version text)."""
    try:
        fn()
    except Exception as error:  # noqa: BLE001 - the message is what matters here
        return any(text in str(error) for text in ("stol", "unexpected type"))
    return False


KIT_BIG_VERSIONS = not leaks_native_text(lambda: utils.Version("1.99999999999999999999") < utils.Version("2"))
KIT_ODD_STAMPS = not leaks_native_text(lambda: vg_models.Log([
    {"timestamp": "\ud800", "severity": "INFO", "category": "c", "message": "m"}]).after_time(
    "2024-01-01 00:00:00,000"))


@pytest.mark.skipif(not KIT_BIG_VERSIONS, reason="the kit's Version takes integer components of a C long only")
@pytest.mark.parametrize("version, older", [
    ("3.0.0.20240101123456789012", False),
    ("2.5.0.99999999999999999999999", False),
    ("2.4.99999999999999999999.0", True),
])
def test_engine_versions_with_big_components(module, httpserver, fast_waits, version, older):
    httpserver.expect_request(INFO).respond_with_json({"version": version})
    httpserver.expect_request("/rest/v1/pipeline/t", method="PUT").respond_with_json({})
    client = module.ApiClient(httpserver.url_for(""), authentication_method="FORM", username="u", password="p")
    assert client.version == version
    client.create_pipeline("t", auto_generate_pipeline_id=True)
    query = last(httpserver).query
    assert ("auto_generate_name" in query, "auto_generate_pipeline_id" in query) == (older, not older)


@pytest.mark.parametrize("version", ["\ud800", "3.0.\ud800", None, ["3"]])
def test_odd_engine_versions_never_leak_native_text(module, httpserver, fast_waits, version):
    if isinstance(version, str) and not KIT_BIG_VERSIONS:
        pytest.skip("the kit's Version does not take lone surrogates yet")
    httpserver.expect_request(INFO).respond_with_json({"version": version})
    client = module.ApiClient(httpserver.url_for(""), authentication_method="FORM", username="u", password="p")
    assert not leaks_native_text(lambda: client.create_pipeline("t"))


@pytest.mark.skipif(not KIT_ODD_STAMPS, reason="the kit's engine log does not take lone surrogates yet")
def test_lone_surrogate_in_a_log_stamp_never_leaks_native_text(engine, fast_waits):
    engine.expect_request("/rest/v1/system/logs").respond_with_json(
        [{"timestamp": "\ud800", "severity": "INFO", "category": "c", "message": "m"}])
    client = vg_api.ApiClient(engine.url_for(""), dump_log_on_error=True)

    class Holder:
        api_client = client

    def failing(self):
        raise LookupError("failed")

    assert not leaks_native_text(lambda: vg_api.Command.dump_vg_log_on_error(failing)(Holder()))


# --- A fresh import of a client module ----------------------------------------------------------------

@pytest.fixture
def fresh(monkeypatch):
    """fresh(name): the client module `name` imported again after `del sys.modules[...]`; the original
    module is back in sys.modules and in the package after the test."""
    import corvanta.sdk as package

    def load(name):
        full = "corvanta.sdk." + name
        monkeypatch.setattr(package, name, getattr(package, name))
        monkeypatch.setitem(sys.modules, full, sys.modules[full])
        del sys.modules[full]
        return importlib.import_module(full)

    return load


@pytest.mark.parametrize("name", ["frw_api", "vg_api"])
def test_a_fresh_import_uses_its_own_namespace(fresh, engine, fast_waits, monkeypatch, name):
    old = getattr(sys.modules["corvanta.sdk"], name)
    new = fresh(name)
    assert new is not old and new.ApiClient is not old.ApiClient
    calls = {"old": 0, "new": 0}

    def counting(module, key):
        real = module.wait_for_condition

        def wait(*args, **kwargs):
            calls[key] += 1
            return real(*args, **kwargs)

        monkeypatch.setattr(module, "wait_for_condition", wait)

    counting(old, "old")
    counting(new, "new")
    monkeypatch.setattr(new, "REQUIRED_HEADERS", {"X-Requested-By": "fresh"})
    client = new.ApiClient(engine.url_for(""))
    assert calls == {"old": 0, "new": 1}
    assert last(engine).headers["X-Requested-By"] == "fresh"
    # The first module's classes keep the first namespace.
    old.ApiClient(engine.url_for(""))
    assert calls == {"old": 1, "new": 1}
    assert last(engine).headers["X-Requested-By"] != "fresh"
    # Engine-version test and request prefix of the fresh module.
    engine.expect_request("/rest/v1/pipeline/t", method="PUT").respond_with_json({})
    client.version = "2.4.0.0"
    client.create_pipeline("t", auto_generate_pipeline_id=True)
    assert last(engine).query["auto_generate_name"] == "True"


def test_a_fresh_vg_import_dumps_through_its_own_print(fresh, engine, fast_waits, monkeypatch):
    old = vg_api
    new = fresh("vg_api")
    engine.expect_request("/rest/v1/system/logs").respond_with_json(
        [{"timestamp": "2999-01-01 00:00:00,000", "severity": "INFO", "category": "c", "message": "m"}])
    printed = {"old": [], "new": []}
    monkeypatch.setattr(old, "print", printed["old"].append, raising=False)
    monkeypatch.setattr(new, "print", printed["new"].append, raising=False)

    def failing(self):
        raise LookupError("failed")

    for module in (old, new):
        client = module.ApiClient(engine.url_for(""), dump_log_on_error=True)

        class Holder:
            api_client = client

        with pytest.raises(LookupError):
            module.Command.dump_vg_log_on_error(failing)(Holder())
    assert len(printed["old"]) == 3 and len(printed["new"]) == 3


def test_a_fresh_frw_import_reads_snapshots_through_its_own_models(fresh, engine, fast_waits, monkeypatch):
    old = frw_api
    new = fresh("frw_api")
    engine.expect_request("/rest/v1/pipeline/p1/snapshot/s1/status").respond_with_json({"name": "s1"})
    engine.expect_request("/rest/v1/pipeline/p1/snapshot/s1").respond_with_json({"data": 1})
    made = []

    class Models:
        @staticmethod
        def Snapshot(api_client, snapshot):
            made.append(snapshot)
            return snapshot

    monkeypatch.setattr(new, "frw_models", Models)
    for module in (old, new):
        client = module.ApiClient(engine.url_for(""))
        command = module.SnapshotCommand(client, None, "p1", "s1", "label")
        command.snapshot
    assert made == [{"name": "s1", "data": 1}]


# --- Names made once ----------------------------------------------------------------------------------

@pytest.mark.parametrize("names", [("status", "VALIDATING", "STARTING", "previewerId", "get_preview_status",
                                    "ValidateCommand")])
def test_waits_take_no_reference_to_names_per_call(client, engine, names):
    engine.expect_request("/rest/v1/pipeline/p1/validate").respond_with_json({"previewerId": "v1"})
    engine.expect_request("/rest/v1/pipeline/p1/preview/v1/status").respond_with_json({"status": "VALID"})
    # The first answer ends each wait: nothing sleeps.
    client.validate_pipeline("p1").wait_for_validate()
    tracked = [sys.intern(name) for name in names]
    # Leftovers of earlier tests freed by the collector, and the interpreter's type
    # attribute cache dropping names it held, would move the counts.
    gc.collect()
    gc.disable()
    try:
        sys._clear_type_cache()
        before = [sys.getrefcount(name) for name in tracked]
        for _ in range(20):
            client.validate_pipeline("p1").wait_for_validate()
        sys._clear_type_cache()
        after = [sys.getrefcount(name) for name in tracked]
    finally:
        gc.enable()
    assert after == before
