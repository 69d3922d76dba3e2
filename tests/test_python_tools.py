"""The SDK's functions in the hands of Python's own tools: mock, inspect, pickle, copy, process pools,
and an interpreter exit while daemon threads are inside SDK calls or another library's code."""
import concurrent.futures
import copy
import doctest
import inspect
import multiprocessing
import os
import pickle
import pydoc
import shutil
import signal
import subprocess
import sys
import sysconfig
import textwrap
import types
import typing
from unittest import mock

import pytest

from corvanta.sdk import frw_api, nxl_api, roster_api, utils, vg_api
from conftest import PASSWORD, USERNAME

STATUS = "/rest/v1/pipeline/p1/status"


def status_record(status="RUNNING"):
    return {"pipelineId": "p1", "status": status, "message": None}


# --- unittest.mock ----------------------------------------------------------------------------------

def test_autospec_on_a_method_binds_self_and_checks_arguments():
    client = object.__new__(frw_api.ApiClient)
    with mock.patch.object(frw_api.ApiClient, "get_pipeline_status", autospec=True) as patched:
        assert client.get_pipeline_status("p1") is patched.return_value
        patched.assert_called_once_with(client, "p1")
        with pytest.raises(TypeError):
            client.get_pipeline_status("p1", 1, 2, 3, 4, 5)
        with pytest.raises(TypeError):
            client.get_pipeline_status(nope=1)
    assert patched.call_count == 1


def test_autospec_on_a_module_function_checks_arguments():
    with mock.patch.object(utils, "join_url_parts", autospec=True) as patched:
        utils.join_url_parts("http://h", "a")
        patched.assert_called_once_with("http://h", "a")
        with pytest.raises(TypeError):
            utils.join_url_parts(parts="x")


def test_a_spy_records_the_call_and_still_sends_it(frw_client, engine, mocker):
    engine.expect_request(STATUS).respond_with_json(status_record())
    spy = mocker.spy(frw_api.ApiClient, "get_pipeline_status")
    result = frw_client.get_pipeline_status("p1")
    spy.assert_called_once_with(frw_client, "p1")
    assert spy.spy_return is result
    assert result.response.json() == status_record()
    assert [request.path for request, _ in engine.log][-1] == STATUS
    with pytest.raises(TypeError):
        frw_client.get_pipeline_status()


def test_a_spy_on_a_module_function_returns_what_it_returns(mocker):
    spy = mocker.spy(utils, "join_url_parts")
    assert utils.join_url_parts("http://h", "rest") == "http://h/rest"
    spy.assert_called_once_with("http://h", "rest")


@pytest.mark.parametrize("cls", [frw_api.ApiClient, vg_api.ApiClient, nxl_api.ApiClient, roster_api.ApiClient])
def test_create_autospec_of_an_instance_checks_every_method(cls):
    fake = mock.create_autospec(cls, instance=True)
    methods = [name for name, _ in inspect.getmembers(cls, inspect.isfunction) if not name.startswith("__")]
    assert methods
    for name in methods:
        needs = [p for p in inspect.signature(getattr(cls, name)).parameters.values()
                 if p.name != "self" and p.default is p.empty
                 and p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY)]
        if needs:
            with pytest.raises(TypeError):
                getattr(fake, name)()


def test_the_standard_library_sees_functions():
    assert isinstance(utils.get_params, types.FunctionType)
    assert inspect.isfunction(frw_api.ApiClient.get_pipeline_status)
    assert inspect.ismethod(object.__new__(frw_api.ApiClient).get_pipeline_status)
    members = dict(inspect.getmembers(frw_api.ApiClient, inspect.isfunction))
    assert {"__init__", "get_pipeline_status", "_get", "start_pipeline"} <= members.keys()
    assert dict(inspect.getmembers(utils, inspect.isfunction))["join_url_parts"] is utils.join_url_parts
    # Only what isinstance reports changes.
    assert type(utils.get_params) is not types.FunctionType
    assert type(utils.get_params).__name__ == "function"


def test_class_assignment_fails_as_for_a_python_function():
    def plain():
        pass

    def outcomes(f):
        texts = []
        for change in (lambda: setattr(f, "__class__", int), lambda: setattr(f, "__class__", 5),
                       lambda: delattr(f, "__class__")):
            with pytest.raises(TypeError) as caught:
                change()
            texts.append(str(caught.value))
        return texts

    assert outcomes(utils.get_params) == outcomes(plain)
    assert utils.get_params.__class__ is types.FunctionType


