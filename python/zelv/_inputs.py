"""Every input form the package takes, turned into the package's series (zelv._series).

Two kinds of form:

- one object per series (a sequence or Mapping of arrays, pandas Index or Series; one pandas
  Series or Index): each becomes a `Series`, or, where all share one stamp dtype and nothing is
  to be converted, the arrays are taken as they are (`Uniform`);
- many series in whole arrays (a long table of ticks; one array of stamps split by `by` or by
  `starts`): they become one `Layout`, the stamps of every series one after another. Splitting,
  ordering and every check run on whole arrays, so the cost per series is a few numpy
  operations on arrays of one entry per series, never a Python call.

Apart from splitting by series, nothing here reads every stamp: the arrays are views of the
caller's data wherever numpy allows, and the checks of order and NaN are left to the engine,
which reads each stamp anyway.
"""

from __future__ import annotations

import datetime
from collections.abc import Mapping
from typing import Any, Dict, Hashable, List, Optional, Sequence, Tuple

import numpy as np

from ._series import Collected, Layout, Series, Uniform, pandas_module

STAMP_DTYPE_KINDS = "iufMm"  # integers, floats, datetime64, timedelta64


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


def collect(series: Any, values: Any = None, on: Optional[Hashable] = None, by: Any = None,
            starts: Any = None) -> Collected:
    """The series of any accepted input form, one `Series` each; see refresh_points for the
    forms."""
    layout = arranged(series, values, on, by, starts)
    return layout.collected() if layout is not None else collect_items(series, values, on, by)


def collect_table(table: Any, values: Any, on: Optional[Hashable],
                  by: Optional[Hashable]) -> Collected:
    """The series of a long table of ticks (see from_table), one `Series` each."""
    return from_table(table, values, on, by).collected()


# One object per series.

def collect_items(series: Any, values: Any = None, on: Optional[Hashable] = None,
                  by: Optional[Hashable] = None, wanted: bool = True) -> Collected:
    """The series of the input forms that hold one object per series (a sequence or Mapping
    of series, one pandas Series or Index); see refresh_points for the forms. The values of
    pandas Series are taken only if `wanted`."""
    if on is not None or by is not None:
        raise TypeError("on= and by= name the columns of a long table (a DataFrame) of ticks")

    if is_pandas(series, "Series", "Index"):
        name = series.name if series.name is not None else 0
        items, named = [(name, series)], series.name is not None
    elif isinstance(series, Mapping):
        items, named = list(series.items()), True
    elif isinstance(series, np.ndarray) and series.dtype != object:
        raise TypeError("series must be a sequence or a Mapping of series, not one "
                        f"{series.ndim}-dimensional array; for a single series pass [stamps], "
                        "for many series in one array name each stamp's series with by= or "
                        "give where each begins with starts=")
    elif isinstance(series, (str, bytes)):
        raise TypeError("series must be a sequence or a Mapping of series, not a string")
    else:
        try:
            listed = list(series)
        except TypeError:
            raise TypeError("series must be a sequence or a Mapping of series, or a pandas "
                            "Series or DataFrame") from None
        # Unnamed series are named by their position.
        items = [(getattr(item, "name", None) if is_pandas(item, "Series", "Index") else None,
                  item) for item in listed]
        items = [(position if name is None else name, item)
                 for position, (name, item) in enumerate(items)]
        named = False
    if not items:
        raise ValueError("no series: refresh points need at least one")

    names = [name for name, _ in items]
    per_series = _values_for(values, names, isinstance(series, Mapping))
    result = []
    for position, ((name, item), value) in enumerate(zip(items, per_series)):
        label = series_label(name, True) if named else series_label(position, False)
        if not named and name != position:
            label += f" ({name!r})"
        result.append(one_series(item, name, label, value, wanted))
    pandas = any(is_pandas(item, "Series", "Index") for _, item in items)
    index_name = None
    first = items[0][1]
    if is_pandas(first, "Series"):
        index_name = first.index.name
    return Collected(result, pandas, index_name)


