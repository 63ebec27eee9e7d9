"""refresh_sample: every series' value current at each refresh time, held against Series.asof;
numpy input and values=; long tables; groups."""

import ctypes

import numpy as np
import pytest

import zelv
from conftest import reference
from zelv._engine import COPIED_BELOW

pd = pytest.importorskip("pandas")

OPEN_NS = pd.Timestamp("2026-12-21 09:30:00.000000007").value
ZONES = [None, "UTC", "America/New_York", "Asia/Kathmandu", "Europe/London"]


def _random_day(rng, count, zone_choices, sizes=(1, 60)):
    """`count` series of one day in nanoseconds, each in a zone drawn from `zone_choices`, of
    sizes from sizes[0] to sizes[1] - 1, with runs of equal stamps and some NaN prices."""
    day = {}
    for i in range(count):
        size = int(rng.integers(*sizes))
        spacing = rng.choice([1, 10**3, 10**9])  # ns, us, s apart: equal stamps too
        ns = OPEN_NS + np.sort(rng.integers(0, max(40, size), size=size)) * spacing
        prices = rng.normal(100, 5, size=size)
        prices[rng.random(size) < 0.15] = np.nan
        index = pd.DatetimeIndex(ns)
        zone = rng.choice(zone_choices)
        if zone is not None:
            index = index.tz_localize("UTC").tz_convert(zone)
        day[f"S{i}"] = pd.Series(prices, index=index, name=f"S{i}")
    return day


def _assert_matches_asof(table, day, context):
    for name, series in day.items():
        expected = series.asof(table.index).to_numpy()
        np.testing.assert_array_equal(table[name].to_numpy(), expected,
                                      err_msg=f"{context}, {name}")


@pytest.mark.parametrize("zones", [pytest.param([None], id="naive"),
                                   pytest.param(ZONES[1:], id="tz-aware-several-zones")])
def test_equals_series_asof_on_random_days(library, rng, zones):
    for case in range(60):
        day = _random_day(rng, int(rng.integers(1, 6)), zones)
        table = zelv.refresh_sample(day)
        context = f"case {case}"
        first = next(iter(day.values()))
        assert table.index.dtype == first.index.dtype, context
        assert list(table.columns) == list(day), context
        times, _ = reference([s.index.asi8.tolist() for s in day.values()])
        assert table.index.asi8.tolist() == times, context
        _assert_matches_asof(table, day, context)


@pytest.mark.parametrize("sizes", [
    pytest.param((1, 40), id="short-copied-into-one-array"),
    pytest.param((COPIED_BELOW, 3 * COPIED_BELOW), id="long-read-where-they-lie"),
])
@pytest.mark.parametrize("zones", [pytest.param([None], id="naive"),
                                   pytest.param(ZONES[1:], id="tz-aware-several-zones")])
def test_series_of_one_dtype_equal_series_asof(library, rng, sizes, zones):
    """Series whose stamps share a dtype and whose values share one are sampled with a few reads
    of each: short ones copied into one array, long ones handed over where they lie, their values
    taken at the counts. Either way, as Series.asof has them, NaN passed over; and as
    refresh_points gives the points."""
    for case in range(12):
        day = _random_day(rng, int(rng.integers(1, 12)), zones, sizes)
        context = f"case {case}"
        table = zelv.refresh_sample(day)
        first = next(iter(day.values()))
        assert table.index.dtype == first.index.dtype, context
        assert list(table.columns) == list(day), context
        points = zelv.refresh_points(day)
        assert table.index.equals(points.times), context
        times, counts = reference([s.index.asi8.tolist() for s in day.values()])
        assert table.index.asi8.tolist() == times, context
        assert points.counts.tolist() == counts, context
        _assert_matches_asof(table, day, context)
    # Values that are Python objects, missing ones None: the last one before, as asof (which
    # gives NaN where there is none, and the sampling the None it found).
    words = {name: pd.Series(np.where(np.isnan(s.to_numpy()), None, s.to_numpy().astype(str)),
                             index=s.index, dtype=object) for name, s in day.items()}
    table = zelv.refresh_sample(words)
    for name, series in words.items():
        expected = series.asof(table.index)
        assert table[name].isna().tolist() == expected.isna().tolist(), name
        assert table[name].dropna().tolist() == expected.dropna().tolist(), name