@pytest.mark.parametrize("tool", [
    pytest.param(lambda f: str(inspect.signature(f)) == "(self, pipeline_id, rev=0, only_if_exists=None)",
                 id="signature"),
    pytest.param(lambda f: typing.get_type_hints(f) == {}, id="get_type_hints"),
    pytest.param(lambda f: not inspect.iscoroutinefunction(f) and not inspect.isgeneratorfunction(f),
                 id="iscoroutinefunction"),
    pytest.param(lambda f: inspect.getclosurevars(f).nonlocals == {}, id="getclosurevars"),
    pytest.param(lambda f: "get_pipeline_status(self, pipeline_id, rev=0, only_if_exists=None)"
                 in pydoc.plain(pydoc.render_doc(frw_api.ApiClient)), id="pydoc"),
    pytest.param(lambda f: doctest.DocTestFinder().find(frw_api) is not None, id="doctest"),
])
def test_introspection_tools_work_on_sdk_functions(tool):
    assert tool(frw_api.ApiClient.get_pipeline_status)


@pytest.mark.parametrize("function", [utils.join_url_parts, frw_api.ApiClient.get_pipeline_status,
                                      vg_api.Command.dump_vg_log_on_error(all=True)])
def test_a_copy_rebuilt_from_the_code_object_fails_loudly(function):
    # What cloudpickle does with a function that it cannot find by name.
    copy_ = types.FunctionType(function.__code__, {}, None, function.__defaults__)
    arguments = [None] * function.__code__.co_argcount
    with pytest.raises(TypeError, match="cannot run"):
        copy_(*arguments)


def test_getsource_fails_as_for_code_without_source():
    with pytest.raises((OSError, TypeError)):
        inspect.getsource(frw_api.ApiClient.get_pipeline_status)


# --- pickle and copy --------------------------------------------------------------------------------

FUNCTIONS = [
    utils.join_url_parts,
    utils.get_params,
    utils.wait_for_condition,
    frw_api.ApiClient.get_pipeline_status,
    frw_api.ApiClient.__init__,
    vg_api.ApiClient.get_pipeline_status,
    nxl_api.ApiClient.__init__,
    roster_api.ApiClient.__init__,
]


@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f"{f.__module__}.{f.__qualname__}")
def test_functions_pickle_and_copy_as_themselves(function):
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(function, protocol)) is function
    assert copy.copy(function) is function
    assert copy.deepcopy({"cb": function})["cb"] is function


def test_a_function_not_found_by_its_name_fails_to_pickle_as_a_python_function_does(monkeypatch):
    def plain():
        pass

    plain.__module__, plain.__qualname__ = utils.__name__, "plain"
    monkeypatch.setattr(utils, "plain", object(), raising=False)
    function = utils.get_params
    monkeypatch.setattr(utils, "get_params", lambda **kw: None)
    for f in (plain, function):
        with pytest.raises(pickle.PicklingError, match="not the same object"):
            pickle.dumps(f)


def test_a_spawned_process_pool_runs_sdk_functions():
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=1, mp_context=context) as pool:
        joined = pool.submit(utils.join_url_parts, "http://h", "rest", "v1")
        params = pool.submit(utils.get_params, {"self": 1, "rev": 0}, ("self",))
        assert joined.result() == utils.join_url_parts("http://h", "rest", "v1")
        assert params.result() == {"rev": 0}


# --- Interpreter exit with daemon threads inside SDK calls -------------------------------------------

