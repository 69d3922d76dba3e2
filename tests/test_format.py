"""The C++ tree stays formatted with the committed .clang-format."""
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
SOURCES = sorted(p for p in (ROOT / "cpp").rglob("*") if p.suffix in {".cpp", ".hpp"})


@pytest.mark.skipif(shutil.which("clang-format") is None, reason="clang-format is not installed")
def test_cpp_tree_is_formatted():
    assert SOURCES
    run = subprocess.run(["clang-format", "--style=file", "--dry-run", "-Werror", *map(str, SOURCES)],
                         capture_output=True, text=True, cwd=ROOT)
    assert run.returncode == 0, run.stderr[:4000]
