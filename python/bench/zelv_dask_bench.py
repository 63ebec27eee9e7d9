"""Benchmark of the Dask layer: many days of ticks reduced group by group, by a plain loop in one
process and by zelv.dask on 1, 2, 4 and 8 worker processes, in one run.

    python3 python/bench/zelv_dask_bench.py                   60 days x 50 assets, print the table
    python3 python/bench/zelv_dask_bench.py --days 10 --assets 20 --workers 1 2
    python3 python/bench/zelv_dask_bench.py --check-only      a small store: results agree?

The store is synthetic, one file per day (numpy's .npz: nanosecond stamps, asset codes, prices),
written to a temporary folder (or --store) and removed afterwards. Each asset trades as a Poisson
process over 9:30 to 16:00 New York time; the rates are spread evenly, on a log scale, over two
decades, from --busiest ticks a second down to a hundredth of it, and dealt to the assets in a
random order. Prices are a market factor on a one-second grid plus each asset's own random
walk. A day's rows are in time order, as a feed has them.

Every day is reduced for the same 31 groups (for 50 assets): pairs of neighbours, sectors of
ten and the whole index, with zelv.realized_covariance. The plain loop reads each file and calls
zelv.reduce_day in this process; the Dask runs call zelv.dask.reduce_files on clusters of
zelv.dask.local_cluster (one thread per worker process) and compute the whole result. One more
cluster, as large as the largest, is a LocalCluster of one thread per worker with Dask's own
settings (MALLOC_TRIM_THRESHOLD_, profiler, tick; see zelv.dask.WORKER_ENVIRON and
WORKER_CONFIG), to show what those cost; and as many processes of a multiprocessing
pool, each given its share of the days ahead of the run, show what processes alone make of the
machine, without Dask. The loop runs with the allocator settings of local_cluster's workers (the
script starts itself again with them), so that the speed-ups are those of the processes alone.

Each cluster (each pool) is started, and each of its workers has reduced one day, before its
clock starts (as this process has before the loop's), and closed after its run: a LocalCluster's
scheduler lives in this process, and one left running would slow the loop and the other
clusters. The runs go in rounds, each round in a new random order, so that load from elsewhere
on the machine falls on all of them alike; each time is
the best of --repeats rounds. Every run's result is compared
with the plain loop's, cell for cell; a difference fails the run.
"""

import os

# One thread for numpy's BLAS in this process too: the loop is the single-process baseline.
for _variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_variable, "1")

import argparse  # noqa: E402
import multiprocessing  # noqa: E402
import platform  # noqa: E402
import random  # noqa: E402
import shutil  # noqa: E402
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
GOAL = 5.0  # speed-up on 8 workers over the plain loop, for 60 days x 50 assets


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


def read_day(path):
    """One day's file as a long table: time (tz-aware), asset (categorical), price."""
    with np.load(path) as day:
        times = pd.DatetimeIndex(day["time"]).tz_localize("UTC").tz_convert(ZONE)
        asset = pd.Categorical.from_codes(day["asset"], categories=list(day["names"]))
        return pd.DataFrame({"time": times, "asset": asset, "price": day["price"]})


def plain_loop(paths, groups):
    return pd.concat([zelv.reduce_day(read_day(path), groups, by="asset", on="time",
                                      values="price") for path in paths], ignore_index=True)


def share_of_days(paths, groups):
    """The plain loop on some of the days, in a process of a multiprocessing pool."""
    return plain_loop(paths, groups)


def on_pool(pool, processes, paths, groups):
    """The days dealt out to the processes of a pool ahead of the run, the results put back in
    the order of the days: what processes alone make of the machine, without Dask."""
    shares = pool.starmap(share_of_days, [(paths[i::processes], groups)
                                          for i in range(processes)])
    return pd.concat(shares, ignore_index=True).sort_values("day", kind="stable",
                                                            ignore_index=True)


def warm_up(path, groups, *_):
    """One day reduced once, so that a process has imported and set up everything (pandas'
    lazy imports, the allocator's heap) before the clock starts, as a cluster that has run for
    a while has."""
    plain_loop([path], groups)
    return os.getpid()


def start_cluster(workers, dask_environment, warm):
    """A cluster of `workers` processes, started and warmed: zelv.dask.local_cluster, or a
    LocalCluster of one thread per worker with Dask's own settings otherwise."""
    import dask
    from distributed import Client, LocalCluster

    import zelv.dask

    settings = dict(host="127.0.0.1", dashboard_address=None, silence_logs=40)
    if dask_environment:
        environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ"))
        saved = {name: os.environ.pop(name) for name in zelv.dask.WORKER_ENVIRON
                 if name in os.environ}
        with dask.config.set({"distributed.nanny.pre-spawn-environ": environ}):
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   **settings)
        os.environ.update(saved)
    else:
        cluster = zelv.dask.local_cluster(workers, **settings)
    client = Client(cluster, set_as_default=False)
    client.wait_for_workers(workers)
    client.run(warm_up, warm[0][0], warm[1])
    on_dask(client, *warm)  # and the client its first computation
    environment = sorted(set(client.run(
        lambda: os.environ.get("MALLOC_TRIM_THRESHOLD_", "unset")).values()))
    return cluster, client, "/".join(environment)