def test_a_long_table_equals_its_series(library, rng):
    for case in range(30):
        day = _random_day(rng, int(rng.integers(1, 6)), ["Asia/Tokyo"])
        ticks = pd.concat([pd.DataFrame({"time": s.index, "symbol": name, "price": s.to_numpy(),
                                         "size": np.arange(len(s))})
                           for name, s in day.items()])
        ticks = ticks.sort_values("time", kind="stable").reset_index(drop=True)
        context = f"case {case}"

        prices = zelv.refresh_sample(ticks, by="symbol", on="time", values="price")
        pd.testing.assert_frame_equal(prices, zelv.refresh_sample(day), check_names=False,
                                      obj=context)
        assert prices.index.name == "time"

        both = zelv.refresh_sample(ticks, by="symbol", on="time")
        assert both.columns.tolist() == [(c, n) for c in ("price", "size") for n in sorted(day)]
        for name, series in day.items():
            sizes = pd.Series(np.arange(len(series)), index=series.index)
            np.testing.assert_array_equal(both[("size", name)].to_numpy(),
                                          sizes.asof(both.index).to_numpy(), err_msg=context)
        _assert_matches_asof(both["price"], day, context)


def test_values_keep_their_dtype(library):
    index = pd.Index([1, 2, 3])
    day = {
        "text": pd.Series(["a", "b", "c"], index=index),
        "category": pd.Series(pd.Categorical(["x", "y", "x"]), index=index),
        "when": pd.Series(pd.date_range("2026-12-21", periods=3, tz="Asia/Tokyo"), index=index),
        "count": pd.Series(pd.array([1, None, 3], dtype="Int64"), index=index),
    }
    table = zelv.refresh_sample(day)
    assert table.dtypes.tolist() == [s.dtype for s in day.values()]
    assert table.index.dtype == np.int64
    assert table["count"].tolist() == [1, 1, 3]  # NA: the last value before it, as asof


VALUE_KINDS = {
    "floats": lambda n: np.arange(n, dtype=float),
    "integers": lambda n: np.arange(n),
    "objects": lambda n: np.array([f"v{i}" for i in range(n)], dtype=object),
    "naive-datetimes": lambda n: pd.date_range("2026-12-21", periods=n, freq="s"),
    "tz-aware-datetimes": lambda n: pd.date_range("2026-12-21", periods=n, freq="s",
                                                  tz="Asia/Tokyo"),
    "timedeltas": lambda n: pd.to_timedelta(np.arange(n), unit="s"),
    "periods": lambda n: pd.period_range("2026-12-21", periods=n, freq="D"),
    "intervals": lambda n: pd.interval_range(0, n),
    "nullable-integers": lambda n: pd.array(range(n), dtype="Int64"),
    "categories": lambda n: pd.Categorical([f"c{i % 3}" for i in range(n)]),
    "sparse": lambda n: pd.arrays.SparseArray(np.arange(n, dtype=float)),
}