# Daemon threads busy inside SDK waits and endpoint calls when the main thread exits: CPython ends
# each of them with pthread_exit as it tries to take the GIL back, unwinding through the SDK's frames.
LONG_SEGMENT = "p" * 300  # more than the URL buffer holds on the stack
DAEMON_SCRIPT = textwrap.dedent("""
    import atexit, ctypes, socket, sys, threading, time, types

    ctypes.CDLL(None).watch_allocators()  # from the preloaded exit_watch.so
    scenario, url = sys.argv[1], sys.argv[2]
    sys.setswitchinterval(1e-6)
    entered = threading.Event()  # some thread is inside the SDK

    def pause(seconds):
        entered.set()
        time.sleep(0.0005)

    def load():
        global frw_api, nxl_api, utils, client
        from corvanta.sdk import frw_api, nxl_api, utils
        utils.POLL_INTERVAL = 0
        utils.DEFAULT_TIMEOUT = 1e9
        frw_api.sleep = utils.sleep = pause
        client = frw_api.ApiClient(url, authentication_method="FORM", username=%r, password=%r)

    def condition():
        entered.set()
        sum(range(50))
        return False

    def waiting():
        utils.wait_for_condition(condition, timeout=1e9)

    def calling():
        while True:
            client.get_pipeline_status("p1")
            entered.set()
            try:
                client.get_pipeline_status("gone")
            except Exception:
                pass

    def monitoring():
        client.start_pipeline("p1").wait_for_status("RUNNING", timeout_sec=1e9)

    def connecting():
        # The engine's information fails (no such path): the connectivity wait goes on for ever.
        frw_api.ApiClient(url + "/nowhere", authentication_method="FORM", username=%r, password=%r)

    def retrying():
        # Every request meets a refused connection: the Nexalon client's one repeat, then the error.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            refused = "http://127.0.0.1:%%d" %% s.getsockname()[1]
        nexalon = nxl_api.ApiClient(refused, "u", "p")
        while True:
            try:
                nexalon._get("jobrunner", "v1/jobs")
            except Exception:
                entered.set()

    if scenario != "late-import":
        load()
    if scenario == "password-file":
        from corvanta.sdk.examples import dredge  # logs to stderr from here on: imported only here
        # Not UTF-8: each read fails, and the file is closed after the error.
        with open("password", "wb") as f:
            f.write(b"\\xff\\xfe not utf-8\\n")
        sys.argv = ["dredge", "--connect", "jdbc:postgresql://db/sales", "--username", "scott", "--table", "t",
                    "--password-file", "password"]
        importer = dredge.DredgeImporter()
        importer.args = importer.parse_arguments()

    def reading_password():
        pipeline = types.SimpleNamespace(add_parameters=lambda **parameters: None)
        while True:
            try:
                importer.prepare_parameters(pipeline)
            except UnicodeDecodeError:
                entered.set()

    class Name:
        # Formatted after a segment that moved the path to the heap; most of each call waits here.
        def __format__(self, how):
            entered.set()
            time.sleep(0.02)
            return "n"

    def long_path():
        while True:
            client.get_snapshot_status(%r, Name())

    class Unready:
        def __bool__(self):
            entered.set()
            return False

        def __del__(self):
            time.sleep(0)  # gives up the GIL, as closing a socket or a file does

    def finalizing():
        # The condition's result is released by the SDK frame: its finalizer may meet the exit there.
        utils.wait_for_condition(Unready, timeout=1e9)

    hooks_running = threading.Event()

    def late_import():
        # The SDK's first import comes after threading's shutdown, while atexit's hooks run.
        hooks_running.wait()
        load()
        finalizing()

    def settle():
        entered.wait(60)
        time.sleep(0.3)

    def slow_hook():
        hooks_running.set()
        settle()

    target = {"wait": waiting, "endpoint": calling, "pipeline": monitoring, "connect": connecting,
              "retry": retrying, "password-file": reading_password, "long-path": long_path,
              "finalizer": finalizing, "late-import": late_import}[scenario]
    for _ in range(3):
        threading.Thread(target=target, daemon=True).start()
    if scenario == "late-import":
        atexit.register(slow_hook)
    else:
        settle()
    raise SystemExit(7)
""" % (USERNAME, PASSWORD, USERNAME, PASSWORD, LONG_SEGMENT))

