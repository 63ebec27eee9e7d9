"""ZELV from Python: refresh-time sampling of irregularly observed series.

Refresh points put several series of time stamps, each observed on its own irregular schedule,
onto one common sequence of times: the first is the moment by which every series has been
observed at least once (or time 0, if that is later), each further one the moment by which every
series has been observed again since the one before.

    import pandas as pd
    import zelv

    a = pd.Series([10.0, 10.5, 10.25], index=pd.to_datetime(["09:30:01", "09:30:04", "09:30:07"]))
    b = pd.Series([20.0, 20.5], index=pd.to_datetime(["09:30:02", "09:30:06"]))
    zelv.refresh_sample({"A": a, "B": b})   # a DataFrame: each series' value at each refresh time
    zelv.refresh_points({"A": a, "B": b})   # the refresh times and every series' counts

Both take series as users hold them (sequences or Mappings of numpy arrays or pandas objects, or a
long table of ticks) and compare their stamps exactly, in their own types. The ZELV library and
the helper library that does the sampling are loaded on first use; see `load`.

For many days of ticks and many groups of assets: `sample_day` and `reduce_day` sample (and
reduce, by default with `realized_covariance`) every named group of one day's long table of
ticks, and `zelv.dask`, imported on first use, runs `reduce_day` one task per day on Dask.
"""

from __future__ import annotations

from collections import namedtuple
from typing import TYPE_CHECKING, Any, Hashable, Iterable, List, Optional, Union

import numpy as np

from . import _library
from ._days import (Groups, RealizedCovariance, Reduction, realized_covariance, reduce_day,
                    sample_day)
from ._library import Library, LibraryNotFoundError, LibraryWarning, PathLike
from ._sampling import numpy_values, pandas_times, sample, sampled_frame, sampled_values
from ._series import Collected, Series, collect

if TYPE_CHECKING:
    import numpy.typing as npt
    import pandas as pd

__all__ = ["Groups", "Library", "LibraryNotFoundError", "LibraryWarning", "RealizedCovariance",
           "Reduction", "RefreshPoints", "Sample", "load", "nsmaller", "realized_covariance",
           "reduce_day", "refresh_points", "refresh_sample", "sample_day", "__version__"]


def _package_version() -> str:
    from importlib import metadata

    try:
        return metadata.version("zelv")
    except metadata.PackageNotFoundError:  # used from a source tree, not installed
        return "0+unknown"


__version__: str = _package_version()

RefreshPoints = namedtuple("RefreshPoints", "times counts names")
RefreshPoints.__doc__ = """The refresh points of several series.

times:  the refresh times, one per refresh point: a numpy array in the dtype of the input's
        stamps, or for pandas input a pandas Index (a DatetimeIndex in the first series' zone).
counts: int32 array of shape (refresh points, series); counts[k, s] is the number of
        observations of series s at or before times[k], so the observation of series s current
        at refresh point k is its (counts[k, s] - 1)-th, counted from 0.
names:  the series' names, in the order of the columns of counts: a Mapping's keys, the names of
        pandas Series, a long table's series names, or positions for unnamed series.
"""
RefreshPoints.times.__doc__ = "The refresh times, one per refresh point."
RefreshPoints.counts.__doc__ = "Each series' count at each refresh time, int32, (points, series)."
RefreshPoints.names.__doc__ = "The series' names, one per column of counts."

Sample = namedtuple("Sample", "times values")
Sample.__doc__ = """Sampled values of series given as numpy arrays.

times:  the refresh times, a numpy array in the dtype of the input's stamps.
values: array of shape (refresh points, series): values[k, s] is the value of series s current
        at times[k].
"""
Sample.times.__doc__ = "The refresh times, one per refresh point."
Sample.values.__doc__ = "Each series' current value at each refresh time, (points, series)."

_loaded: Optional[Library] = None


def load(path: Optional[PathLike] = None, *, wide: Optional[PathLike] = None) -> Library:
    """Loads the ZELV library and the package's helper library, makes them the ones this module
    calls, and returns them (with their paths as `.path` and `.wide_path`).

    Each is taken from the first of these that loads: the path given here (`path` for the
    library, `wide` for the helper); the environment variable ZELV_LIBRARY (ZELV_WIDE_LIBRARY);
    the file the installed package carries; the system loader's search path. A path given here
    or in the environment that does not load is an error; the package's own file that does not
    load (a build for a sanitizer, say) is skipped with a LibraryWarning naming the loader's
    reason. Raises LibraryNotFoundError, listing every place tried and why each failed, when
    none loads.
    """
    global _loaded
    _loaded = _library.find_and_load(path, wide)
    return _loaded


def _library_in_use() -> Library:
    return _loaded if _loaded is not None else load()


def _groups(collected: Collected, groups: Optional[Iterable[Iterable[Hashable]]]
            ) -> List[List[Series]]:
    """The series of each group, by name; the whole input when there are no groups."""
    if groups is None:
        return [collected.series]
    by_name: dict = {}
    for series in collected.series:
        by_name.setdefault(series.name, []).append(series)
    chosen = []
    for number, members in enumerate(groups):
        if isinstance(members, (str, bytes)) or not isinstance(members, Iterable):
            raise TypeError(f"group {number} must be a list of series names, not {members!r}")
        group = []
        for name in members:
            found = by_name.get(name, [])
            if len(found) != 1:
                raise KeyError(f"group {number} names {name!r}, which "
                               + ("is no series of the input" if not found
                                  else "more than one series of the input is called"))
            group.append(found[0])
        if not group:
            raise ValueError(f"group {number} is empty")
        chosen.append(group)
    return chosen