@pytest.mark.parametrize("size", [pytest.param(30, id="short"), pytest.param(600, id="long")])
@pytest.mark.parametrize("first, second", [
    # .values of the second is numpy of the first's dtype, of a Series of another dtype.
    ("naive-datetimes", "tz-aware-datetimes"),
    ("objects", "periods"),
    ("objects", "intervals"),
    # .values of the second is numpy of another dtype, or no numpy array.
    ("floats", "tz-aware-datetimes"),
    ("floats", "periods"),
    ("floats", "integers"),
    ("integers", "nullable-integers"),
    ("floats", "categories"),
    ("floats", "sparse"),
    ("timedeltas", "tz-aware-datetimes"),
    # One dtype.
    ("timedeltas", "timedeltas"),
    ("naive-datetimes", "naive-datetimes"),
])
def test_each_column_keeps_its_series_dtype(library, rng, size, first, second):
    """Series whose stamps share one dtype, the first one's values of a numpy dtype and the next
    one's of any: each column is its Series' values at the counts, in that Series' dtype (pandas
    gives some pandas dtypes' .values as numpy: tz-aware datetimes as naive ones, periods and
    intervals as objects), whatever the first column's dtype."""
    day = {}
    for name, kind in (("A", first), ("B", second)):
        stamps = np.sort(rng.integers(0, 10 * size, size=size)) + OPEN_NS
        day[name] = pd.Series(VALUE_KINDS[kind](size), index=pd.DatetimeIndex(stamps))
    table = zelv.refresh_sample(day)
    counts = zelv.refresh_points(day).counts
    assert table.dtypes.tolist() == [s.dtype for s in day.values()]
    for s, (name, series) in enumerate(day.items()):
        expected = pd.Series(series.array.take(counts[:, s] - 1), index=table.index, name=name)
        pd.testing.assert_series_equal(table[name], expected, check_exact=True)


@pytest.mark.parametrize("names", [
    pytest.param(["b", "a"], id="strings"),
    pytest.param([2, 1], id="integers"),
    pytest.param([2.0, 1.0], id="floats-equal-to-the-integers"),
    pytest.param(["b", 1], id="mixed"),
    pytest.param([("x", 2), ("x", 1)], id="tuples"),
    pytest.param([np.str_("b"), np.str_("a")], id="numpy-strings"),
    pytest.param([pd.Timestamp("2026-12-22"), pd.Timestamp("2026-12-21")], id="timestamps"),
])
def test_columns_are_pandas_index_of_the_names(library, names):
    """The columns are pd.Index of the series' names, of the type pandas infers from them (a
    MultiIndex of tuples, a DatetimeIndex of Timestamps), whatever names came before, equal names
    of another type among them; and each result has an Index of its own, so that naming one's
    columns leaves another's as they were."""
    def day(keys):
        return {key: pd.Series([1.0, 2.0, 3.0], index=pd.Index([1, 2, 3 + i]))
                for i, key in enumerate(keys)}

    before = [[2, 1], [2.0, 1.0], ["b", "a"], ["b", 1]]
    for earlier in before + [names]:
        zelv.refresh_sample(day(earlier))
    expected = pd.Index(names)
    one = zelv.refresh_sample(day(names))
    one.columns.name = "asset"
    for form, found in (("a dict", zelv.refresh_sample(day(names)).columns),
                        ("groups", zelv.refresh_sample(day(names), groups=[names])[0].columns)):
        pd.testing.assert_index_equal(found, expected, exact=True, obj=form)
        assert found.name is None, form
    assert one.columns.name == "asset"


def test_columns_of_many_sets_of_names(library):
    """Results of many different sets of string names, one after another and again, each have
    the columns of their own names."""
    for again in range(2):
        for i in range(150):
            names = [f"n{i}", f"m{i % 7}"]
            series = {name: pd.Series([1.0, 2.0], index=pd.Index([1, 2])) for name in names}
            pd.testing.assert_index_equal(zelv.refresh_sample(series).columns, pd.Index(names),
                                          exact=True)
            ticks = pd.DataFrame({"symbol": names * 2, "time": [1, 1, 2, 2], "price": 1.0})
            pd.testing.assert_index_equal(
                zelv.refresh_sample(ticks, by="symbol", on="time", values="price").columns,
                pd.Index(sorted(names)), exact=True)


def test_numpy_input_gives_times_and_a_table(library):
    stamps = [np.array([1, 3, 4, 8, 9]), np.array([2, 5, 6, 10], dtype=np.int8)]
    prices = [np.array([10.0, 11, np.nan, 13, 14]), np.array([20, 21, 22, 23])]
    sample = zelv.refresh_sample(stamps, prices)
    assert isinstance(sample, zelv.Sample)
    assert sample.times.tolist() == [2, 5, 8, 10]
    # At 5 series 0's current price, that of its stamp 4, is NaN: the one before it is taken,
    # as Series.asof takes it.
    assert sample.values.tolist() == [[10, 20], [11, 21], [13, 22], [14, 23]]
    by_name = zelv.refresh_sample({"a": stamps[0], "b": stamps[1]},
                                  {"b": prices[1], "a": prices[0]})
    np.testing.assert_array_equal(by_name.values, sample.values)


