"""Many groups of one day's series sampled, and reduced, in one call of the engine.

The day's series are handed over once, in one stamp type, with their prices where a reduction
needs them; the groups go as lists of series numbers, or as "every pair". The engine samples
each group on its own, as a call on that group's series alone would, on worker threads, and
its results do not depend on their number.
"""

from __future__ import annotations

import ctypes
from dataclasses import dataclass, field
from typing import Any, List, Optional, Sequence, Tuple

import numpy as np

from ._library import SeriesSetStruct, Library, WhereStruct
from ._sampling import check_sizes, status_error
from ._series import Series
from ._stamps import INT64, Plan, fault, engine_stamps, plan


def check_threads(threads: Any) -> int:
    """threads= as the engine takes it: 0 for up to one per hardware thread, else at most that
    many."""
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, (int, np.integer)):
        raise TypeError(f"threads must be an integer, not {type(threads).__name__}")
    if not 0 <= int(threads) <= 2**31 - 1:
        raise ValueError(f"threads = {threads}: give 0 for up to one per hardware thread, or how "
                         "many to use at most")
    return int(threads)


def prices(series: Series) -> np.ndarray:
    """The series' prices as float64, one per stamp, each missing one replaced by the last one
    before it that is not (NaN where there is none): the price current at any count is then the
    value refresh_sample gives there."""
    if not series.values:
        raise TypeError(f"{series.label} has no values: pass values= (prices, one per stamp) or "
                        "give pandas Series, whose values are the prices")
    if len(series.values) != 1:
        raise TypeError("a realized covariance takes one value column, the prices: name it with "
                        "values=")
    column = series.values[0]
    if series.rows is not None:
        column = column[series.rows] if isinstance(column, np.ndarray) else column.take(
            series.rows)
    try:
        if isinstance(column, np.ndarray):
            found = np.asarray(column, dtype=np.float64)
        else:
            found = np.asarray(column.to_numpy(dtype=np.float64, na_value=np.nan))
    except (TypeError, ValueError) as error:
        raise TypeError(f"the prices of {series.label} are not numbers: {error}") from None
    missing = np.isnan(found)
    if missing.any():
        last = np.maximum.accumulate(np.where(missing, -1, np.arange(found.size)))
        found = np.where(last >= 0, found[np.maximum(last, 0)], np.nan)
    return np.ascontiguousarray(found)


@dataclass(eq=False)
class NativeSeriesSet:
    """A day's series as the engine takes them, with the arrays its struct points into."""

    series: List[Series]
    chosen: Plan
    struct: SeriesSetStruct
    kept: List[Any] = field(default_factory=list, repr=False)
    faulty: Optional[int] = None  # after a fault in the stamps: the number of the series


def native_series_set(library: Library, series: List[Series], with_prices: bool) -> NativeSeriesSet:
    """The engine's view of `series` (all in one stamp type), with their prices if asked."""
    check_sizes(series)
    chosen = plan(series)
    stamps = [engine_stamps(one, chosen) for one in series]
    pointers = np.array([a.ctypes.data for a in stamps], dtype=np.uintp)
    lengths = np.array([a.size for a in stamps], dtype=np.int64)
    kept: List[Any] = [stamps, pointers, lengths]
    value_pointers = None
    if with_prices:
        found = [prices(one) for one in series]
        value_pointers = np.array([a.ctypes.data for a in found], dtype=np.uintp)
        kept += [found, value_pointers]
    struct = SeriesSetStruct(library.stamp_kinds[chosen.engine], len(series),
                             pointers.ctypes.data, lengths.ctypes.data,
                             None if value_pointers is None else value_pointers.ctypes.data)
    return NativeSeriesSet(series, chosen, struct, kept)


def _done(library: Library, day: NativeSeriesSet, status: int, where: WhereStruct) -> None:
    """Raises for a status other than "ok", and for NaT, which sorts first as an int64."""
    if status != library.ok:
        error = status_error(library, status, day.series.__getitem__, where)
        if isinstance(error, ValueError):
            day.faulty = where.series
        raise error
    for s, one in enumerate(day.series):
        if one.stamps.dtype.kind in "Mm" and np.isnat(one.stamps[0]):
            day.faulty = s
            raise fault(one, 0)


def _compressed(groups: Sequence[Sequence[int]]) -> Tuple[np.ndarray, np.ndarray]:
    sizes = np.array([len(g) for g in groups], dtype=np.int64)
    starts = np.zeros(len(groups) + 1, dtype=np.int64)
    np.cumsum(sizes, out=starts[1:])
    members = np.fromiter((m for g in groups for m in g), dtype=np.int64, count=int(starts[-1]))
    return starts, members


