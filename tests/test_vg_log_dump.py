"""The engine-log dump of failing Vortigan command methods (Command.dump_vg_log_on_error)."""
import datetime
import gc
import inspect
import logging
import types
import weakref

import pytest

from corvanta.sdk import exceptions, vg_api
from engine_support import count, logged, script
from vg_support import LOGGER, freeze_now, vg_clock  # noqa: F401

BEGIN = "------------------------- VG log - Begins -----------------------"
END = "------------------------- VG log - Ends -------------------------"
LOGS = "/rest/v1/system/logs"
NOW = datetime.datetime(2024, 5, 1, 12, 0, 0, 250000)
LATER = datetime.datetime(2024, 5, 1, 12, 0, 5)

ENTRIES = [
    {"timestamp": "2024-05-01 11:59:59,999", "severity": "INFO", "category": "Runner", "message": "before"},
    {"timestamp": "2024-05-01 12:00:00,250", "severity": "INFO", "category": "Runner", "message": "at the stamp"},
    {"timestamp": "2024-05-01 12:00:00,251", "severity": "ERROR", "category": "Runner", "message": "after"},
]
LINES = ["2024-05-01 11:59:59,999 [INFO] Runner: before", "2024-05-01 12:00:00,250 [INFO] Runner: at the stamp",
         "2024-05-01 12:00:00,251 [ERROR] Runner: after"]


@pytest.fixture
def dumping(engine, fast_waits, monkeypatch):
    """A client created with dump_log_on_error; vg_api's clock of the day stands at NOW."""
    freeze_now(monkeypatch, NOW)
    return vg_api.ApiClient(engine.url_for(""), dump_log_on_error=True)


class Holder:
    """A command: all that the dump reads of it is its client."""

    def __init__(self, client):
        self.api_client = client


def failing(self, *args, **kwargs):
    """Fails like a wait that gave up."""
    raise LookupError(args, kwargs)


def succeeding(self, *args, **kwargs):
    return ("done", args, kwargs)


def interrupted(self, *args, **kwargs):
    raise KeyboardInterrupt


def plain(fn):
    return vg_api.Command.dump_vg_log_on_error(fn)


def factory(**options):
    return lambda fn: vg_api.Command.dump_vg_log_on_error(**options)(fn)


# (id, dump flag, decorator, method, engine log answer, error, printed log lines, log reads)
DUMPS = [
    ("flag-off", False, plain, failing, ENTRIES, LookupError, None, 0),
    ("success", True, plain, succeeding, ENTRIES, None, None, 0),
    ("entries-after-the-stamp", True, plain, failing, ENTRIES, LookupError, LINES[2:], 1),
    ("nothing-after-the-stamp", True, plain, failing, ENTRIES[:2], LookupError, None, 1),
    ("empty-log", True, plain, failing, b"", LookupError, None, 1),
    ("factory-all", True, factory(all=True), failing, ENTRIES, LookupError, LINES, 1),
    ("factory-all-false", True, factory(all=False), failing, ENTRIES, LookupError, LINES[2:], 1),
    ("factory-other-keyword", True, factory(verbose=True), failing, ENTRIES, LookupError, LINES[2:], 1),
    ("log-read-fails", True, plain, failing, 500, exceptions.InternalServerError, None, 1),
    ("interrupt-passes-untouched", True, plain, interrupted, ENTRIES, KeyboardInterrupt, None, 0),
]


@pytest.mark.parametrize("flag, decorate, method, answer, error, printed, reads", [d[1:] for d in DUMPS],
                         ids=[d[0] for d in DUMPS])
def test_dump(dumping, engine, wire, capsys, caplog, flag, decorate, method, answer, error, printed, reads):
    dumping.dump_log_on_error = flag
    if isinstance(answer, int):
        engine.expect_request(LOGS).respond_with_data("log store down", status=answer)
    else:
        script(engine, LOGS, [], then=answer)
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    wrapped = decorate(method)
    if error is None:
        assert wrapped(Holder(dumping), 1, key=2) == ("done", (1,), {"key": 2})
    else:
        with pytest.raises(error) as caught:
            wrapped(Holder(dumping), 1, key=2)
        if error is LookupError:
            assert caught.value.args == ((1,), {"key": 2})
        if error is exceptions.InternalServerError:
            assert isinstance(caught.value.__context__, LookupError)
    out = capsys.readouterr().out
    records = [message for level, message in logged(caplog, LOGGER) if level == "ERROR"]
    if printed is None:
        assert out == "" and records == []
    else:
        assert out == "\n".join([BEGIN, *printed, END]) + "\n"
        assert records == [f"Error during `{method.__name__}` call. VG log follows ..."]
    assert count(engine, LOGS) == reads
    if reads:
        assert wire.last(engine).query_string == "ending_offset=-1"


