"""Benchmark of the Python package: zelv.refresh_points end to end against the library call alone,
on the same stamps, in one run.

    .venv/bin/python python/bench/zelv_bench.py                every shape timed, a table
    .venv/bin/python python/bench/zelv_bench.py --check-only   the results on the small shapes

Every shape runs two ways, on the same series:

  bare     the library's refreshpoints alone (through ctypes), on the stamps already laid out as
           int32: each stamp replaced by its rank, which keeps their order, in one times/starts
           layout, with the outputs allocated and written once before
  package  zelv.refresh_points on the stamps as a user holds them: one numpy array per series
           (datetime64[ns], or int32), checks, outputs and all

Before a shape is timed both results are compared (counts cell for cell, refresh times against
the stamps their ranks name); a difference fails the run. Repetitions of the two run in random
order, so that load from elsewhere falls on both alike, and the ratio is of the best of each.
Peak memory is the most resident memory during one package call beyond what the process held
before it (which includes the input), from the kernel's high-water mark.

Nanosecond stamps are a trading day's since the epoch, 9:30 to 16:00 on 2026-12-21, off any
round grid, so neither a shift nor a common step brings them into 32 bits. The "day" shape is a
day of 20 assets, each a Poisson process of its own rate, from 0.05 to 5 ticks a second.

2,000 series of 20 stamps show the package's work per series: refresh_points on them in every
input form (a list of arrays, a dict of pandas Series, one array with starts= or by=, a long
table) against the same bare call, in paired rounds (one call of each, back to back, the median
of the rounds' ratios), each form's counts checked against the bare call's first.

The ns days of 20 and 50 assets (Poisson, 0.05 to 5 ticks a second, 6.5 hours) show what the
package adds to the engine where the engine's call is most of the work: refresh_points with
starts= (one int64 array: the form with the least glue), on a list of int64 arrays, and
refresh_sample on a dict of tz-aware Series, each paired with the engine alone (the engine's
entry on the arrays where they lie, its outputs allocated once before) and the last two with
starts=; each form's results checked against the starts= call's first.

Two more rows show what sampling costs: refresh_sample on pandas Series, tz-aware, against the
same bare call; and 250 pairs of 500 assets' day sampled with groups= against the whole day
sampled once, which is what the pairs' own stamps add up to.
"""

import argparse
import ctypes
import gc
import os
import platform
import random
import statistics
import sys
import time

import numpy as np

import zelv

OPEN_NS = 1_797_845_400_000_000_000  # 2026-12-21 09:30 UTC
DAY_NS = 23_400_000_000_000  # 6.5 hours
SHAPES = [
    # name, kind, series, stamps per series, goal (package / bare), large
    ("ns-day-20", "day", 20, 0, 2.0, False),
    ("ns-5x400k", "ns", 5, 400_000, 2.0, False),
    ("int32-5x400k", "int32", 5, 400_000, 1.5, False),
    ("ns-100x20k", "ns", 100, 20_000, None, False),
    ("ns-1000x2k", "ns", 1000, 2_000, None, False),
    ("ns-10x10M", "ns", 10, 10_000_000, 4.0, True),
]
MEMORY_GOAL = 2.0  # peak memory beyond the input, as a multiple of the input, on the large case


def ranks_of(rng, nseries, length):
    """Each series' ranks: sorted, from gaps of 0 to 2n - 1, so every series spans the day and
    now and then two series share a stamp."""
    total = nseries * length
    for _ in range(nseries):
        gaps = rng.integers(0, 2 * nseries, size=length, dtype=np.int64)
        yield np.minimum(1 + np.cumsum(gaps), total)


