"""Series of different dtypes together: promoted where that is exact, a TypeError where not."""

import numpy as np
import pytest

import zelv
from conftest import reference

WORKED = [[1, 3, 4, 8, 9], [2, 5, 6, 10]]
WORKED_TIMES = [2, 5, 8, 10]
WORKED_COUNTS = [[1, 1], [3, 2], [4, 3], [5, 4]]


# Stamps of datetime and timedelta dtypes are the example's numbers in the coarser unit of the
# two, so both series mean the same instants.
@pytest.mark.parametrize("first, second, times_dtype", [
    ("int32", "int64", "int64"),
    ("int8", "int16", "int16"),
    ("uint8", "int8", "int16"),
    ("<i8", ">i8", "int64"),
    (">i4", "uint16", "int32"),
    ("uint32", "int32", "int64"),
    ("uint64", "uint8", "uint64"),
    ("uint64", "int64", "int64"),
    ("int16", "float32", "float32"),
    ("int64", "float64", "float64"),
    ("float16", "float64", "float64"),
    ("datetime64[s]", "datetime64[ns]", "datetime64[ns]"),
    ("datetime64[D]", "datetime64[ms]", "datetime64[ms]"),
    ("datetime64[ns]", ">M8[us]", "datetime64[ns]"),
    ("timedelta64[s]", "timedelta64[us]", "timedelta64[us]"),
])
def test_mixed_dtypes_are_promoted(library, first, second, times_dtype):
    coarse = {"M": "datetime64[s]", "m": "timedelta64[s]"}.get(np.dtype(first).kind)
    if first.endswith("[D]"):
        coarse = "datetime64[D]"

    def stamps(numbers, dtype):
        return np.array(numbers).astype(coarse or dtype).astype(dtype)

    result = zelv.refresh_points([stamps(WORKED[0], first), stamps(WORKED[1], second)])
    assert result.times.dtype == np.dtype(times_dtype)
    assert result.times.tolist() == stamps(WORKED_TIMES, times_dtype).tolist()
    assert result.counts.tolist() == WORKED_COUNTS


# Stamps that only one of the two 64-bit integer types holds, both ways round.
@pytest.mark.parametrize("unsigned, signed, times", [
    pytest.param([5, 2**63, 2**64 - 1], [0, 7, 2**63 - 1], [5, 2**63], id="uint64-top"),
    pytest.param([3, 2**63 - 1], [-2**63, -1, 5], [3, 2**63 - 1], id="int64-negatives"),
])
def test_uint64_with_int64_where_one_type_holds_both(library, unsigned, signed, times):
    result = zelv.refresh_points([np.array(unsigned, dtype=np.uint64),
                                  np.array(signed, dtype=np.int64)])
    assert result.times.tolist() == times
    assert result.times.tolist() == reference([unsigned, signed])[0]


def test_integers_up_to_2_53_with_floats_are_exact(library):
    big = 2**53 - 1  # floats are 1 apart here: any rounding would merge two stamps
    series = [np.array([big - 2, big], dtype=np.int64), np.array([big - 1.0, float(big)])]
    result = zelv.refresh_points(series)
    assert result.times.dtype == np.float64
    assert result.times.tolist() == [big - 1.0, big]
    assert result.counts.tolist() == [[1, 1], [2, 2]]


INTEGER_DTYPES = ["int8", ">i2", "uint8", "uint16", "int32", ">u4", "int64", "uint64", ">i8"]


def _draw(rng, dtype, low, high):
    info = np.iinfo(np.dtype(dtype))
    low, high = max(low, int(info.min)), min(high, int(info.max))
    values = sorted(int(v) for v in rng.integers(low, high, size=rng.integers(1, 25),
                                                 endpoint=True, dtype=np.uint64 if low >= 0
                                                 else np.int64))
    return np.array(values, dtype=dtype), values


