"""The public calls on series: refresh_points, refresh_sample, and the library's nsmaller."""

from __future__ import annotations

from collections import namedtuple
from typing import TYPE_CHECKING, Any, Dict, Hashable, List, Optional, Union

import numpy as np

from ._groups import Groups, members_of, named_groups, results
from ._library import INT32_MAX, library_in_use
from ._layout import arranged
from ._sampling import (Declined, numpy_values, pandas_times, sample, sample_layout,
                        sample_uniform, sampled_frame, sampled_layout, sampled_values,
                        uniform_frame)
from ._series import Collected, Series, collect_items, uniform_items

if TYPE_CHECKING:
    import numpy.typing as npt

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


def _groups(collected: Collected, groups: Optional[Groups]) -> List[List[Series]]:
    """The series of each group, by name (see zelv._groups); the whole input when there are no
    groups."""
    if groups is None:
        return [collected.series]
    by_name: Dict[Hashable, Series] = {}
    twice = set()
    for series in collected.series:
        if series.name in by_name:
            twice.add(series.name)
        by_name[series.name] = series
    chosen = []
    for name, members in named_groups(groups):
        for member in members:
            if member in twice:
                raise KeyError(f"group {name!r} names {member!r}, which more than one series "
                               "of the input is called")
        chosen.append(members_of(name, members, by_name, "the input"))
    return chosen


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
        times, counts, chosen = sample_layout(library, layout)
        if layout.pandas:
            times = pandas_times(times, chosen, layout.index_name)
        return RefreshPoints(times, counts, layout.names)
    # Series of one dtype, sampled as they are: a few reads of each, and one call.
    uniform = None
    if layout is None and groups is None and on is None and by is None:
        uniform = uniform_items(series, wanted=False)
    if uniform is not None:
        try:
            times, counts, chosen, _ = sample_uniform(library, uniform)
        except Declined:
            pass
        else:
            if uniform.pandas:
                times = pandas_times(times, chosen, uniform.index_name)
            return RefreshPoints(times, counts, uniform.names)
    if layout is not None:
        collected = layout.collected()
    else:  # the counts need no values
        collected = collect_items(series, None, on, by, wanted=False)
    found = []
    for group in _groups(collected, groups):
        times, counts, chosen = sample(library, group)
        if collected.pandas:
            times = pandas_times(times, chosen, collected.index_name)
        found.append(RefreshPoints(times, counts, [s.name for s in group]))
    return found[0] if groups is None else results(groups, found)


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
        result = sampled_layout(library, layout)
        return result if layout.pandas else Sample(*result)
    # pandas Series of one dtype of stamps and one of values: a few reads of each, one call, and
    # one take per series.
    uniform = None
    if layout is None and groups is None and values is None and on is None and by is None:
        uniform = uniform_items(series, wanted=True)
    if uniform is not None:
        try:
            return uniform_frame(library, uniform)
        except Declined:
            pass
    if layout is not None:
        collected = layout.collected()
    else:
        collected = collect_items(series, values, on, by)
    found = []
    for group in _groups(collected, groups):
        if collected.pandas:
            found.append(sampled_frame(library, collected, group))
            continue
        times, counts, _ = sample(library, group)
        arrays, block = sampled_values(group, counts)
        found.append(Sample(times, numpy_values(arrays, block)))
    return found[0] if groups is None else results(groups, found)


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
