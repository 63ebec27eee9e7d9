"""The per-day building block: sample_day and reduce_day on one day's long table of ticks, with
realized_covariance held against a plain reading of its definition; the day, the rule for absent
assets, and the errors."""

import ctypes
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import zelv
import zelv._days
from conftest import random_day, random_groups, reference_covariance

pd = pytest.importorskip("pandas")


def test_each_group_is_its_series_sampled_alone(library, rng):
    for case in range(25):
        ticks = random_day(rng, absent={"A5"})
        groups = random_groups(rng)
        samples = zelv.sample_day(ticks, groups, by="asset", on="time", values="price",
                                  allow_absent=True)
        assert list(samples) == list(groups)
        for name, members in groups.items():
            context = f"case {case}, group {name}"
            if "A5" in members:
                continue
            by_asset = {m: pd.Series(ticks.loc[ticks["asset"] == m, "price"].to_numpy(),
                                     index=pd.DatetimeIndex(ticks.loc[ticks["asset"] == m,
                                                                      "time"]))
                        for m in members}
            pd.testing.assert_frame_equal(samples[name], zelv.refresh_sample(by_asset),
                                          check_names=False, obj=context)
            assert samples[name].index.name == "time", context


def test_an_absent_asset_is_an_error_unless_expected(library, rng):
    ticks = random_day(rng, absent={"A2"})
    groups = {"without": ["A0", "A1"], "with": ["A0", "A2"]}
    message = ("group 'with' names 'A2', which is no series of the day's ticks; if assets may be "
               "missing from some days, pass allow_absent=True")
    with pytest.raises(KeyError, match=message):
        zelv.sample_day(ticks, groups, by="asset", on="time")
    with pytest.raises(KeyError, match="day 2026-01-05, group 'with': " + message):
        zelv.reduce_day(ticks, groups, by="asset", on="time", values="price")
    reduced = zelv.reduce_day(ticks, groups, by="asset", on="time", values="price",
                              allow_absent=True)
    absent = reduced[reduced["group"] == "with"]
    assert (absent["points"] == 0).all() and absent["covariance"].isna().all()


def test_an_absent_asset_empties_its_groups_alone(library, rng):
    ticks = random_day(rng, absent={"A2"})
    groups = {"with": ["A0", "A2"], "without": ["A0", "A1"], "unknown": ["A1", "nope"]}
    samples = zelv.sample_day(ticks, groups, by="asset", on="time",  # price and size
                              allow_absent=True)
    full = samples["without"]
    assert len(full) > 0 and full.columns.nlevels == 2
    for name in ("with", "unknown"):
        empty = samples[name]
        columns = pd.MultiIndex.from_product([["price", "size"], groups[name]])
        expected = pd.DataFrame({c: pd.Series([], dtype=ticks[c[0]].dtype) for c in columns},
                                index=full.index[:0])
        expected.columns = columns
        pd.testing.assert_frame_equal(empty, expected)


def test_a_day_without_ticks(library, rng):
    ticks = random_day(rng).iloc[:0]
    with pytest.raises(KeyError, match="group 'a' names 'A0', which is no series"):
        zelv.sample_day(ticks, {"a": ["A0", "A1"]}, by="asset", on="time", values="price")
    samples = zelv.sample_day(ticks, {"a": ["A0", "A1"]}, by="asset", on="time", values="price",
                              allow_absent=True)
    assert samples["a"].shape == (0, 2)
    assert samples["a"].index.dtype == ticks["time"].dtype
    reduced = zelv.reduce_day(ticks, {"a": ["A0", "A1"]}, by="asset", on="time", values="price")
    assert len(reduced) == 0
    assert reduced.dtypes.to_dict() == {"day": np.dtype("M8[ns]"), "group": object,
                                        **zelv.realized_covariance.meta}


