"""Sampling series through the helper library, and the results in the input's own types."""

from __future__ import annotations

import ctypes
from typing import Any, Hashable, List, Optional, Sequence, Tuple

import numpy as np

from ._library import Library, WhereStruct
from ._series import Collected, Series, pandas_module
from ._stamps import INT64, Plan, fault, helper_stamps, plan

INT32_MAX = int(np.iinfo(np.int32).max)

# zelv_wide.h's status codes.
_OK, _NO_SERIES, _EMPTY_SERIES, _TOO_LONG, _NOT_ASCENDING, _NOT_A_NUMBER, _NO_MEMORY = range(7)


def sample(library: Library, group: List[Series]) -> Tuple[np.ndarray, np.ndarray, Plan]:
    """The refresh times of `group` (numpy, in the plan's result dtype) and the counts, an int32
    array of shape (refresh points, series), with the plan used."""
    if not group:
        raise ValueError("no series: refresh points need at least one")
    for series in group:
        if series.stamps.size == 0:
            raise ValueError(f"{series.label} is empty")
        if series.stamps.size > INT32_MAX:
            raise ValueError(f"{series.label} has {series.stamps.size} stamps; counts are 32-bit, "
                             f"so a series holds at most {INT32_MAX}")
    chosen = plan(group)
    arrays = [helper_stamps(series, chosen) for series in group]
    nseries = len(arrays)
    lengths = np.array([a.size for a in arrays], dtype=np.int64)
    pointers = np.array([a.ctypes.data for a in arrays], dtype=np.uintp)
    maxpoints = int(lengths.min())  # never fewer rows than refresh points
    # Allocated, not written: the pages of rows past the last refresh point are never touched.
    refresh = np.empty(maxpoints, dtype=chosen.helper)
    positions = np.empty(nseries * maxpoints, dtype=np.int32)
    npoints = ctypes.c_int64(0)
    where = WhereStruct()
    status = library.wide[chosen.helper](
        library.refreshpoints_address, nseries, pointers.ctypes.data, lengths.ctypes.data,
        maxpoints, 0, refresh.ctypes.data, positions.ctypes.data, ctypes.byref(npoints),
        ctypes.byref(where))
    if status in (_NOT_ASCENDING, _NOT_A_NUMBER):
        raise fault(group[where.series], where.position)
    if status == _NO_MEMORY:
        raise MemoryError("the helper library could not allocate its working memory")
    if status != _OK:
        raise RuntimeError(f"the helper library turned the call down (status {status}, series "
                           f"{where.series}, position {where.position})")
    # NaT is the smallest int64, so in an ascending series it can only come first.
    for series in group:
        if series.stamps.dtype.kind in "Mm" and np.isnat(series.stamps[0]):
            raise fault(series, 0)

    count = npoints.value
    times = refresh[:count]
    if chosen.helper == INT64 and chosen.result.kind in "Mm":
        times = times.view(chosen.result)
    elif times.dtype != chosen.result:
        times = times.astype(chosen.result)  # each is a stamp of some series, or 0
    counts = positions.reshape(nseries, maxpoints)[:, :count].T
    return times, counts, chosen


def pandas_times(times: np.ndarray, chosen: Plan, name: Hashable) -> Any:
    """The refresh times as a pandas Index, tz-aware ones in the plan's zone."""
    pd = pandas_module()
    if times.dtype.kind == "M":
        index = pd.DatetimeIndex(times, name=name)
        if chosen.zone is not None:
            index = index.tz_localize("UTC").tz_convert(chosen.zone)
        return index
    if times.dtype.kind == "m":
        return pd.TimedeltaIndex(times, name=name)
    return pd.Index(times, name=name)


def _isna(values: Any) -> np.ndarray:
    pd = pandas_module()
    if not isinstance(values, np.ndarray):
        return np.asarray(pd.isna(values))
    kind = values.dtype.kind
    if kind in "fc":
        return np.isnan(values)
    if kind in "Mm":
        return np.isnat(values)
    if kind == "O":
        if pd is not None:
            return np.asarray(pd.isna(values))
        return np.array([v is None or v != v for v in values], dtype=bool)
    return np.zeros(values.shape, dtype=bool)


def _take(values: Any, index: np.ndarray) -> Any:
    return values[index] if isinstance(values, np.ndarray) else values.take(index)


def current_values(values: Any, rows: Optional[np.ndarray], positions: np.ndarray) -> Any:
    """Each value current at a refresh point: that of the series' observation at `positions`,
    or, where that is missing (NaN, NaT, None, NA), the last one before it that is not, as
    Series.asof takes it. `rows` maps a series' positions to the rows of its table."""
    taken = _take(values, positions if rows is None else rows[positions])
    missing = _isna(taken)
    if missing.any():
        own = values if rows is None else _take(values, rows)
        valid = ~_isna(own)
        last_valid = np.maximum.accumulate(np.where(valid, np.arange(valid.size), -1))
        before = last_valid[positions]
        positions = np.where(before >= 0, before, positions)
        taken = _take(values, positions if rows is None else rows[positions])
    return taken


def sampled_columns(group: List[Series], counts: np.ndarray) -> List[List[Any]]:
    """For each value column, the current values of every series of the group."""
    for series in group:
        if series.values is None:
            raise TypeError(f"{series.label} has no values to sample: pass values= (one array "
                            "per series) or give pandas Series, whose values are sampled")
        if not series.values:
            raise TypeError("the table has no value columns to sample")
    columns = []
    for column in range(len(group[0].values)):
        columns.append([
            current_values(series.values[column], series.rows,
                           counts[:, s].astype(np.intp) - 1)
            for s, series in enumerate(group)])
    return columns


def numpy_values(columns: List[Any]) -> np.ndarray:
    """One value column of a group as a 2-D array, one column per series."""
    try:
        dtype = np.result_type(*[np.asarray(c).dtype for c in columns])
    except TypeError:
        dtype = np.dtype(object)
    count = len(columns[0]) if columns else 0
    table = np.empty((count, len(columns)), dtype=dtype)
    for s, column in enumerate(columns):
        table[:, s] = column
    return table


def frame(collected: Collected, names: Sequence[Hashable], times: Any,
          columns: List[List[Any]]) -> Any:
    """The sampled table as a DataFrame indexed by refresh time."""
    pd = pandas_module()
    data = {}
    for values in columns:
        for column in values:
            data[len(data)] = column
    result = pd.DataFrame(data, index=times, copy=False)
    if collected.flat:
        result.columns = pd.Index(list(names))
    else:
        result.columns = pd.MultiIndex.from_product([collected.value_columns, list(names)])
    return result