def refresh_points(series: Any, *, on: Optional[Hashable] = None, by: Optional[Hashable] = None,
                   groups: Optional[Iterable[Iterable[Hashable]]] = None
                   ) -> Union[RefreshPoints, List[RefreshPoints]]:
    """The refresh points of several series, and every series' count at each of them.

    `series` takes these forms:

    - a sequence of series, or a Mapping of name to series (the names label the result), where
      each series is an array-like of time stamps, a pandas Index (a DatetimeIndex, naive or
      tz-aware, say), or a pandas Series, whose index holds the stamps;
    - one pandas Series;
    - a long table of ticks, a DataFrame with one row per observation: `by` names its column of
      series names and `on` its column of time stamps (the table's index if None). Rows are
      split by series; each series keeps the table's order of its rows, and rows whose series
      name is missing are left out.

    Stamps are integers (of any width and byte order), floats, datetime64 or timedelta64 (of
    any unit). Every series must be non-empty and ascending (equal stamps may follow each
    other), with no NaN or NaT. All are compared exactly, as their own values: series of
    different dtypes are promoted where that is exact (integers of any widths together,
    datetimes of any units together, integers up to 2^53 with floats, tz-aware datetimes with
    tz-aware ones, as instants), and a TypeError names the two series where it is not
    (datetimes with plain numbers, naive with tz-aware datetimes, integers beyond 2^53 with
    floats). A refresh time is never below 0 of the stamps' type (for datetimes, the epoch).

    `groups` samples several groups of the input's series, each on its own: a list of lists of
    series names, giving a list of results, one per group. Each series is prepared once
    (converted, and for a long table split out of it) for all groups, and each group's sampling
    reads only its own series' stamps.

    Returns RefreshPoints(times, counts, names). Raises ValueError or TypeError naming the
    series and, for a fault in its stamps, the position.
    """
    collected = collect(series, None, on, by)
    library = _library_in_use()
    results = []
    for group in _groups(collected, groups):
        times, counts, chosen = sample(library, group)
        if collected.pandas:
            times = pandas_times(times, chosen, collected.index_name)
        results.append(RefreshPoints(times, counts, [s.name for s in group]))
    return results if groups is not None else results[0]


def refresh_sample(series: Any, values: Any = None, *, on: Optional[Hashable] = None,
                   by: Optional[Hashable] = None,
                   groups: Optional[Iterable[Iterable[Hashable]]] = None
                   ) -> Union["pd.DataFrame", Sample, List[Union["pd.DataFrame", Sample]]]:
    """Each series' value current at every refresh time: the table refresh-time estimators use.

    The series and the refresh times are those of `refresh_points` (same forms, same checks,
    same `on`, `by` and `groups`). The value of a series current at a refresh time is that of
    its last observation at or before it, as `Series.asof` gives it: where that observation's
    value is missing (NaN, NaT, None, NA), the last one before it that is not, or the missing
    value when there is none. (Every stamp is an observation whatever its value; drop missing
    values first, with `dropna`, to have only valid ones make refresh points.)

    The values are the pandas Series' own, or, for stamps given alone (numpy arrays, an Index),
    those of `values`: a sequence of arrays lined up with the series, or a Mapping by name. For
    a long table, `values` names its value columns: one name, or a list of names; by default
    every column but `by` and `on`.

    Returns, for pandas input, a DataFrame indexed by refresh time (the stamps' dtype and the
    first series' zone) with one column per series, named as the series are; a long table with
    a list of value columns (or, by default, more than one) gets a column level for the value
    column, as `DataFrame.pivot` does. For numpy input it returns Sample(times, values), with
    `values` of shape (refresh points, series). With `groups`, a list of these, one per group.
    """
    collected = collect(series, values, on, by)
    library = _library_in_use()
    results = []
    for group in _groups(collected, groups):
        if collected.pandas:
            results.append(sampled_frame(library, collected, group))
            continue
        times, counts, _ = sample(library, group)
        arrays, block = sampled_values(group, counts)
        results.append(Sample(times, numpy_values(arrays, block)))
    return results if groups is not None else results[0]


INT32_MAX = int(np.iinfo(np.int32).max)


def _int32_array(name: str, data: "npt.ArrayLike") -> np.ndarray:
    array = np.asarray(data)
    if array.ndim != 1:
        raise ValueError(f"{name} has {array.ndim} dimensions, expected 1")
    if array.dtype.kind not in "iu" and not (array.dtype.kind == "f" and array.size == 0):
        raise TypeError(f"{name} has dtype {array.dtype}, expected integers")
    if array.size and (array.min() < -INT32_MAX - 1 or array.max() > INT32_MAX):
        raise ValueError(f"{name} holds values outside 32-bit integers")
    return np.ascontiguousarray(array, dtype=np.int32)


def _int32_scalar(name: str, value: Any) -> int:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if not -INT32_MAX - 1 <= int(value) <= INT32_MAX:
        raise ValueError(f"{name} = {value} is outside 32-bit integers")
    return int(value)


def nsmaller(times: "npt.ArrayLike", starts: "npt.ArrayLike", first: int, end: int,
             limit: int) -> int:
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


def __getattr__(name: str) -> Any:
    """zelv.dask, the Dask layer, is imported on first use: it needs Dask, which the rest of the
    package does not."""
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
