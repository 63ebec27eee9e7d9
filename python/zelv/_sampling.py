"""Sampling series through the engine, and the results in the input's own types."""

from __future__ import annotations

import ctypes
import mmap
from typing import Any, Callable, Dict, Hashable, List, Optional, Sequence, Tuple

import numpy as np

from ._library import INT32_MAX, STAMP_FAULTS, Library, WhereStruct
from ._layout import Layout
from ._series import Collected, Series, Uniform, pandas_module
from ._stamps import INT64, Plan, fault, first_nat, engine_stamps, plan

NANOSECONDS = np.dtype("datetime64[ns]")


def check_sizes(group: List[Series]) -> None:
    """At least one series, each non-empty and short enough for 32-bit counts."""
    if not group:
        raise ValueError("no series: refresh points need at least one")
    for series in group:
        if series.stamps.size == 0:
            raise ValueError(f"{series.label} is empty")
        if series.stamps.size > INT32_MAX:
            raise ValueError(f"{series.label} has {series.stamps.size} stamps; counts are 32-bit, "
                             f"so a series holds at most {INT32_MAX}")


def sample(library: Library, group: List[Series]) -> Tuple[np.ndarray, np.ndarray, Plan]:
    """The refresh times of `group` (numpy, in the plan's result dtype) and the counts, an int32
    array of shape (refresh points, series), with the plan used."""
    check_sizes(group)
    chosen = plan(group)
    arrays = [engine_stamps(series, chosen) for series in group]
    lengths = [a.size for a in arrays]
    pointers = np.array([a.ctypes.data for a in arrays], dtype=np.uintp)
    times, counts = _call(library, chosen, pointers, np.array(lengths, dtype=np.int64),
                          min(lengths), group.__getitem__)
    if chosen.result.kind in "Mm":  # every series holds datetimes, or every one timedeltas
        nat = first_nat(arrays)
        if nat is not None:
            raise fault(group[nat], 0)
    return times, counts, chosen


def sample_layout(library: Library, layout: Layout,
                  series_at: Optional[Callable[[int], Series]] = None
                  ) -> Tuple[np.ndarray, np.ndarray, Plan]:
    """`sample` for series laid out in one array: one plan and one conversion for all of them,
    and the pointers computed from the offsets. A fault in the stamps is raised for
    `series_at(s)` (layout.series by default)."""
    layout.check_lengths()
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
# after series (np.concatenate, about 0.1 us a series and the copy); longer ones are handed over
# where they lie, each by its address, which numpy gives in about 0.45 us (.ctypes).
COPIED_BELOW = 256


def sample_uniform(library: Library, uniform: Uniform, trim: bool = True
                   ) -> Tuple[np.ndarray, np.ndarray, Plan, Optional[Layout]]:
    """`sample` for the series of uniform_items, with the layout they were copied into, or None
    where the engine read them where they lie (then the counts are trimmed only if `trim`, as
    _call has it). Raises Declined for any input that is not sampled with its stamps as they
    are, or that the engine turns down."""
    stamps = uniform.stamps
    lengths = np.fromiter(map(len, stamps), dtype=np.int64, count=len(stamps))
    if not lengths.all() or lengths.max() > INT32_MAX:
        raise Declined("an empty or too long series")
    chosen = plan([Series(None, "", stamps[0], uniform.zone)])
    if stamps[0].dtype.kind not in "Mm" and stamps[0].dtype != chosen.engine:
        raise Declined("stamps to convert")
    if lengths.sum() < COPIED_BELOW * lengths.size:
        starts = np.zeros(lengths.size + 1, dtype=np.int64)
        np.cumsum(lengths, out=starts[1:])
        values = None if uniform.values is None else [np.concatenate(uniform.values)]
        layout = Layout(uniform.names, np.concatenate(stamps), starts, uniform.zone,
                        values=values, pandas=uniform.pandas, index_name=uniform.index_name)
        times, counts, chosen = sample_layout(library, layout, _declined)
        return times, counts, chosen, layout
    if not all(a.flags.c_contiguous for a in stamps):
        raise Declined("stamps apart in memory")
    pointers = np.array([a.ctypes.data for a in stamps], dtype=np.uintp)
    times, counts = _call(library, chosen, pointers, lengths, int(lengths.min()), _declined,
                          trim)
    # NaT is the smallest int64, so in a series the engine found ascending it can only come
    # first; numpy gives it as None.
    if chosen.result.kind in "Mm" and None in [a.item(0) for a in stamps]:
        raise Declined("NaT")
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
    times = refresh
    if chosen.engine == INT64 and chosen.result.kind in "Mm":
        times = times.view(chosen.result)
    elif times.dtype != chosen.result:
        times = times.astype(chosen.result)  # each is a stamp of some series, or 0
    return times, columns.T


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