@pytest.mark.parametrize("series, values, error, message", [
    pytest.param([[1, 2]], None, TypeError, "series 0 has no values to sample", id="no-values"),
    pytest.param([[1, 2]], [[1.0]], ValueError, r"the values of series 0 have shape \(1,\)",
                 id="values-too-short"),
    pytest.param([[1, 2]], [[1.0, 2.0], [3.0]], ValueError, "values= holds 2 arrays for 1",
                 id="too-many-value-arrays"),
    pytest.param({"a": [1, 2]}, [[1.0, 2.0]], TypeError, "values= must be a Mapping",
                 id="mapping-with-a-list"),
    pytest.param({"a": [1, 2]}, {"b": [1.0, 2.0]}, KeyError, "no entry for series 'a'",
                 id="mapping-without-the-name"),
    pytest.param([pd.Series([1.0], index=[1])], [[2.0]], TypeError, "holds its own values",
                 id="values-for-a-series"),
])
def test_bad_values(library, series, values, error, message):
    with pytest.raises(error, match=message):
        zelv.refresh_sample(series, values)


def test_groups_equal_separate_calls(library, rng):
    day = _random_day(rng, 12, ["America/Chicago"])
    ticks = pd.concat([pd.DataFrame({"t": s.index, "sym": name, "px": s.to_numpy()})
                       for name, s in day.items()]).sort_values("t", kind="stable")
    groups = [["S0", "S1"], ["S3", "S7", "S11"], ["S5"], list(day)]
    from_mapping = zelv.refresh_sample(day, groups=groups)
    from_table = zelv.refresh_sample(ticks, by="sym", on="t", groups=groups)
    points = zelv.refresh_points(day, groups=groups)
    for group, sampled, tabled, counted in zip(groups, from_mapping, from_table, points):
        alone = zelv.refresh_sample({name: day[name] for name in group})
        pd.testing.assert_frame_equal(sampled, alone)
        pd.testing.assert_frame_equal(tabled, alone, check_names=False)
        assert counted.names == group
        assert counted.times.equals(alone.index)


def test_groups_read_only_their_own_stamps(library, rng, monkeypatch):
    day = _random_day(rng, 20, ["UTC"])
    groups = [["S0", "S1"], ["S2", "S3"], ["S4", "S19", "S7"]]
    handed = []
    sample = library.samplers[np.dtype(np.int64)]

    def spy(nseries, pointers, lengths, *rest):
        handed.append(sum((ctypes.c_int64 * nseries).from_address(lengths)))
        return sample(nseries, pointers, lengths, *rest)

    monkeypatch.setitem(library.samplers, np.dtype(np.int64), spy)
    zelv.refresh_sample(day, groups=groups)
    assert handed == [sum(len(day[name]) for name in group) for group in groups]


@pytest.mark.parametrize("groups, error, message", [
    pytest.param([["S0", "nope"]], KeyError, "group 0 names 'nope', which is no series",
                 id="unknown-name"),
    pytest.param([["S0"], []], ValueError, "group 1 is empty", id="empty-group"),
    pytest.param(["S0"], TypeError, "group 0 must be a list of series names", id="bare-name"),
])
def test_bad_groups(library, rng, groups, error, message):
    day = _random_day(rng, 2, [None])
    with pytest.raises(error, match=message):
        zelv.refresh_sample(day, groups=groups)