def test_the_day_is_split_once_and_all_groups_go_in_one_call_with_only_their_series(
        library, rng, monkeypatch):
    ticks = random_day(rng, assets=8, absent={"A7"})
    groups = {"pair": ["A0", "A1"], "trio": ["A2", "A6", "A3"], "gone": ["A4", "A7"],
              "all": [f"A{i}" for i in range(7)]}
    handed, splits = [], []
    covariance = library.groups_covariance
    split = zelv._days.collect_table

    def spy(day, ngroups, *rest):
        struct = day._obj
        lengths = (ctypes.c_int64 * struct.nseries).from_address(struct.lengths)
        handed.append((ngroups, sum(lengths)))
        return covariance(day, ngroups, *rest)

    def counted_split(*arguments):
        splits.append(arguments)
        return split(*arguments)

    monkeypatch.setattr(library, "groups_covariance", spy)
    monkeypatch.setattr(zelv._days, "collect_table", counted_split)
    zelv.reduce_day(ticks, groups, by="asset", on="time", values="price", allow_absent=True)
    sizes = ticks["asset"].value_counts()
    # "gone" names A7, which has no ticks: only A0 to A6, which the other groups name, go.
    assert handed == [(3, sum(sizes[f"A{i}"] for i in range(7)))]
    assert len(splits) == 1


def test_realized_covariance_equals_its_definition(library, rng):
    for case in range(20):
        ticks = random_day(rng, date="2026-03-06", absent={"A4"})
        groups = random_groups(rng, extra=[["A3"], ["A0", "A4"]])
        reduced = zelv.reduce_day(ticks, groups, by="asset", on="time", values="price",
                                  allow_absent=True)
        assert reduced.columns.tolist() == ["day", "group", "points", "row", "column",
                                            "covariance"]
        assert (reduced["day"] == pd.Timestamp("2026-03-06")).all()
        for name, members in groups.items():
            context = f"case {case}, group {name}"
            rows = reduced[reduced["group"] == name]
            points, expected = reference_covariance(ticks, members)
            assert rows["row"].tolist() == [r for r in members for _ in members], context
            assert rows["column"].tolist() == list(members) * len(members), context
            assert (rows["points"] == points).all(), context
            np.testing.assert_allclose(rows["covariance"].to_numpy(),
                                       np.ravel(expected), rtol=1e-10, atol=1e-18,
                                       err_msg=context)


@pytest.mark.parametrize("prices, points, finite", [
    pytest.param([10.0], 1, False, id="one-point-no-return"),
    pytest.param([10.0, 11.0], 2, True, id="two-points"),
    pytest.param([10.0, np.nan, 12.0], 3, False, id="missing-price"),
    pytest.param([10.0, 0.0, 12.0], 3, False, id="zero-price"),
])
def test_realized_covariance_edges(library, prices, points, finite):
    sample = pd.DataFrame({"A": prices}, index=pd.RangeIndex(len(prices)))
    reduced = zelv.realized_covariance(sample)
    assert reduced["points"].tolist() == [points]
    assert np.isfinite(reduced["covariance"]).all() == finite


def test_the_day_and_what_a_reduction_returns(library, rng):
    ticks = random_day(rng, date="2026-07-02")
    # 20:30 in New York is the next day in UTC: the day is the stamps' own date.
    late = ticks["time"].iloc[-1].normalize() + pd.Timedelta(hours=20, minutes=30)
    ticks.loc[len(ticks)] = ["A0", late, 50.0, 1]
    groups = {"one": ["A0"], "two": ["A0", "A1"]}

    def summary(sample):
        return {"points": len(sample), "last": sample.iloc[-1, 0]}

    by_date = zelv.reduce_day(ticks, groups, summary, by="asset", on="time", values="price")
    assert by_date.dtypes.tolist() == [np.dtype("M8[ns]"), object, np.int64, np.float64]
    assert by_date["day"].tolist() == [pd.Timestamp("2026-07-02")] * 2
    assert by_date["group"].tolist() == ["one", "two"]

    labelled = ticks.assign(session=pd.Categorical(["s1"] * len(ticks)))
    by_label = zelv.reduce_day(labelled, groups, lambda sample: sample.iloc[-2:],
                               by="asset", on="time", values="price", day="session")
    assert by_label["day"].dtype == labelled["session"].dtype
    assert by_label["group"].tolist() == ["one", "one", "two", "two"]
    assert by_label.columns.tolist() == ["day", "group", "A0", "A1"]
    by_level = zelv.reduce_day(labelled.set_index("session"), groups,
                               lambda sample: sample.iloc[-2:], by="asset", on="time",
                               values="price", day="session")
    pd.testing.assert_frame_equal(by_level, by_label)


