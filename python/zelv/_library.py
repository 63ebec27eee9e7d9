"""Finding and loading the ZELV library and the package's engine with ctypes.

Two shared libraries are involved. The engine (libzelvengine) does all of the package's
sampling: one entry per stamp type (int32, int64, uint64, float64), each sampling the series
exactly, where they lie, with the kernel the ZELV library is built from compiled in, and the
entries of the Refresher and of the groups. The ZELV library itself, which exports `nsmaller`
and `refreshpoints`, is what `zelv.nsmaller` calls and what `load()` hands out for hosts that lay
out int32 series themselves. The package carries both, built together.

Each of the two is looked for in this order, and the first that loads is used:

1. the path given to `zelv.load` (`path=` for the library, `engine=` for the engine);
2. the environment variable ZELV_LIBRARY (ZELV_ENGINE_LIBRARY for the engine);
3. the file the installed package carries, beside this module;
4. the system loader's search path (LD_LIBRARY_PATH, the ld.so cache), by file name.

A path given in 1 or 2 is the caller's choice: if it does not load, that is an error and nothing
else is tried. The package's own file (3) that does not load is skipped with a warning that gives
the loader's reason, and the search goes on. Build trees are never searched.
"""

from __future__ import annotations

import ctypes
import os
import sys
import warnings
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

PathLike = Union[str, "os.PathLike[str]"]

# Every number that crosses the library's boundary is a signed 32-bit integer.
INT32_MAX = int(np.iinfo(np.int32).max)

# File names on this platform: the one the package carries first, then others the system
# loader may know.
if sys.platform == "win32":
    LIBRARY_NAMES: Tuple[str, ...] = ("ZELV.dll",)
    ENGINE_NAMES: Tuple[str, ...] = ("zelvengine.dll",)
elif sys.platform == "darwin":
    LIBRARY_NAMES = ("libZELV.1.dylib", "libZELV.dylib")
    ENGINE_NAMES = ("libzelvengine.dylib",)
else:
    LIBRARY_NAMES = ("libZELV.so.1", "libZELV.so")
    ENGINE_NAMES = ("libzelvengine.so",)

LIBRARY_EXPORTS = ("nsmaller", "refreshpoints")
# The engine's entries, by the numpy type of the stamps they take.
ENGINE_EXPORTS: Dict[str, np.dtype] = {
    "zelv_engine_int32": np.dtype(np.int32),
    "zelv_engine_int64": np.dtype(np.int64),
    "zelv_engine_uint64": np.dtype(np.uint64),
    "zelv_engine_double": np.dtype(np.float64),
}
# The environment variable that names the engine's file, and its old names, newest first: each
# still works for one release, with a DeprecationWarning.
ENGINE_VARIABLE = "ZELV_ENGINE_LIBRARY"
OLD_ENGINE_VARIABLES = ("ZELV_HELPER_LIBRARY", "ZELV_WIDE_LIBRARY")
# The engine's name for each of its status codes, the one list of them.
ENGINE_STATUS_NAME = "zelv_engine_status_name"
# The engine's entries that sample many groups of one day's series in one call.
GROUPS_EXPORTS = ("zelv_engine_groups_covariance", "zelv_engine_pairwise_covariance",
                  "zelv_engine_groups_points")
# The engine's resumable sampler (zelv_engine_refresher.h).
REFRESHER_EXPORTS = tuple(f"zelv_engine_refresher_{name}" for name in (
    "create", "push", "finish_series", "finish", "ready", "take", "destroy"))
# The engine's names of its status codes, of its stamp kinds and of its covariance estimators,
# the one list of each (include/zelv_codes.h): the package reads every number by its name from
# the loaded engine.
STAMP_KIND_NAME = "zelv_engine_stamp_kind_name"
ESTIMATOR_NAME = "zelv_engine_estimator_name"
# The engine's theta of a pre-averaged estimator given neither theta nor a window.
PREAVERAGED_THETA = "zelv_engine_preaveraged_theta"
# The status codes, by name, that say which stamp of which series is at fault.
STAMP_FAULTS = ("not_ascending", "not_a_number")

PACKAGE_DIR = Path(__file__).resolve().parent