def pairwise_covariance(library: Library, day: NativeSeriesSet,
                        threads: int) -> Tuple[np.ndarray, np.ndarray]:
    """Every pair's realized covariance, N x N (each series' own variance on the diagonal), and
    every pair's number of refresh points, N x N int64."""
    n = len(day.series)
    covariance = np.empty((n, n), dtype=np.float64)
    points = np.empty((n, n), dtype=np.int64)
    where = WhereStruct()
    status = library.pairwise_covariance(ctypes.byref(day.struct), None, threads,
                                         covariance.ctypes.data, points.ctypes.data,
                                         ctypes.byref(where))
    _done(library, day, status, where)
    return covariance, points


def groups_covariance(library: Library, day: NativeSeriesSet, groups: Sequence[Sequence[int]],
                      threads: int) -> List[Tuple[np.ndarray, int]]:
    """Each group's realized covariance matrix (members x members) and number of refresh
    points; `groups` lists the day's series numbers of each group."""
    starts, members = _compressed(groups)
    sizes = np.diff(starts)
    blocks = np.zeros(len(groups) + 1, dtype=np.int64)
    np.cumsum(sizes * sizes, out=blocks[1:])
    covariance = np.empty(int(blocks[-1]), dtype=np.float64)
    points = np.empty(len(groups), dtype=np.int64)
    where = WhereStruct()
    status = library.groups_covariance(ctypes.byref(day.struct), len(groups),
                                       starts.ctypes.data, members.ctypes.data, None, threads,
                                       covariance.ctypes.data, points.ctypes.data,
                                       ctypes.byref(where))
    _done(library, day, status, where)
    return [(covariance[blocks[g]:blocks[g + 1]].reshape(int(sizes[g]), int(sizes[g])),
             int(points[g])) for g in range(len(groups))]


def sample_covariance(library: Library, prices: np.ndarray) -> np.ndarray:
    """The realized covariance of a sample's prices (float64, one row per refresh point, at least
    two, and one column per series, at least one), summed by the engine as groups_covariance
    sums a group's: each column goes in as a series with a tick at every row, so the group's
    refresh points are the rows and its prices are the columns as they are (NaN stays NaN). A
    group's covariance from its sample is then the same bits as from its ticks."""
    points, width = prices.shape
    stamps = np.arange(points, dtype=np.int64)
    columns = np.ascontiguousarray(prices.T)  # one row of prices per series
    series = [Series(s, f"column {s}", stamps) for s in range(width)]
    pointers = np.full(width, stamps.ctypes.data, dtype=np.uintp)
    lengths = np.full(width, points, dtype=np.int64)
    value_pointers = np.array([row.ctypes.data for row in columns], dtype=np.uintp)
    struct = SeriesSetStruct(library.stamp_kinds[INT64], width, pointers.ctypes.data,
                             lengths.ctypes.data, value_pointers.ctypes.data)
    day = NativeSeriesSet(series, Plan(INT64, INT64, None), struct,
                          [stamps, columns, pointers, lengths, value_pointers])
    [(covariance, _)] = groups_covariance(library, day, [range(width)], 1)
    return covariance


def groups_points(library: Library, day: NativeSeriesSet, groups: Sequence[Sequence[int]],
                  threads: int) -> List[Tuple[np.ndarray, np.ndarray]]:
    """Each group's refresh times (in the plan's result dtype) and counts, int32 of shape
    (refresh points, members), as `sample` gives them for the group alone."""
    starts, members = _compressed(groups)
    sizes = np.diff(starts)
    lengths = np.array([one.stamps.size for one in day.series], dtype=np.int64)
    room = np.array([lengths[list(g)].min() for g in groups], dtype=np.int64)
    room_starts = np.zeros(len(groups) + 1, dtype=np.int64)
    np.cumsum(room, out=room_starts[1:])
    cells = np.zeros(len(groups) + 1, dtype=np.int64)
    np.cumsum(room * sizes, out=cells[1:])
    refresh = np.empty(int(room_starts[-1]), dtype=day.chosen.engine)
    counts = np.empty(int(cells[-1]), dtype=np.int32)
    npoints = np.empty(len(groups), dtype=np.int64)
    where = WhereStruct()
    status = library.groups_points(ctypes.byref(day.struct), len(groups), starts.ctypes.data,
                                   members.ctypes.data, threads, room_starts.ctypes.data,
                                   refresh.ctypes.data, counts.ctypes.data,
                                   npoints.ctypes.data, ctypes.byref(where))
    _done(library, day, status, where)
    found = []
    result = day.chosen.result
    for g in range(len(groups)):
        count, size = int(npoints[g]), int(sizes[g])
        times = refresh[room_starts[g]:room_starts[g] + count].copy()
        if day.chosen.engine == INT64 and result.kind in "Mm":
            times = times.view(result)
        elif times.dtype != result:
            times = times.astype(result)
        block = counts[cells[g]:cells[g + 1]].reshape(size, int(room[g]))
        found.append((times, np.ascontiguousarray(block[:, :count].T)))
    return found
