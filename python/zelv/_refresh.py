"""The public calls on series: refresh_points, refresh_sample, and the library's nsmaller."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Dict, Hashable, List, Optional, Union

import numpy as np

from ._frames import (RefreshPoints, group_points, group_sample, layout_points, layout_sample,
                      uniform_points, uniform_sample)
from ._groups import Groups, groups_of, results
from ._inputs import arranged, collect_items, uniform_items
from ._library import INT32_MAX, library_in_use

if TYPE_CHECKING:
    import numpy.typing as npt


def refresh_points(series: Any, *, on: Optional[Hashable] = None, by: Any = None,
                   starts: Any = None, groups: Optional[Groups] = None
                   ) -> Union[RefreshPoints, List[RefreshPoints], Dict[Hashable, RefreshPoints]]:
    """The refresh points of several series, and every series' count at each of them.

    `series` takes these forms:

    - a sequence of series, or a Mapping of name to series (the names label the result), where
      each series is an array-like of time stamps, a pandas Index (a DatetimeIndex, naive or
      tz-aware, say), or a pandas Series, whose index holds the stamps;
    - one pandas Series;
    - a long table of ticks, a DataFrame with one row per observation: `by` names its column of
      series names and `on` its column of time stamps (the table's index if None). Rows are
      split by series; each series keeps the table's order of its rows, and rows whose series
      name is missing are left out;
    - one array of stamps (numpy, or a pandas Index or Series of them) holding many series:
      `by` an array of the series of each stamp (names or integer codes, one per stamp), split
      as a long table is, or `starts` the offsets where each series begins, from 0, and where
      the last ends, at the number of stamps (the ZELV library's layout). The series are named
      by their sorted names, or numbered from 0 for `starts`.

    A long table and one array of stamps are sampled on whole arrays, without Python work per
    series: for thousands of short series these are the fast forms. A list, tuple or Mapping of
    numpy arrays, or of pandas Series, whose stamps share one dtype that the engine compares as
    it is (int32, int64, uint64, float64, or datetime64 or timedelta64 of one unit, tz-aware in
    any zones) takes a few attribute reads per series: long series are handed over where they
    lie, short ones copied into one array, which costs less than reaching each where it lies.

    Row numbers are never taken for stamps: a pandas Series whose index is a RangeIndex (as
    `reset_index` and `read_csv` without an index column leave it), and a table read by its
    index when that is a RangeIndex, are a ValueError that names the fix (`on=`, `set_index`).
    To sample by position, give the positions as an index of integers of its own.

    Stamps are integers (of any width and byte order), floats, datetime64 or timedelta64 (of
    any unit). Every series must be non-empty and ascending (equal stamps may follow each
    other), with no NaN or NaT. All are compared exactly, as their own values: series of
    different dtypes are promoted where that is exact (integers of any widths together,
    datetimes of any units together, integers up to 2^53 with floats, tz-aware datetimes with
    tz-aware ones, as instants), and a TypeError names the two series where it is not
    (datetimes with plain numbers, naive with tz-aware datetimes, integers beyond 2^53 with
    floats). A refresh time is never below 0 of the stamps' type (for datetimes, the epoch).

    `groups` samples several groups of the input's series, each on its own: a list of lists of
    series names, giving a list of results, one per group, or a Mapping of group name to such a
    list, giving a dict of group name to result. Each group is non-empty and names each series
    once; a name that is no series of the input is a KeyError. Each series is prepared once
    (converted, and for a long table split out of it) for all groups, and each group's sampling
    reads only its own series' stamps.

    Returns RefreshPoints(times, counts, names). Raises ValueError or TypeError naming the
    series and, for a fault in its stamps, the position.
    """
    layout = arranged(series, None, on, by, starts)
    library = library_in_use()
    if layout is not None and groups is None:
        return layout_points(library, layout)
    # Series of one dtype, sampled as they are: a few reads of each, and one call.
    if layout is None and groups is None and on is None and by is None:
        uniform = uniform_items(series, wanted=False)
        found = None if uniform is None else uniform_points(library, uniform)
        if found is not None:
            return found
    if layout is not None:
        collected = layout.collected()
    else:  # the counts need no values
        collected = collect_items(series, None, on, by, wanted=False)
    chosen = groups_of(collected, groups)
    points = [group_points(library, collected, group) for group in chosen]
    return points[0] if groups is None else results(groups, points)


def refresh_sample(series: Any, values: Any = None, *, on: Optional[Hashable] = None,
                   by: Any = None, starts: Any = None,
                   groups: Optional[Groups] = None) -> Any:
    """Each series' value current at every refresh time: the table refresh-time estimators use.

    The series and the refresh times are those of `refresh_points` (same forms, same checks,
    same `on`, `by`, `starts` and `groups`). The value of a series current at a refresh time
    is its last non-missing value at or before that time, as `Series.asof` and R's
    `na.locf(merge(...))` give it: a missing value (NaN, NaT, None, NA) is passed over for the
    last one before it that is not, and stays missing when there is none. A missing value's
    stamp still counts as an observation for the refresh times; drop missing values first,
    with `dropna`, to have only valid ones make refresh points.

    The values are the pandas Series' own, or, for stamps given alone (numpy arrays, an Index),
    those of `values`: a sequence of arrays lined up with the series, or a Mapping by name. For
    a long table, `values` names its value columns: one name, or a list of names; by default
    every column but `by` and `on`. For one array of stamps, `values` is one array lined up
    with the stamps.

    Returns, for pandas input, a DataFrame indexed by refresh time (the stamps' dtype and the
    first series' zone) with one column per series, named as the series are; a long table with
    a list of value columns (or, by default, more than one) gets a column level for the value
    column, as `DataFrame.pivot` does. For numpy input it returns Sample(times, values), with
    `values` of shape (refresh points, series). With `groups`, one of these per group, as
    `refresh_points` gives them.
    """
    layout = arranged(series, values, on, by, starts)
    library = library_in_use()
    if layout is not None and groups is None:
        return layout_sample(library, layout)
    # pandas Series of one dtype of stamps and one of values: a few reads of each, one call, and
    # one take per series.
    if layout is None and groups is None and values is None and on is None and by is None:
        uniform = uniform_items(series, wanted=True)
        found = None if uniform is None else uniform_sample(library, uniform)
        if found is not None:
            return found
    if layout is not None:
        collected = layout.collected()
    else:
        collected = collect_items(series, values, on, by)
    chosen = groups_of(collected, groups)
    samples = [group_sample(library, collected, group) for group in chosen]
    return samples[0] if groups is None else results(groups, samples)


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
    return int(library_in_use().nsmaller(times, starts, first, end, limit))
