"""Every call of the engine, from arrays the caller keeps alive for the call, with the engine's
faults as the package's exceptions.

- `sample` and its forms (`sample_layout`, `sample_uniform`): one call of the entry for the
  plan's stamp type on many series, giving the refresh times and the counts, trimmed to the
  refresh points found;
- the groups' entries (`engine_groups_points`, `engine_groups_covariance`,
  `engine_pairwise_covariance`, named as the engine's C entries) on one day's series handed over
  once (`native_series_set`), and `sample_covariance`, which sums a sample's prices as they sum
  a group's;
- `RefresherState`, the engine's resumable sampler.

Every array goes as its address, contiguous, native and of the entry's type (zelv._library types
the entries). ctypes releases the GIL for each call.
"""

from __future__ import annotations

import ctypes
import mmap
from dataclasses import dataclass, field
from typing import Any, Callable, List, Optional, Sequence, Tuple

import numpy as np

from ._library import (INT32_MAX, STAMP_FAULTS, EstimatorStruct, Library, SeriesSetStruct,
                       WhereStruct)
from ._series import Layout, Series, Uniform
from ._stamps import INT64, Plan, engine_stamps, fault, first_nat, plan, refresh_times


def check_sizes(group: List[Series]) -> None:
    """At least one series, each non-empty and short enough for 32-bit counts."""
    if not group:
        raise ValueError("no series: refresh points need at least one")
    for series in group:
        if series.stamps.size == 0:
            raise ValueError(f"{series.label} is empty")
        if series.stamps.size > INT32_MAX:
            raise _too_long(series.label, series.stamps.size)


def check_layout(layout: Layout) -> None:
    """Every series of a layout non-empty and short enough for 32-bit counts, read on its
    offsets."""
    lengths = np.diff(layout.starts)
    empty = np.flatnonzero(lengths == 0)
    if empty.size:
        raise ValueError(f"{layout.label(int(empty[0]))} is empty")
    long = np.flatnonzero(lengths > INT32_MAX)
    if long.size:
        s = int(long[0])
        raise _too_long(layout.label(s), int(lengths[s]))


def _too_long(label: str, stamps: int) -> ValueError:
    return ValueError(f"{label} has {stamps} stamps; counts are 32-bit, so a series holds at "
                      f"most {INT32_MAX}")


def sample(library: Library, group: List[Series]) -> Tuple[np.ndarray, np.ndarray, Plan]:
    """The refresh times of `group` (numpy, in the plan's result dtype) and the counts, an int32
    array of shape (refresh points, series), with the plan used."""
    chosen, arrays, pointers, lengths = _handed_over(group)
    times, counts = _call(library, chosen, pointers, lengths, int(lengths.min()),
                          group.__getitem__)
    if chosen.result.kind in "Mm":  # every series holds datetimes, or every one timedeltas
        nat = first_nat(arrays)
        if nat is not None:
            raise fault(group[nat], 0)
    return times, counts, chosen


def _handed_over(group: List[Series]) -> Tuple[Plan, List[np.ndarray], np.ndarray, np.ndarray]:
    """The series' stamps as the engine takes them, checked for size: the plan, the stamps in
    its engine type, their addresses and their lengths (int64)."""
    check_sizes(group)
    chosen = plan(group)
    arrays = [engine_stamps(series, chosen) for series in group]
    pointers = np.array([a.ctypes.data for a in arrays], dtype=np.uintp)
    lengths = np.array([a.size for a in arrays], dtype=np.int64)
    return chosen, arrays, pointers, lengths


def sample_layout(library: Library, layout: Layout,
                  series_at: Optional[Callable[[int], Series]] = None
                  ) -> Tuple[np.ndarray, np.ndarray, Plan]:
    """`sample` for series laid out in one array: one plan and one conversion for all of them,
    and the pointers computed from the offsets. A fault in the stamps is raised for
    `series_at(s)` (layout.series by default)."""
    check_layout(layout)
    series_at = layout.series if series_at is None else series_at
    whole = Series(None, "the time stamps", layout.stamps, layout.zone)
    chosen = plan([whole])
    converted = engine_stamps(whole, chosen)
    starts = layout.starts
    pointers = (converted.ctypes.data + starts[:-1] * converted.itemsize).astype(np.uintp)
    lengths = np.diff(starts)
    times, counts = _call(library, chosen, pointers, lengths, int(lengths.min()), series_at)
    if layout.stamps.dtype.kind in "Mm":
        first = np.flatnonzero(np.isnat(layout.stamps[starts[:-1]]))
        if first.size:
            raise fault(series_at(int(first[0])), 0)
    return times, counts, chosen


