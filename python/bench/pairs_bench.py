"""Benchmark of zelv.pairwise_covariance: the realized-covariance matrix of every pair of one
simulated trading day's assets, in one run, against the ways it is done without it.

    .venv/bin/python python/bench/pairs_bench.py                  100 and 500 assets
    .venv/bin/python python/bench/pairs_bench.py --assets 40      other sizes
    .venv/bin/python python/bench/pairs_bench.py --assets 100 --earlier OTHER/bin/python

The day is that of zelv_bench.py: nanosecond stamps over 6.5 hours, each asset a Poisson process
of its own rate, the rates spread evenly on a log scale from 0.05 to 5 ticks a second, with a
random walk of prices. Each size is timed these ways, on the same series:

  native   zelv.pairwise_covariance on the assets as numpy arrays of stamps and prices, on 1, 2,
           4 and 8 threads
  groups   the path without it, as a user writes it: refresh_sample(..., groups=pairs) on a dict
           of pandas Series, then realized_covariance of each pair's table (100 assets or fewer
           only), in this package
  earlier groups
           the same code run by another interpreter (--earlier) on another revision of the
           package, the one installed there, given the same day through a temporary .npz file
           (100 assets or fewer only)
  bare     the sum of the ZELV library's own refreshpoints calls on every pair, each pair's
           stamps laid out as int32 ranks beforehand (outside the time), the outputs allocated
           once; it samples, and reduces nothing

Before the times, the native matrix is checked: every pair's points against the bare calls'
numbers of refresh points, and, where the groups paths run, every pair's points and covariance
against theirs (points exactly, covariances to 1e-12 of the two series' own variances). A
difference fails the run. Times are the best of a few runs for the fast ways, one run of the
groups path, all in one process; the report gives their ratios. The earlier groups path runs
in paired rounds, each one run of the native pass on one thread right before one run of the
other interpreter (its time is of refresh_sample and realized_covariance alone, timed there,
without the interpreter's start or the Series' making); its ratio is the median of the rounds'.
The worker drops PYTHONPATH and the ZELV_ variables from its environment, so that it imports the
package installed there with the libraries it carries, and reports its version and, if pip
recorded the checkout it was installed from, that checkout's git revision.

Another revision REV of the package, in a virtual environment OTHER of its own (it builds its
own libraries with CMake, offline):

    git worktree add --detach ../zelv-REV REV
    /usr/bin/python3 -m venv --system-site-packages OTHER
    OTHER/bin/pip install --no-build-isolation ../zelv-REV/python
"""

import argparse
import ctypes
import gc
import itertools
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from importlib import metadata
from urllib.parse import unquote, urlparse

import numpy as np

import zelv
from zelv_bench import machine, trading_day