def uniform_items(series: Any, wanted: bool) -> Optional[Uniform]:
    """The series of a sequence (a list or tuple) or Mapping of numpy arrays, or of pandas
    Series, whose stamps share one dtype, taken with a few attribute reads per series: the
    arrays themselves, or each Series' index, its dtype and its values (and, if `wanted`, the
    Series' values, and the first Series' dtype, or each one's for datetimes and objects). None
    for any other input, which collect_items takes; so also for anything it would turn down, so
    that its messages stay the only ones."""
    if isinstance(series, Mapping):
        names: Optional[List[Hashable]] = list(series)
        items = list(series.values())
    elif type(series) in (list, tuple):
        names, items = None, list(series)
    else:
        return None
    if not items:
        return None
    kinds = set(map(type, items))
    if kinds == {np.ndarray}:
        first = items[0].dtype
        if (wanted or first.kind not in STAMP_DTYPE_KINDS or not first.isnative
                or not _same([a.dtype for a in items]) or not _same([a.ndim for a in items])
                or items[0].ndim != 1):
            return None
        return Uniform(list(range(len(items))) if names is None else names, items)
    pd = pandas_module()
    if pd is None or kinds != {pd.Series}:
        return None
    indexes = [item.index for item in items]
    if pd.RangeIndex in set(map(type, indexes)):
        return None
    dtypes = [index.dtype for index in indexes]
    first = dtypes[0]
    zone = None
    if isinstance(first, pd.DatetimeTZDtype):
        # Instants, whatever their zones (the result takes the first one's): told apart by
        # their class alone, and their units by their values' dtypes below.
        if set(map(type, dtypes)) != {type(first)}:
            return None
        zone = first.tz
    elif (not isinstance(first, np.dtype) or first.kind not in STAMP_DTYPE_KINDS
          or not _same(dtypes)):
        return None
    # .values of tz-aware stamps is their UTC instants, without a copy.
    stamps = [index.values for index in indexes]
    if zone is not None and not _same([a.dtype for a in stamps]):
        return None
    columns = None
    if wanted:
        value_dtype = items[0].dtype
        if not isinstance(value_dtype, np.dtype):
            return None
        if value_dtype.kind in "MO":
            # The Series' dtypes tell naive datetimes from tz-aware ones, objects from periods.
            if not _same([item.dtype for item in items]):
                return None
            columns = [item.values for item in items]
        else:
            # pandas gives .values as numpy for its datetimes (naive ones for tz-aware), periods
            # and intervals (objects), never for its other dtypes: so values all numpy of one
            # dtype of another kind are those of Series of that dtype.
            columns = [item.values for item in items]
            if set(map(type, columns)) != {np.ndarray} or not _same([c.dtype for c in columns]):
                return None
    if names is None:
        found = [item.name for item in items]
        names = [position if name is None else name for position, name in enumerate(found)]
    return Uniform(names, stamps, zone, columns, True, indexes[0].name)


def one_series(item: Any, name: Hashable, label: str, values: Any, wanted: bool) -> Series:
    """One series from one of the forms a series may take; a pandas Series' values only if
    `wanted`."""
    if isinstance(item, np.ndarray):  # the commonest forms first
        stamps, zone = native_stamps(np.asarray(item), label), None
    elif is_pandas(item, "Series"):
        if values is not None:
            raise TypeError(f"{label} is a pandas Series, which holds its own values; values= is "
                            "for stamps given without them")
        index = item.index
        _refuse_row_numbers(index, f"the index of {label}, which holds its time stamps,",
                            "give it its stamps as the index (set_index on the table it came "
                            "from, or pd.Series(values, index=stamps))")
        stamps, zone = pandas_stamps(index, label)
        return Series(name, label, stamps, zone, [pandas_values(item)] if wanted else None)
    elif is_pandas(item, "DataFrame"):
        raise TypeError(f"{label} is a DataFrame; pass a long table of ticks itself as the input, "
                        "with by= naming its series column")
    elif is_pandas(item, "Index"):
        stamps, zone = pandas_stamps(item, label)
    else:
        try:
            array = np.asarray(item)
        except (TypeError, ValueError) as error:
            raise TypeError(f"{label} is not an array of time stamps: {error}") from None
        stamps, zone = native_stamps(array, label), None
    if values is not None:
        values = pandas_values(values) if is_pandas(values, "Series") else np.asarray(values)
        if values.ndim != 1 or len(values) != stamps.size:
            raise ValueError(f"the values of {label} have shape {values.shape}, but it has "
                             f"{stamps.size} stamps")
        values = [values]
    return Series(name, label, stamps, zone, values)


def _values_for(values: Any, names: Sequence[Hashable], mapping: bool) -> List[Any]:
    """values= lined up with the series: a Mapping by name, a sequence by position."""
    if values is None:
        return [None] * len(names)
    if isinstance(values, Mapping):
        missing = [name for name in names if name not in values]
        if missing:
            raise KeyError(f"values= has no entry for series {missing[0]!r}")
        return [values[name] for name in names]
    if mapping:
        raise TypeError("the series are a Mapping, so values= must be a Mapping by name too")
    values = list(values)
    if len(values) != len(names):
        raise ValueError(f"values= holds {len(values)} arrays for {len(names)} series")
    return values


def _same(values: List[Any]) -> bool:
    """Whether all of `values` equal the first (one comparison in C each, identity first)."""
    return values.count(values[0]) == len(values)


# Many series in whole arrays.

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
    return names.tolist() if isinstance(names, np.ndarray) else list(names)


def _one_array(what: str, data: Any) -> np.ndarray:
    if is_pandas(data, "Series", "Index"):
        return np.asarray(pandas_values(data) if is_pandas(data, "Series") else data)
    array = np.asarray(data)
    if array.ndim != 1:
        raise ValueError(f"{what} has {array.ndim} dimensions, expected 1")
    return array


# The stamps and values of one object.

