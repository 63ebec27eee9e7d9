"""Benchmark of the Dask layer: many days of ticks reduced group by group by a plain loop in one
process, by zelv.dask on 1 and on 8 worker processes, and by a pool of 8 processes without
Dask, side by side in one run.

    python3 python/bench/zelv_dask_bench.py                   60 days x 50 assets, print the table
    python3 python/bench/zelv_dask_bench.py --days 48 --assets 40 --symbols string --api days
    python3 python/bench/zelv_dask_bench.py --check-only      a small store: results agree?

The store is synthetic, one file per day (numpy's .npz: nanosecond stamps, asset codes, prices),
written to a temporary folder (or --store) and removed afterwards. Each asset trades as a Poisson
process over 9:30 to 16:00 New York time; the rates are spread evenly, on a log scale, over two
decades, from --busiest ticks a second down to a hundredth of it, and dealt to the assets in a
random order. Prices are a market factor on a one-second grid plus each asset's own random
walk. A day's rows are in time order, as a feed has them; a day is read as a table of the time
(tz-aware), the asset (categorical, or with --symbols string Python strings) and the price.

Every day is reduced for the same groups (31 for 50 assets): pairs of neighbours, sectors of
ten and the whole index, with zelv.realized_covariance. The plain loop reads each file and calls
zelv.reduce_day in this process; the Dask runs call zelv.dask.reduce_files (or, with --api days,
zelv.dask.reduce_days on dd.from_map of the reader) on clusters of zelv.dask.local_cluster (one
thread per worker process) and compute the whole result; the pool's processes each get their
share of the days ahead of the run and run the plain loop on it, as processes alone make of the
machine, without Dask. The loop runs with the allocator settings of local_cluster's workers
(the script starts itself again with them), so that the ratios are those of the processes.

Each cluster (each pool) is started, and each of its workers has reduced one day, before its
clock starts (as this process has before the loop's), and closed after its run: a LocalCluster's
scheduler lives in this process, and one left running would slow the loop. The runs go in
rounds, each round the loop, 1 worker, the largest cluster and the pool one after the other, so
that load from elsewhere on the machine falls on the runs of a round alike; the table gives the
median of the rounds and the ratios of the medians, 1 worker to the loop and the largest
cluster to the pool of as many processes. Every run's rows are compared with the loop's, bit
for bit; a difference fails the run.
"""

import os

# One thread for numpy's BLAS in this process too: the loop is the single-process baseline.
for _variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_variable, "1")

import argparse  # noqa: E402
import functools  # noqa: E402
import multiprocessing  # noqa: E402
import platform  # noqa: E402
import shutil  # noqa: E402
import statistics  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import zelv  # noqa: E402
from zelv.dask import WORKER_ENVIRON  # noqa: E402

# Without a dashboard a scheduler still serves its health checks, on port 8787 or, with this
# warning, on another one when an earlier cluster has it.
warnings.filterwarnings("ignore", message="Port 8787 is already in use")

SESSION_SECONDS = 23_400  # 9:30 to 16:00
ZONE = "America/New_York"
# Goals for the largest cluster against the pool of as many processes, and for 1 worker
# against the plain loop (time over time).
GOALS = {"workers": 1.15, "one": 1.10}


def make_groups(assets):
    """Pairs of neighbours, sectors of ten, and the whole index."""
    groups = {f"pair-{i // 2:02}": assets[i:i + 2] for i in range(0, len(assets) - 1, 2)}
    groups.update({f"sector-{i // 10}": assets[i:i + 10] for i in range(0, len(assets), 10)
                   if len(assets[i:i + 10]) > 2})
    groups["index"] = list(assets)
    return groups