def test_the_stamp_is_taken_when_the_call_begins(dumping, engine, capsys, monkeypatch):
    script(engine, LOGS, [], then=ENTRIES + [{"timestamp": "2024-05-01 12:00:01,000", "message": "late"}])

    def fails_later(self):
        freeze_now(monkeypatch, LATER)
        raise RuntimeError("late failure")

    with pytest.raises(RuntimeError):
        plain(fails_later)(Holder(dumping))
    assert capsys.readouterr().out.splitlines()[1:-1] == [LINES[2], "2024-05-01 12:00:01,000 late"]


def test_the_log_is_cut_at_the_local_time_of_the_call_as_text(dumping, engine, monkeypatch):
    script(engine, LOGS, [], then=ENTRIES)
    freeze_now(monkeypatch, datetime.datetime(2024, 5, 1, 9, 3, 4, 7))
    seen = []

    class Log:
        def __init__(self, reply):
            seen.append(reply)

        def after_time(self, stamp):
            seen.append(stamp)

    monkeypatch.setattr(vg_api, "vg_models", types.SimpleNamespace(Log=Log))
    with pytest.raises(LookupError):
        plain(failing)(Holder(dumping))
    assert seen == [ENTRIES, "2024-05-01 09:03:04,000007"]


def test_the_flag_is_read_at_the_failure(dumping, engine, capsys):
    script(engine, LOGS, [], then=ENTRIES)
    holder = Holder(dumping)

    def turns_dumping_off(self):
        self.api_client.dump_log_on_error = False
        raise RuntimeError

    with pytest.raises(RuntimeError):
        plain(turns_dumping_off)(holder)
    assert capsys.readouterr().out == "" and count(engine, LOGS) == 0


@pytest.mark.parametrize("holder", [object(), Holder(object())], ids=["no-client", "client-without-flag"])
def test_a_command_without_the_flag_fails_with_the_missing_attribute(holder):
    with pytest.raises(AttributeError) as caught:
        plain(failing)(holder)
    assert isinstance(caught.value.__context__, LookupError)


def test_print_is_looked_up_at_call_time(dumping, engine, monkeypatch, capsys):
    script(engine, LOGS, [], then=ENTRIES)
    printed = []
    monkeypatch.setattr(vg_api, "print", lambda value: printed.append(value), raising=False)
    with pytest.raises(LookupError):
        plain(failing)(Holder(dumping))
    assert printed[0] == BEGIN and printed[2] == END and str(printed[1]) == LINES[2]
    assert type(printed[1]).__name__ == "Log" and capsys.readouterr().out == ""


# --- The decorated command methods -----------------------------------------------------------------

def record_of(status):
    return {"pipelineId": "p1", "status": status}


@pytest.mark.parametrize("run, member", [
    (lambda c: c.wait_for_status("FINISHED", timeout_sec=0), "wait_for_status"),
    (lambda c: c.wait_for_finished(timeout_sec=0), "wait_for_status"),
    (lambda c: c.wait_for_pipeline_batch_count(1, timeout_sec=0), "wait_for_counters_metric"),
    (lambda c: c.wait_for_counters_metric("m", 1, timeout_sec=0), "wait_for_counters_metric"),
])
def test_failing_pipeline_waits_dump_once(dumping, engine, vg_clock, capsys, caplog, run, member):
    engine.expect_request("/rest/v1/pipeline/p1/start", method="POST").respond_with_json(record_of("RUNNING"))
    script(engine, LOGS, [], then=ENTRIES)
    caplog.set_level(logging.ERROR, logger=LOGGER)
    with pytest.raises(Exception, match="^(Timed out|Did not reached)"):
        run(dumping.start_pipeline("p1"))
    assert capsys.readouterr().out == "\n".join([BEGIN, LINES[2], END]) + "\n"
    assert logged(caplog, LOGGER) == [("ERROR", f"Error during `{member}` call. VG log follows ...")]
    assert count(engine, LOGS) == 1


def test_failing_stop_wait_dumps_once(dumping, engine, vg_clock, capsys):
    engine.expect_request("/rest/v1/pipeline/p1/stop", method="POST").respond_with_json(record_of("RUN_ERROR"))
    script(engine, LOGS, [], then=ENTRIES)
    with pytest.raises(vg_api.RunError):
        dumping.stop_pipeline("p1").wait_for_stopped()
    assert capsys.readouterr().out.count(BEGIN) == 1 and count(engine, LOGS) == 1


