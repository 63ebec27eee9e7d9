"""refresh_points on numpy input: the worked example, edge cases, faults in the stamps, and two
differential tests, one against the library's own int32 call and one against the definition on
wide stamps."""

import numpy as np
import pytest

import zelv
from conftest import direct_refreshpoints, reference
from zelv._engine import COPIED_BELOW

WORKED = [[1, 3, 4, 8, 9], [2, 5, 6, 10]]
WORKED_TIMES = [2, 5, 8, 10]
WORKED_COUNTS = [[1, 1], [3, 2], [4, 3], [5, 4]]

DTYPES = ["int8", "int16", "int32", "int64", ">i8", "uint8", "uint16", "uint32", "uint64",
          "float16", "float32", "float64", ">f8", "datetime64[ns]", "datetime64[D]",
          "timedelta64[us]"]


@pytest.mark.parametrize("dtype", DTYPES)
def test_worked_example_in_every_dtype(library, dtype):
    series = [np.array(s).astype(dtype) for s in WORKED]
    result = zelv.refresh_points(series)
    assert result.times.dtype == np.dtype(dtype).newbyteorder("=")
    assert result.times.tolist() == np.array(WORKED_TIMES).astype(dtype).tolist()
    assert result.counts.dtype == np.int32
    assert result.counts.tolist() == WORKED_COUNTS
    assert result.names == [0, 1]


@pytest.mark.parametrize("series, times, counts", [
    pytest.param([[3, 3, 7]], [3, 7], [[2], [3]], id="equal-stamps-share-a-point"),
    pytest.param([[-3, -1, 2]], [0, 2], [[2], [3]], id="stamps-below-0-share-time-0"),
    pytest.param([[-9, -8, 4], [-7, 1, 2]], [0, 4], [[2, 1], [3, 3]], id="all-firsts-negative"),
    pytest.param([[5], [1, 2, 3]], [5], [[1, 3]], id="exhausted-at-first-point"),
    pytest.param([[1, 2], [2, 3]], [2], [[2, 1]], id="one-exhausted-other-not"),
    pytest.param([[-2**31, 2**31 - 1]], [0, 2**31 - 1], [[1], [2]], id="int32-extremes"),
])
@pytest.mark.parametrize("dtype", ["int32", "int64", "float64"])
def test_edge_cases(library, series, times, counts, dtype):
    result = zelv.refresh_points([np.array(s, dtype=dtype) for s in series])
    assert result.times.tolist() == times
    assert result.counts.tolist() == counts


def test_accepts_lists_tuples_and_iterables(library):
    assert zelv.refresh_points(tuple(tuple(s) for s in WORKED)).times.tolist() == WORKED_TIMES
    assert zelv.refresh_points(iter(WORKED)).times.tolist() == WORKED_TIMES
    ragged = np.empty(2, dtype=object)
    ragged[:] = [np.array(s) for s in WORKED]
    assert zelv.refresh_points(ragged).times.tolist() == WORKED_TIMES


def test_a_mapping_names_the_series(library):
    result = zelv.refresh_points({"b": WORKED[0], "a": WORKED[1]})
    assert result.names == ["b", "a"]
    assert result.counts.tolist() == WORKED_COUNTS


def _random_series(rng, low, high):
    series = []
    for _ in range(rng.integers(1, 6)):
        series.append(np.sort(rng.integers(low, high, size=rng.integers(1, 40))))
    return series


# Each map is strictly increasing and keeps the sign of every stamp, so the result must be the
# library's on the int32 stamps, with the refresh times mapped.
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
    "datetime64[ns]-trading-day": lambda a: (a.astype(np.int64) * 987_654_321
                                             + 1_766_309_400_123_456_789).astype("M8[ns]"),
}


@pytest.mark.parametrize("low, high, maps", [
    pytest.param(-50, 50, SIGNED_MAPS, id="signed"),
    pytest.param(0, 100, NONNEGATIVE_MAPS, id="nonnegative"),
])
def test_mapped_stamps_match_direct_int32_calls(library, rng, low, high, maps):
    for case in range(60):
        series = [s.astype(np.int32) for s in _random_series(rng, low, high)]
        times, counts = direct_refreshpoints(library, series)
        for name, increasing in maps.items():
            mapped = [increasing(s) for s in series]
            result = zelv.refresh_points(mapped)
            context = f"case {case}, {name}, series {[s.tolist() for s in series]}"
            assert result.counts.tolist() == counts.tolist(), context
            assert result.times.dtype == mapped[0].dtype, context
            assert result.times.tolist() == increasing(times).tolist(), context