@pytest.mark.parametrize("change, keywords, error, message", [
    pytest.param(lambda t: t.assign(time=t["time"] + pd.to_timedelta(np.arange(len(t)), unit="D")),
                 {}, ValueError, "the ticks span several days, 2026-01-05 to 20",
                 id="stamps-of-several-dates"),
    pytest.param(lambda t: t.assign(time=t["time"] + pd.to_timedelta(
        np.where(np.arange(len(t)) >= len(t) // 2, 15, 0), unit="h")), {},
                 ValueError, "the ticks span several days, 2026-01-05 to 2026-01-06: .* for "
                 "trading days that cross midnight, say where they begin with session=",
                 id="a-day-across-midnight"),
    pytest.param(lambda t: t.assign(session=np.arange(len(t)) % 2), {"day": "session"},
                 ValueError, "the ticks hold several days", id="several-day-labels"),
    pytest.param(lambda t: t.assign(time=t["time"].dt.tz_localize(None).astype("int64")), {},
                 TypeError, "not datetimes, so they name no calendar day", id="numbers-no-day"),
    pytest.param(lambda t: t.iloc[::-1], {}, ValueError,
                 r"day 2026-01-05, group 'a': series 'A0' decreases at position 1", id="unsorted"),
    pytest.param(lambda t: t, {"day": "nope"}, KeyError, "day='nope' is neither",
                 id="unknown-day-column"),
    pytest.param(lambda t: t, {"values": ["price", "size"]}, TypeError,
                 r"day 2026-01-05, group 'a': realized_covariance takes a sample of one value",
                 id="two-value-columns"),
    pytest.param(lambda t: t, {"reduction": lambda sample: len(sample)}, TypeError,
                 "group 'a': the reduction returned a int", id="reduction-returns-a-number"),
    pytest.param(lambda t: t, {"reduction": lambda sample: {"day": 1}}, ValueError,
                 "a field called 'day'", id="reduction-field-called-day"),
])
def test_day_errors(library, rng, change, keywords, error, message):
    ticks = change(random_day(rng, assets=3))
    keywords = {"values": "price", **keywords}
    with pytest.raises(error, match=message):
        zelv.reduce_day(ticks, {"a": ["A0", "A1"]}, by="asset", on="time", **keywords)


@pytest.mark.parametrize("groups, error, message", [
    pytest.param({}, ValueError, "no groups", id="none"),
    pytest.param({"a": []}, ValueError, "group 'a' is empty", id="empty-group"),
    pytest.param({"a": "A0"}, TypeError, "group 'a' must be a list of series names",
                 id="bare-name"),
    pytest.param({"a": ["A0", "A1", "A0"]}, ValueError, "group 'a' names series 'A0' twice",
                 id="twice"),
    pytest.param("A0", TypeError, "groups must be a Mapping", id="not-groups"),
    pytest.param({"a": "A0"}, TypeError, r"not 'A0': \['A0'\] for a group of one",
                 id="bare-name-names-the-fix"),
    pytest.param("A0", TypeError, r"not 'A0': \[\['A0'\]\] for one group of one series",
                 id="bare-name-for-groups-names-the-fix"),
])
def test_bad_groups(library, rng, groups, error, message):
    with pytest.raises(error, match=message):
        zelv.sample_day(random_day(rng, assets=2), groups, by="asset", on="time")


def test_groups_by_position(library, rng):
    ticks = random_day(rng, assets=3)
    by_position = zelv.sample_day(ticks, [["A0", "A1"], ["A2"]], by="asset", on="time",
                                  values="price")
    by_name = zelv.sample_day(ticks, {0: ["A0", "A1"], 1: ["A2"]}, by="asset", on="time",
                              values="price")
    assert list(by_position) == [0, 1]
    for name in by_name:
        pd.testing.assert_frame_equal(by_position[name], by_name[name])


def test_the_day_needs_no_dask_and_zelv_dask_names_the_packages(library):
    code = textwrap.dedent("""
        import sys
        sys.modules["dask"] = None  # any import of dask now fails
        import pandas as pd
        import zelv

        ticks = pd.DataFrame({"asset": ["A", "B", "A", "B"], "price": [1.0, 2.0, 3.0, 4.0],
                              "time": pd.to_datetime([1, 2, 3, 4], unit="s")})
        reduced = zelv.reduce_day(ticks, {"ab": ["A", "B"]}, by="asset", on="time")
        assert reduced["points"].tolist() == [2] * 4, reduced
        try:
            zelv.dask
        except ImportError as error:
            print(error)
        """)
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, check=False)
    assert "install python3-dask and python3-distributed" in child.stdout, child.stderr
