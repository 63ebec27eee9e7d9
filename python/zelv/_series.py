"""The input forms users hold, turned into one list of series.

Every form ends as `Series` objects: a name, the stamps as a one-dimensional numpy array (native
byte order, contiguous; tz-aware datetimes as their UTC instants), the zone, and the
observations' values when the input carries them. Apart from splitting a long table by series,
nothing here reads every stamp: the arrays are views of the caller's data wherever numpy allows,
and the checks of order and NaN are left to the sampling call, which reads each stamp anyway.

pandas is never imported here: a pandas object can only exist once pandas is imported, so the
module is looked up in sys.modules.
"""

from __future__ import annotations

import datetime
import sys
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any, Dict, Hashable, List, Optional, Sequence, Tuple

import numpy as np

STAMP_DTYPE_KINDS = "iufMm"  # integers, floats, datetime64, timedelta64


def pandas_module() -> Any:
    """pandas if the caller has imported it, else None."""
    return sys.modules.get("pandas")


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


@dataclass(eq=False)
class Series:
    """One series as the package holds it."""

    name: Hashable
    label: str  # how messages name it: "series 0", "series 'AAPL'"
    stamps: np.ndarray
    zone: Any = None  # the tzinfo of tz-aware datetimes
    # The observations' values: a list of columns (numpy or pandas arrays), one value per stamp,
    # or per table row when `rows` is set; None for stamps given alone.
    values: Optional[List[Any]] = None
    rows: Optional[np.ndarray] = None  # for a long table: the table row of each stamp
    # The stamps converted for sampling, by (engine type, result type), made once per series.
    conversions: Dict[Tuple[np.dtype, np.dtype], np.ndarray] = field(default_factory=dict,
                                                                     repr=False)

    @property
    def aware(self) -> bool:
        return self.zone is not None

    def where(self, position: int) -> str:
        """Names a stamp's position for messages."""
        if self.rows is None:
            return f"position {position}"
        return f"position {position} (row {int(self.rows[position])} of the table)"


@dataclass
class Collected:
    """The series of one input, and how results should be labelled."""

    series: List[Series]
    pandas: bool  # the input holds pandas objects, so results are pandas too
    index_name: Hashable = None  # the name of the refresh times' index
    value_columns: Optional[List[Hashable]] = None  # a long table's value columns
    flat: bool = True  # one value column per series (no column level for the value's name)


def _label(name: Hashable, named: bool) -> str:
    return f"series {name!r}" if named else f"series {name}"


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


def _one(item: Any, name: Hashable, label: str, values: Any, wanted: bool) -> Series:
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


@dataclass(eq=False)
class Uniform:
    """The series of a sequence or Mapping whose items are all numpy arrays, or all pandas
    Series, with stamps of one dtype: what sampling needs of them, without a `Series` each."""

    names: List[Hashable]
    stamps: List[np.ndarray]  # one-dimensional, of one native dtype; tz-aware ones in UTC
    zone: Any = None
    values: Optional[List[np.ndarray]] = None  # the pandas Series' values, numpy of one dtype
    pandas: bool = False
    index_name: Hashable = None


def _same(values: List[Any]) -> bool:
    """Whether all of `values` equal the first (one comparison in C each, identity first)."""
    return values.count(values[0]) == len(values)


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
        label = _label(name, True) if named else _label(position, False)
        if not named and name != position:
            label += f" ({name!r})"
        result.append(_one(item, name, label, value, wanted))
    pandas = any(is_pandas(item, "Series", "Index") for _, item in items)
    index_name = None
    first = items[0][1]
    if is_pandas(first, "Series"):
        index_name = first.index.name
    return Collected(result, pandas, index_name)
