"""Series that arrive as arrays, laid out one after another in one array of stamps.

Three input forms hold many series without a Python object per series: a long table of ticks
(a column of stamps and a column of series names), one array of stamps with an array `by` of
the series of each stamp, and one array of stamps with `starts`, the offsets where each series
begins and the last ends. All three become a `Layout`: the stamps of every series one after
another, as the ZELV library's series layout has them, with the offsets. Splitting, ordering
and every check run on whole arrays, so the cost per series is a few numpy operations on
arrays of one entry per series, never a Python call.

A layout is sampled with one call of the engine, its series' pointers computed from the
offsets; `Layout.collected` gives the same series as `Series` objects (views into the layout)
for the paths that work group by group.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Hashable, List, Optional, Sequence

import numpy as np

from ._library import INT32_MAX
from ._series import (Collected, Series, collect_items, is_pandas, native_stamps, pandas_module,
                      pandas_stamps, pandas_values, table_times, table_times_label)

INT64 = np.dtype(np.int64)


@dataclass(eq=False)
class Layout:
    """Series one after another: series s is stamps[starts[s]:starts[s + 1]]."""

    names: List[Hashable]
    stamps: np.ndarray  # native byte order, contiguous
    starts: np.ndarray  # int64, one entry more than there are series
    zone: Any = None  # the tzinfo of tz-aware datetimes
    # Where each laid-out stamp came from in the input (a table row, a position in the input
    # arrays); None when the input was laid out already.
    rows: Optional[np.ndarray] = None
    values: Optional[List[Any]] = None  # value columns, lined up with the input's positions
    table: bool = False  # from a long table: messages name its rows
    pandas: bool = False
    index_name: Hashable = None
    value_columns: Optional[List[Hashable]] = None
    flat: bool = True

    @property
    def nseries(self) -> int:
        return len(self.names)

    def label(self, s: int) -> str:
        return f"series {self.names[s]!r}"

    def series(self, s: int) -> Series:
        """Series s as the package's other paths hold it: a view into the layout."""
        begin, end = int(self.starts[s]), int(self.starts[s + 1])
        rows = None
        if self.rows is not None:
            rows = self.rows[begin:end]
        elif self.values is not None:
            rows = np.arange(begin, end)
        return Series(self.names[s], self.label(s), self.stamps[begin:end], self.zone,
                      self.values, rows if self.table or self.values is not None else None)

    def labels(self) -> Collected:
        """How results are labelled, without the series."""
        return Collected([], self.pandas, self.index_name, self.value_columns, self.flat)

    def collected(self) -> Collected:
        """Every series as a `Series`, for the paths that sample group by group."""
        found = self.labels()
        found.series = [self.series(s) for s in range(self.nseries)]
        return found

    def check_lengths(self) -> None:
        """Every series non-empty and short enough for 32-bit counts, checked on the offsets."""
        lengths = np.diff(self.starts)
        empty = np.flatnonzero(lengths == 0)
        if empty.size:
            raise ValueError(f"{self.label(int(empty[0]))} is empty")
        long = np.flatnonzero(lengths > INT32_MAX)
        if long.size:
            s = int(long[0])
            raise ValueError(f"{self.label(s)} has {int(lengths[s])} stamps; counts are 32-bit, "
                             f"so a series holds at most {INT32_MAX}")


def _split_by_codes(codes: np.ndarray, counts: np.ndarray) -> Any:
    """The order that puts the stamps series after series (None where they already are),
    keeping each series' own order, and the offsets; counts[c] is the number of stamps of
    code c."""
    order = None
    if codes.size > 1 and (codes[1:] < codes[:-1]).any():
        # numpy sorts 16-bit integers by radix, in linear time; codes count the series.
        narrow = np.int16 if counts.size <= np.iinfo(np.int16).max else np.int64
        order = np.argsort(codes.astype(narrow, copy=False), kind="stable")
    starts = np.zeros(counts.size + 1, dtype=np.int64)
    np.cumsum(counts, out=starts[1:])
    return order, starts