# Preloaded into the exit scenarios. The destructor keeps the process alive for a moment after the
# interpreter has finalized, so that every daemon thread gets to its pthread_exit rather than only the
# odd one that wakes before the process ends. watch_allocators() hooks Python's PyMem_ and PyObject_
# allocators: a thread that pthread_exit is ending holds no GIL, so any use of them aborts. (The
# interpreter's own debug hooks, PYTHONMALLOC=*_debug, miss a thread that wakes once it has finalized.)
EXIT_WATCH = r"""
#define _GNU_SOURCE
#include <Python.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static __thread int ending;

__attribute__((destructor)) static void linger(void) { usleep(300000); }

void pthread_exit(void* value) {
    ending = 1;
    ((void (*)(void*))dlsym(RTLD_NEXT, "pthread_exit"))(value);
    __builtin_unreachable();
}

static void check(const char* call) {
    static const char what[] = " without the GIL, in a thread that pthread_exit is ending\n";
    if (!ending)
        return;
    write(2, call, strlen(call));
    write(2, what, sizeof what - 1);
    abort();
}

static void* hook_malloc(void* ctx, size_t n) {
    PyMemAllocatorEx* a = ctx;
    check("malloc");
    return a->malloc(a->ctx, n);
}
static void* hook_calloc(void* ctx, size_t n, size_t size) {
    PyMemAllocatorEx* a = ctx;
    check("calloc");
    return a->calloc(a->ctx, n, size);
}
static void* hook_realloc(void* ctx, void* p, size_t n) {
    PyMemAllocatorEx* a = ctx;
    check("realloc");
    return a->realloc(a->ctx, p, n);
}
static void hook_free(void* ctx, void* p) {
    PyMemAllocatorEx* a = ctx;
    check("free");
    a->free(a->ctx, p);
}

void watch_allocators(void) {
    static PyMemAllocatorEx previous[2];
    PyMemAllocatorDomain domains[2] = {PYMEM_DOMAIN_MEM, PYMEM_DOMAIN_OBJ};
    for (int i = 0; i < 2; ++i) {
        PyMem_GetAllocator(domains[i], &previous[i]);
        PyMemAllocatorEx hook = {&previous[i], hook_malloc, hook_calloc, hook_realloc, hook_free};
        PyMem_SetAllocator(domains[i], &hook);
    }
}
"""


def shared_library(tmp_path_factory, file_name, source, compilers, *flags):
    """`source` built as a shared library with the first of `compilers` found; skips without one."""
    compiler = next(filter(None, map(shutil.which, compilers)), None)
    if compiler is None:
        pytest.skip(f"no {compilers[0]} compiler")
    folder = tmp_path_factory.mktemp(file_name.split(".")[0])
    (folder / file_name).write_text(source)
    library = folder / (file_name.split(".")[0] + ".so")
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-I", sysconfig.get_paths()["include"], "-o", str(library),
                    str(folder / file_name), *flags], check=True)
    return library


@pytest.fixture(scope="module")
def exit_watch(tmp_path_factory):
    """LD_PRELOAD for EXIT_WATCH, after whatever the environment preloads."""
    library = shared_library(tmp_path_factory, "exit_watch.c", EXIT_WATCH, ("cc", "gcc"), "-ldl")
    preload = os.environ.get("LD_PRELOAD", "")
    return f"{preload} {library}".strip()


@pytest.mark.parametrize("scenario", ["wait", "endpoint", "pipeline", "connect", "retry", "password-file",
                                      "long-path", "finalizer", "late-import"])
def test_exit_with_daemon_threads_inside_sdk_calls_keeps_the_scripts_status(engine, scenario, tmp_path,
                                                                            exit_watch):
    engine.expect_request(STATUS).respond_with_json(status_record("STARTING"))
    engine.expect_request("/rest/v1/pipeline/gone/status").respond_with_json({"message": "gone"}, status=404)
    engine.expect_request("/rest/v1/pipeline/p1/start", method="POST").respond_with_json(
        status_record("STARTING"))
    engine.expect_request(f"/rest/v1/pipeline/{LONG_SEGMENT}/snapshot/n/status").respond_with_json({})
    script = tmp_path / "daemons.py"
    script.write_text(DAEMON_SCRIPT)
    env = dict(os.environ, LD_PRELOAD=exit_watch)
    runs = [subprocess.Popen([sys.executable, str(script), scenario, engine.url_for("")], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp_path)
            for _ in range(4)]
    results = [(run.wait(timeout=120), run.stdout.read(), run.stderr.read()) for run in runs]
    for run in runs:
        run.stdout.close()
        run.stderr.close()
    assert results == [(7, b"", b"")] * len(runs)