class LibraryNotFoundError(OSError):
    """Neither the places searched nor a path given hold a library that loads and has the
    expected exports; the message lists every place tried and why each failed."""


class LibraryWarning(RuntimeWarning):
    """A library found in the package's own folder could not be loaded and was skipped."""


class WhereStruct(ctypes.Structure):
    """zelv_engine_where: the series and position of a fault in the input."""

    _fields_ = [("series", ctypes.c_int64), ("position", ctypes.c_int64)]


class SeriesSetStruct(ctypes.Structure):
    """zelv_engine_series_set: one day's series, given once for all groups."""

    _fields_ = [("kind", ctypes.c_int), ("nseries", ctypes.c_int64),
                ("stamps", ctypes.c_void_p), ("lengths", ctypes.c_void_p),
                ("values", ctypes.c_void_p)]


class EstimatorStruct(ctypes.Structure):
    """zelv_engine_estimator: the covariance estimator of the groups' covariance entries, its
    kind and the parameters of that kind (the others are not read)."""

    _fields_ = [("kind", ctypes.c_int), ("theta", ctypes.c_double), ("window", ctypes.c_int64),
                ("bias_correction", ctypes.c_int), ("bandwidth", ctypes.c_int64),
                ("jitter", ctypes.c_int64)]


@dataclass
class Library:
    """The loaded ZELV library and engine, with their exports typed for ctypes."""

    path: str
    engine_path: str
    handle: ctypes.CDLL = field(repr=False)
    engine_handle: ctypes.CDLL = field(repr=False)

    def __post_init__(self) -> None:
        int32 = ctypes.c_int32
        array = np.ctypeslib.ndpointer(dtype=np.int32, ndim=1, flags="C_CONTIGUOUS")
        scalar = ctypes.POINTER(int32)

        self.nsmaller = self.handle.nsmaller
        self.nsmaller.argtypes = (array, array, int32, int32, int32)
        self.nsmaller.restype = int32

        self.refreshpoints = self.handle.refreshpoints
        self.refreshpoints.argtypes = (array, array, array, scalar, scalar, array, scalar)
        self.refreshpoints.restype = None

        # Every array goes as its address: the caller has made each one contiguous, native and
        # of the entry's type, and keeps it alive for the call.
        pointer = ctypes.c_void_p
        self.samplers: Dict[np.dtype, Any] = {}
        for name, dtype in ENGINE_EXPORTS.items():
            function = getattr(self.engine_handle, name)
            function.argtypes = (ctypes.c_int64, pointer, pointer, ctypes.c_int64, pointer,
                                 pointer, ctypes.POINTER(ctypes.c_int64),
                                 ctypes.POINTER(WhereStruct))
            function.restype = ctypes.c_int
            self.samplers[dtype] = function

        day = ctypes.POINTER(SeriesSetStruct)
        where = ctypes.POINTER(WhereStruct)
        int64 = ctypes.c_int64
        self.groups_covariance = self.engine_handle.zelv_engine_groups_covariance
        estimator = ctypes.POINTER(EstimatorStruct)
        self.groups_covariance.argtypes = (day, int64, pointer, pointer, estimator, ctypes.c_int,
                                           pointer, pointer, where)
        self.pairwise_covariance = self.engine_handle.zelv_engine_pairwise_covariance
        self.pairwise_covariance.argtypes = (day, estimator, ctypes.c_int, pointer, pointer,
                                             where)
        self.groups_points = self.engine_handle.zelv_engine_groups_points
        self.groups_points.argtypes = (day, int64, pointer, pointer, ctypes.c_int, pointer,
                                       pointer, pointer, pointer, where)
        for function in (self.groups_covariance, self.pairwise_covariance, self.groups_points):
            function.restype = ctypes.c_int
        self.refresher = _refresher_entries(self.engine_handle)

        self._status_name = _name_function(self.engine_handle, ENGINE_STATUS_NAME)
        # Every status code by its name ("ok": 0, ...), and the kind of each stamp type the
        # engine takes, by numpy's name of the type, which is the engine's ("int64", "double").
        self.status_codes = _numbers_by_name(self._status_name)
        self.ok = self.status_codes["ok"]
        kind_name = _name_function(self.engine_handle, STAMP_KIND_NAME)
        self.stamp_kinds: Dict[np.dtype, int] = {
            np.dtype(name): kind for name, kind in _numbers_by_name(kind_name).items()}
        # Every covariance estimator's kind by the engine's name of it ("realized": 0, ...).
        self.estimator_kinds = _numbers_by_name(_name_function(self.engine_handle,
                                                               ESTIMATOR_NAME))
        default_theta = getattr(self.engine_handle, PREAVERAGED_THETA)
        default_theta.argtypes = ()
        default_theta.restype = ctypes.c_double
        self.preaveraged_theta = float(default_theta())

    @property
    def helper_path(self) -> str:
        """The old name of `engine_path`."""
        warnings.warn("Library.helper_path is now Library.engine_path", DeprecationWarning,
                      stacklevel=2)
        return self.engine_path

    @property
    def wide_path(self) -> str:
        """The oldest name of `engine_path`."""
        warnings.warn("Library.wide_path is now Library.engine_path", DeprecationWarning,
                      stacklevel=2)
        return self.engine_path

    def status_name(self, status: int) -> Optional[str]:
        """The engine's name for a status code it returns ("ok", "not_ascending", ...), or None
        for a number that is none of its codes."""
        name = self._status_name(status)
        return None if name is None else name.decode("ascii")