def write_store(folder, days, assets, busiest, seed):
    """One .npz file per trading day; returns the paths and the number of ticks."""
    rng = np.random.default_rng(seed)
    names = [f"A{i:03}" for i in range(assets)]
    rates = busiest * np.logspace(-2, 0, assets)
    rng.shuffle(rates)
    paths, total = [], 0
    first = pd.Timestamp("2026-01-05")
    for number, date in enumerate(pd.bdate_range(first, periods=days)):
        open_ns = pd.Timestamp(date.strftime("%Y-%m-%d") + " 09:30", tz=ZONE).value
        seconds = np.cumsum(rng.normal(0.0, 0.01 / np.sqrt(SESSION_SECONDS),
                                       SESSION_SECONDS + 1))
        times, codes, prices = [], [], []
        for code, rate in enumerate(rates):
            count = rng.poisson(rate * SESSION_SECONDS)
            offsets = np.sort(rng.integers(0, SESSION_SECONDS * 10**9, size=count))
            own = np.cumsum(rng.normal(0.0, 0.01 / np.sqrt(max(count, 1)), size=count))
            market = seconds[offsets // 10**9]
            times.append(open_ns + offsets)
            codes.append(np.full(count, code, dtype=np.int16))
            prices.append(100.0 * np.exp(market + own))
        times, codes, prices = (np.concatenate(a) for a in (times, codes, prices))
        order = np.argsort(times, kind="stable")  # a feed's order: all assets interleaved
        path = os.path.join(folder, f"ticks-{date:%Y-%m-%d}.npz")
        np.savez(path, time=times[order], asset=codes[order], price=prices[order],
                 names=np.array(names))
        paths.append(path)
        total += times.size
        del times, codes, prices, order
        if number % 10 == 9:
            print(f"  wrote {number + 1} days", flush=True)
    return paths, names, total


def read_day(path, symbols="categorical"):
    """One day's file as a long table: time (tz-aware), asset (categorical, or strings), price."""
    with np.load(path) as day:
        times = pd.DatetimeIndex(day["time"]).tz_localize("UTC").tz_convert(ZONE)
        asset = pd.Categorical.from_codes(day["asset"], categories=list(day["names"]))
        if symbols == "string":
            asset = np.asarray(asset, dtype=object)
        return pd.DataFrame({"time": times, "asset": asset, "price": day["price"]})


def plain_loop(paths, groups, reader):
    return pd.concat([zelv.reduce_day(reader(path), groups, by="asset", on="time",
                                      values="price") for path in paths], ignore_index=True)


def on_pool(pool, processes, paths, groups, reader):
    """The days dealt out to the processes of a pool ahead of the run, the results put back in
    the order of the days: what processes alone make of the machine, without Dask."""
    shares = pool.starmap(plain_loop, [(paths[i::processes], groups, reader)
                                       for i in range(processes)])
    return pd.concat(shares, ignore_index=True).sort_values("day", kind="stable",
                                                            ignore_index=True)


def warm_up(path, groups, reader, *_):
    """One day reduced once, so that a process has imported and set up everything (pandas'
    lazy imports, the allocator's heap) before the clock starts, as a cluster that has run for
    a while has."""
    plain_loop([path], groups, reader)
    return os.getpid()


def on_dask(client, paths, groups, reader, api):
    import dask.dataframe as dd

    import zelv.dask

    keywords = dict(by="asset", on="time", values="price")
    if api == "days":
        ticks = dd.from_map(reader, paths, meta=reader(paths[0]).iloc[:0],
                            enforce_metadata=False)
        result = zelv.dask.reduce_days(ticks, groups, **keywords)
    else:
        result = zelv.dask.reduce_files(paths, reader, groups, **keywords)
    return result.compute()


def start_cluster(workers, paths, groups, reader, api):
    """zelv.dask.local_cluster of `workers` processes, each of which has reduced a day, and its
    client, which has computed a first result."""
    from distributed import Client

    import zelv.dask

    cluster = zelv.dask.local_cluster(workers, host="127.0.0.1", dashboard_address=None,
                                      silence_logs=40)
    client = Client(cluster, set_as_default=True)
    client.wait_for_workers(workers)
    client.run(warm_up, paths[0], groups, reader)
    on_dask(client, paths[:1], groups, reader, api)
    return cluster, client


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as info:
            model = next(line.split(":", 1)[1].strip() for line in info
                         if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    import dask

    return (f"{model}, {os.cpu_count()} CPUs; Python {platform.python_version()}, numpy "
            f"{np.__version__}, pandas {pd.__version__}, dask {dask.__version__}")


def differences(found, expected):
    """Where a run's rows differ from the loop's, bit for bit (NaN where NaN), or None."""
    names = [column for column in ("group", "row", "column")
             if isinstance(found[column].dtype, pd.CategoricalDtype)]
    found = found.astype({column: object for column in names})
    try:
        pd.testing.assert_frame_equal(found, expected, check_exact=True)
    except AssertionError as error:
        return str(error)
    bits = found["covariance"].to_numpy().view(np.int64)
    if not np.array_equal(bits, expected["covariance"].to_numpy().view(np.int64)):
        return "the covariances differ in their bits"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--days", type=int, default=60)
    parser.add_argument("--assets", type=int, default=50)
    parser.add_argument("--busiest", type=float, default=5.15,
                        help="ticks a second of the busiest asset (default 5.15)")
    parser.add_argument("--symbols", choices=["categorical", "string"], default="categorical")
    parser.add_argument("--api", choices=["files", "days"], default="files",
                        help="zelv.dask.reduce_files, or reduce_days on dd.from_map")
    parser.add_argument("--workers", type=int, default=8, help="the larger cluster and pool")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seed", type=int, default=20261221)
    parser.add_argument("--store", help="folder for the store (default: a temporary one)")
    parser.add_argument("--check-only", action="store_true",
                        help="a small store on 2 workers: compare the results, time nothing")
    arguments = parser.parse_args()
    if arguments.check_only:
        arguments.days, arguments.assets, arguments.busiest = 3, 7, 0.05
        arguments.workers, arguments.rounds = 2, 1

    folder = arguments.store or tempfile.mkdtemp(prefix="zelv-dask-bench-")
    os.makedirs(folder, exist_ok=True)
    try:
        print(f"Writing {arguments.days} days x {arguments.assets} assets to {folder}", flush=True)
        paths, names, total = write_store(folder, arguments.days, arguments.assets,
                                          arguments.busiest, arguments.seed)
        groups = make_groups(names)
        print(f"{total:,} ticks, {len(groups)} groups a day; {arguments.symbols} symbols, "
              f"zelv.dask.reduce_{arguments.api}", flush=True)
        return run(arguments, paths, groups)
    finally:
        if not arguments.store:
            shutil.rmtree(folder, ignore_errors=True)


def run(arguments, paths, groups):
    """The loop, 1 worker, the larger cluster and the pool in each round; medians and ratios."""
    reader = functools.partial(read_day, symbols=arguments.symbols)
    largest = arguments.workers
    ways = ["plain loop", "1 worker", f"{largest} workers", f"pool of {largest} processes"]
    times = {way: [] for way in ways}
    warm_up(paths[0], groups, reader)
    expected, failed = None, []
    for _ in range(arguments.rounds):
        for way in ways:
            if way == "plain loop":
                start = time.perf_counter()
                result = plain_loop(paths, groups, reader)
                times[way].append(time.perf_counter() - start)
            elif way.startswith("pool"):
                with multiprocessing.get_context("spawn").Pool(largest) as pool:
                    pool.starmap(warm_up, [(paths[0], groups, reader, n) for n in range(largest)],
                                 chunksize=1)
                    start = time.perf_counter()
                    result = on_pool(pool, largest, paths, groups, reader)
                    times[way].append(time.perf_counter() - start)
            else:
                workers = 1 if way == "1 worker" else largest
                cluster, client = start_cluster(workers, paths, groups, reader, arguments.api)
                with cluster, client:
                    start = time.perf_counter()
                    result = on_dask(client, paths, groups, reader, arguments.api)
                    times[way].append(time.perf_counter() - start)
            if expected is None:
                expected = result
            found = differences(result, expected)
            if found:
                failed.append(f"{way}: the rows differ from the plain loop's: {found}")
            del result
    if arguments.check_only:
        print("\n".join(failed) or "zelv_dask_bench: the Dask layer's rows equal the plain "
              "loop's, bit for bit")
        return 1 if failed else 0

    median = {way: statistics.median(found) for way, found in times.items()}
    print(f"\nMeasured on: {machine()}; load average before the last round "
          f"{os.getloadavg()[0]:.1f}")
    print(f"Median of {arguments.rounds} rounds. The plain loop and the workers run with "
          f"{' '.join(f'{k}={v}' for k, v in WORKER_ENVIRON.items())}.\n")
    print("| run | seconds | ms a day | every round |")
    print("|---|---|---|---|")
    for way in ways:
        print(f"| {way} | {median[way]:.2f} | {median[way] / len(paths) * 1e3:.0f} | "
              f"{' '.join(f'{found:.2f}' for found in times[way])} |")
    ratios = {"one": median["1 worker"] / median["plain loop"],
              "workers": median[f"{largest} workers"] / median[ways[3]]}
    print(f"\n1 worker / plain loop: {ratios['one']:.3f} (goal at most {GOALS['one']})")
    print(f"{largest} workers / pool of {largest}: {ratios['workers']:.3f} (goal at most "
          f"{GOALS['workers']})")
    for name, ratio in ratios.items():
        if ratio > GOALS[name]:
            print(f"zelv_dask_bench: goal missed: {name} {ratio:.3f} > {GOALS[name]}")
    if failed:
        print("\n".join(failed), file=sys.stderr)
        print("zelv_dask_bench: results differ; the times above mean nothing", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    # This process runs the plain loop with the allocator settings of the workers, so that the
    # ratios are those of the worker processes alone. The C allocator reads them when a process
    # starts: start again with them. (Workers import this file under another name.)
    if any(os.environ.get(name) != value for name, value in WORKER_ENVIRON.items()):
        os.environ.update(WORKER_ENVIRON)
        os.execv(sys.executable, [sys.executable, *sys.argv])
    sys.exit(main())
