"""The SDK inside the tools and hosts programs run in: coverage, inspect beside unrelated files,
signature-rewriting decorators, interpreters other than the main one, and an interrupt while it loads."""
import functools
import inspect
import json
import os
import subprocess
import sys
import textwrap
import traceback
import types

import pytest

from corvanta.sdk import frw_api, utils

MODULES = ["utils", "exceptions", "constants", "frw_models", "vg_models", "nxl_models", "frw", "frw_api", "vg_api",
           "nxl_api", "roster_api", "examples.dredge"]


def run_python(args, cwd, **env):
    return subprocess.run([sys.executable, *args], cwd=cwd, env=dict(os.environ, **env), capture_output=True,
                          text=True, timeout=300)


# --- coverage -------------------------------------------------------------------------------------

COVERAGE_CASES = [
    pytest.param([], {}, id="default"),
    pytest.param(["--source=."], {}, id="source"),
    pytest.param([], {"COVERAGE_CORE": "sysmon"}, id="sysmon",
                 marks=pytest.mark.skipif(sys.version_info < (3, 12), reason="sys.monitoring is 3.12+")),
]


@pytest.mark.parametrize("options, env", COVERAGE_CASES)
def test_coverage_reports_only_real_files_of_a_program_that_imports_the_sdk(tmp_path, options, env):
    pytest.importorskip("coverage")
    (tmp_path / "prog.py").write_text(
        "".join(f"import corvanta.sdk.{m}\n" for m in MODULES) +
        "from corvanta.sdk import utils\nprint(utils.join_url_parts('a', 'b'))\n")
    ran = run_python(["-m", "coverage", "run", *options, "prog.py"], tmp_path, **env)
    assert ran.returncode == 0, ran.stderr
    for report in (["report"], ["xml", "-o", "cov.xml"], ["json", "-o", "cov.json"]):
        done = run_python(["-m", "coverage", *report], tmp_path)
        assert done.returncode == 0, done.stdout + done.stderr
        assert "Couldn't parse" not in done.stdout + done.stderr
    files = json.loads((tmp_path / "cov.json").read_text())["files"]
    assert "prog.py" in files
    # Whatever else is measured is a real file (an editable install's package files), never an SDK module.
    assert all((tmp_path / name).is_file() for name in files), sorted(files)
    if options:
        assert list(files) == ["prog.py"]


# --- inspect and tracebacks beside a file named like a module -------------------------------------

@pytest.fixture
def decoy(tmp_path, monkeypatch):
    """A file in the working directory named as the module is, as tools would resolve a bare module name."""
    (tmp_path / "corvanta.sdk.utils").write_text("def join_url_parts(*parts):\n    return 'DECOY'\n")
    monkeypatch.chdir(tmp_path)
    return "DECOY"


def test_inspect_never_reads_an_unrelated_file(decoy):
    f = utils.join_url_parts
    with pytest.raises((OSError, TypeError)):
        inspect.getsource(f)
    found = inspect.getsourcefile(f)
    assert found is None or not os.path.exists(found)
    assert inspect.getfile(f) == f.__code__.co_filename == "<corvanta.sdk.utils>"


def test_a_traceback_through_sdk_code_shows_no_unrelated_line(decoy):
    # A copy rebuilt from __code__ runs the SDK's own code object: its frame is in the traceback.
    copy = types.FunctionType(utils.join_url_parts.__code__, {})
    with pytest.raises(TypeError) as caught:
        copy()
    text = "".join(traceback.format_exception(caught.value))
    assert 'File "<corvanta.sdk.utils>"' in text
    assert decoy not in text


# --- __signature__ --------------------------------------------------------------------------------

@pytest.mark.parametrize("fn", [utils.join_url_parts, frw_api.ApiClient.get_pipeline_status],
                         ids=["function", "method"])
def test_signature_can_be_set_and_deleted_as_on_a_python_function(fn):
    made = inspect.signature(fn)
    replaced = inspect.Signature([inspect.Parameter("only", inspect.Parameter.KEYWORD_ONLY)])
    fn.__signature__ = replaced
    try:
        assert fn.__signature__ is replaced
        assert inspect.signature(fn) == replaced
    finally:
        del fn.__signature__
    assert inspect.signature(fn) == made
    with pytest.raises(AttributeError, match="has no attribute '__signature__'"):
        del fn.__signature__


def test_a_signature_set_on_a_wrapper_wins_over_the_wrapped_one():
    @functools.wraps(utils.join_url_parts)
    def wrapper(*args, **kwargs):
        return utils.join_url_parts(*args, **kwargs)

    assert inspect.signature(wrapper) == inspect.signature(utils.join_url_parts)
    copy = types.FunctionType(wrapper.__code__, wrapper.__globals__)
    assert str(inspect.signature(copy)) == "(*args, **kwargs)"
    wrapper.__signature__ = inspect.signature(lambda x: x)
    assert str(inspect.signature(wrapper)) == "(x)"


# --- subinterpreters ------------------------------------------------------------------------------