def _name_function(handle: ctypes.CDLL, name: str) -> Any:
    """The engine's export `name`, a function from a number to its name or null, for ctypes."""
    function = getattr(handle, name)
    function.argtypes = (ctypes.c_int,)
    function.restype = ctypes.c_char_p
    return function


def _numbers_by_name(name_of: Any) -> Dict[str, int]:
    """Every number that `name_of` names, by its name: they run from 0 to the first unnamed."""
    numbers: Dict[str, int] = {}
    while (name := name_of(len(numbers))) is not None:
        numbers[name.decode("ascii")] = len(numbers)
    return numbers


def _refresher_entries(handle: ctypes.CDLL) -> Dict[str, Any]:
    """The engine's zelv_engine_refresher_* entries typed for ctypes, by their short names
    ("create", "push", ...). The state is an opaque pointer; arrays go as their addresses."""
    pointer, int64 = ctypes.c_void_p, ctypes.c_int64
    where = ctypes.POINTER(WhereStruct)
    signatures = {
        "create": (ctypes.c_int, (ctypes.c_int, int64, ctypes.POINTER(pointer))),
        "push": (ctypes.c_int, (pointer, int64, pointer, int64, where)),
        "finish_series": (ctypes.c_int, (pointer, int64)),
        "finish": (ctypes.c_int, (pointer, where)),
        "ready": (ctypes.c_int, (pointer, ctypes.POINTER(int64))),
        "take": (ctypes.c_int, (pointer, int64, pointer, pointer, ctypes.POINTER(int64))),
        "destroy": (None, (pointer,)),
    }
    entries = {}
    for name, (restype, argtypes) in signatures.items():
        function = getattr(handle, f"zelv_engine_refresher_{name}")
        function.argtypes = argtypes
        function.restype = restype
        entries[name] = function
    return entries


def _try_open(path: str, exports: Sequence[str]) -> Tuple[Optional[ctypes.CDLL], str]:
    """The library at `path` (a file, or a bare name for the system loader), or the reason it
    cannot be used."""
    try:
        handle = ctypes.CDLL(path)
    except OSError as error:
        return None, str(error)
    missing = [name for name in exports if not hasattr(handle, name)]
    if missing:
        return None, f"it does not export {', '.join(missing)}"
    return handle, ""


