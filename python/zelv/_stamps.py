"""One stamp type for all series of a call, chosen so that every stamp keeps its value exactly.

The engine compares stamps of one type: int32, int64, uint64 or float64. Series of
different dtypes are brought to one of these where that is exact:

- integers of any width and byte order: int32 when every dtype fits it, else int64, else uint64
  when all are unsigned; uint64 with signed integers only when the stamps allow one of the two;
- floats, and integers with floats: float64, as long as no integer stamp lies beyond 2^53,
  past which float64 does not hold every integer;
- datetime64 of any units: int64 counts of the finest unit (the conversion of the coarser ones
  is checked, since numpy's wraps around silently); tz-aware and naive datetimes do not mix;
  timedelta64 likewise, on its own;
- anything else together is a TypeError.

Decisions that depend on the stamps' values read only each series' first and last stamp: for an
ascending series those are its smallest and largest. A series that is not ascending may fool
that test, but then its conversion is not ascending either (a value moved out of range lands
beyond the converted first or last stamp), and the sampling call, which checks the order of
every stamp it is given, turns it down.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, List, Optional

import numpy as np

from ._series import Series

INT32 = np.dtype(np.int32)
INT64 = np.dtype(np.int64)
UINT64 = np.dtype(np.uint64)
FLOAT64 = np.dtype(np.float64)

INT64_MAX = int(np.iinfo(np.int64).max)
NAT = int(np.iinfo(np.int64).min)  # NaT, as the int64 a datetime64 or timedelta64 holds
EXACT_IN_FLOAT64 = 2**53  # every integer of smaller magnitude is a float64


@dataclass
class Plan:
    """How one call samples its series."""

    engine: np.dtype  # the stamp type the engine takes
    result: np.dtype  # the dtype of the refresh times handed back
    zone: Any  # the zone of the refresh times (the first series')


def _fits_int32(dtype: np.dtype) -> bool:
    return ((dtype.kind == "i" and dtype.itemsize <= 4)
            or (dtype.kind == "u" and dtype.itemsize <= 2))


def _ends(series: Series) -> List[int]:
    return [int(series.stamps[0]), int(series.stamps[-1])]


def _describe(series: Series) -> str:
    zone = f", zone {series.zone}" if series.aware else ""
    return f"{series.label} ({series.stamps.dtype}{zone})"


def _time_plan(group: List[Series]) -> Plan:
    first = group[0]
    for other in group[1:]:
        if other.stamps.dtype.kind != first.stamps.dtype.kind:
            raise TypeError(f"{_describe(other)} and {_describe(first)} cannot be compared: "
                            "datetime64 and timedelta64 stamps do not mix")
        if other.aware != first.aware:
            aware, naive = (other, first) if other.aware else (first, other)
            raise TypeError(
                f"{_describe(aware)} is time-zone aware and {_describe(naive)} is naive, so "
                "they are not instants alike; give the naive one its zone first "
                "(tz_localize)")
    return Plan(INT64, _promoted([s.stamps.dtype for s in group]), first.zone)


def _promoted(dtypes: List[np.dtype]) -> np.dtype:
    """numpy's common type of `dtypes`; the one they share without asking numpy, which takes
    long over thousands of them."""
    first = dtypes[0]
    return first if all(d == first for d in dtypes) else np.result_type(*dtypes)


def _number_plan(group: List[Series]) -> Plan:
    dtypes = [s.stamps.dtype for s in group]
    result = _promoted(dtypes)
    if all(d.kind in "iu" for d in dtypes):
        if all(_fits_int32(d) for d in dtypes):
            return Plan(INT32, result, None)
        if not any(d == UINT64 for d in dtypes):
            return Plan(INT64, result, None)
        if all(d.kind == "u" for d in dtypes):
            return Plan(UINT64, UINT64, None)
        # uint64 with signed integers: numpy would go to float64, which is not exact. One of
        # the two 64-bit types holds every stamp when the unsigned ones stay below 2^63 or the
        # signed ones are at or above 0.
        unsigned = [s for s in group if s.stamps.dtype == UINT64]
        signed = [s for s in group if s.stamps.dtype.kind == "i"]
        if all(max(_ends(s)) <= INT64_MAX for s in unsigned):
            return Plan(INT64, INT64, None)
        if all(min(_ends(s)) >= 0 for s in signed):
            return Plan(UINT64, UINT64, None)
        big = next(s for s in unsigned if max(_ends(s)) > INT64_MAX)
        negative = next(s for s in signed if min(_ends(s)) < 0)
        raise TypeError(f"{_describe(big)} holds stamps from 2^63 on and {_describe(negative)} "
                        "negative ones: no 64-bit integer type holds both")
    for series in group:
        dtype = series.stamps.dtype
        if dtype.kind in "iu" and dtype.itemsize == 8:
            beyond = [v for v in _ends(series) if not -EXACT_IN_FLOAT64 < v < EXACT_IN_FLOAT64]
            if beyond:
                floats = next(s for s in group if s.stamps.dtype.kind == "f")
                raise TypeError(
                    f"{_describe(series)} holds {beyond[0]}, beyond 2^53, where float64 no "
                    f"longer holds every integer, so it cannot be compared exactly with the "
                    f"float stamps of {_describe(floats)}; convert one of them explicitly")
    return Plan(FLOAT64, result, None)


def plan(group: List[Series]) -> Plan:
    """The stamp type for sampling `group` together. Raises TypeError where none is exact."""
    times = [s for s in group if s.stamps.dtype.kind in "Mm"]
    if times and len(times) < len(group):
        number = next(s for s in group if s.stamps.dtype.kind not in "Mm")
        raise TypeError(
            f"{_describe(times[0])} holds times and {_describe(number)} plain numbers, which "
            "cannot be compared; convert the numbers to datetime64 (or the times to numbers "
            "with .view('int64')) first")
    return _time_plan(group) if times else _number_plan(group)


def _convert_time(series: Series, unit: np.dtype) -> np.ndarray:
    stamps = series.stamps
    if stamps.dtype == unit:
        return stamps.view(INT64)
    converted = stamps.astype(unit)
    # numpy converts to a finer unit by multiplying in 64 bits, wrapping around silently; a
    # stamp that survives the way back was converted exactly.
    if not np.array_equal(converted.astype(stamps.dtype).view(INT64), stamps.view(INT64)):
        back = converted.astype(stamps.dtype).view(INT64)
        position = int(np.flatnonzero(back != stamps.view(INT64))[0])
        raise ValueError(f"{series.label} holds {stamps[position]} at "
                         f"{series.where(position)}, which {unit} cannot hold")
    return converted.view(INT64)


def engine_stamps(series: Series, chosen: Plan) -> np.ndarray:
    """The stamps of `series` as the engine's type, converted once per series and plan."""
    key = (chosen.engine, chosen.result)
    converted = series.conversions.get(key)
    if converted is None:
        stamps = series.stamps
        if stamps.dtype.kind in "Mm":
            converted = _convert_time(series, chosen.result)
        elif stamps.dtype == chosen.engine:
            converted = stamps
        else:
            converted = stamps.astype(chosen.engine)  # exact, by the plan
        series.conversions[key] = converted
    return converted