SUBINTERPRETERS = textwrap.dedent("""
    import importlib, sys, threading
    if sys.version_info >= (3, 13):
        import _interpreters as I
        create = lambda: I.create(I.new_config("legacy"))
        def run(i, code):
            failed = I.exec(i, code)
            return None if failed is None else failed.formatted
    else:
        import _xxsubinterpreters as I
        create = (lambda: I.create(isolated=False)) if sys.version_info >= (3, 12) else I.create
        def run(i, code):
            try:
                I.run_string(i, code)
            except Exception as e:
                return str(e)

    def outcome(name):
        i = create()
        try:
            return run(i, f"import sys; sys.argv = ['sub', '--bad']; import corvanta.sdk.{name}")
        finally:
            I.destroy(i)

    def check(outcomes):
        for got in outcomes:
            assert got and "ImportError" in got and "subinterpreters" in got, got

    names = sys.argv[1].split(",")
    first = sys.argv[2] == "main-first"
    mods = [importlib.import_module("corvanta.sdk." + n) for n in names] if first else []
    before = [dict(vars(m)) for m in mods]
    if sys.argv[3] == "threads":
        for _ in range(10):
            got = []
            threads = [threading.Thread(target=lambda n=n: got.append(outcome(n))) for n in names]
            for t in threads: t.start()
            for t in threads: t.join()
            assert len(got) == len(names)
            check(got)
    else:
        check([outcome(n) for n in names])
    if not first:
        mods = [importlib.import_module("corvanta.sdk." + n) for n in names]
    else:
        for m, was in zip(mods, before):
            assert dict(vars(m)) == was, m.__name__
    from corvanta.sdk import roster_api, nxl_api, frw_api, vg_api
    from corvanta.sdk.examples import dredge
    roster_api.ApiClient("http://127.0.0.1:9", "tok")
    nxl_api.ApiClient("http://127.0.0.1:9", "u", "p")
    print("ok")
""")


@pytest.mark.parametrize("mode", ["main-first", "sub-first"])
@pytest.mark.parametrize("how", ["serial", "threads"])
def test_subinterpreters_refuse_the_sdk_and_leave_the_main_interpreters_modules_alone(tmp_path, mode, how):
    script = tmp_path / "subs.py"
    script.write_text(SUBINTERPRETERS)
    names = ["roster_api", "nxl_api", "examples.dredge", "frw_api"] if how == "threads" else MODULES
    ran = run_python([str(script), ",".join(names), mode, how], tmp_path)
    assert (ran.returncode, ran.stdout.strip()) == (0, "ok"), ran.stderr


# --- an interrupt while a module loads --------------------------------------------------------------

# A signal handler that raises while the SDK is imported (gunicorn's worker calls sys.exit on SIGQUIT
# as it boots), made deterministic: the importer raises when the module's loading looks up `point`.
INTERRUPTED_IMPORT = textwrap.dedent("""
    import importlib, sys
    module, point, kind = sys.argv[1:]

    class Stop(BaseException):
        pass

    raised = {"KeyboardInterrupt": KeyboardInterrupt(), "SystemExit": SystemExit(3), "Stop": Stop(),
              "ValueError": ValueError("no")}[kind]

    class Interrupt:
        def find_spec(self, name, path=None, target=None):
            if name == point:
                raise raised

    sys.meta_path.insert(0, Interrupt())
    try:
        importlib.import_module("corvanta.sdk." + module)
    except BaseException as caught:
        first = caught
        while first.__cause__ is not None:
            first = first.__cause__
        print(type(caught).__name__, caught is raised, first is raised)
    # The next import, uninterrupted, loads the module.
    del sys.meta_path[0]
    print(importlib.import_module("corvanta.sdk." + module).__name__.startswith("corvanta.sdk."))
""")

# Where the interrupt comes: as requests loads, or in the modules that need none of it, as their own
# file loads the SDK's library.
WITHOUT_REQUESTS = {"utils", "constants", "frw_models", "vg_models", "nxl_models"}


def interrupted_import(tmp_path, module, point, kind):
    script = tmp_path / "interrupted.py"
    script.write_text(INTERRUPTED_IMPORT)
    ran = run_python([str(script), module, point, kind], tmp_path)
    assert ran.returncode == 0, ran.stderr
    return ran.stdout.split()


@pytest.mark.parametrize("kind", ["KeyboardInterrupt", "SystemExit"])
@pytest.mark.parametrize("module", MODULES)
def test_an_interrupt_while_a_module_loads_reaches_the_importer_unchanged(tmp_path, module, kind):
    point = "corvanta.sdk._native" if module in WITHOUT_REQUESTS else "requests"
    assert interrupted_import(tmp_path, module, point, kind) == [kind, "True", "True", "True"]


@pytest.mark.parametrize("kind, outcome", [
    pytest.param("Stop", ["Stop", "True", "True", "True"], id="BaseException"),
    pytest.param("ValueError", ["ImportError", "False", "True", "True"], id="Exception"),
])
@pytest.mark.parametrize("module", ["frw_api", "examples.dredge"])
def test_only_ordinary_errors_while_a_module_loads_become_import_errors(tmp_path, module, kind, outcome):
    assert interrupted_import(tmp_path, module, "requests", kind) == outcome