def _small_codes(codes: np.ndarray, names: Any) -> Any:
    """Codes from 0 to len(names) - 1 (and -1 for none), without a hash table: those of the
    names that occur, renumbered from 0, the names that occur, and their numbers of stamps."""
    kept = None
    if codes.size and codes.min() < 0:
        kept = np.flatnonzero(codes >= 0)
        codes = codes[kept]
    counts = np.bincount(codes, minlength=len(names))
    present = counts > 0
    if not present.all():
        codes = (np.cumsum(present) - 1)[codes]
        names, counts = names[present], counts[present]
    return codes, names, counts, kept


def _codes_of(by: np.ndarray) -> Any:
    """Codes from 0, the names they stand for in ascending order, and their numbers of stamps:
    small integers without a hash table, anything else through pandas or numpy."""
    if by.dtype.kind in "iu" and by.size:
        low, high = int(by.min()), int(by.max())
        if low >= 0 and high <= 4 * by.size + 1024:
            codes, names, counts, _ = _small_codes(by, np.arange(high + 1))
            return codes, names, counts
    pd = pandas_module()
    if pd is not None:
        codes, names = pd.factorize(by, sort=True)
        codes, names = np.asarray(codes), np.asarray(names)
    else:
        names, codes = np.unique(by, return_inverse=True)
    return codes, names, np.bincount(codes, minlength=len(names))


def _names_list(names: Any) -> List[Hashable]:
    found = names.tolist() if isinstance(names, np.ndarray) else list(names)
    return found


def from_table(table: Any, values: Any, on: Optional[Hashable], by: Hashable) -> Layout:
    """The series of a long table of ticks: one row per observation, `by` naming the column of
    series names, `on` the column of time stamps (None: the table's index), `values` the value
    columns (a name for one, a list for several; None: every other column).

    Rows are split by series with a stable sort of the series' codes, so each series keeps the
    table's order of its rows. Rows whose series is missing (NaN, None) are left out, as groupby
    leaves them out.
    """
    pd = pandas_module()
    if by is None:
        raise TypeError("a DataFrame is read as a long table of ticks: by= must name its column "
                        "of series names (and on= its time column, if not the index)")
    for what, column in (("by", by), ("on", on)):
        if column is not None and column not in table.columns:
            raise KeyError(f"{what}={column!r} is not a column of the table")
    times = table_times(table, on)
    index_name = table.index.name if on is None else on

    flat = True
    if values is None:
        columns = [c for c in table.columns if c != by and c != on]
        flat = len(columns) == 1
    elif isinstance(values, str) or not isinstance(values, Sequence):
        columns = [values]
    else:
        columns, flat = list(values), False
    for column in columns:
        if column not in table.columns:
            raise KeyError(f"values={column!r} is not a column of the table")

    stamps, zone = pandas_stamps(times, table_times_label(on))
    symbols = table[by]
    if isinstance(symbols.dtype, pd.CategoricalDtype):
        # The codes are there: the categories that occur, in their order, as factorize has them.
        codes, names, counts, kept = _small_codes(np.asarray(symbols.cat.codes),
                                                  symbols.cat.categories)
    else:
        found, names = pd.factorize(symbols, sort=True)
        codes, names, counts, kept = _small_codes(np.asarray(found), names)
    if len(names) == 0:
        raise ValueError(f"no series: the column {by!r} has no names")
    order, starts = _split_by_codes(codes, counts)
    if kept is not None:
        order = kept if order is None else kept[order]
    rows = np.arange(stamps.size) if order is None else order
    laid = stamps if order is None else stamps[order]
    return Layout(_names_list(names), laid, starts, zone, rows,
                  [pandas_values(table[column]) for column in columns], True, True,
                  index_name, columns, flat)


def _one_array(what: str, data: Any) -> np.ndarray:
    if is_pandas(data, "Series", "Index"):
        return np.asarray(pandas_values(data) if is_pandas(data, "Series") else data)
    array = np.asarray(data)
    if array.ndim != 1:
        raise ValueError(f"{what} has {array.ndim} dimensions, expected 1")
    return array