def pandas_times(times: np.ndarray, chosen: Plan, name: Hashable) -> Any:
    """The refresh times as a pandas Index, tz-aware ones in the plan's zone."""
    pd = pandas_module()
    if times.dtype.kind == "M":
        if chosen.zone is None:
            return pd.DatetimeIndex(times, name=name)
        if times.dtype == NANOSECONDS:
            # pandas takes int64 stamps with a zone as UTC instants, as they are, without a pass.
            return pd.DatetimeIndex(times.view(np.int64), tz=chosen.zone, name=name)
        # The times are UTC instants: as wall times in UTC they are those instants.
        return pd.DatetimeIndex(times, name=name, tz="UTC").tz_convert(chosen.zone)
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


def _take(values: Any, index: np.ndarray, out: Optional[np.ndarray]) -> Any:
    if isinstance(values, np.ndarray):
        return np.take(values, index, out=out)
    return values.take(index)


def current_values(values: Any, rows: Optional[np.ndarray], counts: np.ndarray,
                   out: Optional[np.ndarray] = None) -> Any:
    """The value of a series current at each refresh point: that of its observation number
    `counts` (from 1), or, where that is missing (NaN, NaT, None, NA), of the last one before it
    that is not, as Series.asof takes it. `rows` maps the series' positions to the rows of its
    table. Written to `out` when given (numpy values only)."""
    positions = counts.astype(np.intp)
    positions -= 1
    taken = _take(values, positions if rows is None else rows[positions], out)
    missing = _isna(taken)
    if missing.any():
        own = values if rows is None else _take(values, rows, None)
        valid = ~_isna(own)
        last_valid = np.maximum.accumulate(np.where(valid, np.arange(valid.size), -1))
        before = last_valid[positions]
        positions = np.where(before >= 0, before, positions)
        taken = _take(values, positions if rows is None else rows[positions], out)
    return taken


def sampled_values(group: List[Series], counts: np.ndarray
                   ) -> Tuple[List[Any], Optional[np.ndarray]]:
    """The current values of every value column of every series of the group, column after
    column. Where all are numpy arrays of one dtype they are the rows of one 2-D block, which
    is returned too: transposed, it is the table with one column per series and value column.
    """
    for series in group:
        if series.values is None:
            raise TypeError(f"{series.label} has no values to sample: pass values= (one array "
                            "per series) or give pandas Series, whose values are sampled")
        if not series.values:
            raise TypeError("the table has no value columns to sample")
    columns = len(group[0].values or [])
    wanted = [(series.values[column], series.rows, s)
              for column in range(columns) for s, series in enumerate(group) if series.values]
    dtypes = {values.dtype if isinstance(values, np.ndarray) else None
              for values, _, _ in wanted}
    block = None
    if len(dtypes) == 1 and None not in dtypes:
        block = np.empty((len(wanted), counts.shape[0]), dtype=dtypes.pop())
    arrays = [current_values(values, rows, counts[:, s], None if block is None else block[i])
              for i, (values, rows, s) in enumerate(wanted)]
    return arrays, block


def numpy_values(arrays: List[Any], block: Optional[np.ndarray]) -> np.ndarray:
    """Sampled values as one 2-D array, a column per series."""
    if block is not None:
        return block.T
    try:
        dtype = np.result_type(*[np.asarray(a).dtype for a in arrays])
    except TypeError:
        dtype = np.dtype(object)
    table = np.empty((len(arrays[0]), len(arrays)), dtype=dtype)
    for s, values in enumerate(arrays):
        table[:, s] = values
    return table


# pd.Index of names that are all strings, by the names: pandas infers an Index's type from its
# values, which costs many times a copy of the Index made before for the same names.
_LABELS: Dict[Tuple[Hashable, ...], Any] = {}
_MOST_SETS = 64  # sets of names kept; one more empties the store
_MOST_NAMES = 2**16  # names kept in all sets; a set that would pass it empties the store


def column_labels(names: Sequence[Hashable]) -> Any:
    """pd.Index(names), the column labels of a result: for names that are all strings, a copy
    of the Index made for the same names before. A copy has a name of its own and shares the
    labels, which no Index changes (pandas' own copies of a DataFrame share them too)."""
    pd = pandas_module()
    names = list(names)
    if set(map(type, names)) != {str}:
        return pd.Index(names)
    key = tuple(names)
    made = _LABELS.get(key)
    if made is None:
        made = pd.Index(names)
        if len(_LABELS) >= _MOST_SETS or sum(map(len, _LABELS)) + len(key) > _MOST_NAMES:
            _LABELS.clear()
        if len(key) <= _MOST_NAMES:
            _LABELS[key] = made
    return made.copy()


