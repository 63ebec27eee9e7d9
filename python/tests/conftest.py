"""Shared fixtures: the library under test, seeded random generators, references, and random
days of ticks."""

import bisect
import ctypes
import math
import os

import numpy as np
import pytest

import zelv


@pytest.fixture
def library():
    """The libraries the package loads on its own (under CTest, the installed package's), the
    ones its functions call."""
    return zelv.load()


@pytest.fixture
def rng(request):
    """A seeded generator; the seed is printed so that a failing case can be replayed
    (ZELV_TEST_SEED=<n> changes the base seed)."""
    seed = int(os.environ.get("ZELV_TEST_SEED", "20261221")) + sum(map(ord, request.node.name))
    print(f"{request.node.name}: seed {seed}")
    return np.random.default_rng(seed)


def direct_refreshpoints(library, series):
    """The ZELV library's own result for int32 series, from one raw call laid out by hand."""
    series = [np.asarray(s, dtype=np.int32) for s in series]
    lengths = [s.size for s in series]
    maxpoints = min(lengths)
    times = np.concatenate(series).astype(np.int32)
    starts = np.array([0, *np.cumsum(lengths)], dtype=np.int32)
    refresh = np.zeros(maxpoints, dtype=np.int32)
    positions = np.zeros(len(series) * maxpoints, dtype=np.int32)
    npoints = ctypes.c_int32(-1)
    library.refreshpoints(times, starts, refresh, ctypes.c_int32(len(series)), npoints,
                          positions, ctypes.c_int32(maxpoints))
    k = npoints.value
    return refresh[:k], positions.reshape(len(series), maxpoints)[:, :k].T


def reference(series, zero=0):
    """Refresh points read straight off their definition, on values that Python compares
    exactly (ints of any size, floats): the first refresh time is the latest first stamp, or
    `zero` if that is later; each next one the latest of every series' first stamp after the
    one before; sampling stops once some series has none left. Returns (times, counts)."""
    series = [list(s) for s in series]
    time = max(max(s[0] for s in series), zero)
    times, counts = [], []
    while True:
        row = [bisect.bisect_right(s, time) for s in series]
        times.append(time)
        counts.append(row)
        if any(c == len(s) for c, s in zip(row, series)):
            return times, counts
        time = max(s[c] for c, s in zip(row, series))


ZONE = "America/New_York"  # the zone of random days

# The package's covariance estimators, with parameters that make each of their terms count on
# the samples of random_day: a window from theta and one given, with and without the bias
# correction; a kernel with and without jitter.
ESTIMATORS = (zelv.realized_covariance, zelv.preaveraged_covariance(),
              zelv.preaveraged_covariance(window=3, bias_correction=False),
              zelv.preaveraged_covariance(theta=0.8, bias_correction=False),
              zelv.kernel_covariance(bandwidth=2), zelv.kernel_covariance(bandwidth=5, jitter=2))


def random_day(rng, date="2026-01-05", assets=6, absent=(), zone=ZONE):
    """One day's ticks in long form, rows in time order: every asset of `assets` but `absent`
    trades a few times to a few hundred times, now and then several at one stamp (within a
    series and across series), at positive prices."""
    import pandas as pd

    open_ns = pd.Timestamp(f"{date} 09:30", tz=zone).value
    rows = []
    for number in range(assets):
        name = f"A{number}"
        if name in absent:
            continue
        count = int(rng.integers(1, 200))
        spacing = int(rng.choice([10**6, 10**9]))
        stamps = open_ns + np.sort(rng.integers(0, 20_000, size=count)) * spacing
        prices = 50.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, size=count)))
        rows.append(pd.DataFrame({"asset": name, "time": stamps, "price": prices,
                                  "size": rng.integers(1, 100, size=count)}))
    ticks = pd.concat(rows).sort_values("time", kind="stable").reset_index(drop=True)
    ticks["time"] = pd.to_datetime(ticks["time"], utc=True).dt.tz_convert(zone)
    return ticks


def random_groups(rng, assets=6, extra=()):
    """Five groups g0 to g4 of one to all of the assets of random_day, and `extra` ones."""
    names = [f"A{i}" for i in range(assets)]
    groups = {f"g{i}": [str(name) for name in rng.choice(
        names, size=int(rng.integers(1, assets + 1)), replace=False)] for i in range(5)}
    groups.update({f"x{i}": list(members) for i, members in enumerate(extra)})
    return groups


def reference_covariance(ticks, members):
    """The realized covariance of the group, straight off the definitions: refresh times by the
    reference, each series' price current at each (its last observation at or before it),
    log returns between successive refresh points, the sum of their outer products."""
    series = [ticks[ticks["asset"] == name] for name in members]
    if any(len(s) == 0 for s in series):
        return 0, [[math.nan] * len(members) for _ in members]
    stamps = [s["time"].array.asi8.tolist() for s in series]
    prices = [s["price"].tolist() for s in series]
    times, _ = reference(stamps)
    current = [[p[bisect.bisect_right(t, time) - 1] for t, p in zip(stamps, prices)]
               for time in times]
    if len(times) < 2:
        return len(times), [[math.nan] * len(members) for _ in members]
    total = [[0.0] * len(members) for _ in members]
    for before, after in zip(current, current[1:]):
        returns = [math.log(b) - math.log(a) for a, b in zip(before, after)]
        for i, ri in enumerate(returns):
            for j, rj in enumerate(returns):
                total[i][j] += ri * rj
    return len(times), total


NAMES = ("group", "row", "column")  # the Dask layer's categorical columns of names


def assert_same_rows(found, expected):
    """The Dask layer's long table is reduce_day's tables concatenated, bit for bit (NaN where
    NaN), indexed 0, 1, ... over all days as their concatenation with ignore_index=True is, with
    its names as categoricals of fixed categories."""
    import pandas as pd

    names = [column for column in NAMES if column in found.columns]
    for column in names:
        assert isinstance(found[column].dtype, pd.CategoricalDtype), column
    found = found.astype({column: object for column in names})
    pd.testing.assert_frame_equal(found, expected, check_exact=True)
    for column in found.columns:
        if found[column].dtype.kind == "f":
            assert np.array_equal(found[column].to_numpy().view(np.int64),
                                  expected[column].to_numpy().view(np.int64)), column


def by_asset(ticks):
    """A day's ticks as a dict of pandas Series of prices by asset."""
    import pandas as pd

    found = {}
    for name, rows in ticks.groupby("asset", sort=True):
        found[name] = pd.Series(rows["price"].to_numpy(), index=pd.DatetimeIndex(rows["time"]))
    return found


def with_missing_prices(ticks, rng):
    """Some prices missing, the first of a series among them now and then."""
    ticks = ticks.copy()
    ticks.loc[rng.random(len(ticks)) < 0.05, "price"] = np.nan
    return ticks


def long_day(rng, assets):
    """A day of `assets` series of 600 to 3,000 ticks each, more refresh points than the engine
    samples a group in at once."""
    import pandas as pd

    rows = []
    for number in range(assets):
        count = int(rng.integers(600, 3000))
        stamps = np.sort(rng.integers(0, 10**12, size=count))
        prices = 50.0 * np.exp(np.cumsum(rng.normal(0.0, 0.001, size=count)))
        rows.append(pd.DataFrame({"asset": f"A{number}", "time": stamps, "price": prices}))
    ticks = pd.concat(rows).sort_values("time", kind="stable").reset_index(drop=True)
    ticks["time"] = pd.to_datetime(ticks["time"], utc=True).dt.tz_convert("America/New_York")
    return ticks