def from_arrays(stamps: Any, values: Any, by: Any, starts: Any) -> Layout:
    """The series of one array of stamps, split by `by` (the series of each stamp: names or
    codes, one per stamp) or by `starts` (the offsets where each series begins and the last
    ends), with `values` one array lined up with the stamps, or None."""
    if (by is None) == (starts is None):
        raise TypeError("one array of stamps holds many series: give by= (the series of each "
                        "stamp) or starts= (where each series begins and the last ends), one "
                        "of the two")
    zone, pandas, index_name = None, False, None
    if is_pandas(stamps, "Series", "Index"):
        laid, zone = pandas_stamps(stamps, "the array of time stamps")
        pandas, index_name = True, stamps.name
    else:
        laid = native_stamps(_one_array("the array of time stamps", stamps),
                             "the array of time stamps")
    if values is not None:
        values = _one_array("values=", values)
        if values.size != laid.size:
            raise ValueError(f"values= holds {values.size} values for {laid.size} stamps")
    if starts is not None:
        offsets = _one_array("starts=", starts)
        if offsets.dtype.kind not in "iu":
            raise TypeError(f"starts= has dtype {offsets.dtype}, expected integers")
        offsets = offsets.astype(np.int64)
        if offsets.size < 2:
            raise ValueError("starts= needs one entry more than there are series, and at least "
                             "one series")
        if offsets[0] != 0 or offsets[-1] != laid.size:
            raise ValueError(f"starts= runs from {int(offsets[0])} to {int(offsets[-1])}; it "
                             f"must run from 0 to the number of stamps, {laid.size}")
        falling = np.flatnonzero(offsets[1:] < offsets[:-1])
        if falling.size:
            at = int(falling[0]) + 1
            raise ValueError(f"starts= decreases at position {at}: {int(offsets[at])} after "
                             f"{int(offsets[at - 1])}")
        return Layout(list(range(offsets.size - 1)), laid, offsets, zone,
                      values=None if values is None else [values], pandas=pandas,
                      index_name=index_name)
    codes = _one_array("by=", by)
    if codes.size != laid.size:
        raise ValueError(f"by= names the series of {codes.size} stamps, but there are "
                         f"{laid.size}")
    if codes.size == 0:
        raise ValueError("no series: refresh points need at least one")
    if codes.dtype.kind in "iu" and not (codes[1:] < codes[:-1]).any():
        # Series after series already, in ascending order: they end where the code changes.
        changes = np.flatnonzero(codes[1:] != codes[:-1]) + 1
        offsets = np.empty(changes.size + 2, dtype=np.int64)
        offsets[0], offsets[1:-1], offsets[-1] = 0, changes, codes.size
        names, order = codes[offsets[:-1]], None
    else:
        codes, names, counts = _codes_of(codes)
        order, offsets = _split_by_codes(codes, counts)
    return Layout(_names_list(names), laid if order is None else laid[order], offsets, zone,
                  order, None if values is None else [values], pandas=pandas,
                  index_name=index_name)


def arranged(series: Any, values: Any, on: Optional[Hashable], by: Any,
             starts: Any) -> Optional[Layout]:
    """The layout of an input in one of the array forms, or None for the other forms."""
    if is_pandas(series, "DataFrame"):
        if starts is not None:
            raise TypeError("starts= is for one array of stamps; a long table's series are "
                            "named by its column by=")
        return from_table(series, values, on, by)
    array_form = starts is not None or (by is not None and not isinstance(by, Hashable))
    if not array_form:
        return None
    if on is not None:
        raise TypeError("on= names a long table's column of time stamps; for one array of "
                        "stamps, pass it as the series")
    return from_arrays(series, values, by, starts)


def collect_table(table: Any, values: Any, on: Optional[Hashable],
                  by: Optional[Hashable]) -> Collected:
    """The series of a long table of ticks (see from_table), one `Series` each."""
    return from_table(table, values, on, by).collected()


def collect(series: Any, values: Any = None, on: Optional[Hashable] = None, by: Any = None,
            starts: Any = None) -> Collected:
    """The series of any accepted input form; see refresh_points for the forms."""
    layout = arranged(series, values, on, by, starts)
    return layout.collected() if layout is not None else collect_items(series, values, on, by)
