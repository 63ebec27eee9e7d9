"""ZELV from Python: refresh-time synchronisation of irregularly observed series.

    import numpy as np
    import zelv

    result = zelv.refresh_points([[1, 3, 4, 8, 9], [2, 5, 6, 10]])
    result.times   # array([ 2,  5,  8, 10])
    result.counts  # array([[1, 1], [3, 2], [4, 3], [5, 4]], dtype=int32)

The shared library is loaded on first use, or by `zelv.load(path)`; see `load`.
"""

import ctypes
from collections import namedtuple

import numpy as np

from . import _library
from ._library import LibraryNotFoundError
from ._stamps import INT32_MAX, to_int32

__all__ = ["LibraryNotFoundError", "RefreshPoints", "load", "nsmaller", "refresh_points"]

RefreshPoints = namedtuple("RefreshPoints", "times counts")
RefreshPoints.__doc__ = """The refresh points of several series.

times:  the refresh times, one per refresh point, in the type of the input's stamps.
counts: int32 array of shape (refresh points, series); counts[k, s] is the number of
        observations of series s at or before times[k], so series[s][counts[k, s] - 1] is the
        observation of series s current at refresh point k.
"""

_loaded = None


def load(path=None):
    """Loads the ZELV shared library and makes it the one this module calls; returns it.

    The library is taken from `path` if given, else from the ZELV_LIBRARY environment
    variable, else from beside this package, else from the build tree of the source checkout
    the package sits in, else from the system loader's search path. Raises
    LibraryNotFoundError, saying where it looked, when none has it or it lacks an export.
    """
    global _loaded
    _loaded = _library.find_and_load(path)
    return _loaded


def _library_in_use():
    return _loaded if _loaded is not None else load()


def _checked_series(index, data):
    """One series as a one-dimensional numeric or datetime64 array, ascending, with no NaN/NaT."""
    name = f"series {index}"
    try:
        stamps = np.asarray(data)
    except (TypeError, ValueError) as error:
        raise TypeError(f"{name} is not an array of time stamps: {error}") from None
    if stamps.ndim != 1:
        raise ValueError(f"{name} has {stamps.ndim} dimensions, expected 1")
    kind = stamps.dtype.kind
    if kind not in "iufM":
        raise TypeError(
            f"{name} has dtype {stamps.dtype}; time stamps must be integers, floats or "
            "datetime64")
    if stamps.size == 0:
        raise ValueError(f"{name} is empty")
    if kind == "f" and np.isnan(stamps).any():
        raise ValueError(f"{name} holds NaN at position {int(np.argmax(np.isnan(stamps)))}")
    if kind == "M" and np.isnat(stamps).any():
        raise ValueError(f"{name} holds NaT at position {int(np.argmax(np.isnat(stamps)))}")
    decreasing = np.flatnonzero(stamps[1:] < stamps[:-1])
    if decreasing.size:
        at = int(decreasing[0]) + 1
        raise ValueError(
            f"{name} decreases at position {at}: {stamps[at]} comes after {stamps[at - 1]}")
    return stamps


def refresh_points(series):
    """The refresh points of `series`, a sequence of one-dimensional array-likes of time stamps.

    Every series must be non-empty and ascending (equal stamps may follow each other), and all
    must share one dtype: int32 stamps go to the library as they are; int64, other integers,
    floats and datetime64 of any unit are mapped to int32 exactly and in order first, so the
    result is the library's for the same order of stamps, with 0 of the input's unit as the
    library's 0. Returns RefreshPoints(times, counts). Raises ValueError or TypeError naming the
    series and the problem for input the library cannot take.
    """
    if isinstance(series, np.ndarray) and series.ndim != 1 and series.dtype != object:
        raise TypeError("series must be a sequence of one-dimensional arrays, one per series, "
                        f"not one {series.ndim}-dimensional array")
    try:
        series = list(series)
    except TypeError:
        raise TypeError("series must be a sequence of one-dimensional arrays, one per series") \
            from None
    if not series:
        raise ValueError("no series: refresh points need at least one")
    checked = [_checked_series(index, data) for index, data in enumerate(series)]
    dtype = checked[0].dtype
    for index, stamps in enumerate(checked):
        if stamps.dtype != dtype:
            raise TypeError(
                f"series {index} has dtype {stamps.dtype} but series 0 has {dtype}; give all "
                "series one type")
    lengths = [stamps.size for stamps in checked]
    total = sum(lengths)
    if total > INT32_MAX or len(checked) > INT32_MAX:
        raise ValueError(f"{total} time stamps in {len(checked)} series are more than 32-bit "
                         "offsets can address")

    mapping = to_int32(np.concatenate(checked))
    library = _library_in_use()
    nseries = len(checked)
    maxpoints = min(lengths)  # never fewer rows than refresh points
    times = np.ascontiguousarray(mapping.mapped, dtype=np.int32)
    starts = np.concatenate(([0], np.cumsum(lengths))).astype(np.int32)
    refresh = np.zeros(maxpoints, dtype=np.int32)
    positions = np.zeros(nseries * maxpoints, dtype=np.int32)
    npoints = ctypes.c_int32()
    library.refreshpoints(times, starts, refresh, ctypes.c_int32(nseries), npoints, positions,
                          ctypes.c_int32(maxpoints))
    count = npoints.value
    # positions holds one column of maxpoints rows per series: rows are refresh points.
    counts = np.ascontiguousarray(positions.reshape(nseries, maxpoints)[:, :count].T)
    return RefreshPoints(mapping.back(refresh[:count]), counts)


def _int32_array(name, data):
    array = np.asarray(data)
    if array.ndim != 1:
        raise ValueError(f"{name} has {array.ndim} dimensions, expected 1")
    if array.dtype.kind not in "iu" and not (array.dtype.kind == "f" and array.size == 0):
        raise TypeError(f"{name} has dtype {array.dtype}, expected integers")
    if array.size and (array.min() < -INT32_MAX - 1 or array.max() > INT32_MAX):
        raise ValueError(f"{name} holds values outside 32-bit integers")
    return np.ascontiguousarray(array, dtype=np.int32)


def _int32_scalar(name, value):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if not -INT32_MAX - 1 <= int(value) <= INT32_MAX:
        raise ValueError(f"{name} = {value} is outside 32-bit integers")
    return int(value)


def nsmaller(times, starts, first, end, limit):
    """The library's nsmaller, for hosts that lay out series themselves.

    Returns how many leading stamps of times[starts[first]:starts[end]] are at or below
    `limit`: the count of series `first` at `limit` when end == first + 1. `times` and `starts`
    are one-dimensional integer arrays whose values fit int32; first and end must index
    `starts`, and a non-empty stretch must lie inside `times`. Raises ValueError or TypeError
    otherwise.
    """
    times = _int32_array("times", times)
    starts = _int32_array("starts", starts)
    first = _int32_scalar("first", first)
    end = _int32_scalar("end", end)
    limit = _int32_scalar("limit", limit)
    for name, index in (("first", first), ("end", end)):
        if not 0 <= index < starts.size:
            raise ValueError(f"{name} = {index} is not an index into starts of {starts.size}")
    begin, stop = int(starts[first]), int(starts[end])
    if stop > begin and (begin < 0 or stop > times.size):
        raise ValueError(f"the stretch times[{begin}:{stop}] is not inside times of {times.size}")
    return int(_library_in_use().nsmaller(times, starts, first, end, limit))
