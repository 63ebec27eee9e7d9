import numpy as np
import pytest

import zelv
from conftest import direct_refreshpoints

WORKED = [[1, 3, 4, 8, 9], [2, 5, 6, 10]]
WORKED_TIMES = [2, 5, 8, 10]
WORKED_COUNTS = [[1, 1], [3, 2], [4, 3], [5, 4]]


@pytest.mark.parametrize("dtype", ["int32", "int64", "float64", "datetime64[s]"])
def test_worked_example(library, dtype):
    series = [np.array(s).astype(dtype) for s in WORKED]
    result = zelv.refresh_points(series)
    print(f"worked example ({dtype}): times {result.times.tolist()}, "
          f"counts {result.counts.tolist()}")
    assert result.times.dtype == np.dtype(dtype)
    assert result.times.tolist() == np.array(WORKED_TIMES).astype(dtype).tolist()
    assert result.counts.dtype == np.int32
    assert result.counts.tolist() == WORKED_COUNTS
    # The counts index the current observation of each series.
    for k, time in enumerate(result.times):
        for s, stamps in enumerate(series):
            assert stamps[result.counts[k, s] - 1] <= time


@pytest.mark.parametrize("series, times, counts", [
    pytest.param([[3, 3, 7]], [3, 7], [[2], [3]], id="equal-stamps-share-a-point"),
    pytest.param([[-3, -1, 2]], [0, 2], [[2], [3]], id="stamps-below-0-share-time-0"),
    pytest.param([[-9, -8, 4], [-7, 1, 2]], [0, 4], [[2, 1], [3, 3]], id="all-firsts-negative"),
    pytest.param([[5], [1, 2, 3]], [5], [[1, 3]], id="exhausted-at-first-point"),
    pytest.param([[1, 2], [2, 3]], [2], [[2, 1]], id="one-exhausted-other-not"),
    pytest.param([[-2**31, 2**31 - 1]], [0, 2**31 - 1], [[1], [2]], id="int32-extremes"),
])
def test_edge_cases(library, series, times, counts):
    for dtype in ("int32", "int64", "float64"):
        result = zelv.refresh_points([np.array(s, dtype=dtype) for s in series])
        assert result.times.tolist() == times, dtype
        assert result.counts.tolist() == counts, dtype


def test_accepts_tuples_and_lists_of_arrays(library):
    result = zelv.refresh_points(tuple(tuple(s) for s in WORKED))
    assert result.times.tolist() == WORKED_TIMES


def test_keeps_the_input_type(library):
    for dtype in ["int8", "int16", "uint8", "uint16", "uint32", "int64", "uint64", "float32",
                  "float64", "datetime64[ns]", "datetime64[D]"]:
        series = [np.array(s).astype(dtype) for s in WORKED]
        result = zelv.refresh_points(series)
        assert result.times.dtype == np.dtype(dtype), dtype
        assert result.times.tolist() == np.array(WORKED_TIMES).astype(dtype).tolist(), dtype


def _random_series(rng, low, high):
    series = []
    for _ in range(rng.randint(1, 6)):
        n = rng.randint(1, 40)
        series.append(sorted(rng.randint(low, high) for _ in range(n)))
    return series


# Each map is strictly increasing and keeps the sign of every stamp, so the library must give
# the same counts as for the int32 stamps, and refresh times that are the mapped int32 ones.
SIGNED_MAPS = {
    "int64-times-2**33": lambda a: a.astype(np.int64) * 2**33,
    "int64-extremes": lambda a: np.where(a < 0, a.astype(np.int64) * 2**32 - 2**62,
                                         np.where(a > 0, a.astype(np.int64) * 2**32 + 2**62, 0)),
    "float64-halves": lambda a: a / 2.0,
    "float64-cubed": lambda a: a.astype(np.float64) ** 3,
    "float32": lambda a: a.astype(np.float32),
    "datetime64[ns]": lambda a: a.astype("datetime64[ns]"),
    "datetime64[D]": lambda a: a.astype("datetime64[D]"),
}
# Increasing maps of stamps at or above 0 to stamps at or above 0.
NONNEGATIVE_MAPS = {
    **SIGNED_MAPS,
    "int64-plus-2**40": lambda a: a.astype(np.int64) + 2**40,
    "uint64-near-the-top": lambda a: a.astype(np.uint64) + np.uint64(2**64 - 2**31),
    "uint32": lambda a: a.astype(np.uint32),
    "float64-plus-2**45": lambda a: a.astype(np.float64) + 2.0**45,
    "datetime64[us]-recent": lambda a: a.astype(np.int64).astype("datetime64[us]")
    + np.datetime64("2026-12-21T09:30:00", "us").astype(np.int64),
}


@pytest.mark.parametrize("low, high, maps", [
    pytest.param(-50, 50, SIGNED_MAPS, id="signed"),
    pytest.param(0, 100, NONNEGATIVE_MAPS, id="nonnegative"),
])
def test_mapped_stamps_match_direct_int32_calls(library, rng, low, high, maps):
    for case in range(60):
        series = [np.array(s, dtype=np.int32) for s in _random_series(rng, low, high)]
        times, counts = direct_refreshpoints(library, series)
        for name, increasing in maps.items():
            mapped = [increasing(s) for s in series]
            result = zelv.refresh_points(mapped)
            context = f"case {case}, {name}, series {[s.tolist() for s in series]}"
            assert result.counts.tolist() == counts.tolist(), context
            assert result.times.dtype == mapped[0].dtype, context
            assert result.times.tolist() == increasing(times).tolist(), context


@pytest.mark.parametrize("series, error, message", [
    pytest.param([], ValueError, "no series", id="no-series"),
    pytest.param([[1, 2], []], ValueError, "series 1 is empty", id="empty-series"),
    pytest.param([[[1, 2], [3, 4]]], ValueError, "series 0 has 2 dimensions", id="2-d-series"),
    pytest.param([[1, 2], 5], ValueError, "series 1 has 0 dimensions", id="scalar-series"),
    pytest.param([[1, 3, 2]], ValueError, "series 0 decreases at position 2: 2 comes after 3",
                 id="decreasing"),
    pytest.param([[1.0, np.nan, 3.0]], ValueError, "series 0 holds NaN at position 1",
                 id="nan"),
    pytest.param([[0], np.array(["2026-01-01", "NaT"], dtype="datetime64[D]")], ValueError,
                 "series 1 holds NaT at position 1", id="nat"),
    pytest.param([["1", "2"]], TypeError, "series 0 has dtype <U1", id="strings"),
    pytest.param([[True, False]], TypeError, "series 0 has dtype bool", id="booleans"),
    pytest.param([[1, "a", None]], TypeError, "series 0 has dtype object", id="objects"),
    pytest.param([[1, 2], [1.5]], TypeError, "series 1 has dtype float64 but series 0 has int64",
                 id="mixed-dtypes"),
    pytest.param(np.array([[1, 2], [3, 4]]), TypeError, "not one 2-dimensional array",
                 id="one-2-d-array"),
    pytest.param(7, TypeError, "sequence of one-dimensional arrays", id="not-a-sequence"),
])
def test_rejects_bad_input(series, error, message):
    with pytest.raises(error, match=message):
        zelv.refresh_points(series)