# Another library's C++ code that terminates while the interpreter finalizes: its own thread calls
# std::terminate or throws out of a noexcept function, or a daemon thread's exit unwinds into one of
# its no-throw frames. The process aborts with the C++ runtime's message, with the SDK loaded or not.
USER_LIBRARY = r"""
#include <Python.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

static bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

[[gnu::noinline]] static void give_up() noexcept { throw std::runtime_error("the user library gave up"); }

extern "C" void start(const char* how) {
    bool plain = std::strcmp(how, "terminate") == 0;
    std::thread([plain] {
        while (!finalizing())
            sched_yield();
        if (plain)
            std::terminate();
        give_up();
    }).detach();
}

// Called with the GIL held: the callable runs under a no-throw frame of this library.
extern "C" void call_in_noexcept(PyObject* callable) {
    struct Call {
        PyObject* f;
        ~Call() { Py_XDECREF(PyObject_CallNoArgs(f)); }
    } call{callable};
}

// Keeps the process for a moment after the interpreter has finalized, so that the threads get there.
__attribute__((destructor)) static void linger() { usleep(300000); }
"""

USER_SCRIPT = """
import ctypes, sys, threading, time
library, how, sdk = sys.argv[1:]
if sdk == "sdk":
    from corvanta.sdk import utils
lib = ctypes.PyDLL(library)
if how == "unwind":
    inside = threading.Event()
    lib.call_in_noexcept.argtypes = [ctypes.py_object]

    def pause():
        inside.set()
        time.sleep(0.001)

    def calling():
        while True:
            lib.call_in_noexcept(pause)

    for _ in range(3):
        threading.Thread(target=calling, daemon=True).start()
    inside.wait(60)
else:
    lib.start(how.encode())
raise SystemExit(7)
"""


@pytest.fixture(scope="module")
def user_library(tmp_path_factory):
    return shared_library(tmp_path_factory, "user.cpp", USER_LIBRARY, ("c++", "g++"), "-Wno-terminate", "-pthread")


@pytest.mark.parametrize("how, message", [
    pytest.param("terminate", "terminate called without an active exception", id="terminate"),
    pytest.param("noexcept", "terminate called after throwing an instance of 'std::runtime_error'\n"
                             "  what():  the user library gave up", id="noexcept"),
    pytest.param("unwind", "terminate called without an active exception", id="unwind"),
])
def test_another_librarys_terminate_at_exit_aborts_with_its_message(user_library, tmp_path, how, message):
    (tmp_path / "user.py").write_text(USER_SCRIPT)
    outcomes = []
    for sdk in ("sdk", "none"):
        run = subprocess.run([sys.executable, "user.py", str(user_library), how, sdk], capture_output=True,
                             text=True, timeout=120, cwd=tmp_path)
        outcomes.append((sdk, run.returncode, message in run.stderr))
    assert outcomes == [("sdk", -signal.SIGABRT, True), ("none", -signal.SIGABRT, True)]


RUNS_EXIT_HOOKS = """
import atexit, sys, threading
from corvanta.sdk import frw_api, nxl_api, roster_api, vg_api
from corvanta.sdk.examples import dredge
target = atexit._run_exitfuncs if sys.argv[1] == "worker" else (lambda: None)
thread = threading.Thread(target=target)
thread.start()
thread.join()
"""


def test_exit_hooks_run_by_a_worker_thread_leave_nothing_more_at_exit(tmp_path):
    """A worker that runs atexit's hooks itself is not the thread that finalizes: the one that does
    still releases what it holds. pymalloc's statistics after finalization show what was left."""
    (tmp_path / "hooks.py").write_text(RUNS_EXIT_HOOKS)
    (tmp_path / "empty.py").write_text("")
    env = dict(os.environ, PYTHONHASHSEED="0", PYTHONMALLOCSTATS="1", PYTHONMALLOC="pymalloc")

    def left_at_exit(*args):
        run = subprocess.run([sys.executable, *args], env=env, capture_output=True, text=True, timeout=120,
                             cwd=tmp_path)
        assert run.returncode == 0, run.stderr[-2000:]
        stats = [line for line in run.stderr.splitlines() if line.startswith("# bytes in allocated blocks")]
        return int(stats[-1].split("=")[1].replace(",", ""))

    # 3.12.1 itself crashes printing them, with or without the SDK.
    if subprocess.run([sys.executable, "empty.py"], env=env, capture_output=True, cwd=tmp_path).returncode:
        pytest.skip("this interpreter fails at exit when it prints its allocator statistics")
    # Runs differ by up to ~40 KB on their own; the hooks' thread taken for the finalizing one left ~250 KB.
    assert left_at_exit("hooks.py", "worker") - left_at_exit("hooks.py", "plain") < 128 * 1024