def _find(what: str, given: Optional[PathLike], variable: str, names: Sequence[str],
          exports: Sequence[str], package_dir: Path) -> Tuple[str, ctypes.CDLL]:
    tried: List[str] = []

    def fail() -> LibraryNotFoundError:
        return LibraryNotFoundError(
            f"cannot load the {what}; tried:\n  " + "\n  ".join(tried) +
            "\nInstall the package with pip (it builds and carries the libraries), set "
            f"{variable}, or call zelv.load().")

    chosen = None
    if given is not None:
        chosen, place = os.fspath(given), "zelv.load()"
    elif os.environ.get(variable):
        chosen, place = os.environ[variable], variable
    if chosen is not None:
        handle, reason = _try_open(chosen, exports)
        if handle is None:
            tried.append(f"{chosen} (from {place}): {reason}")
            raise fail()
        return chosen, handle

    skipped: List[str] = []
    for name in names[:1]:
        carried = package_dir / name
        if not carried.is_file():
            tried.append(f"{carried} (the package's own): no such file")
            continue
        handle, reason = _try_open(str(carried), exports)
        if handle is not None:
            return str(carried), handle
        tried.append(f"{carried} (the package's own): {reason}")
        skipped.append(tried[-1])
    for name in names:
        handle, reason = _try_open(name, exports)
        if handle is not None:
            if skipped:
                warnings.warn(f"skipped the {what} {'; '.join(skipped)}; using {name} from "
                              "the system loader's path", LibraryWarning, stacklevel=4)
            return name, handle
        tried.append(f"{name} (the system loader's path): {reason}")
    raise fail()


def find_and_load(path: Optional[PathLike] = None, engine: Optional[PathLike] = None,
                  package_dir: Path = PACKAGE_DIR) -> Library:
    """Loads the ZELV library and the engine, each from the first place that has it (see the
    module's docstring). Raises LibraryNotFoundError listing every place tried and why."""
    library_path, handle = _find("ZELV library", path, "ZELV_LIBRARY", LIBRARY_NAMES,
                                 LIBRARY_EXPORTS, package_dir)
    exports = (*ENGINE_EXPORTS, ENGINE_STATUS_NAME, STAMP_KIND_NAME, ESTIMATOR_NAME,
               PREAVERAGED_THETA, *GROUPS_EXPORTS, *REFRESHER_EXPORTS)
    variable = ENGINE_VARIABLE
    if not os.environ.get(variable):
        for old in OLD_ENGINE_VARIABLES:
            if os.environ.get(old):
                warnings.warn(f"{old} is now called {ENGINE_VARIABLE}", DeprecationWarning,
                              stacklevel=3)
                variable = old
                break
    engine_path, engine_handle = _find("ZELV engine", engine, variable, ENGINE_NAMES,
                                       exports, package_dir)
    return Library(library_path, engine_path, handle, engine_handle)


_loaded: Optional[Library] = None


def load(path: Optional[PathLike] = None, *, engine: Optional[PathLike] = None,
         helper: Optional[PathLike] = None, wide: Optional[PathLike] = None) -> Library:
    """Loads the ZELV library and the package's engine, makes them the ones this module calls,
    and returns them (with their paths as `.path` and `.engine_path`).

    Each is taken from the first of these that loads: the path given here (`path` for the
    library, `engine` for the engine); the environment variable ZELV_LIBRARY
    (ZELV_ENGINE_LIBRARY); the file the installed package carries; the system loader's search
    path. A path given here or in the environment that does not load is an error; the package's
    own file that does not load (a build for a sanitizer, say) is skipped with a LibraryWarning
    naming the loader's reason. Raises LibraryNotFoundError, listing every place tried and why
    each failed, when none loads.

    The returned object's `refreshpoints` and `nsmaller` are the library's own entries, typed
    for ctypes, for hosts that lay out int32 series themselves (see python/README.md).

    `helper` and `wide` are old names of `engine`, as ZELV_HELPER_LIBRARY and ZELV_WIDE_LIBRARY
    are of ZELV_ENGINE_LIBRARY: they still work, with a DeprecationWarning.
    """
    global _loaded
    for old, given in (("helper", helper), ("wide", wide)):
        if given is not None:
            warnings.warn(f"zelv.load({old}=...) is now zelv.load(engine=...)",
                          DeprecationWarning, stacklevel=2)
            if engine is None:
                engine = given
    _loaded = find_and_load(path, engine)
    return _loaded


def library_in_use() -> Library:
    """The libraries `load` last loaded, loading them on first use."""
    return _loaded if _loaded is not None else load()


def package_version() -> str:
    """The installed package's version."""
    from importlib import metadata

    try:
        return metadata.version("zelv")
    except metadata.PackageNotFoundError:  # used from a source tree, not installed
        return "0+unknown"
