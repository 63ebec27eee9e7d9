"""Which libraries the package loads, each case in a fresh interpreter on a copy of the installed
package, with the real built libraries put in the places the package searches."""

import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import zelv

pytestmark = pytest.mark.skipif(sys.platform != "linux", reason="uses the Linux file names")

PACKAGE = Path(zelv.__file__).resolve().parent
LIBRARY, ENGINE = "libZELV.so.1", "libzelvengine.so"
SANITIZED = os.environ.get("ZELV_TEST_SANITIZED_LIBRARY")
needs_sanitized = pytest.mark.skipif(
    not SANITIZED, reason="ZELV_TEST_SANITIZED_LIBRARY (set by CTest) names no sanitizer build")


@pytest.fixture
def places(tmp_path, library):
    """A copy of the package without its libraries, and the other places to put them in."""
    site = tmp_path / "site"
    shutil.copytree(PACKAGE, site / "zelv", ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    return {"explicit": tmp_path / "elsewhere", "variable": tmp_path / "from-variable",
            "package": site / "zelv", "system": tmp_path / "system", "site": site,
            "checkout": tmp_path, "built": library}


def _put(places, place, good=True, name=LIBRARY):
    directory = places[place]
    directory.mkdir(parents=True, exist_ok=True)
    source = places["built"].path if name == LIBRARY else places["built"].engine_path
    shutil.copy(source if good else SANITIZED, directory / name)
    return str(directory / name)


def _load(places, explicit=None, **env):
    """Loads in a child interpreter; returns (paths or None, stderr)."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("ZELV_LIBRARY", "ZELV_ENGINE_LIBRARY", "ZELV_HELPER_LIBRARY",
                                "ZELV_WIDE_LIBRARY", "LD_LIBRARY_PATH")}
    environment.update(PYTHONPATH=str(places["site"]), PYTHONDONTWRITEBYTECODE="1",
                       LD_LIBRARY_PATH=str(places["system"]), **env)
    code = ("import json, sys, zelv; library = zelv.load(sys.argv[1] or None); "
            "print(json.dumps([library.path, library.engine_path]))")
    child = subprocess.run([sys.executable, "-c", code, explicit or ""], env=environment,
                           cwd=places["checkout"], capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, check=False)
    if child.returncode != 0:
        return None, child.stderr
    return json.loads(child.stdout), child.stderr


@pytest.mark.parametrize("present, expected", [
    pytest.param(["explicit", "variable", "package", "system"], "explicit", id="explicit-first"),
    pytest.param(["variable", "package", "system"], "variable", id="variable-next"),
    pytest.param(["package", "system"], "package", id="package-before-system"),
    pytest.param(["system"], "system", id="system-loader-last"),
])
def test_search_order(places, present, expected):
    paths = {place: _put(places, place) for place in present}
    _put(places, "package", name=ENGINE)
    explicit = paths.get("explicit")
    env = {"ZELV_LIBRARY": paths["variable"]} if "variable" in paths else {}
    loaded, stderr = _load(places, explicit, **env)
    assert loaded is not None, stderr
    assert loaded[0] == (LIBRARY if expected == "system" else paths[expected])
    assert loaded[1] == str(places["package"] / ENGINE)
    assert "LibraryWarning" not in stderr


def test_the_engine_follows_the_same_order(places):
    _put(places, "package")
    carried = _put(places, "package", name=ENGINE)
    chosen = _put(places, "variable", name=ENGINE)
    loaded, stderr = _load(places, ZELV_ENGINE_LIBRARY=chosen)
    assert loaded == [carried.replace(ENGINE, LIBRARY), chosen], stderr
    os.remove(carried)
    _put(places, "system", name=ENGINE)
    loaded, stderr = _load(places)
    assert loaded[1] == ENGINE, stderr


@pytest.mark.parametrize("variable", ["ZELV_HELPER_LIBRARY", "ZELV_WIDE_LIBRARY"])
def test_the_engines_old_variables_still_work_with_a_warning(places, variable):
    _put(places, "package")
    _put(places, "package", name=ENGINE)
    chosen = _put(places, "variable", name=ENGINE)
    loaded, stderr = _load(places, **{variable: chosen})
    assert loaded is not None and loaded[1] == chosen, stderr
    assert f"DeprecationWarning: {variable} is now called ZELV_ENGINE_LIBRARY" in stderr


@pytest.mark.parametrize("old", ["helper", "wide"])
def test_the_old_keywords_and_paths_still_name_the_engine(library, old):
    try:
        with pytest.warns(DeprecationWarning, match=rf"load\({old}=\.\.\.\) is now .*engine="):
            loaded = zelv.load(library.path, **{old: library.engine_path})
        assert loaded.engine_path == library.engine_path
        with pytest.warns(DeprecationWarning, match=rf"{old}_path is now Library.engine_path"):
            assert getattr(loaded, f"{old}_path") == library.engine_path
    finally:
        zelv.load(library.path, engine=library.engine_path)


@needs_sanitized
def test_a_sanitizer_build_in_the_package_is_skipped_with_its_error(places):
    carried = _put(places, "package", good=False)
    _put(places, "package", name=ENGINE)
    _put(places, "system")
    loaded, stderr = _load(places)
    assert loaded is not None, stderr
    assert loaded[0] == LIBRARY
    assert "LibraryWarning: skipped the ZELV library" in stderr
    assert carried in stderr
    assert "undefined symbol: __asan" in stderr


@needs_sanitized
def test_no_library_lists_every_place_and_why(places):
    _put(places, "system", good=False)
    _put(places, "package", name=ENGINE)
    loaded, stderr = _load(places)
    assert loaded is None
    assert "LibraryNotFoundError: cannot load the ZELV library; tried:" in stderr
    assert f"{places['package'] / LIBRARY} (the package's own): no such file" in stderr
    assert f"{LIBRARY} (the system loader's path): " in stderr
    assert "undefined symbol: __asan" in stderr
    assert "libZELV.so (the system loader's path): " in stderr


def test_a_build_tree_is_never_searched(places):
    # The package copy sits in <checkout>/site/zelv, the build in <checkout>/build/<preset>/src.
    _put(places, "package", name=ENGINE)
    build = places["checkout"] / "build" / "release" / "src"
    build.mkdir(parents=True)
    shutil.copy(places["built"].path, build / LIBRARY)
    loaded, stderr = _load(places)
    assert loaded is None
    assert "cannot load the ZELV library" in stderr
    assert str(build) not in stderr


@pytest.mark.parametrize("how", ["explicit", "variable"])
def test_a_path_given_that_does_not_load_is_an_error(places, how):
    _put(places, "package")
    _put(places, "package", name=ENGINE)
    missing = str(places["checkout"] / "no-such-library.so")
    if how == "explicit":
        loaded, stderr = _load(places, missing)
        source = "zelv.load()"
    else:
        loaded, stderr = _load(places, ZELV_LIBRARY=missing)
        source = "ZELV_LIBRARY"
    assert loaded is None
    assert f"{missing} (from {source}): " in stderr
    assert "the package's own" not in stderr  # nothing else was tried


def test_a_library_without_the_exports_is_refused(places):
    with pytest.raises(zelv.LibraryNotFoundError, match=re.escape(
            "libc.so.6 (from zelv.load()): it does not export nsmaller, refreshpoints")):
        zelv.load("libc.so.6")
    zelv.load()  # back to the library under test


def test_the_installed_package_carries_both_libraries(library):
    """As installed (under CTest, by pip into a fresh environment): the package and both
    libraries come from the same folder, outside any source tree, with no variable set."""
    assert "ZELV_LIBRARY" not in os.environ and "PYTHONPATH" not in os.environ
    assert library.path == str(PACKAGE / LIBRARY)
    assert library.engine_path == str(PACKAGE / ENGINE)
    assert (PACKAGE / "py.typed").is_file()
    source = Path(__file__).resolve().parents[2]
    assert PACKAGE != source / "python" / "zelv"
    assert "site-packages" in PACKAGE.parts
    version = (source / "CMakeLists.txt").read_text()
    assert f"VERSION {zelv.__version__}\n" in version


def test_dir_lists_the_public_names_only():
    """dir(zelv) is what a user may use: no module the names come from, no import of the
    package's own (typing's Any, __future__'s annotations)."""
    assert dir(zelv) == sorted([*zelv.__all__, "dask"])
    assert "Any" not in dir(zelv) and "annotations" not in dir(zelv)
