"""Exact, order-preserving mapping of time stamps to the library's int32 and back.

The library only compares stamps, with each other and with 0, and copies them, so any mapping
that keeps the order of all stamps and keeps 0 at 0 (negative stamps negative, positive ones
positive) gives the same counts, and refresh times that map back to the input's own values.
Each refresh time is a stamp or 0, so mapping back is exact too.

- int32 (and narrower integers) go through unchanged.
- When every stamp is at or above 0 and their range fits int32, they are shifted down by the
  least amount that brings the largest into int32: by nothing if it is already there. No stamp
  is then below 0 before or after the shift, so the library's floor at 0 never applies.
- Otherwise each stamp becomes its rank among the distinct stamps, counted from 0: the negative
  ones -1, -2, ... downwards, 0 stays 0, and the positive ones 1, 2, ... upwards.
"""

from collections import namedtuple

import numpy as np

INT32_MAX = int(np.iinfo(np.int32).max)
# The ranks stop one short of INT32_MIN, so the mapped stamps are also valid R integers.
INT32_MIN_RANK = -INT32_MAX

# Float stamps shift only when they are whole numbers this small: all of them, and their
# differences, are then exact in float64.
_EXACT_FLOAT = 2.0**53


# The stamps mapped to int32 (one entry per stamp), and the function that takes int32 refresh
# times back to an array of the input's own dtype.
Mapping = namedtuple("Mapping", "mapped back")


def _shifted(values, offset, to_input):
    mapped = (values - values.dtype.type(offset)).astype(np.int32)

    def back(refresh):
        return to_input(refresh.astype(values.dtype) + values.dtype.type(offset))

    return Mapping(mapped, back)


def _ranked(values, to_input, limit):
    distinct = np.unique(values)  # sorted
    negative = int(np.searchsorted(distinct, 0, side="left"))
    has_zero = negative < distinct.size and distinct[negative] == 0
    positive = distinct.size - negative - int(has_zero)
    if negative > limit or positive > limit:
        raise ValueError(
            f"{distinct.size} distinct time stamps ({negative} below 0, {positive} above 0) are "
            f"more than 32-bit integers can rank: at most {limit} on either side of 0")
    # Without a stamp at 0, the first positive stamp sits where 0 would be: move it up by one.
    lift = 0 if has_zero else 1
    index = np.searchsorted(distinct, values)
    mapped = index - negative
    mapped[index >= negative] += lift
    mapped = mapped.astype(np.int32)

    def back(refresh):
        refresh = refresh.astype(np.int64)
        result = np.zeros(refresh.shape, dtype=values.dtype)
        nonzero = refresh != 0
        position = refresh[nonzero] + negative
        position[refresh[nonzero] > 0] -= lift
        result[nonzero] = distinct[position]
        return to_input(result)

    return Mapping(mapped, back)


def _same(values):
    return values


def _nonnegative_shift(low, high):
    """The shift for stamps in [low, high], or None when they need ranks."""
    if low < 0 or high - low > INT32_MAX:
        return None
    return max(0, high - INT32_MAX)


def to_int32(stamps, limit=INT32_MAX):
    """Maps one array of checked stamps (numeric or datetime64, no NaN or NaT) to int32.

    `limit` is the most distinct stamps the ranks may hold on either side of 0.
    """
    dtype = stamps.dtype
    if dtype == np.int32 or (dtype.kind in "iu" and dtype.itemsize < 4):
        mapped = stamps.astype(np.int32)
        return Mapping(mapped, lambda refresh: refresh.astype(dtype))

    if dtype.kind == "M":
        values = stamps.view(np.int64)

        def to_input(result):
            return result.view(dtype)

    elif dtype.kind == "f":
        values = stamps.astype(np.float64)

        def to_input(result):
            return result.astype(dtype)

    else:  # wider integers, signed or not
        values = stamps
        to_input = _same

    low, high = values.min(), values.max()
    if dtype.kind == "f":
        whole = bool(np.all(np.abs(values) <= _EXACT_FLOAT) and np.all(np.floor(values) == values))
        shift = _nonnegative_shift(float(low), float(high)) if whole else None
    else:
        shift = _nonnegative_shift(int(low), int(high))
    if shift is not None:
        return _shifted(values, shift, to_input)
    return _ranked(values, to_input, limit)