THREADS = (1, 2, 4, 8)
GROUPS_UP_TO = 100  # assets: beyond, the groups path would take minutes
CHUNK = 50_000_000  # int32 stamps of pairs laid out at a time for the bare calls
EARLIER_ROUNDS = 3  # paired rounds of the native pass and the earlier groups path
GOALS = {"native, 1 thread / bare": ("<=", 1.5), "groups / native, 1 thread": None,
         "earlier groups / native, 1 thread": (">=", 30.0),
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
    realized_covariance: the way without pairwise_covariance."""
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


def installed_revision():
    """The git revision of the checkout this interpreter's zelv was installed from, if pip
    recorded a local folder (its direct_url.json) and that folder is still in a git checkout."""
    try:
        url = json.loads(metadata.distribution("zelv").read_text("direct_url.json") or "{}")
    except (metadata.PackageNotFoundError, ValueError):
        return "unknown"
    location = urlparse(url.get("url", ""))
    if location.scheme != "file":
        return "unknown"
    described = subprocess.run(["git", "-C", unquote(location.path), "describe", "--always",
                                "--dirty", "--abbrev=12"], capture_output=True, text=True,
                               stdin=subprocess.DEVNULL, check=False)
    return described.stdout.strip() if described.returncode == 0 else "unknown"


def package_folder():
    return os.path.dirname(os.path.abspath(zelv.__file__))


def package_of_this_interpreter():
    return f"zelv {zelv.__version__} from {package_folder()}, revision {installed_revision()}"


def write_day(path, stamps, prices, names, pairs):
    """The day as the earlier worker reads it: the series end to end, with their offsets."""
    np.savez(path, stamps=np.concatenate(stamps), prices=np.concatenate(prices),
             starts=np.cumsum([0] + [s.size for s in stamps]), names=np.array(names),
             pairs=np.array(pairs, dtype=np.int64).reshape(-1, 2))


def earlier_worker(day_file, result_file):
    """Run by the earlier interpreter: groups_path on the day of day_file, with this
    interpreter's zelv; its results, time and package written to result_file."""
    with np.load(day_file) as day:
        bounds = day["starts"][1:-1]
        stamps, prices = np.split(day["stamps"], bounds), np.split(day["prices"], bounds)
        names, pairs = day["names"].tolist(), [tuple(p) for p in day["pairs"].tolist()]
    covariance, points, spent = groups_path(stamps, prices, names, pairs)
    np.savez(result_file, covariance=np.array(covariance, dtype=np.float64),
             points=np.array(points, dtype=np.int64), seconds=spent,
             package=package_of_this_interpreter(), folder=package_folder())
    return 0


def earlier_groups_path(python, day_file):
    """groups_path run by the interpreter `python` on the day of day_file: the covariances,
    points and seconds it reports, and which package it ran."""
    result_file = os.path.join(os.path.dirname(day_file), "earlier.npz")
    environment = {name: value for name, value in os.environ.items()
                   if name != "PYTHONPATH" and not name.startswith("ZELV_")}
    ran = subprocess.run([python, os.path.abspath(__file__), "--earlier-worker", day_file,
                          result_file], env=environment, stdin=subprocess.DEVNULL, check=False)
    if ran.returncode != 0:
        sys.exit(f"pairs_bench: the earlier interpreter {python} failed (exit {ran.returncode}); "
                 "its error is above")
    with np.load(result_file) as result:
        if str(result["folder"]) == package_folder():
            sys.exit(f"pairs_bench: the earlier interpreter {python} imports this same package, "
                     f"{package_folder()}; give one with another revision installed")
        return (result["covariance"], result["points"], float(result["seconds"]),
                str(result["package"]))


def differs(covariance, points, pairs, other_covariance, other_points):
    """Whether another path's points (exactly) or covariances (to 1e-12 of the two series' own
    variances) differ from the native matrix's on the pairs."""
    rows, columns = np.array(pairs).T
    variances = np.abs(np.diag(covariance))
    scale = np.sqrt(variances[rows] * variances[columns])
    return (not np.array_equal(points[rows, columns], other_points)
            or not (np.abs(covariance[rows, columns] - other_covariance) <= 1e-12 * scale).all())


def best_of(call, repetitions):
    best = float("inf")
    for _ in range(repetitions):
        gc.collect()
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
    return best, result


def one_size(assets, seed, earlier, failures):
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
        if differs(covariance, points, pairs, grouped, grouped_points):
            failures.append(f"{assets} assets: the native matrix differs from the groups path")
    earlier_ratios = []
    if earlier and assets <= GROUPS_UP_TO:
        with tempfile.TemporaryDirectory(prefix="pairs_bench-") as folder:
            day_file = os.path.join(folder, "day.npz")
            write_day(day_file, stamps, prices, names, pairs)
            for _ in range(EARLIER_ROUNDS):
                native, _ = best_of(lambda: zelv.pairwise_covariance(stamps, prices, threads=1), 1)
                grouped, grouped_points, spent, package = earlier_groups_path(earlier, day_file)
                if differs(covariance, points, pairs, grouped, grouped_points):
                    failures.append(f"{assets} assets: the native matrix differs from the "
                                    f"earlier groups path ({package})")
                earlier_ratios.append(spent / native)
                times["earlier"] = min(times.get("earlier", spent), spent)
        print(f"earlier groups path: {package}")

    print("| way | seconds | per pair, us |\n|---|---|---|")
    for way, label in [(t, f"native, {t} thread{'s' if t > 1 else ''}") for t in THREADS] + [
            ("bare", "bare library calls, summed"), ("groups", "groups= and realized_covariance"),
            ("earlier", "earlier groups= and realized_covariance, best round")]:
        if way in times:
            print(f"| {label} | {times[way]:.3f} | {times[way] / len(pairs) * 1e6:.2f} |")
    ratios = {"native, 1 thread / bare": times[1] / times["bare"],
              "native, 8 threads / 1 thread": times[8] / times[1]}
    if "groups" in times:
        ratios["groups / native, 1 thread"] = times["groups"] / times[1]
    if earlier_ratios:
        ratios["earlier groups / native, 1 thread"] = statistics.median(earlier_ratios)
    print("| ratio | value | goal |\n|---|---|---|")
    for name, value in ratios.items():
        if GOALS[name] is None:
            print(f"| {name} | {value:.2f} | none, information |")
            continue
        op, bound = GOALS[name]
        met = value <= bound if op == "<=" else value >= bound
        print(f"| {name} | {value:.2f} | {op} {bound:g}{'' if met else ' (missed)'} |")
    if earlier_ratios:
        print(f"(earlier groups / native, 1 thread, in each of {len(earlier_ratios)} paired "
              f"rounds: {', '.join(f'{r:.2f}' for r in earlier_ratios)})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--assets", type=int, nargs="+", default=[100, 500])
    parser.add_argument("--seed", type=int, default=20261221)
    parser.add_argument("--earlier", metavar="PYTHON",
                        help="an interpreter with another revision of the package installed: "
                             "the groups path is timed there too, on the same day")
    parser.add_argument("--earlier-worker", nargs=2, metavar=("DAY", "RESULT"),
                        help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.earlier_worker:
        return earlier_worker(*arguments.earlier_worker)
    if arguments.earlier and not shutil.which(arguments.earlier):
        parser.error(f"--earlier {arguments.earlier}: no such interpreter (give the path of a "
                     "venv's bin/python)")
    print(f"Measured on: {machine()}")
    print(f"This package: {package_of_this_interpreter()}")
    failures = []
    for assets in arguments.assets:
        one_size(assets, arguments.seed, arguments.earlier, failures)
    if failures:
        print("\n".join(failures), file=sys.stderr)
        print("pairs_bench: results differ; the times above mean nothing", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
