"""Where the package finds the library, each step tried in a fresh interpreter."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import zelv

PACKAGE = Path(zelv.__file__).resolve().parent
NAME = "libZELV.so.1"


@pytest.fixture
def checkout(tmp_path, library):
    """A copy of the package in a fake checkout, and a place for copies of the library."""
    shutil.copytree(PACKAGE, tmp_path / "python" / "zelv",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    return tmp_path


def _place(library, directory):
    directory.mkdir(parents=True, exist_ok=True)
    shutil.copy(library.path, directory / NAME)
    return directory / NAME


def _load_in_child(root, **env):
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("ZELV_LIBRARY", "LD_LIBRARY_PATH")}
    environment.update(PYTHONPATH=str(root / "python"), PYTHONDONTWRITEBYTECODE="1", **env)
    return subprocess.run(
        [sys.executable, "-c", "import zelv; print(zelv.load().path)"],
        env=environment, cwd=root, capture_output=True, text=True, check=False)


@pytest.mark.skipif(sys.platform != "linux", reason="copies the Linux file name")
@pytest.mark.parametrize("places, variable, expected", [
    pytest.param(["explicit", "package", "build"], "explicit", "explicit", id="variable-first"),
    pytest.param(["package", "build", "system"], None, "package", id="package-before-build"),
    pytest.param(["build", "system"], None, "build", id="build-before-system"),
    pytest.param(["system"], None, NAME, id="system-loader-last"),
])
def test_search_order(library, checkout, places, variable, expected):
    directories = {
        "explicit": checkout / "elsewhere",
        "package": checkout / "python" / "zelv",
        "build": checkout / "build" / "some-preset" / "src",
        "system": checkout / "system",
    }
    paths = {place: _place(library, directories[place]) for place in places}
    env = {"LD_LIBRARY_PATH": str(directories["system"])}
    if variable:
        env["ZELV_LIBRARY"] = str(paths[variable])
    child = _load_in_child(checkout, **env)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == str(paths.get(expected, expected))


def test_nowhere_says_where_it_looked(checkout):
    child = _load_in_child(checkout)
    assert child.returncode != 0
    assert "cannot find the ZELV library" in child.stderr
    for place in [str(checkout / "python" / "zelv" / "libZELV.so"),
                  f"{checkout / 'build'}/*/src/", "system loader"]:
        assert place in child.stderr


def test_missing_explicit_path(tmp_path):
    missing = tmp_path / "no-such-library.so"
    with pytest.raises(zelv.LibraryNotFoundError, match=f"cannot load the ZELV library {missing}"):
        zelv.load(missing)


def test_variable_naming_a_missing_file(checkout, library):
    _place(library, checkout / "python" / "zelv")
    child = _load_in_child(checkout, ZELV_LIBRARY=str(checkout / "missing.so"))
    assert child.returncode != 0
    assert "ZELV_LIBRARY=" in child.stderr


@pytest.mark.skipif(sys.platform != "linux", reason="uses the C library's Linux name")
def test_library_without_the_exports(library):
    with pytest.raises(zelv.LibraryNotFoundError, match="does not export nsmaller, refreshpoints"):
        zelv.load("libc.so.6")
    zelv.load(library.path)  # put the library under test back
