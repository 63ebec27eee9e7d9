"""zelv.pairwise_covariance held against refresh_sample of each pair alone and
realized_covariance of its table, for every input form, and its errors; reduce_day's native
path against a reduction the package does not know, which samples group by group."""

import itertools

import numpy as np
import pytest

import zelv
from conftest import ESTIMATORS, by_asset, long_day, random_day, with_missing_prices

pd = pytest.importorskip("pandas")


def pair_by_pair(series, estimator=zelv.realized_covariance):
    """What pairwise_covariance gives, one refresh_sample per pair (each series alone on the
    diagonal) and the estimator on its table."""
    names = list(series)
    covariance = pd.DataFrame(np.nan, index=names, columns=names)
    points = pd.DataFrame(0, index=names, columns=names, dtype=np.int64)
    for a, b in itertools.combinations_with_replacement(names, 2):
        pair = {a: series[a]} if a == b else {a: series[a], b: series[b]}
        rows = estimator(zelv.refresh_sample(pair))
        cell = rows[(rows["row"] == a) & (rows["column"] == b)].iloc[0]
        covariance.loc[a, b] = covariance.loc[b, a] = cell["covariance"]
        points.loc[a, b] = points.loc[b, a] = cell["points"]
    return covariance, points


def assert_same(found, covariance, points, context):
    assert found.names == list(covariance.index), context
    pd.testing.assert_frame_equal(pd.DataFrame(np.asarray(found.points), index=found.names,
                                               columns=found.names), points, obj=context)
    got = np.asarray(found.covariance, dtype=np.float64)
    expected = covariance.to_numpy()
    np.testing.assert_array_equal(np.isnan(got), np.isnan(expected), err_msg=context)
    # 1e-12 relative to the cell's scale, the two series' own variances: a sum of products of
    # both signs may cancel to far below the terms it adds, and a last-bit difference of a log
    # then weighs more against it.
    variance = np.abs(np.diag(expected))
    scale = np.sqrt(np.outer(variance, variance))
    finite = ~np.isnan(expected)
    assert (np.abs(got - expected)[finite] <= 1e-12 * scale[finite]).all(), (
        f"{context}: worst {np.nanmax(np.abs(got - expected) / scale)} of the scale")


def test_every_pair_equals_refresh_sample_of_the_pair(library, rng):
    for case in range(12):
        ticks = random_day(rng, assets=int(rng.integers(1, 9)))
        if case % 3 == 0:
            ticks = with_missing_prices(ticks, rng)
        series = by_asset(ticks)
        covariance, points = pair_by_pair(series)
        found = zelv.pairwise_covariance(series, threads=int(rng.integers(0, 4)))
        assert isinstance(found.covariance, pd.DataFrame)
        assert list(found.covariance.columns) == list(series)
        assert_same(found, covariance, points, f"case {case}")


def test_every_input_form_gives_the_same_matrix(library, rng):
    ticks = with_missing_prices(random_day(rng, assets=7), rng)
    series = by_asset(ticks)
    expected = pair_by_pair(series)
    names = list(series)
    order = np.argsort(ticks["asset"].to_numpy(), kind="stable")
    laid = ticks.iloc[order]
    lengths = laid["asset"].value_counts(sort=False).reindex(names).to_numpy()
    stamps = laid["time"].array.asi8
    forms = {
        "long table": lambda: zelv.pairwise_covariance(ticks, by="asset", on="time",
                                                       values="price"),
        "table by its index": lambda: zelv.pairwise_covariance(
            ticks.set_index("time")[["asset", "price"]], by="asset"),
        "dict of arrays": lambda: zelv.pairwise_covariance(
            {n: s.index.asi8 for n, s in series.items()},
            {n: s.to_numpy() for n, s in series.items()}),
        "by= names": lambda: zelv.pairwise_covariance(
            ticks["time"].array.asi8, ticks["price"].to_numpy(), by=ticks["asset"].to_numpy()),
        "starts=": lambda: zelv.pairwise_covariance(
            stamps, laid["price"].to_numpy(), starts=np.concatenate(([0], np.cumsum(lengths)))),
    }
    for form, call in forms.items():
        found = call()
        if form == "starts=":
            found = found._replace(names=[names[i] for i in found.names])
        assert_same(found, *expected, form)


def test_the_result_does_not_depend_on_the_threads(library, rng):
    series = by_asset(random_day(rng, assets=12))
    one = zelv.pairwise_covariance(series, threads=1)
    for threads in (2, 5, 0):
        other = zelv.pairwise_covariance(series, threads=threads)
        pd.testing.assert_frame_equal(other.covariance, one.covariance, check_exact=True)
        pd.testing.assert_frame_equal(other.points, one.points)


def test_numpy_input_gives_numpy_matrices(library):
    found = zelv.pairwise_covariance([np.array([1, 2, 3]), np.array([2, 3])],
                                     [np.array([1.0, 2.0, 4.0]), np.array([1.0, 3.0])])
    assert found.names == [0, 1]
    np.testing.assert_array_equal(found.points, [[3, 2], [2, 2]])
    assert found.covariance[0, 1] == pytest.approx(np.log(2.0) * np.log(3.0), rel=1e-15)
    assert found.covariance[0, 0] == pytest.approx(2 * np.log(2.0) ** 2, rel=1e-15)