def _wide_stamps(rng, kind, size):
    """Ascending stamps of one kind, with runs of equal stamps and gaps of every size."""
    if kind == "int64":
        steps = rng.choice([0, 1, 2**20, 2**31 - 1, 2**31, 2**32 + 7, 2**55], size=size)
        start = int(rng.integers(-2**62, 2**40))
        return np.minimum(start + np.cumsum(steps.astype(object)), 2**63 - 1).astype(np.int64)
    if kind == "uint64":
        steps = rng.choice([0, 1, 2**31, 2**33, 2**58], size=size).astype(np.uint64)
        return np.uint64(2**63) + np.cumsum(steps) // np.uint64(2)
    if kind == "float64":
        pool = np.array([-np.inf, -1e300, -2.5, -5e-324, -0.0, 0.0, 5e-324, 1e-300, 1.0,
                         1.0 + 2**-52, 3e9, 1e300, np.inf])
        return np.sort(rng.choice(pool, size=size))
    raise AssertionError(kind)


@pytest.mark.parametrize("kind", ["int64", "uint64", "float64"])
def test_wide_stamps_match_the_definition(library, rng, kind):
    for case in range(150):
        series = [_wide_stamps(rng, kind, int(rng.integers(1, 30)))
                  for _ in range(rng.integers(1, 5))]
        result = zelv.refresh_points(series)
        times, counts = reference([s.tolist() for s in series])
        context = f"case {case}: {[s.tolist() for s in series]}"
        assert result.times.tolist() == times, context
        assert result.counts.tolist() == counts, context


@pytest.mark.parametrize("series, error, message", [
    pytest.param([], ValueError, "no series", id="no-series"),
    pytest.param({}, ValueError, "no series", id="empty-mapping"),
    pytest.param([[1, 2], []], ValueError, "series 1 is empty", id="empty-series"),
    pytest.param([[[1, 2], [3, 4]]], ValueError, "series 0 has 2 dimensions", id="2-d-series"),
    pytest.param([[1, 2], 5], ValueError, "series 1 has 0 dimensions", id="scalar-series"),
    pytest.param([[1, 3, 2]], ValueError, "series 0 decreases at position 2: 2 comes after 3",
                 id="decreasing"),
    pytest.param({"x": [5, 6], "y": [1, 9, 3]}, ValueError,
                 "series 'y' decreases at position 2: 3 comes after 9", id="decreasing-by-name"),
    pytest.param([[2**40, 2**40 + 1, 2**40 - 5]], ValueError, "series 0 decreases at position 2",
                 id="decreasing-wide"),
    pytest.param([[1.0, np.nan, 3.0]], ValueError, "series 0 holds NaN at position 1", id="nan"),
    pytest.param([[1.0, 2.0, np.nan]], ValueError, "series 0 holds NaN at position 2",
                 id="nan-last"),
    pytest.param([[0], np.array(["2026-01-01", "NaT"], dtype="datetime64[D]")], TypeError,
                 "cannot be compared", id="datetime-with-number"),
    pytest.param([np.array(["2026-01-01", "NaT"], dtype="datetime64[D]")], ValueError,
                 "series 0 holds NaT at position 1", id="nat"),
    pytest.param([np.array(["NaT", "2026-01-01"], dtype="datetime64[ns]")], ValueError,
                 "series 0 holds NaT at position 0", id="leading-nat"),
    pytest.param([np.array(["NaT", "NaT"], dtype="datetime64[ns]")], ValueError,
                 "series 0 holds NaT at position 0", id="only-nat"),
    pytest.param([np.array(["2026-01-01", "2026-01-03"], dtype="datetime64[ns]"),
                  np.array(["2026-01-02", "2026-01-04"], dtype="datetime64[ns]"),
                  np.array(["NaT", "2026-01-02"], dtype="datetime64[ns]")], ValueError,
                 "series 2 holds NaT at position 0", id="leading-nat-in-a-later-series"),
    pytest.param([np.array(["2026-01-01", "2026-01-03"], dtype="datetime64[ns]"),
                  np.array(["NaT", "2026-01-02"], dtype="datetime64[D]"),
                  np.array(["NaT", "2026-01-02"], dtype="datetime64[s]")], ValueError,
                 "series 1 holds NaT at position 0", id="leading-nat-of-a-coarser-unit"),
    pytest.param([np.array([1, 5], dtype="timedelta64[s]"),
                  np.array(["NaT", 3], dtype="timedelta64[ms]")], ValueError,
                 "series 1 holds NaT at position 0", id="leading-nat-timedelta"),
    pytest.param([["1", "2"]], TypeError, "series 0 has dtype <U1", id="strings"),
    pytest.param([[True, False]], TypeError, "series 0 has dtype bool", id="booleans"),
    pytest.param([[1, "a", None]], TypeError, "series 0 has dtype object", id="objects"),
    pytest.param([[1 + 2j]], TypeError, "series 0 has dtype complex128", id="complex"),
    pytest.param(np.array([[1, 2], [3, 4]]), TypeError, "not one 2-dimensional array",
                 id="one-2-d-array"),
    pytest.param(np.array([1, 2]), TypeError, r"for a single series pass \[stamps\]",
                 id="one-1-d-array"),
    pytest.param("abc", TypeError, "not a string", id="string"),
    pytest.param(7, TypeError, "sequence or a Mapping of series", id="not-a-sequence"),
])
def test_rejects_bad_input(library, series, error, message):
    with pytest.raises(error, match=message):
        zelv.refresh_points(series)


