"""Many series in one array of stamps, split by by= (each stamp's series) or starts= (the
offsets), and the long table on the same path: held against the same series given one array
each, on seeded random series; and the errors of these forms."""

import numpy as np
import pytest

import zelv
from conftest import reference


def random_series(rng, count, dtype):
    """`count` ascending series of 1 to 30 stamps with runs of equal ones, and prices with NaN
    now and then (the first of a series among them)."""
    stamps, prices = [], []
    for _ in range(count):
        size = int(rng.integers(1, 30))
        stamps.append(np.sort(rng.integers(-5, 60, size=size)).astype(dtype))
        price = rng.normal(100, 5, size=size)
        price[rng.random(size) < 0.15] = np.nan
        prices.append(price)
    return stamps, prices


def interleaved(rng, stamps, prices):
    """The series as one table in a random interleaving that keeps each series' order: the
    stamps, the prices and each stamp's series code."""
    codes = rng.permutation(np.concatenate([np.full(s.size, i) for i, s in enumerate(stamps)]))
    # The k-th row of series i holds its k-th stamp.
    rows = np.argsort(codes, kind="stable")
    flat_stamps = np.empty(codes.size, dtype=stamps[0].dtype)
    flat_prices = np.empty(codes.size)
    flat_stamps[rows], flat_prices[rows] = np.concatenate(stamps), np.concatenate(prices)
    return flat_stamps, flat_prices, codes


@pytest.mark.parametrize("dtype", ["int32", "int64", "uint16", "float64", "datetime64[s]"])
def test_one_array_split_equals_one_array_per_series(library, rng, dtype):
    for case in range(30):
        count = int(rng.integers(1, 40))
        stamps, prices = random_series(rng, count, "int64" if dtype == "uint16" else dtype)
        if dtype == "uint16":
            stamps = [(s - s.min()).astype(np.uint16) for s in stamps]
        expected = zelv.refresh_points(stamps)
        sample = zelv.refresh_sample(stamps, prices)
        starts = np.concatenate(([0], np.cumsum([s.size for s in stamps])))
        flat, flat_prices, codes = interleaved(rng, stamps, prices)
        forms = {
            "starts": dict(series=np.concatenate(stamps), starts=starts,
                           values=np.concatenate(prices)),
            "by codes": dict(series=flat, by=codes, values=flat_prices),
            "by names": dict(series=flat, by=np.array([f"s{c:03}" for c in codes]),
                             values=flat_prices),
            "by sparse codes": dict(series=flat, by=codes * 7 + 3, values=flat_prices),
            "by grouped codes": dict(series=np.concatenate(stamps), by=np.repeat(
                np.arange(count) * 5 - 2, np.diff(starts)), values=np.concatenate(prices)),
        }
        for form, arguments in forms.items():
            context = f"case {case}, {form}"
            values = arguments.pop("values")
            found = zelv.refresh_points(**arguments)
            assert found.times.dtype == expected.times.dtype, context
            np.testing.assert_array_equal(found.times, expected.times, err_msg=context)
            np.testing.assert_array_equal(found.counts, expected.counts, err_msg=context)
            assert len(found.names) == count, context
            got = zelv.refresh_sample(values=values, **arguments)
            np.testing.assert_array_equal(got.times, sample.times, err_msg=context)
            np.testing.assert_array_equal(got.values, sample.values, err_msg=context)