@pytest.mark.parametrize("arguments, keywords, error, message", [
    pytest.param(([np.array([1, 3, 2])], [np.ones(3)]), {}, ValueError,
                 "series 0 decreases at position 2", id="not-ascending"),
    pytest.param(([np.array([1, 2])],), {}, TypeError, "pass values=", id="no-prices"),
    pytest.param(([np.array([1, 2])], [np.array(["a", "b"])]), {}, TypeError,
                 "prices of series 0 are not numbers", id="prices-not-numbers"),
    pytest.param(([np.array([1, 2])], [np.ones(2)]), {"threads": -1}, ValueError,
                 "0 for up to one per hardware thread", id="threads-negative"),
    pytest.param(([np.array([1, 2])], [np.ones(2)]), {"threads": 1.5}, TypeError,
                 "threads must be an integer", id="threads-float"),
    pytest.param(([np.array([], dtype=np.int64)], [np.ones(0)]), {}, ValueError,
                 "series 0 is empty", id="empty"),
])
def test_errors_name_the_fault(library, arguments, keywords, error, message):
    with pytest.raises(error, match=message):
        zelv.pairwise_covariance(*arguments, **keywords)


def test_table_errors_name_the_fix(library, rng):
    ticks = random_day(rng)
    with pytest.raises(TypeError, match="one value column, the prices: name it with values="):
        zelv.pairwise_covariance(ticks, by="asset", on="time")
    with pytest.raises(KeyError, match="values='cost' is not a column"):
        zelv.pairwise_covariance(ticks, by="asset", on="time", values="cost")
    twice = [pd.Series([1.0], index=pd.Index([1]), name="A"),
             pd.Series([1.0], index=pd.Index([2]), name="A")]
    with pytest.raises(ValueError, match="more than one series is called 'A'"):
        zelv.pairwise_covariance(twice)


def test_reduce_day_equals_a_reduction_of_each_group_s_sample(library, rng):
    """The built-in reduction runs natively for all groups at once; the same arithmetic as a
    reduction of its own goes through each group's sample."""
    for case in range(10):
        ticks = with_missing_prices(random_day(rng, assets=6, absent={"A5"}), rng)
        groups = {"pair": ["A1", "A0"], "gone": ["A5", "A2"], "all": ["A4", "A3", "A2", "A1"],
                  "one": ["A3"]}
        native = zelv.reduce_day(ticks, groups, by="asset", on="time", values="price",
                                 allow_absent=True)
        by_sample = zelv.reduce_day(ticks, groups, lambda s: zelv.realized_covariance(s),
                                    by="asset", on="time", values="price", allow_absent=True)
        pd.testing.assert_frame_equal(native, by_sample, check_exact=False, rtol=1e-12,
                                      obj=f"case {case}")


def test_the_same_covariance_is_the_same_bits(library, rng):
    """What the docs call the same is the same to the last bit, for every estimator:
    pairwise_covariance's [a, b] and the estimator on refresh_sample of a and b alone;
    reduce_day's native matrices and the estimator on each group's sample."""
    for case in range(8):
        ticks = (long_day(rng, assets=4) if case % 2 else
                 with_missing_prices(random_day(rng, assets=5), rng))
        series = by_asset(ticks)
        names = list(series)
        groups = {"pair": names[:2], "all": names[::-1], "one": names[-1:]}
        for estimator in ESTIMATORS:
            context = f"case {case}, {estimator!r}"
            covariance, points = pair_by_pair(series, estimator)
            found = zelv.pairwise_covariance(series, threads=int(rng.integers(0, 4)),
                                             estimator=estimator)
            np.testing.assert_array_equal(found.covariance.to_numpy(), covariance.to_numpy(),
                                          err_msg=context)
            native = zelv.reduce_day(ticks, groups, estimator, by="asset", on="time",
                                     values="price")
            by_sample = zelv.reduce_day(ticks, groups, lambda s: estimator(s), by="asset",
                                        on="time", values="price")
            pd.testing.assert_frame_equal(native, by_sample, check_exact=True, obj=context)


def small_day():
    at = pd.Timestamp("2026-01-05 09:30", tz="America/New_York") + pd.to_timedelta(range(7), "s")
    return pd.DataFrame({"asset": ["A0", "A1", "A0", "A2", "A1", "A2", "A0"], "time": at,
                         "price": [10.0, 20.0, 10.5, 30.0, 20.5, 30.5, 10.25]})


@pytest.mark.parametrize("change, message", [
    pytest.param(lambda t: t.assign(time=t["time"].iloc[::-1].to_numpy()), "day 2026-01-05, "
                 "group 'one': series 'A2' decreases at position 1", id="not-ascending"),
    pytest.param(lambda t: t[t["asset"] != "A1"], "day 2026-01-05, group 'pair': group 'pair' "
                 "names 'A1', which is no series of the day's ticks; if assets may be missing "
                 ".* allow_absent=True", id="unknown-member"),
    pytest.param(lambda t: t.assign(price=list("abcdefg")), "day 2026-01-05, group 'one': "
                 "the prices of series 'A2' are not numbers", id="prices-not-numbers"),
])
def test_reduce_day_errors_name_the_group_and_the_fix(library, change, message):
    with pytest.raises((ValueError, KeyError, TypeError), match=message):
        zelv.reduce_day(change(small_day()), {"one": ["A2"], "pair": ["A0", "A1"]},
                        by="asset", on="time", values="price")


def test_a_fault_in_a_series_no_group_names_stays_unseen(library):
    ticks = small_day()
    ticks.loc[ticks["asset"] == "A2", "time"] = ticks.loc[ticks["asset"] == "A2",
                                                          "time"].iloc[::-1].to_numpy()
    reduced = zelv.reduce_day(ticks, [["A0", "A1"]], by="asset", on="time", values="price")
    assert len(reduced) == 4