@pytest.mark.parametrize("low, high", [
    pytest.param(-120, 120, id="small"),
    pytest.param(-2**62, 2**62, id="wide-signed"),
    pytest.param(0, 2**64 - 1, id="wide-unsigned"),
])
def test_mixed_integer_dtypes_match_the_definition(library, rng, low, high):
    for case in range(120):
        picked = rng.choice(INTEGER_DTYPES, size=rng.integers(1, 5))
        if low < 0 and "uint64" in picked:
            high = min(high, 2**63 - 1)  # so that int64 holds every stamp
        if high > 2**63 - 1:
            picked = [d if np.dtype(d).kind == "u" else "uint64" for d in picked]
        drawn = [_draw(rng, dtype, low, high) for dtype in picked]
        result = zelv.refresh_points([array for array, _ in drawn])
        times, counts = reference([values for _, values in drawn])
        context = f"case {case}: {[(str(a.dtype), v) for a, v in drawn]}"
        assert [int(t) for t in result.times.tolist()] == times, context
        assert result.counts.tolist() == counts, context


def test_datetime_units_mix_at_nanosecond_precision(library):
    open_ns = np.datetime64("2026-12-21T09:30:00.000000001", "ns")
    fine = open_ns + np.array([0, 999_999_999, 1_000_000_000, 2_000_000_001])
    coarse = np.array(["2026-12-21T09:30:01", "2026-12-21T09:30:02"], dtype="M8[s]")
    result = zelv.refresh_points([fine, coarse])
    assert result.times.dtype == np.dtype("M8[ns]")
    times, counts = reference([fine.view(np.int64).tolist(),
                               coarse.astype("M8[ns]").view(np.int64).tolist()])
    assert result.times.view(np.int64).tolist() == times
    assert result.counts.tolist() == counts == [[2, 1], [3, 2]]


@pytest.mark.parametrize("series, message", [
    pytest.param([np.array([1, 2], dtype="M8[s]"), [1.5]],
                 r"series 0 \(datetime64\[s\]\) holds times and series 1 \(float64\) plain "
                 "numbers", id="datetime-with-floats"),
    pytest.param([[7], np.array([1], dtype="M8[ns]")],
                 r"series 1 \(datetime64\[ns\]\) holds times and series 0 \(int64\)",
                 id="integers-with-datetime"),
    pytest.param([np.array([1], dtype="M8[ns]"), np.array([1], dtype="m8[ns]")],
                 "datetime64 and timedelta64 stamps do not mix", id="datetime-with-timedelta"),
    pytest.param([np.array([0, 2**53 + 1], dtype=np.int64), [1.0]],
                 r"series 0 \(int64\) holds 9007199254740993, beyond 2\^53", id="int64-above-2-53"),
    pytest.param([[0.5], np.array([-2**60, 3], dtype=np.int64)],
                 r"series 1 \(int64\) holds -1152921504606846976, beyond 2\^53",
                 id="int64-below-minus-2-53"),
    pytest.param([np.array([2**63], dtype=np.uint64), np.array([-1, 1], dtype=np.int64)],
                 r"series 0 \(uint64\) holds stamps from 2\^63 on and series 1 \(int64\) "
                 "negative ones", id="uint64-top-with-negatives"),
])
def test_no_exact_common_type_is_a_type_error(library, series, message):
    with pytest.raises(TypeError, match=message):
        zelv.refresh_points(series)


def test_a_coarse_unit_beyond_the_fine_units_range_is_an_error(library):
    # 2**40 seconds is about 35,000 years: beyond what datetime64[ns] reaches (about 292 years).
    coarse = np.array([0, 2**40], dtype="M8[s]")
    fine = np.array([5], dtype="M8[ns]")
    with pytest.raises(ValueError, match=r"series 0 holds .* at position 1, which "
                                         r"datetime64\[ns\] cannot hold"):
        zelv.refresh_points([coarse, fine])


def test_an_out_of_order_conversion_is_still_caught(library):
    # uint64 stamps from 2^63 on would wrap to negative int64 values; with the first and last
    # stamp below 2^63, only the order check of the converted stamps can see them.
    unsigned = np.array([5, 2**63 + 1, 7], dtype=np.uint64)
    with pytest.raises(ValueError, match="series 0 decreases at position 2"):
        zelv.refresh_points([unsigned, np.array([-1, 6], dtype=np.int64)])