def native_stamps(stamps: np.ndarray, label: str) -> np.ndarray:
    """Stamps as the package holds them: one-dimensional, native byte order, contiguous."""
    if stamps.ndim != 1:
        raise ValueError(f"{label} has {stamps.ndim} dimensions, expected 1")
    if stamps.dtype.kind not in STAMP_DTYPE_KINDS:
        hint = ""
        if stamps.dtype.kind == "O":
            hint = ("; time-zone-aware datetimes go in a pandas DatetimeIndex or Series, and "
                    "numbers in a numeric array")
            if stamps.size and isinstance(stamps[0], datetime.datetime):
                hint = _datetimes_hint(stamps)
        raise TypeError(f"{label} has dtype {stamps.dtype}; time stamps must be integers, "
                        f"floats, datetime64 or timedelta64{hint}")
    if not stamps.dtype.isnative:
        stamps = stamps.astype(stamps.dtype.newbyteorder("="))
    return np.ascontiguousarray(stamps)


def _datetimes_hint(stamps: np.ndarray) -> str:
    """The fix for datetime objects in an object array, by their zones."""
    zones = {str(getattr(stamp, "tzinfo", None)) for stamp in stamps}
    if zones == {"None"}:
        return ("; naive datetime objects become datetime64 with np.array(..., "
                "dtype=\"datetime64[ns]\") or pd.to_datetime")
    if "None" in zones:
        return ("; naive and tz-aware datetimes are mixed: give the naive ones their zone, then "
                "all of them as a pandas DatetimeIndex")
    if len(zones) == 1:
        # What .to_numpy() gives for a tz-aware column: Timestamps, one zone.
        return (f"; these are tz-aware datetimes of one zone, {zones.pop()}, as .to_numpy() of a "
                "tz-aware column gives them: give the column or index itself (or "
                "pd.DatetimeIndex(...) of them), which holds them as instants with their zone")
    # What pd.to_datetime makes of strings with several UTC offsets.
    return ("; datetimes of several UTC offsets are no time zone: make them instants with "
            "pd.to_datetime(..., utc=True) (then tz_convert to a zone, if you like)")


def pandas_stamps(obj: Any, label: str) -> Tuple[np.ndarray, Any]:
    """The stamps of a pandas Index or Series (its values) as numpy, and their zone."""
    dtype = obj.dtype
    zone = getattr(dtype, "tz", None)
    if dtype.kind in "Mm":
        # .values of tz-aware data is the UTC instants, without a copy.
        return native_stamps(np.asarray(obj.values), label), zone
    stamps = obj.to_numpy()
    if stamps.dtype == object and hasattr(dtype, "numpy_dtype"):
        # A nullable integer or float type: fine unless it holds NA.
        try:
            stamps = obj.to_numpy(dtype=dtype.numpy_dtype)
        except (TypeError, ValueError):
            raise ValueError(f"{label} holds missing values (NA) among its time stamps") from None
    return native_stamps(stamps, label), None


def _refuse_row_numbers(index: Any, label: str, fix: str) -> None:
    """A RangeIndex is the row numbers pandas gives what has no index of its own (reset_index,
    read_csv without index_col, concat with ignore_index), never time stamps."""
    pd = pandas_module()
    if isinstance(index, pd.RangeIndex):
        raise ValueError(f"{label} is a RangeIndex, row numbers rather than time stamps: {fix}. "
                         "To sample by position, give the positions as an index of integers "
                         "(set_axis(np.arange(n)))")


def table_times(table: Any, on: Optional[Hashable]) -> Any:
    """The time stamps of a long table: the column `on`, or its index when `on` is None, which
    must not be the table's row numbers."""
    if on is not None:
        return table[on]
    _refuse_row_numbers(table.index, "the table's index, read as its time stamps since on= is "
                        "not given,", "name the column of time stamps with on=, or make it the "
                        "index with set_index")
    return table.index


def table_times_label(on: Optional[Hashable]) -> str:
    """How messages name a long table's time stamps: its column `on`, or its index."""
    return "the table's index" if on is None else f"the time column {on!r}"


def pandas_values(series: Any) -> Any:
    """A pandas Series' values: numpy where their dtype is numpy's, else pandas' own array."""
    return series.to_numpy() if isinstance(series.dtype, np.dtype) else series.array


def series_label(name: Hashable, named: bool) -> str:
    """How messages name a series: by its name, or by its position when it has none."""
    return f"series {name!r}" if named else f"series {name}"


_PANDAS_CLASSES: Dict[Tuple[str, ...], Tuple[type, ...]] = {}  # by their names in pandas


def is_pandas(obj: Any, *names: str) -> bool:
    """Whether `obj` is of one of the pandas classes `names` ("Series", "Index", ...)."""
    pd = pandas_module()
    if pd is None or isinstance(obj, np.ndarray):  # no pandas class is a numpy array
        return False
    classes = _PANDAS_CLASSES.get(names)
    if classes is None:
        classes = _PANDAS_CLASSES[names] = tuple(getattr(pd, name) for name in names)
    return isinstance(obj, classes)