class Declined(Exception):
    """Raised where the few reads of uniform_items do not settle an input: it needs a
    conversion, or holds a fault to be named. The caller samples it as collect_items takes it."""


def _declined(series: int) -> Series:
    raise Declined(series)


# Series of fewer stamps than this on average are copied into one array for the engine, series
# after series (np.concatenate); longer ones are handed over where they lie, each by its
# address, which numpy takes longer to give (.ctypes) than copying a few hundred stamps takes.
COPIED_BELOW = 256
# Up to this many series, sample_uniform checks their lengths in Python rather than in numpy.
_SIZES_IN_PYTHON = 128


def sample_uniform(library: Library, uniform: Uniform, trim: bool = True
                   ) -> Tuple[np.ndarray, np.ndarray, Plan, Optional[Layout]]:
    """`sample` for the series of uniform_items, with the layout they were copied into, or None
    where the engine read them where they lie (then the counts are trimmed only if `trim`, as
    _call has it). Raises Declined for any input that is not sampled with its stamps as they
    are, or that the engine turns down."""
    stamps = uniform.stamps
    if len(stamps) <= _SIZES_IN_PYTHON:
        # For a few dozen series Python's min, max and sum of a list cost less than numpy's
        # reductions.
        sizes = list(map(len, stamps))
        fewest, most, total = min(sizes), max(sizes), sum(sizes)
        lengths = np.array(sizes, dtype=np.int64)
    else:
        lengths = np.fromiter(map(len, stamps), dtype=np.int64, count=len(stamps))
        fewest, most, total = int(lengths.min()), int(lengths.max()), int(lengths.sum())
    if not fewest or most > INT32_MAX:
        raise Declined("an empty or too long series")
    chosen = plan([Series(None, "", stamps[0], uniform.zone)])
    if stamps[0].dtype.kind not in "Mm" and stamps[0].dtype != chosen.engine:
        raise Declined("stamps to convert")
    if total < COPIED_BELOW * lengths.size:
        starts = np.zeros(lengths.size + 1, dtype=np.int64)
        np.cumsum(lengths, out=starts[1:])
        values = None if uniform.values is None else [np.concatenate(uniform.values)]
        layout = Layout(uniform.names, np.concatenate(stamps), starts, uniform.zone,
                        values=values, pandas=uniform.pandas, index_name=uniform.index_name)
        times, counts, chosen = sample_layout(library, layout, _declined)
        return times, counts, chosen, layout
    if not all(a.flags.c_contiguous for a in stamps):
        raise Declined("stamps apart in memory")
    # NaT is the smallest int64, so in a series that the engine finds ascending it can only come
    # first; numpy gives it as None. Read before the call, which reads the same stamps next.
    if chosen.result.kind in "Mm" and None in [a.item(0) for a in stamps]:
        raise Declined("NaT")
    pointers = np.array([a.ctypes.data for a in stamps], dtype=np.uintp)
    times, counts = _call(library, chosen, pointers, lengths, fewest, _declined, trim)
    return times, counts, chosen, None


def _call(library: Library, chosen: Plan, pointers: np.ndarray, lengths: np.ndarray,
          maxpoints: int, series_at: Callable[[int], Series],
          trim: bool = True) -> Tuple[np.ndarray, np.ndarray]:
    """One call of the engine on the series at `pointers`, of `lengths` stamps each (int64,
    contiguous), all of the plan's engine type; `maxpoints` is the fewest stamps of a series,
    which no number of refresh points exceeds; `series_at(s)` is series s, for messages. The
    counts are cut to the refresh points found, in memory of their own, unless `trim` is False
    (for counts that are only read once before they go): then they are a view of the room."""
    nseries = lengths.size
    # Allocated, not written: the pages of rows past the last refresh point are never touched.
    refresh = np.empty(maxpoints, dtype=chosen.engine)
    counts = np.empty(nseries * maxpoints, dtype=np.int32)
    npoints = ctypes.c_int64(0)
    where = WhereStruct()
    status = library.samplers[chosen.engine](
        nseries, pointers.ctypes.data, lengths.ctypes.data, maxpoints, refresh.ctypes.data,
        counts.ctypes.data, ctypes.byref(npoints), ctypes.byref(where))
    if status != library.ok:
        raise status_error(library, status, series_at, where)

    count = npoints.value
    columns = counts.reshape(nseries, maxpoints)
    if count < maxpoints:
        # Trimmed to what the result shows, so that no result keeps rows it does not show alive.
        columns = (_trimmed_columns(counts, nseries, maxpoints, count).reshape(nseries, count)
                   if trim else columns[:, :count])
        refresh.resize(count, refcheck=False)
    return refresh_times(refresh, chosen), columns.T