def refresh_times(refresh: np.ndarray, chosen: Plan) -> np.ndarray:
    """The engine's refresh times, of the plan's engine type, in the plan's result dtype:
    datetimes and timedeltas as a view of the int64 counts the engine compared, other stamps
    converted, which is exact (each time is a stamp of some series, or 0)."""
    if chosen.engine == INT64 and chosen.result.kind in "Mm":
        return refresh.view(chosen.result)
    if refresh.dtype != chosen.result:
        return refresh.astype(chosen.result)
    return refresh


def first_nat(converted: List[np.ndarray]) -> Optional[int]:
    """The number of the first series whose first stamp is NaT, or None, read on `converted`,
    datetimes or timedeltas as engine_stamps gives them: int64, with NaT as NAT. NAT is the
    smallest int64, so in a series the engine found ascending it can only come first."""
    return next((s for s, stamps in enumerate(converted) if stamps.item(0) == NAT), None)


def fault(series: Series, reported: Optional[int]) -> ValueError:
    """The error for a series that the engine turned down: the first stamp at fault, found
    again on the series' own stamps, so the message is exact whatever the conversion did."""
    stamps = series.stamps
    label = series.label
    kind = stamps.dtype.kind
    missing = np.array([], dtype=np.intp)
    if kind == "f":
        missing = np.flatnonzero(np.isnan(stamps))
    elif kind in "Mm":
        missing = np.flatnonzero(np.isnat(stamps))
    if kind in "Mm":
        numbers = stamps.view(INT64)
        decreasing = np.flatnonzero(numbers[1:] < numbers[:-1]) + 1
    else:
        with np.errstate(invalid="ignore"):
            decreasing = np.flatnonzero(stamps[1:] < stamps[:-1]) + 1
    first_missing = int(missing[0]) if missing.size else None
    first_decrease = int(decreasing[0]) if decreasing.size else None
    if first_missing is not None and (first_decrease is None or first_missing <= first_decrease):
        what = "NaN" if kind == "f" else "NaT"
        return ValueError(f"{label} holds {what} at {series.where(first_missing)}")
    if first_decrease is not None:
        at = first_decrease
        return ValueError(f"{label} decreases at {series.where(at)}: {stamps[at]} comes after "
                          f"{stamps[at - 1]}")
    return ValueError(f"{label} is not ascending at {series.where(reported or 0)}")