def test_groups_by_name_and_the_one_rule_for_groups(library, rng):
    """refresh_points, refresh_sample and sample_day read groups alike: a Mapping gives results
    by name, and a name twice in a group is an error in each."""
    day = _random_day(rng, 4, ["UTC"])
    ticks = pd.concat([pd.DataFrame({"t": s.index, "sym": name, "px": s.to_numpy()})
                       for name, s in day.items()]).sort_values("t", kind="stable")
    groups = {"pair": ["S0", "S1"], "rest": ["S2", "S3"]}
    by_name = zelv.refresh_sample(day, groups=groups)
    assert list(by_name) == ["pair", "rest"]
    for name, members in groups.items():
        pd.testing.assert_frame_equal(by_name[name], zelv.refresh_sample(
            {member: day[member] for member in members}))
        assert zelv.refresh_points(day, groups=groups)[name].names == members
    for call in (lambda g: zelv.refresh_points(day, groups=g),
                 lambda g: zelv.refresh_sample(day, groups=g),
                 lambda g: zelv.sample_day(ticks, g, by="sym", on="t")):
        with pytest.raises(ValueError, match="group 'a' names series 'S0' twice"):
            call({"a": ["S0", "S0"]})
        with pytest.raises(ValueError, match="group 0 names series 'S1' twice"):
            call([["S1", "S0", "S1"]])
        with pytest.raises(ValueError, match="no groups"):
            call([])


def test_the_last_valid_value_at_or_before_each_refresh_time(library, rng):
    """The value sampled is the last non-missing one at or before the refresh time; a missing
    value's stamp still counts as an observation for the refresh times. Held against a plain
    reading of that, for numpy input and for a long table."""
    for case in range(40):
        count = int(rng.integers(1, 5))
        stamps = [np.sort(rng.integers(0, 30, size=int(rng.integers(1, 25)))) for _ in range(count)]
        values = [np.where(rng.random(s.size) < 0.3, np.nan, rng.normal(size=s.size))
                  for s in stamps]
        times, _ = reference([s.tolist() for s in stamps])
        expected = np.full((len(times), count), np.nan)
        for k, time in enumerate(times):
            for j, (s, v) in enumerate(zip(stamps, values)):
                valid = [value for stamp, value in zip(s, v) if stamp <= time and value == value]
                if valid:
                    expected[k, j] = valid[-1]
        sampled = zelv.refresh_sample(stamps, values)
        context = f"case {case}"
        assert sampled.times.tolist() == times, context
        np.testing.assert_array_equal(sampled.values, expected, err_msg=context)
        table = pd.DataFrame({"series": np.repeat(np.arange(count), [s.size for s in stamps]),
                              "time": np.concatenate(stamps), "value": np.concatenate(values)})
        tabled = zelv.refresh_sample(table, by="series", on="time", values="value")
        np.testing.assert_array_equal(tabled.to_numpy(), expected, err_msg=context)


@pytest.mark.parametrize("zone", ["UTC", "America/New_York", "Asia/Kathmandu"])
def test_tz_aware_refresh_times_alike_whatever_pandas_makes_them_from(library, rng, zone,
                                                                      monkeypatch):
    """The tz-aware refresh times in nanoseconds are the same Index, whether built from a
    DatetimeArray of the instants (pandas before 2.2) or from their int64 with the zone."""
    from zelv import _frames

    day = _random_day(rng, 6, [zone], sizes=(300, 400))
    direct = zelv.refresh_sample(day)
    monkeypatch.setattr(_frames, "instants_made_directly", lambda pd: False)
    through_int64 = zelv.refresh_sample(day)
    pd.testing.assert_frame_equal(direct, through_int64, check_exact=True)
    pd.testing.assert_index_equal(direct.index, through_int64.index, exact=True)
    assert direct.index.tz == through_int64.index.tz and direct.index.freq is None


@pytest.mark.parametrize("version, direct", [("1.5.3", True), ("2.1.4", True), ("2.2.0", False),
                                             ("2.2.0rc0", False), ("3.0.0.dev0+123", False),
                                             ("10.0", False)])
def test_datetime_array_made_directly_before_pandas_2_2(version, direct):
    from zelv import _frames

    class Pandas:
        __version__ = version

    assert _frames.instants_made_directly(Pandas()) is direct