def _libc_madvise() -> Any:
    try:
        madvise = ctypes.CDLL(None).madvise
    except (OSError, AttributeError):  # no C library to look it up in (Windows)
        return None
    madvise.argtypes = (ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int)
    madvise.restype = ctypes.c_int
    return madvise


_MADVISE = _libc_madvise()
_MADV_DONTNEED = 4  # <sys/mman.h>: the pages may go; anonymous ones read as 0 if touched again


# glibc's allocator serves every block this large from a mapping of its own, which freeing it
# unmaps; smaller blocks may come from the heap, and the next call use their pages again.
_ALWAYS_MAPPED = 32 * 2**20
_PIECE = 2**20  # bytes copied between two give-backs of pages
_MOVED_ONE_BY_ONE = 64  # up to this many columns are moved in place, one call each
_COPIED_WHOLE = 2**18  # bytes: a smaller block is copied out by numpy, cheaper than those calls


def _give_back(array: np.ndarray, begin: int, end: int) -> None:
    """Lets the whole pages of array[begin:end] go: their contents are needed no more."""
    if _MADVISE is None:
        return
    page = mmap.PAGESIZE
    first = -(-(array.ctypes.data + begin * array.itemsize) // page) * page
    last = (array.ctypes.data + end * array.itemsize) // page * page
    if last > first:
        _MADVISE(first, last - first, _MADV_DONTNEED)


def _trimmed_columns(counts: np.ndarray, nseries: int, maxpoints: int,
                     count: int) -> np.ndarray:
    """The first `count` counts of each of the `nseries` columns of `maxpoints` counts in
    `counts`, as an array of exactly that size; `counts` is used up.

    A block from the heap that is small or has many columns is copied out by numpy in one go.
    Any other is shrunk in place: each column moved up behind the one before
    (memmove, since the two may overlap; numpy would copy through a temporary as large), the
    rest handed back to the allocator, whose next call reuses those pages as they are. A block
    of its own mapping is copied out, a piece at a time, its pages given back as they are
    copied; in place, the new layout's pages in the gaps behind the columns would add to the
    old ones until the end, up to their size again."""
    size = counts.itemsize
    if counts.nbytes < _ALWAYS_MAPPED and (nseries > _MOVED_ONE_BY_ONE
                                           or counts.nbytes < _COPIED_WHOLE):
        # Many columns, or a small block: one copy by numpy costs less than a Python call per
        # column.
        return counts.reshape(nseries, maxpoints)[:, :count].copy().reshape(-1)
    if counts.nbytes < _ALWAYS_MAPPED:
        base = counts.ctypes.data
        for s in range(1, nseries):
            ctypes.memmove(base + s * count * size, base + s * maxpoints * size, count * size)
        counts.resize(nseries * count, refcheck=False)
        return counts
    trimmed = np.empty(nseries * count, dtype=counts.dtype)
    step = max(1, _PIECE // size)
    for s in range(nseries):
        for begin in range(0, count, step):
            stop = min(begin + step, count)
            trimmed[s * count + begin:s * count + stop] = counts[s * maxpoints + begin:
                                                                 s * maxpoints + stop]
            _give_back(counts, s * maxpoints + begin, s * maxpoints + stop)
    return trimmed


def status_error(library: Library, status: int, series_at: Callable[[int], Series],
                 where: WhereStruct) -> Exception:
    """The exception for a status other than "ok" of an engine's call on the series that
    `series_at` gives by number."""
    name = library.status_name(status)
    if name in STAMP_FAULTS:
        return fault(series_at(where.series), where.position)
    if name == "no_memory":
        return MemoryError("the engine could not allocate its working memory")
    # The checks before the call leave nothing else for the engine to find in the input.
    described = name if name is not None else f"status {status}"
    return RuntimeError(f"the engine turned the call down ({described}, series "
                        f"{where.series}, position {where.position})")


def check_threads(threads: Any) -> int:
    """threads= as the engine takes it: 0 for up to one per hardware thread, else at most that
    many."""
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, (int, np.integer)):
        raise TypeError(f"threads must be an integer, not {type(threads).__name__}")
    if not 0 <= int(threads) <= 2**31 - 1:
        raise ValueError(f"threads = {threads}: give 0 for up to one per hardware thread, or how "
                         "many to use at most")
    return int(threads)


@dataclass(eq=False)
class NativeSeriesSet:
    """A day's series as the engine takes them, with the arrays its struct points into."""

    series: List[Series]
    chosen: Plan
    struct: SeriesSetStruct
    kept: List[Any] = field(default_factory=list, repr=False)
    faulty: Optional[int] = None  # after a fault in the stamps: the number of the series


def native_series_set(library: Library, series: List[Series],
                      prices_of: Optional[Callable[[Series], np.ndarray]] = None
                      ) -> NativeSeriesSet:
    """The engine's view of `series` (all in one stamp type), with their prices where a
    reduction needs them: prices_of(series), float64, one per stamp (zelv._asof.prices)."""
    chosen, stamps, pointers, lengths = _handed_over(series)
    kept: List[Any] = [stamps, pointers, lengths]
    value_pointers = None
    if prices_of is not None:
        found = [prices_of(one) for one in series]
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


def engine_pairwise_covariance(library: Library, day: NativeSeriesSet, estimator: EstimatorStruct,
                               threads: int) -> Tuple[np.ndarray, np.ndarray]:
    """Every pair's covariance by `estimator`, N x N (each series' own variance on the
    diagonal), and every pair's number of refresh points, N x N int64."""
    n = len(day.series)
    covariance = np.empty((n, n), dtype=np.float64)
    points = np.empty((n, n), dtype=np.int64)
    where = WhereStruct()
    status = library.pairwise_covariance(ctypes.byref(day.struct), ctypes.byref(estimator),
                                         threads,
                                         covariance.ctypes.data, points.ctypes.data,
                                         ctypes.byref(where))
    _done(library, day, status, where)
    return covariance, points


def engine_groups_covariance(library: Library, day: NativeSeriesSet,
                             groups: Sequence[Sequence[int]], estimator: EstimatorStruct,
                             threads: int) -> List[Tuple[np.ndarray, int]]:
    """Each group's covariance matrix by `estimator` (members x members) and number of refresh
    points; `groups` lists the day's series numbers of each group."""
    starts, members = _compressed(groups)
    sizes = np.diff(starts)
    blocks = np.zeros(len(groups) + 1, dtype=np.int64)
    np.cumsum(sizes * sizes, out=blocks[1:])
    covariance = np.empty(int(blocks[-1]), dtype=np.float64)
    points = np.empty(len(groups), dtype=np.int64)
    where = WhereStruct()
    status = library.groups_covariance(ctypes.byref(day.struct), len(groups),
                                       starts.ctypes.data, members.ctypes.data,
                                       ctypes.byref(estimator), threads,
                                       covariance.ctypes.data, points.ctypes.data,
                                       ctypes.byref(where))
    _done(library, day, status, where)
    return [(covariance[blocks[g]:blocks[g + 1]].reshape(int(sizes[g]), int(sizes[g])),
             int(points[g])) for g in range(len(groups))]


def sample_covariance(library: Library, prices: np.ndarray,
                      estimator: EstimatorStruct) -> np.ndarray:
    """The covariance by `estimator` of a sample's prices (float64, one row per refresh point,
    at least two, and one column per series, at least one), computed by the engine as
    engine_groups_covariance computes a group's: each column goes in as a series with a tick at
    every row, so the group's refresh points are the rows and its prices are the columns as they
    are (NaN stays NaN). A group's covariance from its sample is then the same bits as from its
    ticks."""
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
    [(covariance, _)] = engine_groups_covariance(library, day, [range(width)], estimator, 1)
    return covariance


def engine_groups_points(library: Library, day: NativeSeriesSet,
                         groups: Sequence[Sequence[int]],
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
    for g in range(len(groups)):
        count, size = int(npoints[g]), int(sizes[g])
        times = refresh_times(refresh[room_starts[g]:room_starts[g] + count].copy(), day.chosen)
        block = counts[cells[g]:cells[g + 1]].reshape(size, int(room[g]))
        found.append((times, np.ascontiguousarray(block[:, :count].T)))
    return found


class RefresherState:
    """The engine's resumable sampler (zelv_engine_refresher.h) for stamps of the plan's engine
    type, freed with this object. `labels` name its series in messages."""

    def __init__(self, library: Library, chosen: Plan, labels: List[str]) -> None:
        self.library, self.chosen, self.labels = library, chosen, labels
        self._entries = library.refresher
        self._state = ctypes.c_void_p()
        status = self._entries["create"](library.stamp_kinds[chosen.engine], len(labels),
                                         ctypes.byref(self._state))
        if status != library.ok:
            raise self._error(status, None, None)

    def __del__(self) -> None:
        state = getattr(self, "_state", None)
        if state:
            self._entries["destroy"](state)
            self._state = ctypes.c_void_p()

    def push(self, s: int, stamps: np.ndarray, before: int) -> Optional[Tuple[str, int]]:
        """Appends ticks of the engine's type to series s, which has had `before` ticks so far.
        A stamp of them that the engine turns down (out of order, NaN) comes back as the
        engine's name for the fault and the stamp's position among them, and none is kept; any
        other fault raises."""
        stamps = np.ascontiguousarray(stamps)
        where = WhereStruct()
        status = self._entries["push"](self._state, s, stamps.ctypes.data, stamps.size,
                                       ctypes.byref(where))
        if status == self.library.ok:
            return None
        name = self.library.status_name(status)
        at = where.position - before
        if name in STAMP_FAULTS and 0 <= at < stamps.size:
            return name, at
        raise self._error(status, s, where)

    def push_checked(self, s: int, stamps: np.ndarray) -> None:
        """Appends the first ticks of series s, found in order and without NaN already: a fault
        that the engine finds all the same raises."""
        fault = self.push(s, stamps, 0)
        if fault is not None:
            raise RuntimeError(f"the engine turned the call down ({fault[0]}, series {s}, "
                               f"position {fault[1]})")

    def finish_series(self, s: int) -> None:
        """Declares that series s has no more ticks."""
        status = self._entries["finish_series"](self._state, s)
        if status != self.library.ok:
            raise self._error(status, s, None)

    def finish(self) -> None:
        """Declares that no series has more ticks: every refresh point left becomes final."""
        where = WhereStruct()
        status = self._entries["finish"](self._state, ctypes.byref(where))
        if status != self.library.ok:
            raise self._error(status, None, where)

    def take(self) -> Tuple[np.ndarray, np.ndarray]:
        """The final refresh points not taken yet: their times, in the plan's result dtype, and
        the counts, int32 of shape (refresh points, series), counted from each series' first
        tick ever (a view of the engine's layout, a row of counts per series)."""
        ready = ctypes.c_int64(0)
        self._entries["ready"](self._state, ctypes.byref(ready))
        count = ready.value
        nseries = len(self.labels)
        refresh = np.empty(count, dtype=self.chosen.engine)
        counts = np.empty(nseries * count, dtype=np.int32)
        taken = ctypes.c_int64(0)
        status = self._entries["take"](self._state, count, refresh.ctypes.data,
                                       counts.ctypes.data, ctypes.byref(taken))
        if status != self.library.ok:
            raise self._error(status, None, None)
        return refresh_times(refresh, self.chosen), counts.reshape(nseries, count).T

    def _error(self, status: int, s: Optional[int], where: Optional[WhereStruct]) -> Exception:
        name = self.library.status_name(status)
        if name == "no_memory":
            return MemoryError("the engine could not allocate the Refresher's memory")
        if name == "too_long" and s is not None:
            return ValueError(f"{self.labels[s]} has more ticks than counts of 32 bits hold")
        described = name if name is not None else f"status {status}"
        at = "" if where is None else f", series {where.series}, position {where.position}"
        return RuntimeError(f"the engine turned the call down ({described}{at})")
