"""The .pyi stubs: in step with the extension modules, installed beside them, what they document when run
as Python (documentation tools import a stub in place of its module), and what mypy makes of them."""
import difflib
import importlib
import importlib.util
import inspect
import json
import os
import re
import subprocess
import sys
import textwrap
import types
from pathlib import Path

import pytest

import corvanta.sdk

ROOT = Path(__file__).resolve().parent.parent


def _load_generator():
    found = importlib.util.spec_from_file_location("gen_stubs", ROOT / "tools" / "gen_stubs.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


gen_stubs = _load_generator()
STUBS = sorted(gen_stubs.MODULES.items())
# An editable install serves the package from src/ through an import hook that mypy does not run, and
# leaves the stubs there, away from the extension modules.
EDITABLE = Path(corvanta.sdk.__file__).resolve().is_relative_to(ROOT / "src") and not any(
    (ROOT / path).with_name(Path(importlib.import_module(name).__file__).name).exists() for name, path in STUBS
)


@pytest.fixture(scope="module")
def generated():
    return gen_stubs.render_all()


@pytest.mark.parametrize("name, path", STUBS, ids=[name for name, _ in STUBS])
def test_committed_stub_is_what_the_module_shows(generated, name, path):
    committed = (ROOT / path).read_text()
    diff = "".join(difflib.unified_diff(committed.splitlines(True), generated[path].splitlines(True), path, "now"))
    assert not diff, f"stale stub, run python tools/gen_stubs.py:\n{diff}"


@pytest.mark.skipif(EDITABLE, reason="editable install")
def test_stubs_are_installed_beside_the_extension_modules():
    for name, path in STUBS:
        installed = Path(importlib.import_module(name).__file__).with_name(Path(path).name)
        assert installed.read_text() == (ROOT / path).read_text(), installed


# --- The stubs as Python


def run_stub(name, path):
    """The stub executed as a module of the name it describes, as Sphinx imports it; left out of
    sys.modules."""
    module = types.ModuleType(name)
    module.__file__ = str(ROOT / path)
    exec(compile((ROOT / path).read_text(), module.__file__, "exec"), vars(module))
    return module


def shown(obj):
    """What help(), Sphinx and editors show of a function: its signature without annotations (names,
    kinds, defaults) and its docstring."""
    if isinstance(obj, (staticmethod, classmethod)):
        obj = obj.__func__
    doc = None if obj.__doc__ is None else inspect.cleandoc(obj.__doc__)
    if isinstance(obj, property):
        return doc
    signature = inspect.signature(obj)
    bare = signature.replace(parameters=[p.replace(annotation=p.empty) for p in signature.parameters.values()],
                             return_annotation=signature.empty)
    return str(bare), doc


def documented(runtime, stub):
    """(runtime view, stub view) of everything the runtime module defines: its docstring, its functions, its
    classes with their docstrings, methods and properties, and its constants where the stub gives a value."""
    missing = "<not in the stub>"
    views = ({}, {})
    name = runtime.__name__

    def add(key, pair, view):
        for side, value in zip(views, pair):
            side[key] = view(value) if value is not missing else missing

    add("", (runtime, stub), lambda m: m.__doc__ and inspect.cleandoc(m.__doc__))
    for gname, value in vars(runtime).items():
        if f"{name}.{gname}" in gen_stubs.NOT_STUBBED:
            continue
        mine = getattr(value, "__module__", None) == name
        in_stub = vars(stub).get(gname, missing)
        if gen_stubs._is_function(value) and mine:
            add(gname, (value, in_stub), shown)
        elif isinstance(value, type) and mine:
            add(gname, (value, in_stub), lambda c: c.__doc__ and inspect.cleandoc(c.__doc__))
            members = vars(in_stub) if in_stub is not missing else {}
            for member, obj in vars(value).items():
                if gen_stubs._is_function(obj) or isinstance(obj, (staticmethod, classmethod, property)):
                    add(f"{gname}.{member}", (obj, members.get(member, missing)), shown)
        elif not (callable(value) or inspect.ismodule(value) or gname.startswith("__")) and in_stub is not missing:
            add(gname, (value, in_stub), repr)
    return views


@pytest.mark.parametrize("name, path", STUBS, ids=[name for name, _ in STUBS])
def test_stub_run_as_python_documents_what_the_module_does(name, path):
    stub = run_stub(name, path)
    runtime, from_stub = documented(importlib.import_module(name), stub)
    assert from_stub == runtime


# Shows, for every constant a stub gives a value, whether the module has that value.
CONSTANTS = """\
import importlib, json, sys, types
stubs = json.loads(sys.argv[1])
held = {}
for name, path in stubs:
    stub = types.ModuleType(name)
    exec(compile(open(path).read(), path, "exec"), vars(stub))
    runtime = importlib.import_module(name)
    for constant, value in vars(stub).items():
        if constant in vars(stub).get("__annotations__", ()) and hasattr(runtime, constant):
            held[f"{name}.{constant}"] = value == getattr(runtime, constant)
print(json.dumps(held))
"""


def test_stub_constants_hold_whatever_the_environment_sets():
    # vg_api's default credentials come from the environment when it names them.
    env = dict(os.environ, CORVANTA_VG_USERNAME="user-from-env", CORVANTA_VG_PASSWORD="password-from-env")
    stubs = json.dumps([(name, str(ROOT / path)) for name, path in STUBS])
    done = subprocess.run([sys.executable, "-c", CONSTANTS, stubs], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    held = json.loads(done.stdout)
    assert "corvanta.sdk.constants.ENGINE_AUTHENTICATION_METHOD_FORM" in held
    assert [constant for constant, same in held.items() if not same] == []


# Writes, then checks, the stub of one module of the temporary folder named on its command line.
GENERATE = """\
import importlib.util, sys
from pathlib import Path
found = importlib.util.spec_from_file_location("gen_stubs", sys.argv[1])
gen_stubs = importlib.util.module_from_spec(found)
found.loader.exec_module(gen_stubs)
gen_stubs.ROOT = Path(sys.argv[2])
gen_stubs.MODULES = {"accented": "accented.pyi"}
sys.exit(gen_stubs.main([]) or gen_stubs.main(["--check"]))
"""


def test_stub_of_a_docstring_beyond_ascii_is_utf8_whatever_the_locale(tmp_path):
    # Python reads a stub as UTF-8, whatever the locale of the interpreter that wrote it.
    (tmp_path / "accented.py").write_text(
        '"""Größe — “quoted”."""\n\n\ndef f(x="naïve"):\n    """Café."""\n', encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if not k.startswith(gen_stubs.ENVIRONMENT_PREFIX)}
    env.update(PYTHONUTF8="0", PYTHONCOERCECLOCALE="0", LC_ALL="C", PYTHONPATH=str(tmp_path))
    done = subprocess.run([sys.executable, "-c", GENERATE, str(ROOT / "tools" / "gen_stubs.py"), str(tmp_path)],
                          env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    stub = types.ModuleType("accented")
    exec(compile((tmp_path / "accented.pyi").read_bytes(), "accented.pyi", "exec"), vars(stub))
    sys.path.insert(0, str(tmp_path))
    try:
        runtime, from_stub = documented(importlib.import_module("accented"), stub)
    finally:
        sys.path.remove(str(tmp_path))
        sys.modules.pop("accented", None)
    assert from_stub == runtime


# --- mypy

OK_SAMPLE = """\
from typing import assert_type

import requests

from corvanta.sdk import exceptions, frw, frw_api, nxl_api, roster_api, vg_api
from corvanta.sdk.constants import ENGINE_AUTHENTICATION_METHOD_FORM
from corvanta.sdk.examples import dredge


def ferrowell(url: str) -> None:
    client = frw_api.ApiClient(url, authentication_method=ENGINE_AUTHENTICATION_METHOD_FORM,
                               username="admin", password="admin", headers={"X-Trace": "1"})
    assert_type(client.session, requests.Session)
    started = client.start_pipeline("orders-import", runtime_parameters={"day": 1})
    assert_type(started, frw_api.StartPipelineCommand)
    assert_type(started.response, requests.Response)
    assert_type(started.api_client, frw_api.ApiClient)
    started.wait_for_status("RUNNING", timeout_sec=5)
    print(client.get_pipeline_status("orders-import").response.json()["status"], client.version)
    preview = client.run_pipeline_preview("orders-import", batches=2)
    assert_type(preview, frw_api.PreviewCommand)
    print(preview.wait_for_finished(), preview.preview, preview.previewer_id)


def vortigan(url: str) -> None:
    client = vg_api.ApiClient(url, dump_log_on_error=True)
    assert_type(client.get_driver_logs("p", run_count=1), str)
    client.stop_pipeline("p").wait_for_stopped(time_between_checks=0)


def nexalon(url: str) -> None:
    client = nxl_api.ApiClient(url, "admin", "admin", zqp_api_version=2)
    client.login()
    started = client.start_jobs(["job"])
    started.jobs = []
    started.wait_for_pipelines(timeout_sec=1)
    try:
        client.start_job("job").wait_for_job_status("ACTIVE")
    except exceptions.JobRunnerError as error:
        print(error.code, error.message)
    except exceptions.InternalServerError as error:
        print(error.response)


def roster(url: str) -> None:
    client = roster_api.ApiClient(url, "token")
    client.login()
    print(client.get_current_user().response.status_code)


def bulk_import() -> None:
    engine = frw.Ferrowell("http://engine:18630", username="admin", password="admin")
    builder = engine.get_pipeline_builder()
    engine.add_pipeline(builder.build("orders"))
    dredge.main(["--help"])
"""

# (source line, what mypy must say about it)
BAD_CALLS = [
    ('client.start_pipeline("orders-import", revision=1)',
     'Unexpected keyword argument "revision" for "start_pipeline" of "ApiClient"'),
    ('client.get_pipline_status("orders-import")', '"ApiClient" has no attribute "get_pipline_status"'),
    ('client.start_pipeline("p").wait_for_status("RUNNING", timeout=5)',
     'Unexpected keyword argument "timeout" for "wait_for_status" of "PipelineCommand"'),
    ('nxl_api.ApiClient("http://nexalon").login()', 'Missing positional arguments "username", "password"'),
    ('roster_api.ApiClient("http://roster", "token").get_distribution("key")',
     'Missing positional argument "platform" in call to "get_distribution"'),
]
BAD_SAMPLE = "from corvanta.sdk import frw_api, nxl_api, roster_api\n\nclient = frw_api.ApiClient('http://engine')\n"


@pytest.fixture(scope="module")
def mypy(tmp_path_factory):
    pytest.importorskip("mypy")
    work = tmp_path_factory.mktemp("mypy")

    # An older requests or urllib3 without type information is no fault of the stubs (nor is subclassing
    # its HTTPError, which is Any then); a package of ours without it is.
    config = work / "mypy.ini"
    config.write_text("[mypy]\n\n[mypy-requests.*,urllib3.*]\nignore_missing_imports = True\n")
    strict = ("--strict", "--allow-subclassing-any", "--config-file", str(config), "--no-error-summary")

    def run(*files, tool="mypy", options=strict):
        # Run away from the repository's files: the installed package is what a user's mypy sees.
        cmd = [sys.executable, "-m", tool, *options, *map(str, files)]
        done = subprocess.run(cmd, cwd=work, capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    run.dir = work
    run.config = config
    return run


@pytest.mark.skipif(EDITABLE, reason="editable install")
def test_mypy_accepts_correct_use_of_the_installed_package(mypy):
    sample = mypy.dir / "ok_sample.py"
    sample.write_text(OK_SAMPLE)
    code, out = mypy(sample)
    assert (code, out) == (0, "")


@pytest.mark.skipif(EDITABLE, reason="editable install")
def test_mypy_takes_the_top_level_package_for_typed(mypy):
    # Imported alone: beside corvanta.sdk, mypy would take the package from there.
    sample = mypy.dir / "top_sample.py"
    sample.write_text("import corvanta\n\nprint(corvanta.__name__)\n")
    code, out = mypy(sample)
    assert (code, out) == (0, "")


@pytest.fixture(scope="module")
def bad_report(mypy):
    if EDITABLE:
        pytest.skip("editable install")
    sample = mypy.dir / "bad_sample.py"
    sample.write_text(BAD_SAMPLE + "".join(line + "\n" for line, _ in BAD_CALLS))
    code, out = mypy(sample)
    assert code == 1, out
    return out


@pytest.mark.parametrize("line, message", BAD_CALLS, ids=[m.split('"')[1] for _, m in BAD_CALLS])
def test_mypy_flags_a_wrong_call(bad_report, line, message):
    number = BAD_SAMPLE.count("\n") + 1 + [c for c, _ in BAD_CALLS].index(line)
    errors = re.findall(rf"^bad_sample\.py:{number}: error: (.*)$", bad_report, re.M)
    assert any(message in e for e in errors), bad_report


def test_stubs_pass_mypy_strict_themselves(mypy):
    code, out = mypy(*(ROOT / path for _, path in STUBS))
    assert (code, out) == (0, "")


@pytest.mark.skipif(EDITABLE, reason="editable install")
def test_stubtest_finds_stubs_and_runtime_agree(mypy):
    # stubtest compares every name, signature and default of the stubs with the imported modules.
    allowlist = mypy.dir / "allowlist.txt"
    allowlist.write_text(textwrap.dedent("""\
        # python -m runs the bulk import; importing it is no way to inspect it
        corvanta.sdk.examples.dredge.__main__
    """))
    code, out = mypy(*(name for name, _ in STUBS), tool="mypy.stubtest",
                     options=("--allowlist", str(allowlist), "--mypy-config-file", str(mypy.config)))
    assert code == 0, out