def test_a_long_table_equals_its_series_one_by_one(library, rng):
    pd = pytest.importorskip("pandas")
    for case in range(20):
        stamps, prices = random_series(rng, int(rng.integers(1, 30)), "int64")
        flat, flat_prices, codes = interleaved(rng, stamps, prices)
        table = pd.DataFrame({"id": codes, "t": flat, "price": flat_prices,
                              "size": np.arange(codes.size)})
        if case % 2:
            table["id"] = table["id"].map(lambda c: f"n{c:02}").astype("category")
        names = sorted(pd.unique(table["id"]))
        found = zelv.refresh_points(table, by="id", on="t")
        times, counts = reference([stamps[i] for i in range(len(stamps))])
        assert found.names == names, case
        np.testing.assert_array_equal(found.times, times, err_msg=f"case {case}")
        np.testing.assert_array_equal(found.counts, counts, err_msg=f"case {case}")
        sampled = zelv.refresh_sample(table, by="id", on="t", values=["price", "size"])
        series = {name: pd.Series(rows["price"].to_numpy(), index=pd.Index(rows["t"]))
                  for name, rows in table.groupby("id", sort=True, observed=True)}
        for name, one in series.items():
            np.testing.assert_array_equal(sampled[("price", name)].to_numpy(),
                                          one.asof(sampled.index).to_numpy(),
                                          err_msg=f"case {case}, {name}")
        assert sampled["size"].dtypes.unique().tolist() == [table["size"].dtype]


def test_pandas_stamps_give_pandas_results(library):
    pd = pytest.importorskip("pandas")
    stamps = pd.DatetimeIndex(["2026-12-21 09:30:01", "2026-12-21 09:30:02",
                               "2026-12-21 09:30:04"], tz="UTC", name="time")
    sampled = zelv.refresh_sample(stamps, [1.0, 2.0, 3.0], by=["B", "A", "B"])
    assert list(sampled.columns) == ["A", "B"]
    assert sampled.index.tz is not None and sampled.index.name == "time"
    assert sampled.to_numpy().tolist() == [[2.0, 1.0]]


@pytest.mark.parametrize("keywords, error, message", [
    pytest.param({"by": [0, 1]}, ValueError, "by= names the series of 2 stamps, but there are 3",
                 id="by-length"),
    pytest.param({"starts": [0, 1]}, ValueError, "starts= runs from 0 to 1; it must run from 0 "
                 "to the number of stamps, 3", id="starts-end"),
    pytest.param({"starts": [0, 2, 1, 3]}, ValueError, "starts= decreases at position 2",
                 id="starts-decrease"),
    pytest.param({"starts": [0, 0, 3]}, ValueError, "series 0 is empty", id="empty-series"),
    pytest.param({"starts": [0.0, 3.0]}, TypeError, "starts= has dtype float64",
                 id="starts-floats"),
    pytest.param({"starts": [0, 3], "by": [0, 0, 0]}, TypeError, "give by= .* or starts=",
                 id="both"),
    pytest.param({"starts": [0, 3], "on": "t"}, TypeError, "on= names a long table's column",
                 id="on"),
    pytest.param({}, TypeError, "name each stamp's series with by= or give where each begins "
                 "with starts=", id="neither"),
    pytest.param({"by": [0, 1, 1], "values": [1.0]}, ValueError, "values= holds 1 values for "
                 "3 stamps", id="values-length"),
])
def test_errors_name_the_fix(library, keywords, error, message):
    values = keywords.pop("values", None)
    with pytest.raises(error, match=message):
        if values is None:
            zelv.refresh_points(np.array([1, 2, 3]), **keywords)
        else:
            zelv.refresh_sample(np.array([1, 2, 3]), values, **keywords)


def test_a_fault_names_the_series_and_its_position(library):
    with pytest.raises(ValueError, match="series 'b' decreases at position 1: 2 comes after 5"):
        zelv.refresh_points(np.array([1, 5, 3, 2]), by=np.array(["a", "b", "a", "b"]))
    with pytest.raises(ValueError, match="series 1 holds NaN at position 0"):
        zelv.refresh_points(np.array([1.0, np.nan, 2.0]), starts=[0, 1, 3])
    with pytest.raises(ValueError, match="series 0 holds NaT at position 0"):
        zelv.refresh_points(np.array(["NaT", "2026-01-01", "2026-01-02"], dtype="M8[s]"),
                            starts=[0, 2, 3])
    with pytest.raises(TypeError, match="have no values to sample: pass values="):
        zelv.refresh_sample(np.array([1, 2]), by=[0, 1])