def nanoseconds_of(ranks, total):
    """The stamp of each rank: strictly rising in the rank, spread over the day, jittered."""
    step = DAY_NS // (total + 1)
    jitter = ((ranks.astype(np.uint64) * np.uint64(0x9E3779B97F4A7C15)) >> np.uint64(40))
    jitter = (jitter % np.uint64(step // 2)).astype(np.int64)
    return (OPEN_NS + ranks * step + jitter).view("datetime64[ns]")


def trading_day(rng, nseries):
    """A day of `nseries` assets' ticks, each a Poisson process, the rates spread evenly on a log
    scale from 0.05 to 5 a second; returns the series and the sorted distinct stamps."""
    series = []
    for rate in np.geomspace(0.05, 5.0, nseries):
        gaps = rng.exponential(1e9 / rate, size=int(rate * DAY_NS / 1e9 * 1.2) + 16)
        at = np.cumsum(gaps)
        series.append((OPEN_NS + at[at < DAY_NS].astype(np.int64)).view("datetime64[ns]"))
    return series, np.unique(np.concatenate(series))


class Shape:
    def __init__(self, name, kind, nseries, length, seed):
        self.name, self.kind, self.nseries, self.length = name, kind, nseries, length
        rng = np.random.default_rng(seed)
        total = nseries * length
        self.ranks = []  # int32, for the bare call
        self.series = []  # what the package gets
        self.of_rank = None  # for the day: the stamp of each rank, from rank 1 on
        if kind == "day":
            self.series, self.of_rank = trading_day(rng, nseries)
            self.ranks = [(1 + np.searchsorted(self.of_rank, s)).astype(np.int32)
                          for s in self.series]
            self.length = length = min(s.size for s in self.series)
        for ranks in ([] if kind == "day" else ranks_of(rng, nseries, length)):
            self.ranks.append(ranks.astype(np.int32))
            self.series.append(self.ranks[-1] if kind == "int32" else nanoseconds_of(ranks, total))
            del ranks
        self.total = total
        self.input_bytes = sum(s.nbytes for s in self.series)

        self.library = zelv.load()
        self.times = np.concatenate(self.ranks)
        self.starts = np.concatenate(([0], np.cumsum([r.size for r in self.ranks])))
        self.starts = self.starts.astype(np.int32)
        self.refresh = np.ones(length, dtype=np.int32)
        self.positions = np.ones(nseries * length, dtype=np.int32)
        self.npoints = ctypes.c_int32()
        int32 = ctypes.c_int32
        self.arguments = (self.times, self.starts, self.refresh, ctypes.byref(int32(nseries)),
                          ctypes.byref(self.npoints), self.positions,
                          ctypes.byref(int32(length)))

    def bare(self):
        self.library.refreshpoints(*self.arguments)

    def package(self):
        return zelv.refresh_points(self.series)

    def check(self):
        """The package's result against the bare call's; returns an error message or None."""
        self.bare()
        count = self.npoints.value
        result = self.package()
        counts = self.positions.reshape(self.nseries, self.length)[:, :count].T
        if result.counts.shape != counts.shape or not np.array_equal(result.counts, counts):
            return f"{self.name}: the counts differ"
        ranks = self.refresh[:count].astype(np.int64)
        if self.kind == "day":
            expected = self.of_rank[ranks - 1]
        elif self.kind == "int32":
            expected = ranks.astype(np.int32)
        else:
            expected = nanoseconds_of(ranks, self.total)
        if not np.array_equal(result.times, expected):
            return f"{self.name}: the refresh times differ"
        return None


def best_times(calls, repetitions):
    """The best time of each call, over repetitions run in random order."""
    best = {name: float("inf") for name in calls}
    order = [name for name in calls for _ in range(repetitions)]
    random.Random(1).shuffle(order)
    for name in order:
        gc.collect()
        start = time.perf_counter()
        calls[name]()
        best[name] = min(best[name], time.perf_counter() - start)
    return best


def resident_bytes(field):
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"no {field} in /proc/self/status")


def peak_beyond(call):
    """The most resident memory during call() beyond the resident memory before it, or None
    where the kernel's high-water mark cannot be reset. Memory that the allocator keeps from
    earlier calls is handed back first, so that the call's own pages count."""
    gc.collect()
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except (OSError, AttributeError):
        pass
    try:
        with open("/proc/self/clear_refs", "w", encoding="ascii") as clear:
            clear.write("5")  # resets VmHWM, the peak resident set size, to the current size
    except OSError:
        return None
    before = resident_bytes("VmRSS")
    result = call()
    peak = resident_bytes("VmHWM")
    del result
    return peak - before


def sampling_rows(seed):
    """refresh_sample on pandas input, and groups against the whole day."""
    import pandas as pd

    rows = []
    shape = Shape("sample-5x400k", "ns", 5, 400_000, seed)
    day = {f"S{i}": pd.Series(np.arange(s.size, dtype=np.float64),
                              index=pd.DatetimeIndex(s).tz_localize("UTC").tz_convert(
                                  "America/New_York"))
           for i, s in enumerate(shape.series)}
    best = best_times({"bare": shape.bare, "sample": lambda: zelv.refresh_sample(day)}, 7)
    rows.append(("refresh_sample, 5 tz-aware Series x 400,000", "bare call",
                 best["sample"] / best["bare"]))

    rng = np.random.default_rng(seed)
    assets = {}
    for i, ranks in enumerate(ranks_of(rng, 500, 2_000)):
        assets[f"A{i:03}"] = pd.Series(np.arange(ranks.size, dtype=np.float64),
                                       index=pd.DatetimeIndex(nanoseconds_of(ranks, 10**6)))
    names = list(assets)
    pairs = [[names[i], names[i + 1]] for i in range(0, len(names), 2)]
    best = best_times({"pairs": lambda: zelv.refresh_sample(assets, groups=pairs),
                       "day": lambda: zelv.refresh_sample(assets)}, 5)
    rows.append(("250 pairs of 500 assets x 2,000, groups=", "the 500 sampled once",
                 best["pairs"] / best["day"]))
    return rows


def paired_ratio(call, against, rounds):
    """The median over `rounds` rounds of call's time over against's, one call of each per round,
    back to back, which of the two goes first alternating: load from elsewhere on the machine
    that lasts longer than a round falls on both alike."""
    ratios = []
    for round_ in range(rounds):
        first, second = (call, against) if round_ % 2 == 0 else (against, call)
        start = time.perf_counter()
        first()
        middle = time.perf_counter()
        second()
        end = time.perf_counter()
        ratio = (middle - start) / (end - middle)
        ratios.append(ratio if first is call else 1 / ratio)
    return statistics.median(ratios)


DAYS = (20, 50)  # assets of the ns days
# Goals against refresh_points with starts=, on the days.
DAY_GOALS = {"list": 1.1, "sample": 1.5}


class SimulatedTicks:
    """An ns day of `nseries` assets in the forms the goals name, and the engine alone on it."""

    def __init__(self, nseries, seed):
        import pandas as pd

        self.nseries = nseries
        series, _ = trading_day(np.random.default_rng(seed), nseries)
        self.arrays = [s.view(np.int64) for s in series]
        self.stamps = np.concatenate(self.arrays)
        self.starts = np.concatenate(([0], np.cumsum([a.size for a in self.arrays])))
        self.frames = {f"A{i:02}": pd.Series(np.arange(s.size, dtype=np.float64),
                                             index=pd.DatetimeIndex(s).tz_localize("UTC")
                                             .tz_convert("America/New_York"))
                       for i, s in enumerate(series)}
        library = zelv.load()
        lengths = np.array([a.size for a in self.arrays], dtype=np.int64)
        pointers = np.array([a.ctypes.data for a in self.arrays], dtype=np.uintp)
        rows = int(lengths.min())
        refresh = np.empty(rows, dtype=np.int64)
        counts = np.empty(rows * nseries, dtype=np.int32)
        self.npoints = ctypes.c_int64()
        self._outputs = (lengths, pointers, refresh, counts)
        self._engine = library.samplers[np.dtype(np.int64)]
        self._arguments = (nseries, pointers.ctypes.data, lengths.ctypes.data, rows,
                           refresh.ctypes.data, counts.ctypes.data, ctypes.byref(self.npoints),
                           None)

    def engine(self):
        if self._engine(*self._arguments) != 0:
            raise RuntimeError("the engine turned the day down")

    def with_starts(self):
        return zelv.refresh_points(self.stamps, starts=self.starts)

    def listed(self):
        return zelv.refresh_points(self.arrays)

    def sampled(self):
        return zelv.refresh_sample(self.frames)

    def check(self):
        """The forms' results against the starts= call's; returns an error message or None."""
        expected = self.with_starts()
        listed = self.listed()
        if not (np.array_equal(listed.counts, expected.counts)
                and np.array_equal(listed.times, expected.times)):
            return f"ns day of {self.nseries}: the list of arrays and starts= differ"
        table = self.sampled()
        # Each asset's values are its positions, so the value sampled is its count less 1.
        if not (np.array_equal(table.index.asi8, expected.times.view(np.int64))
                and np.array_equal(table.to_numpy(), expected.counts - 1.0)):
            return f"ns day of {self.nseries}: refresh_sample and starts= differ"
        self.engine()
        if self.npoints.value != len(expected.times):
            return f"ns day of {self.nseries}: the engine alone and starts= differ"
        return None


def day_rows(seed, timed=True):
    """The ns days' forms in paired rounds: rows of (assets, stamps, engine seconds, ratios by
    name), and the failures; with `timed` False only the failures."""
    rows, failures = [], []
    for nseries in DAYS:
        day = SimulatedTicks(nseries, seed)
        error = day.check()
        if error:
            failures.append(error)
            continue
        if not timed:
            continue
        rounds = 101
        engine = min(time_of(day.engine) for _ in range(21))
        ratios = {
            "starts / engine": paired_ratio(day.with_starts, day.engine, rounds),
            "list / engine": paired_ratio(day.listed, day.engine, rounds),
            "sample / engine": paired_ratio(day.sampled, day.engine, rounds),
            "list": paired_ratio(day.listed, day.with_starts, rounds),
            "sample": paired_ratio(day.sampled, day.with_starts, rounds),
        }
        rows.append((nseries, day.stamps.size, engine, ratios))
    return rows, failures


def time_of(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


SHORT = (2000, 20)  # series, stamps per series: where the package's work per series shows
SHORT_GOAL = 3.0  # package / bare, for the forms that hold all series in whole arrays
SHORT_SERIES_GOAL = 25.0  # package / bare, for a dict of pandas Series


def short_series_rows(seed, timed=True):
    """refresh_points on 2,000 series of 20 nanosecond stamps in every input form, against the
    bare call on their int32 ranks; every form's result is checked against the bare call's
    first. Returns rows (form, ratio, goal), the bare call's time and the failures; with
    `timed` False only the failures."""
    nseries, length = SHORT
    shape = Shape("short", "ns", nseries, length, seed)
    stamps = np.concatenate(shape.series)
    starts = np.arange(0, stamps.size + 1, length)
    codes = np.repeat(np.arange(nseries), length)
    by_time = np.argsort(stamps, kind="stable")  # the rows of a table in time order
    names = np.array([f"S{i:04}" for i in range(nseries)])
    forms = {
        "list of numpy arrays": (lambda: zelv.refresh_points(shape.series), None),
        "one array, starts=": (lambda: zelv.refresh_points(stamps, starts=starts), SHORT_GOAL),
        "one array, by= codes, grouped": (lambda: zelv.refresh_points(stamps, by=codes),
                                          SHORT_GOAL),
    }
    interleaved, interleaved_codes = stamps[by_time], codes[by_time]
    forms["one array, by= codes, in time order"] = (
        lambda: zelv.refresh_points(interleaved, by=interleaved_codes), SHORT_GOAL)
    try:
        import pandas as pd
    except ImportError:
        pd = None
    if pd is not None:
        series = {name: pd.Series(np.ones(length), index=pd.DatetimeIndex(s))
                  for name, s in zip(names, shape.series)}
        table = pd.DataFrame({"symbol": names[interleaved_codes], "time": interleaved,
                              "price": 1.0})
        categories = table.assign(symbol=table["symbol"].astype("category"))
        forms["dict of pandas Series"] = (lambda: zelv.refresh_points(series), SHORT_SERIES_GOAL)
        forms["long table, str symbols"] = (
            lambda: zelv.refresh_points(table, by="symbol", on="time"), None)
        forms["long table, categorical symbols"] = (
            lambda: zelv.refresh_points(categories, by="symbol", on="time"), SHORT_GOAL)
    shape.bare()
    count = shape.npoints.value
    counts = shape.positions.reshape(nseries, length)[:, :count].T
    failures = []
    for form, (call, _) in forms.items():
        if not np.array_equal(np.asarray(call().counts), counts):
            failures.append(f"2,000 x 20, {form}: the counts differ")
    if not timed:
        return [], None, failures
    bare = min(time_of(shape.bare) for _ in range(31))
    rows = [(form, paired_ratio(call, shape.bare, 61), goal)
            for form, (call, goal) in forms.items()]
    return rows, bare, failures


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as info:
            model = next(line.split(":", 1)[1].strip() for line in info
                         if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return (f"{model}, {os.cpu_count()} CPUs; Python {platform.python_version()}, numpy "
            f"{np.__version__}; libraries {zelv.load().path}, {zelv.load().engine_path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check-only", action="store_true",
                        help="compare the results on the small shapes; time nothing")
    parser.add_argument("--days-only", action="store_true",
                        help="time only the ns days' table (refresh_sample and the list of "
                        "arrays against starts=)")
    parser.add_argument("--seed", type=int, default=20261221)
    arguments = parser.parse_args()

    if arguments.check_only:
        failures = [error for name, kind, n, length, _, large in SHAPES if not large
                    for error in [Shape(name, kind, n, length, arguments.seed).check()] if error]
        failures += short_series_rows(arguments.seed, timed=False)[2]
        try:
            failures += day_rows(arguments.seed, timed=False)[1]
        except ImportError:
            pass
        print("\n".join(failures) or "zelv_bench: results agree on every small shape")
        return 1 if failures else 0

    print(f"Measured on: {machine()}\n")
    rows, failed, missed = [], [], []
    if arguments.days_only:
        return days_table(arguments.seed, failed, missed)
    for name, kind, nseries, length, goal, large in SHAPES:
        shape = Shape(name, kind, nseries, length, arguments.seed)
        beyond = peak_beyond(shape.package)  # the first call on these stamps
        error = shape.check()
        if error:
            failed.append(error)
            continue
        best = best_times({"bare": shape.bare, "package": shape.package}, 3 if large else 9)
        ratio = best["package"] / best["bare"]
        memory = "-" if beyond is None else f"{beyond / 2**20:.0f} MiB"
        share = "-" if beyond is None else f"{beyond / shape.input_bytes:.2f}"
        goals = []
        if goal is not None:
            goals.append(f"ratio <= {goal}")
            if ratio > goal:
                missed.append(f"{name}: ratio {ratio:.2f} > {goal}")
        if large:
            goals.append(f"memory <= {MEMORY_GOAL} x input")
            if beyond is not None and beyond > MEMORY_GOAL * shape.input_bytes:
                missed.append(f"{name}: memory {share} x input > {MEMORY_GOAL}")
        stamps = sum(s.size for s in shape.series)
        rows.append(f"| {name} | {nseries} | {stamps} | {best['bare'] * 1e3:.2f} | "
                    f"{best['package'] * 1e3:.2f} | {ratio:.2f} | {shape.input_bytes / 2**20:.0f} "
                    f"MiB | {memory} | {share} | {', '.join(goals)} |")
        del shape
        gc.collect()

    print("refresh_points end to end against the bare library call on int32 ranks, best of each:")
    print("| shape | series | stamps | bare ms | package ms | package / bare | input | peak "
          "beyond input | of the input | goal |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    print("\n".join(rows))
    try:
        extra = sampling_rows(arguments.seed)
    except ImportError:
        extra = []
        print("\n(pandas is not installed: no refresh_sample rows)")
    if extra:
        print("\n| sampling | against | ratio |\n|---|---|---|")
        for what, against, ratio in extra:
            print(f"| {what} | {against} | {ratio:.2f} |")
    short, bare, wrong = short_series_rows(arguments.seed)
    failed += wrong
    print(f"\nrefresh_points on {SHORT[0]:,} series of {SHORT[1]} ns stamps in each input form, "
          f"against the bare call ({bare * 1e6:.0f} us), medians of paired rounds:")
    print("| input form | package / bare | goal |\n|---|---|---|")
    for form, ratio, goal in short:
        print(f"| {form} | {ratio:.1f} | {'-' if goal is None else f'<= {goal}'} |")
        if goal is not None and ratio > goal:
            missed.append(f"2,000 x 20, {form}: ratio {ratio:.1f} > {goal}")
    return days_table(arguments.seed, failed, missed)


def days_table(seed, failed, missed):
    """Prints the ns days' table, then the goals `missed` and the results that `failed` (both
    lists of messages, added to here); returns the exit status."""
    try:
        days, wrong = day_rows(seed)
    except ImportError:
        days, wrong = [], []
        print("\n(pandas is not installed: no rows of the ns days)")
    failed += wrong
    if days:
        print("\nThe ns days (0.05 to 5 ticks a second, 6.5 hours), medians of 101 paired rounds: "
              "refresh_points with starts= (one int64 array), on a list of int64 arrays, and "
              "refresh_sample on a dict of tz-aware Series, against the engine alone (outputs "
              "prepared) and against starts=:")
        print("| assets | stamps | engine ms | starts= / engine | list / engine | sample / engine "
              "| list / starts= | sample / starts= |\n|---|---|---|---|---|---|---|---|")
    for nseries, stamps, engine, ratios in days:
        print(f"| {nseries} | {stamps:,} | {engine * 1e3:.3f} | {ratios['starts / engine']:.2f} | "
              f"{ratios['list / engine']:.2f} | {ratios['sample / engine']:.2f} | "
              f"{ratios['list']:.2f} (<= {DAY_GOALS['list']}) | "
              f"{ratios['sample']:.2f} (<= {DAY_GOALS['sample']}) |")
        for name, goal in DAY_GOALS.items():
            if ratios[name] > goal:
                missed.append(f"ns day of {nseries}: {name} / starts= {ratios[name]:.2f} > {goal}")
    for message in missed:
        print(f"zelv_bench: goal missed: {message}")
    if failed:
        print("\n".join(failed), file=sys.stderr)
        print("zelv_bench: results differ; the times above mean nothing", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
