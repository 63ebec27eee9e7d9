"""Benchmark of zelv.Refresher: a trading day fed in chunks against the batch call on the whole
day, side by side in one run.

    .venv/bin/python python/bench/refresher_bench.py               every shape timed, a table
    .venv/bin/python python/bench/refresher_bench.py --check-only  the results on small shapes

The day is 20 assets, each a Poisson process of its own rate (0.05 to 5 ticks a second) from
9:30 to 16:00, nanosecond stamps with prices, as a feed hands it over: in time order, cut into
chunks of a fixed number of ticks over all assets, each chunk one piece per asset (numpy arrays,
made before the clock starts, as a feed has them). Two ways, on the same day:

  batch    zelv.refresh_points (or refresh_sample) on the whole day's arrays
  chunked  a zelv.Refresher fed every chunk, take() after each, finish(), and the rows joined
           into one result, as a user collecting them would

Before a shape is timed both results are compared exactly; a difference fails the run.
Repetitions of the two run in random order, so that load from elsewhere falls on both alike, and
the ratio is of the best of each. The ratio is the verdict, never a time alone.
"""

import argparse
import os
import platform
import random
import sys
import time

import numpy as np

import zelv

OPEN_NS = 1_797_845_400_000_000_000  # 2026-12-21 09:30 UTC
DAY_NS = 23_400_000_000_000  # 6.5 hours
ASSETS = 20
# name, values sampled, ticks per chunk, goal (chunked / batch)
SHAPES = [
    ("points-1k", False, 1_000, 2.0),
    ("points-100k", False, 100_000, 1.1),
    ("sample-1k", True, 1_000, 2.0),
    ("sample-100k", True, 100_000, 1.1),
]


def trading_day(rng, scale=1.0):
    """Each asset's stamps and prices: Poisson processes of rates from 0.05 to 5 a second."""
    stamps, prices = [], []
    for rate in np.geomspace(0.05, 5.0, ASSETS) * scale:
        count = max(1, int(rng.poisson(rate * DAY_NS / 1e9)))
        stamps.append(np.sort(OPEN_NS + rng.integers(0, DAY_NS, count)).view("datetime64[ns]"))
        prices.append(100.0 * np.exp(np.cumsum(rng.normal(0.0, 1e-4, count))))
    return stamps, prices


def feed(stamps, prices, size):
    """The day in time order, cut every `size` ticks: a list of chunks, each a list of
    (asset, stamps, prices) pieces, one per asset with ticks in it."""
    every = np.concatenate(stamps)
    owner = np.repeat(np.arange(ASSETS), [s.size for s in stamps])
    order = np.argsort(every.view(np.int64), kind="stable")
    position = np.concatenate([np.arange(s.size) for s in stamps])[order]
    owner = owner[order]
    chunks = []
    for begin in range(0, order.size, size):
        pieces = []
        for asset in np.unique(owner[begin:begin + size]):
            mine = position[begin:begin + size][owner[begin:begin + size] == asset]
            low, high = int(mine[0]), int(mine[-1]) + 1  # a series' ticks are consecutive
            pieces.append((int(asset), stamps[asset][low:high], prices[asset][low:high]))
        chunks.append(pieces)
    return chunks


def batch(stamps, prices, sampled):
    if sampled:
        return zelv.refresh_sample(stamps, prices)
    return zelv.refresh_points(stamps)


def chunked(chunks, sampled):
    refresher = zelv.Refresher(range(ASSETS), values=sampled)
    parts = []
    for pieces in chunks:
        for asset, stamps, prices in pieces:
            refresher.push(asset, stamps, prices if sampled else None)
        parts.append(refresher.take())
    parts.append(refresher.finish())
    times = np.concatenate([part.times for part in parts])
    if sampled:
        return zelv.Sample(times, np.concatenate([part.values for part in parts]))
    return zelv.RefreshPoints(times, np.concatenate([part.counts for part in parts]),
                              parts[0].names)


def same(found, expected):
    return all(np.array_equal(a, b) for a, b in zip(found[:2], expected[:2]))


def run(shapes, scale, repeats, check_only):
    rng = np.random.default_rng(20261221)
    stamps, prices = trading_day(rng, scale)
    ticks = sum(s.size for s in stamps)
    print(f"zelv {zelv.__version__}, Python {platform.python_version()}, numpy {np.__version__}, "
          f"{platform.machine()} {platform.processor() or ''} ({os.cpu_count()} CPUs); "
          f"a day of {ASSETS} assets, {ticks} ticks")
    failed = False
    rows = []
    for name, sampled, size, goal in shapes:
        chunks = feed(stamps, prices, size)
        expected = batch(stamps, prices, sampled)
        if not same(chunked(chunks, sampled), expected):
            print(f"{name}: the chunked rows differ from the batch call's", file=sys.stderr)
            failed = True
            continue
        if check_only:
            print(f"{name}: the chunked rows equal the batch call's ({len(chunks)} chunks)")
            continue
        timings = {"batch": [], "chunked": []}
        ways = {"batch": lambda: batch(stamps, prices, sampled),
                "chunked": lambda: chunked(chunks, sampled)}
        for _ in range(repeats):
            for way in random.sample(list(ways), 2):
                start = time.perf_counter()
                ways[way]()
                timings[way].append(time.perf_counter() - start)
        bests = {way: min(found) for way, found in timings.items()}
        ratio = bests["chunked"] / bests["batch"]
        rows.append((name, len(chunks), bests["batch"], bests["chunked"], ratio, goal))
    if rows:
        print(f"{'shape':<12} {'chunks':>7} {'batch ms':>9} {'chunked ms':>11} {'ratio':>6} "
              f"{'goal':>5}")
        for name, count, first, second, ratio, goal in rows:
            mark = "" if ratio <= goal else "  (above the goal)"
            print(f"{name:<12} {count:>7} {first * 1e3:>9.2f} {second * 1e3:>11.2f} "
                  f"{ratio:>6.2f} {goal:>5.1f}{mark}")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check-only", action="store_true",
                        help="compare the results on a small day, time nothing")
    parser.add_argument("--repeats", type=int, default=7)
    arguments = parser.parse_args()
    scale = 0.05 if arguments.check_only else 1.0
    shapes = [(n, s, max(1, size // 100) if arguments.check_only else size, g)
              for n, s, size, g in SHAPES]
    return run(shapes, scale, arguments.repeats, arguments.check_only)


if __name__ == "__main__":
    sys.exit(main())