@pytest.mark.parametrize("cls, run", [
    ("ValidateCommand", lambda c: c.wait_for_validate(timeout_sec=0)),
    ("PreviewCommand", lambda c: c.wait_for_finished(timeout_sec=0)),
    ("PreviewCommand", lambda c: c.preview),
])
def test_failing_run_waits_and_preview_read_dump(dumping, engine, vg_clock, capsys, cls, run):
    engine.expect_request("/rest/v1/pipeline/p1/preview/pv1").respond_with_data("gone", status=404)
    script(engine, LOGS, [], then=ENTRIES)
    command = getattr(vg_api, cls)(dumping, None, "p1", "pv1")
    with pytest.raises(Exception):
        run(command)
    assert capsys.readouterr().out == "\n".join([BEGIN, LINES[2], END]) + "\n"


def test_succeeding_preview_reads_read_no_log(dumping, engine, capsys):
    engine.expect_request("/rest/v1/pipeline/p1/preview/pv1").respond_with_json({"batches": []})
    command = vg_api.PreviewCommand(dumping, "the answer that made it", "p1", "pv1")
    first, second = command.preview, command.preview
    assert first is not second and count(engine, "/rest/v1/pipeline/p1/preview/pv1") == 2
    assert (second.pipeline_id, second.previewer_id, second.preview) == ("p1", "pv1", {"batches": []})
    assert command.response == "the answer that made it"
    assert count(engine, LOGS) == 0 and capsys.readouterr().out == ""


# --- The decorator's two forms ---------------------------------------------------------------------

def sample(self, a, b=2):
    """Sample documentation."""
    return a + b


FORMS = [
    ("one-callable", (sample,), {}, True),
    ("keyword-alone", (), {"all": True}, False),
    ("callable-with-a-keyword", (sample,), {"all": False}, False),
    ("nothing", (), {}, False),
    ("two-callables", (sample, sample), {}, False),
    ("not-callable", ("text",), {}, False),
]


@pytest.mark.parametrize("args, kwargs, wraps_at_once", [f[1:] for f in FORMS], ids=[f[0] for f in FORMS])
def test_decorator_forms(args, kwargs, wraps_at_once):
    result = vg_api.Command.dump_vg_log_on_error(*args, **kwargs)
    if not wraps_at_once:
        assert result.__qualname__ == "Command.dump_vg_log_on_error.<locals>.outer_func"
        assert not hasattr(result, "__wrapped__")
        result = result(func=sample)
    assert result.__wrapped__ is sample
    assert (result.__name__, result.__qualname__, result.__doc__, result.__module__) == (
        "sample", "sample", "Sample documentation.", __name__)
    assert str(inspect.signature(result)) == "(self, a, b=2)"
    assert result(None, 1) == 3


def test_outer_func_takes_exactly_the_function():
    outer = vg_api.Command.dump_vg_log_on_error()
    with pytest.raises(TypeError):
        outer()
    with pytest.raises(TypeError):
        outer(sample, sample)
    with pytest.raises(TypeError):
        outer(function=sample)
    assert outer(sample) is not outer(sample)


def test_each_decorator_keeps_its_own_options(dumping, engine, capsys):
    script(engine, LOGS, [], then=ENTRIES)
    whole = vg_api.Command.dump_vg_log_on_error(all=True)
    after = vg_api.Command.dump_vg_log_on_error(all=False)
    first, second = whole(failing), after(failing)
    for wrapped in (second, first):
        with pytest.raises(LookupError):
            wrapped(Holder(dumping))
    out = capsys.readouterr().out.splitlines()
    assert out == [BEGIN, LINES[2], END, BEGIN, *LINES, END]


def test_attributes_of_the_function_are_copied_and_the_closure_released():
    def method(self):
        pass

    method.marker = "kept"
    wrapped = plain(method)
    assert wrapped.marker == "kept" and wrapped.__dict__["__wrapped__"] is method
    gone_wrapper, gone_method = weakref.ref(wrapped), weakref.ref(method)
    del wrapped, method
    gc.collect()
    assert gone_wrapper() is None and gone_method() is None


def test_the_decorator_is_a_plain_function_of_the_class():
    decorator = vars(vg_api.Command)["dump_vg_log_on_error"]
    assert vg_api.Command.dump_vg_log_on_error is decorator
    assert decorator.__qualname__ == "Command.dump_vg_log_on_error"
    assert str(inspect.signature(decorator)) == "(*dec_args, **dec_kwargs)"
