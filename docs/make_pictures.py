"""Draws the pictures of the README and of docs/performance.md into docs/.

    /usr/bin/python3 docs/make_pictures.py [build/bench/bench/bench.json]

timeline.png: the README's example as a timeline, one row of ticks per series, the refresh times
as vertical lines and each series' count at each of them.

scaling.png: from the JSON output of the benchmark (`cmake --workflow --preset bench` writes it to
build/bench/bench/bench.json), two panels. Left, time per call against the total number of stamps
at five series, log-log, for the library, the baseline build (if the run had one), the
element-scan build, the plain rescanning reference, the floor and the memory copy. Right, each
engine's time as a multiple of the floor's against the number of series, at 10^6 stamps (the
reference and the copy left out). Drawn only when the file is given.

Needs matplotlib (Debian: python3-matplotlib).
"""

import json
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

DOCS = pathlib.Path(__file__).resolve().parent

# The README's example: series 0 and series 1.
SERIES = [[1, 3, 4, 8, 9], [2, 5, 6, 10]]


def count(stamps, limit):
    """The length of the leading run of stamps at or before the limit."""
    n = 0
    while n < len(stamps) and stamps[n] <= limit:
        n += 1
    return n


def refresh_points(series):
    """Refresh times and, per refresh point, every series' count (the library's definition)."""
    time = max([0] + [s[0] for s in series])
    points = []
    while True:
        counts = [count(s, time) for s in series]
        points.append((time, counts))
        if any(c == len(s) for c, s in zip(counts, series)):
            return points
        time = max([0] + [s[c] for c, s in zip(counts, series)])


def draw_timeline(path):
    points = refresh_points(SERIES)
    fig, ax = plt.subplots(figsize=(7.5, 2.6))
    rows = list(range(len(SERIES)))[::-1]  # series 0 on top
    for row, stamps in zip(rows, SERIES):
        ax.plot(stamps, [row] * len(stamps), linestyle="none", marker="|", markersize=18,
                markeredgewidth=2.5, color="tab:blue", zorder=3)
        for stamp in stamps:
            ax.annotate(f"{stamp}", (stamp, row), xytext=(0, -17), textcoords="offset points",
                        ha="center", fontsize=8, color="tab:blue")
    for k, (time, counts) in enumerate(points):
        ax.axvline(time, color="tab:red", linewidth=1.2, alpha=0.6, zorder=1)
        ax.annotate(f"refresh {k}: t = {time}", (time, len(SERIES) - 0.45), ha="center",
                    fontsize=8, color="tab:red")
        for row, count in zip(rows, counts):
            ax.annotate(f"{count}", (time, row), xytext=(6, 7), textcoords="offset points",
                        fontsize=9, fontweight="bold", color="tab:red")
    ax.set_yticks(rows, [f"series {s}" for s in range(len(SERIES))])
    ax.set_ylim(-0.7, len(SERIES) - 0.2)
    ax.set_xlim(0, max(max(s) for s in SERIES) + 1)
    ax.set_xlabel("time (ticks: observations; red lines: refresh times, labelled with counts)")
    for side in ("top", "right", "left"):
        ax.spines[side].set_visible(False)
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    plt.close(fig)


def best_times(json_path):
    """Best time per call in seconds, and the stamps and series counters, for every benchmark."""
    data = json.loads(pathlib.Path(json_path).read_text())
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    best = {}
    for run in data["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        seconds = run["real_time"] * scale[run["time_unit"]]
        name = run["run_name"]
        if name not in best or seconds < best[name][0]:
            best[name] = (seconds, run["stamps"], run["series"])
    return best, data.get("context", {})


ENGINES = [("library", "tab:blue", "-"), ("baseline", "tab:orange", "-."),
           ("scalar", "tab:cyan", "--"), ("reference", "tab:red", "-"),
           ("floor", "tab:gray", ":"), ("copy", "tab:olive", ":")]


def draw_scaling(json_path, path):
    best, context = best_times(json_path)
    fig, (by_size, by_series) = plt.subplots(1, 2, figsize=(11, 4.5))
    for engine, colour, style in ENGINES:
        rows = sorted((stamps, seconds) for name, (seconds, stamps, _) in best.items()
                      if name.startswith("size-") and name.endswith("/" + engine))
        if rows:
            by_size.plot([r[0] for r in rows], [r[1] for r in rows], marker="o", color=colour,
                         linestyle=style, label=engine)
    by_size.set_xscale("log")
    by_size.set_yscale("log")
    by_size.set_xlabel("total observations (five series of equal length)")
    by_size.set_ylabel("time per call (s)")
    by_size.grid(True, which="major", alpha=0.3)
    by_size.legend(fontsize=8)

    floor = {name.split("/")[0]: seconds for name, (seconds, _, _) in best.items()
             if name.startswith("series-") and name.endswith("/floor")}
    for engine, colour, style in ENGINES:
        if engine in ("floor", "reference", "copy"):
            continue
        rows = sorted((series, seconds / floor[name.split("/")[0]])
                      for name, (seconds, _, series) in best.items()
                      if name.startswith("series-") and name.endswith("/" + engine)
                      and name.split("/")[0] in floor)
        if rows:
            by_series.plot([r[0] for r in rows], [r[1] for r in rows], marker="o", color=colour,
                           linestyle=style, label=engine)
    by_series.axhline(1, color="tab:gray", linestyle=":", label="floor")
    by_series.set_xscale("log")
    by_series.set_yscale("log")
    by_series.set_xlabel("number of series (10^6 observations in all)")
    by_series.set_ylabel("time per call / floor's")
    by_series.grid(True, which="major", alpha=0.3)
    by_series.legend(fontsize=8)

    cpus = context.get("num_cpus", "?")
    mhz = context.get("mhz_per_cpu", "?")
    fig.suptitle(f"refreshpoints, best of the repetitions of one run ({cpus} CPUs at {mhz} MHz)",
                 fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    plt.close(fig)


def main(argv):
    draw_timeline(DOCS / "timeline.png")
    print(f"wrote {DOCS / 'timeline.png'}")
    if len(argv) > 1:
        draw_scaling(argv[1], DOCS / "scaling.png")
        print(f"wrote {DOCS / 'scaling.png'}")


if __name__ == "__main__":
    main(sys.argv)