@pytest.mark.parametrize("longest", [
    pytest.param(40, id="short-copied-into-one-array"),
    pytest.param(4 * COPIED_BELOW, id="long-read-where-they-lie"),
])
def test_arrays_of_one_dtype_match_the_definition(library, rng, longest):
    """A list, tuple or Mapping of numpy arrays of one dtype that the engine compares as it is
    is sampled with a few reads of each array: short series copied into one array, long ones
    handed over where they lie (those apart in memory, views with a step, copied as any other
    input). Either way the result is the definition's, in the stamps' dtype, named as always."""
    dtypes = ["int32", "int64", "uint64", "float64", "datetime64[ns]", "datetime64[us]",
              "timedelta64[ms]"]
    for case in range(60):
        dtype = np.dtype(dtypes[case % len(dtypes)])
        count = int(rng.integers(1, 8))
        sizes = rng.integers(longest // 2, longest, size=count)
        numbers = [np.sort(rng.integers(0, 4 * longest, size=int(size))) for size in sizes]
        series = [n.astype(dtype) for n in numbers]
        if rng.random() < 0.3:
            series[0] = np.repeat(series[0], 2)[::2]
        times, counts = reference([n.tolist() for n in numbers])
        context = f"case {case}, {dtype}"
        for form, names in ((list, list(range(count))), (tuple, list(range(count))),
                            (lambda s: {f"s{i}": a for i, a in enumerate(s)},
                             [f"s{i}" for i in range(count)])):
            result = zelv.refresh_points(form(series))
            assert result.times.dtype == dtype, context
            assert result.times.astype(np.int64).tolist() == times, context
            assert result.counts.tolist() == counts, context
            assert result.names == names, context


@pytest.mark.parametrize("series, message", [
    pytest.param([np.arange(1000), np.r_[np.arange(500), 3, np.arange(600, 900)]],
                 "series 1 decreases at position 500: 3 comes after 499", id="decreasing"),
    pytest.param({"a": np.arange(1000.0), "b": np.r_[np.arange(700.0), np.nan]},
                 "series 'b' holds NaN at position 700", id="nan-by-name"),
    pytest.param([np.arange(1000).astype("M8[s]"),
                  np.r_[np.array(["NaT"], dtype="M8[s]"), np.arange(900).astype("M8[s]")]],
                 "series 1 holds NaT at position 0", id="leading-nat"),
    pytest.param([np.arange(1000), np.arange(0)], "series 1 is empty", id="empty"),
])
def test_faults_in_long_arrays_of_one_dtype(library, series, message):
    """Long arrays of one dtype are handed over where they lie; a fault in them is named as in
    any other input."""
    with pytest.raises(ValueError, match=message):
        zelv.refresh_points(series)


def _owner(array):
    """The array that owns `array`'s memory."""
    while isinstance(array.base, np.ndarray):
        array = array.base
    return array


@pytest.mark.parametrize("pandas", [False, True], ids=["numpy", "pandas-index"])
def test_results_keep_no_more_memory_than_they_show(library, rng, pandas):
    """Space is reserved for as many refresh points as the shortest series has stamps; a result
    with fewer keeps only its own rows."""
    # 1,000 rows reserved, 168 refresh points: the first series runs out at 999.
    series = [np.arange(1000, dtype=np.int64), np.arange(500, 1500, dtype=np.int64),
              np.arange(0, 3000, 3, dtype=np.int64)]
    if pandas:
        pd = pytest.importorskip("pandas")
        series = [pd.Index(s.astype("M8[ns]")) for s in series]
    result = zelv.refresh_points(series)
    assert result.counts.shape == (168, 3)
    times = result.times.to_numpy() if pandas else result.times
    for name, shown in (("counts", result.counts), ("times", times)):
        assert _owner(shown).nbytes == shown.nbytes, name
    sampled = zelv.refresh_sample([s.astype(np.int64) if not pandas else s.asi8 for s in series],
                                  [np.ones(s.size) for s in series])
    assert _owner(sampled.times).nbytes == sampled.times.nbytes


def test_calls_from_several_threads_at_once(library, rng):
    """The libraries run without the GIL and keep no state: threads calling at once get what
    each call gets alone."""
    import concurrent.futures

    cases = [[np.sort(rng.integers(0, 10**6, size=int(rng.integers(1, 3000)))).astype(dtype)
              for _ in range(int(rng.integers(1, 6)))]
             for dtype in (np.int32, np.int64, np.float64, np.uint64) * 10]
    alone = [zelv.refresh_points(case) for case in cases]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        together = list(pool.map(zelv.refresh_points, cases * 4))
    for number, (expected, got) in enumerate(zip(alone * 4, together)):
        np.testing.assert_array_equal(got.times, expected.times, err_msg=f"case {number}")
        np.testing.assert_array_equal(got.counts, expected.counts, err_msg=f"case {number}")


@pytest.mark.parametrize("sizes, way", [
    pytest.param((1_000, 1_200, 1_100), "copied whole", id="small-block"),
    pytest.param((30_000, 35_000, 32_000), "moved in place", id="few-columns"),
    pytest.param((1_000,) * 80, "copied whole", id="many-columns"),
    # More rows than the trimming copies at once (2^18 int32).
    pytest.param((3_000_000, 3_500_000, 3_200_000), "copied by pieces", id="own-mapping"),
])
def test_trimmed_results_come_out_whole(library, rng, sizes, way):
    """Counts are reserved for as many rows as the shortest series has stamps and trimmed to
    the refresh points: a small block, or one of many columns, copied whole; a larger one of
    few columns moved in place; one large enough for a mapping of its own (36 MB) copied a
    piece at a time, its pages given back. Each way, held against the library's own call."""
    from zelv import _engine

    block = len(sizes) * min(sizes) * 4
    if block >= _engine._ALWAYS_MAPPED:
        assert way == "copied by pieces"
    elif block < _engine._COPIED_WHOLE or len(sizes) > _engine._MOVED_ONE_BY_ONE:
        assert way == "copied whole"
    else:
        assert way == "moved in place"
    series = [np.sort(rng.integers(0, 2**30, size=size)) for size in sizes]
    result = zelv.refresh_points(series)
    times, counts = direct_refreshpoints(library, series)
    assert len(times) < min(sizes)
    if way == "copied by pieces":
        assert len(times) > _engine._PIECE // 4
    np.testing.assert_array_equal(result.times, times)
    np.testing.assert_array_equal(result.counts, counts)


def test_the_status_names_read_are_the_engines(library):
    """The package tells the engine's status codes apart by the names the engine gives them, so
    every name it reads must be one of those (a renamed code would otherwise fall through to the
    generic error); the stamp kinds it reads by name are those of the engine's entries."""
    from zelv import _library

    names = {library.status_name(code) for code in range(-8, 64)} - {None}
    assert library.status_name(0) == "ok"
    assert library.status_name(-1) is None
    assert set(_library.STAMP_FAULTS) | {"no_memory", "too_long"} <= names
    assert library.status_codes == {name: code for code in range(64)
                                    if (name := library.status_name(code)) is not None}
    assert set(library.stamp_kinds) == set(library.samplers)
