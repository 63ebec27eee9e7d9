"""Benchmark of zelv.pairwise_covariance: the realized-covariance matrix of every pair of one
simulated trading day's assets, in one run, against the two ways it is done without it.

    python3 python/bench/pairs_bench.py                  100 and 500 assets
    python3 python/bench/pairs_bench.py --assets 40      other sizes

The day is that of zelv_bench.py: nanosecond stamps over 6.5 hours, each asset a Poisson process
of its own rate, the rates spread evenly on a log scale from 0.05 to 5 ticks a second, with a
random walk of prices. Each size is timed three ways, on the same series:

  native   zelv.pairwise_covariance on the assets as numpy arrays of stamps and prices, on 1, 2,
           4 and 8 threads
  groups   what the package offered before: refresh_sample(..., groups=pairs) on a dict of
           pandas Series, then realized_covariance of each pair's table (100 assets or fewer
           only: it takes about a millisecond a pair)
  bare     the sum of the ZELV library's own refreshpoints calls on every pair, each pair's
           stamps laid out as int32 ranks beforehand (outside the time), the outputs allocated
           once; it samples, and reduces nothing

Before the times, the native matrix is checked: every pair's points against the bare calls'
numbers of refresh points, and, where the groups path runs, every covariance against it (to
1e-12 of the two series' own variances). A difference fails the run. Times are the best of a
few runs for the fast ways, one run of the groups path, all in one process; the report gives
their ratios.
"""

import argparse
import ctypes
import gc
import itertools
import sys
import time

import numpy as np

import zelv
from zelv_bench import machine, trading_day

THREADS = (1, 2, 4, 8)
GROUPS_UP_TO = 100  # assets: beyond, the groups path would take minutes
CHUNK = 50_000_000  # int32 stamps of pairs laid out at a time for the bare calls
GOALS = {"native, 1 thread / bare": ("<=", 1.5), "groups / native, 1 thread": (">=", 30.0),
         "native, 8 threads / 1 thread": ("<=", 0.2)}


def simulated_day(assets, seed):
    """The day's stamps (datetime64[ns]), prices, and each stamp's int32 rank among the
    day's distinct stamps."""
    rng = np.random.default_rng(seed)
    stamps, distinct = trading_day(rng, assets)
    prices = [100.0 * np.exp(np.cumsum(rng.normal(0.0, 1e-4, s.size))) for s in stamps]
    ranks = [(1 + np.searchsorted(distinct, s)).astype(np.int32) for s in stamps]
    return stamps, prices, ranks


def bare_pairs(ranks, pairs):
    """The refresh points of every pair by the library's own calls, and the time of those
    calls alone: the pairs' stamps are laid out a chunk at a time, outside the time."""
    library = zelv.load()
    room = max(min(ranks[i].size, ranks[j].size) for i, j in pairs)
    refresh = np.ones(room, dtype=np.int32)
    positions = np.ones(2 * room, dtype=np.int32)
    npoints, nseries = ctypes.c_int32(), ctypes.c_int32(2)
    found, spent, begin = [], 0.0, 0
    while begin < len(pairs):
        laid, size = [], 0
        while begin < len(pairs) and (not laid or size < CHUNK):
            i, j = pairs[begin]
            times = np.concatenate((ranks[i], ranks[j]))
            starts = np.array([0, ranks[i].size, times.size], dtype=np.int32)
            laid.append((times, starts, ctypes.c_int32(min(ranks[i].size, ranks[j].size))))
            size += times.size
            begin += 1
        start = time.perf_counter()
        for times, starts, maxpoints in laid:
            library.refreshpoints(times, starts, refresh, nseries, npoints, positions,
                                  maxpoints)
            found.append(npoints.value)
        spent += time.perf_counter() - start
        del laid
        gc.collect()
    return found, spent


def groups_path(stamps, prices, names, pairs):
    """Every pair's covariance and points through refresh_sample(groups=) and
    realized_covariance, as the package offered it before pairwise_covariance."""
    import pandas as pd

    series = {n: pd.Series(p, index=pd.DatetimeIndex(s))
              for n, s, p in zip(names, stamps, prices)}
    start = time.perf_counter()
    samples = zelv.refresh_sample(series, groups=[[names[i], names[j]] for i, j in pairs])
    reduced = [zelv.realized_covariance(sample) for sample in samples]
    spent = time.perf_counter() - start
    covariance = [rows["covariance"].iloc[1] for rows in reduced]
    points = [int(rows["points"].iloc[0]) for rows in reduced]
    return covariance, points, spent


def best_of(call, repetitions):
    best = float("inf")
    for _ in range(repetitions):
        gc.collect()
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
    return best, result


def one_size(assets, seed, failures):
    stamps, prices, ranks = simulated_day(assets, seed)
    names = [f"A{i:03}" for i in range(assets)]
    pairs = list(itertools.combinations(range(assets), 2))
    total = sum(s.size for s in stamps)
    print(f"\n{assets} assets, {len(pairs):,} pairs, {total:,} stamps "
          f"({min(s.size for s in stamps):,} to {max(s.size for s in stamps):,} an asset):")

    times = {}
    result = None
    for threads in THREADS:
        times[threads], result = best_of(lambda: zelv.pairwise_covariance(
            stamps, prices, threads=threads), 3 if threads > 1 or assets <= 100 else 2)
    covariance, points = result.covariance, result.points

    counts, times["bare"] = bare_pairs(ranks, pairs)
    rows, columns = np.array(pairs).T
    if not np.array_equal(points[rows, columns], counts):
        failures.append(f"{assets} assets: the native points differ from the bare calls'")
    if assets <= GROUPS_UP_TO:
        grouped, grouped_points, times["groups"] = groups_path(stamps, prices, names, pairs)
        scale = np.sqrt(np.abs(np.diag(covariance))[rows] * np.abs(np.diag(covariance))[columns])
        if (not np.array_equal(points[rows, columns], grouped_points)
                or not (np.abs(covariance[rows, columns] - grouped) <= 1e-12 * scale).all()):
            failures.append(f"{assets} assets: the native matrix differs from the groups path")

    print("| way | seconds | per pair, us |\n|---|---|---|")
    for way, label in [(t, f"native, {t} thread{'s' if t > 1 else ''}") for t in THREADS] + [
            ("bare", "bare library calls, summed"), ("groups", "groups= and realized_covariance")]:
        if way in times:
            print(f"| {label} | {times[way]:.3f} | {times[way] / len(pairs) * 1e6:.2f} |")
    ratios = {"native, 1 thread / bare": times[1] / times["bare"],
              "native, 8 threads / 1 thread": times[8] / times[1]}
    if "groups" in times:
        ratios["groups / native, 1 thread"] = times["groups"] / times[1]
    print("| ratio | value | goal |\n|---|---|---|")
    for name, value in ratios.items():
        op, bound = GOALS[name]
        met = value <= bound if op == "<=" else value >= bound
        print(f"| {name} | {value:.2f} | {op} {bound:g}{'' if met else ' (missed)'} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--assets", type=int, nargs="+", default=[100, 500])
    parser.add_argument("--seed", type=int, default=20261221)
    arguments = parser.parse_args()
    print(f"Measured on: {machine()}")
    failures = []
    for assets in arguments.assets:
        one_size(assets, arguments.seed, failures)
    if failures:
        print("\n".join(failures), file=sys.stderr)
        print("pairs_bench: results differ; the times above mean nothing", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
