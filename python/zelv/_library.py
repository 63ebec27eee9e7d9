"""Finding and loading the ZELV shared library with ctypes."""

import ctypes
import os
import sys
from pathlib import Path

import numpy as np

# File names of the library on this platform, the versioned one first.
if sys.platform == "win32":
    FILE_NAMES = ("ZELV.dll", "libZELV.dll")
elif sys.platform == "darwin":
    FILE_NAMES = ("libZELV.1.dylib", "libZELV.dylib")
else:
    FILE_NAMES = ("libZELV.so.1", "libZELV.so")

EXPORTS = ("nsmaller", "refreshpoints")

_PACKAGE_DIR = Path(__file__).resolve().parent


class LibraryNotFoundError(OSError):
    """The library could not be found or loaded, or it lacks an export."""


class Library:
    """The loaded library: its path and both exports, typed for ctypes."""

    def __init__(self, path, handle):
        self.path = path
        self.handle = handle
        int32 = ctypes.c_int32
        array = np.ctypeslib.ndpointer(dtype=np.int32, ndim=1, flags="C_CONTIGUOUS")
        scalar = ctypes.POINTER(int32)

        self.nsmaller = handle.nsmaller
        self.nsmaller.argtypes = (array, array, int32, int32, int32)
        self.nsmaller.restype = int32

        self.refreshpoints = handle.refreshpoints
        self.refreshpoints.argtypes = (array, array, array, scalar, scalar, array, scalar)
        self.refreshpoints.restype = None

    def __repr__(self):
        return f"zelv.Library({str(self.path)!r})"


def _build_tree_candidates(package_dir):
    """Libraries in the build trees of the source checkout the package sits in, newest first.

    The presets build into <checkout>/build/<preset>, with the library in its src/ folder.
    """
    build = package_dir.parent.parent / "build"
    found = [p for name in FILE_NAMES for p in build.glob(f"*/src/{name}") if p.is_file()]
    return sorted(found, key=lambda p: p.stat().st_mtime, reverse=True)


def _checked(path, handle, looked):
    missing = [name for name in EXPORTS if not hasattr(handle, name)]
    if missing:
        raise LibraryNotFoundError(
            f"{path} is not the ZELV library: it does not export {', '.join(missing)}"
            + (f" (looked in: {'; '.join(looked)})" if looked else ""))
    return Library(path, handle)


def _open(path, looked):
    try:
        handle = ctypes.CDLL(str(path))
    except OSError as error:
        where = f" (looked in: {'; '.join(looked)})" if looked else ""
        raise LibraryNotFoundError(f"cannot load the ZELV library {path}: {error}{where}") from None
    return _checked(path, handle, looked)


def find_and_load(path=None, package_dir=_PACKAGE_DIR):
    """Loads the library from the first of these places that has it:

    1. `path`, if given;
    2. the ZELV_LIBRARY environment variable, if set;
    3. the package's own folder;
    4. the build tree of the source checkout the package sits in;
    5. the system loader's search path, by file name.

    A path given in 1 or 2 is used as it is, found or not. Raises LibraryNotFoundError saying
    where it looked when the library is in none of these places, cannot be loaded or lacks an
    export.
    """
    if path is not None:
        return _open(Path(path), [])
    from_environment = os.environ.get("ZELV_LIBRARY")
    if from_environment:
        return _open(Path(from_environment), [f"ZELV_LIBRARY={from_environment}"])

    looked = []
    for candidate in [package_dir / name for name in FILE_NAMES]:
        looked.append(str(candidate))
        if candidate.is_file():
            return _open(candidate, looked)
    looked.append(f"{package_dir.parent.parent / 'build'}/*/src/")
    for candidate in _build_tree_candidates(package_dir):
        return _open(candidate, looked)
    for name in FILE_NAMES:
        looked.append(f"the system loader's path for {name}")
        try:
            handle = ctypes.CDLL(name)
        except OSError:
            continue
        return _checked(name, handle, looked)
    raise LibraryNotFoundError(
        "cannot find the ZELV library; set ZELV_LIBRARY or call zelv.load(path). Looked in: "
        + "; ".join(looked))