def on_dask(client, paths, groups):
    import zelv.dask

    result = zelv.dask.reduce_files(paths, read_day, groups, by="asset", on="time",
                                    values="price")
    return client.compute(result).result().reset_index(drop=True)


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--days", type=int, default=60)
    parser.add_argument("--assets", type=int, default=50)
    parser.add_argument("--busiest", type=float, default=5.15,
                        help="ticks a second of the busiest asset (default 5.15)")
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--seed", type=int, default=20261221)
    parser.add_argument("--store", help="folder for the store (default: a temporary one)")
    parser.add_argument("--check-only", action="store_true",
                        help="a small store on 2 workers: compare the results, time nothing")
    arguments = parser.parse_args()
    if arguments.check_only:
        arguments.days, arguments.assets, arguments.busiest = 3, 7, 0.05
        arguments.workers, arguments.repeats = [2], 1

    folder = arguments.store or tempfile.mkdtemp(prefix="zelv-dask-bench-")
    os.makedirs(folder, exist_ok=True)
    try:
        print(f"Writing {arguments.days} days x {arguments.assets} assets to {folder}", flush=True)
        paths, names, total = write_store(folder, arguments.days, arguments.assets,
                                          arguments.busiest, arguments.seed)
        groups = make_groups(names)
        print(f"{total:,} ticks, {len(groups)} groups a day", flush=True)
        return run(arguments, paths, groups)
    finally:
        if not arguments.store:
            shutil.rmtree(folder, ignore_errors=True)


def run(arguments, paths, groups):
    """Every way in rounds, one cluster at a time, in a new random order each round; the best
    time of each."""
    largest = max(arguments.workers)
    ways = [("plain loop", None, False)]
    if not arguments.check_only:
        ways.append((f"{largest} workers, Dask's own worker settings", largest, True))
        ways.append((f"{largest} processes without Dask, a share of the days each", largest,
                     None))
    ways += [(f"{n} worker{'s' if n > 1 else ''}", n, False) for n in arguments.workers]
    best = {name: float("inf") for name, _, _ in ways}
    warm_up(paths[0], groups)
    results, environments, failed = {}, {}, []
    shuffle = random.Random(arguments.seed)
    for _ in range(arguments.repeats):
        order = list(ways)
        shuffle.shuffle(order)
        for name, workers, dask_environment in order:
            if workers is None:
                start = time.perf_counter()
                result = plain_loop(paths, groups)
                best[name] = min(best[name], time.perf_counter() - start)
            elif dask_environment is None:
                with multiprocessing.get_context("spawn").Pool(workers) as pool:
                    pool.starmap(warm_up, [(paths[0], groups, n) for n in range(workers)],
                                 chunksize=1)
                    start = time.perf_counter()
                    result = on_pool(pool, workers, paths, groups)
                    best[name] = min(best[name], time.perf_counter() - start)
            else:
                cluster, client, environments[name] = start_cluster(workers, dask_environment,
                                                                    (paths[:1], groups))
                with cluster, client:
                    start = time.perf_counter()
                    result = on_dask(client, paths, groups)
                    best[name] = min(best[name], time.perf_counter() - start)
            results.setdefault(name, result)
            del result

    plain = results["plain loop"]
    for name, result in results.items():
        try:
            pd.testing.assert_frame_equal(result, plain)
        except AssertionError as error:
            failed.append(f"{name}: the results differ from the plain loop's: {error}")
    if arguments.check_only:
        print("\n".join(failed) or "zelv_dask_bench: the Dask layer's results equal the plain "
              "loop's")
        return 1 if failed else 0

    print(f"\nMeasured on: {machine()}")
    print(f"Best of {arguments.repeats} rounds. The plain loop and the workers run with "
          f"{' '.join(f'{k}={v}' for k, v in WORKER_ENVIRON.items())}, but for the workers of "
          "the run marked Dask's.\n")
    print("| run | MALLOC_TRIM_THRESHOLD_ | seconds | ms a day | speed-up over the plain loop |")
    print("|---|---|---|---|---|")
    missed = []
    for name, _, _ in ways:
        speedup = best["plain loop"] / best[name]
        environment = environments.get(name, os.environ.get("MALLOC_TRIM_THRESHOLD_", "unset"))
        print(f"| {name} | {environment} | {best[name]:.2f} | "
              f"{best[name] / len(paths) * 1e3:.0f} | {speedup:.2f} |")
        if (name == "8 workers" and arguments.days >= 60 and arguments.assets >= 50
                and speedup < GOAL):
            missed.append(f"8 workers: {speedup:.2f} times the plain loop < {GOAL}")
    for message in missed:
        print(f"zelv_dask_bench: goal missed: {message}")
    if failed:
        print("\n".join(failed), file=sys.stderr)
        print("zelv_dask_bench: results differ; the times above mean nothing", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    # This process runs the plain loop with the allocator settings of the workers, so that the
    # speed-ups are those of the worker processes alone. The C allocator reads them when a
    # process starts: start again with them. (Workers import this file under another name.)
    if any(os.environ.get(name) != value for name, value in WORKER_ENVIRON.items()):
        os.environ.update(WORKER_ENVIRON)
        os.execv(sys.executable, [sys.executable, *sys.argv])
    sys.exit(main())