def frame(collected: Collected, names: Sequence[Hashable], times: Any, arrays: List[Any],
          block: Optional[np.ndarray]) -> Any:
    """The sampled table as a DataFrame indexed by refresh time."""
    pd = pandas_module()
    if collected.flat:
        labels = column_labels(names)
    else:
        labels = pd.MultiIndex.from_product([collected.value_columns, list(names)])
    if block is not None:
        # pandas keeps a block of columns as rows, as `block` has them: no copy.
        return pd.DataFrame(block.T, index=times, columns=labels, copy=False)
    result = pd.DataFrame(dict(enumerate(arrays)), index=times, copy=False)
    result.columns = labels
    return result


def gathered_values(values: List[np.ndarray], counts: np.ndarray) -> np.ndarray:
    """The values of numpy arrays of one dtype, one per series, current at each refresh point,
    as current_values gives them: block[s] holds those of series s. One take per series; the
    last valid value looked for only where a taken one is missing."""
    positions = counts.T.astype(np.intp)
    positions -= 1
    block = np.empty(positions.shape, dtype=values[0].dtype)
    for column, at, out in zip(values, positions, block):
        # Every count is at least 1, so every position is inside the series: clip never moves
        # one, and saves the copy that take makes of its output to check them.
        column.take(at, out=out, mode="clip")
    missing = _isna_any(block)
    if missing.any():
        for s in np.flatnonzero(missing.any(axis=1)):
            current_values(values[s], None, counts[:, s], block[s])
    return block


def uniform_frame(library: Library, uniform: Uniform) -> Any:
    """refresh_sample's DataFrame for the pandas Series of uniform_items (values wanted), as
    sampled_frame gives it; raises Declined as sample_uniform does."""
    assert uniform.values is not None
    times, counts, chosen, layout = sample_uniform(library, uniform, trim=False)
    if layout is not None:
        assert layout.values is not None
        table = layout_values(layout.values[0], layout, counts)
    else:
        table = gathered_values(uniform.values, counts).T
    pd = pandas_module()
    index = pandas_times(times, chosen, uniform.index_name)
    return pd.DataFrame(table, index=index, columns=column_labels(uniform.names),
                        copy=False)


def sampled_frame(library: Library, collected: Collected, group: List[Series]) -> Any:
    """The sampled table of one group of pandas input, as refresh_sample returns it."""
    times, counts, chosen = sample(library, group)
    arrays, block = sampled_values(group, counts)
    index = pandas_times(times, chosen, collected.index_name)
    return frame(collected, [s.name for s in group], index, arrays, block)


def _isna_any(values: np.ndarray) -> np.ndarray:
    return _isna(values) if values.dtype.kind in "fcMmO" else np.zeros(values.shape, dtype=bool)


def layout_values(column: np.ndarray, layout: Layout, counts: np.ndarray) -> np.ndarray:
    """The values of numpy `column` (lined up with the input's positions) current at each
    refresh point for every series of `layout`, (points, series), as current_values gives
    them series by series: where the observation of the count is missing, the last one before
    it in the same series that is not."""
    positions = counts.astype(np.intp)
    positions += layout.starts[:-1] - 1
    rows = layout.rows
    taken = column[positions if rows is None else rows[positions]]
    missing = _isna_any(taken)
    if missing.any():
        own = column if rows is None else column[rows]
        valid = ~_isna_any(own)
        last_valid = np.maximum.accumulate(np.where(valid, np.arange(valid.size), -1))
        before = last_valid[positions]
        positions = np.where(before >= layout.starts[:-1], before, positions)
        taken = column[positions if rows is None else rows[positions]]
    return taken


def sampled_layout(library: Library, layout: Layout) -> Any:
    """refresh_sample's result for a layout: a DataFrame for pandas input, else (times, values)
    for Sample. Each column is that of sampled_frame, read for all series at once."""
    if layout.values is None:
        raise TypeError("the stamps have no values to sample: pass values=, one array lined up "
                        "with the stamps")
    if not layout.values:
        raise TypeError("the table has no value columns to sample")
    if not all(isinstance(c, np.ndarray) for c in layout.values):
        # pandas' own arrays (nullable, categorical) keep their types series by series.
        collected = layout.collected()
        return sampled_frame(library, collected, collected.series)
    times, counts, chosen = sample_layout(library, layout)
    blocks = [layout_values(c, layout, counts) for c in layout.values]
    if not layout.pandas:
        return times, blocks[0]
    pd = pandas_module()
    labels = (column_labels(layout.names) if layout.flat
              else pd.MultiIndex.from_product([layout.value_columns, layout.names]))
    index = pandas_times(times, chosen, layout.index_name)
    if len({b.dtype for b in blocks}) == 1:
        return pd.DataFrame(np.hstack(blocks), index=index, columns=labels, copy=False)
    columns = [b[:, s] for b in blocks for s in range(layout.nseries)]
    result = pd.DataFrame(dict(enumerate(columns)), index=index, copy=False)
    result.columns = labels
    return result
