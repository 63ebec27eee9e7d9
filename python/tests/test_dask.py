"""The Dask layer on LocalClusters on the loopback interface, started and closed here: results
equal the plain loop's and the definition's on any cluster, a worker killed in the middle of a
run changes nothing, and every way a store can be cut wrong is an error."""

import functools
import logging
import os
import signal
import time

import numpy as np
import pytest

import zelv
from conftest import assert_same_rows, random_day, reference_covariance

pd = pytest.importorskip("pandas")
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
import dask  # noqa: E402  (after the skips: Dask is optional)

import zelv.dask  # noqa: E402

DAYS = pd.bdate_range("2026-01-05", periods=8)
GROUPS = {"pair": ["A0", "A1"], "trio": ["A1", "A3", "A5"],
          "all": [f"A{i}" for i in range(6)], "sometimes-absent": ["A0", "A3"]}
KEYWORDS = dict(by="asset", on="time", values="price", allow_absent=True)
LOOPBACK = dict(host="127.0.0.1", dashboard_address=None, silence_logs=logging.CRITICAL)

# Without a dashboard a scheduler still serves its health checks on port 8787, or on another
# one, with this warning, when an earlier cluster has it. Dask warns of a local scheduler run
# while a client is open: the threaded-scheduler case does that on purpose. Debian's distributed
# calls a deprecated tornado function.
pytestmark = [pytest.mark.filterwarnings("ignore:Port 8787 is already in use"),
              pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler"),
              pytest.mark.filterwarnings("ignore:make_current is deprecated")]


def read(path, log=None, delay=0.0):
    """One day's file; notes the reading process in `log`, a folder, when given."""
    if log is not None:
        with open(os.path.join(log, f"{os.getpid()}-{os.path.basename(path)}-{time.time()}"),
                  "w", encoding="ascii"):
            pass
    time.sleep(delay)
    return pd.read_pickle(path)


def write(folder, name, ticks):
    path = os.path.join(folder, name)
    ticks.to_pickle(path)
    return path


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    """Eight days of six assets (one of them absent on some days), a file each."""
    rng = np.random.default_rng(20261221)
    folder = tmp_path_factory.mktemp("store")
    days = [random_day(rng, f"{date:%Y-%m-%d}", absent={"A3"} if number % 3 == 1 else ())
            for number, date in enumerate(DAYS)]
    return [write(folder, f"{date:%Y-%m-%d}.pkl", day) for date, day in zip(DAYS, days)], days


@pytest.fixture(scope="module")
def plain(store):
    """The plain loop: reduce_day on every day, one after another, in this process."""
    return pd.concat([zelv.reduce_day(day, GROUPS, **KEYWORDS) for day in store[1]],
                     ignore_index=True)


@pytest.fixture(scope="module")
def client():
    """Two worker processes, made as docs/scaling-out.md says."""
    with zelv.dask.local_cluster(2, **LOOPBACK) as cluster, distributed.Client(cluster) as client:
        client.wait_for_workers(2)
        yield client


def from_files(store, reader=read, reduction=None):
    return zelv.dask.reduce_files(store[0], reader, GROUPS, reduction, **KEYWORDS)


def from_dataframe(store, groups=GROUPS, reduction=None, **keywords):
    """A partition a day, and an empty one, which gives no rows."""
    empty = store[1][0].iloc[:0]
    ticks = dd.from_delayed([*(dask.delayed(read)(path) for path in store[0]),
                             dask.delayed(empty)],
                            meta=empty, verify_meta=False)
    return zelv.dask.reduce_days(ticks, groups, reduction, **(keywords or KEYWORDS))


def cut_by_size(store, reduction=None, npartitions=5):
    """The days in partitions of one size, most days cut across two of them."""
    ticks = dd.from_pandas(pd.concat(store[1], ignore_index=True), npartitions=npartitions,
                           sort=False)
    return zelv.dask.reduce_days(ticks, GROUPS, reduction, **KEYWORDS)


def test_the_plain_loop_equals_the_definition(store, plain, library):
    for date, day in zip(DAYS, store[1]):
        for name, members in GROUPS.items():
            rows = plain[(plain["day"] == date) & (plain["group"] == name)]
            points, expected = reference_covariance(day, members)
            assert (rows["points"] == points).all(), (date, name)
            np.testing.assert_allclose(rows["covariance"].to_numpy(), np.ravel(expected),
                                       rtol=1e-10, atol=1e-18, err_msg=f"{date}, {name}")


@pytest.mark.parametrize("reduction", [
    pytest.param(None, id="realized"),
    pytest.param(zelv.preaveraged_covariance(), id="preaveraged"),
    pytest.param(zelv.kernel_covariance(3, jitter=2), id="kernel")])
@pytest.mark.parametrize("route", [
    pytest.param(lambda store, reduction: from_files(store, reduction=reduction), id="files"),
    pytest.param(lambda store, reduction: from_dataframe(store, reduction=reduction),
                 id="dataframe"),
    pytest.param(cut_by_size, id="cut-by-size")])
def test_results_equal_the_plain_loop(client, store, plain, route, reduction):
    """Every covariance estimator, pickled to the workers, gives the plain loop's bits: a day a
    file or partition, and days cut across partitions, whose rows are counted before they are
    made."""
    expected = plain if reduction is None else pd.concat(
        [zelv.reduce_day(day, GROUPS, reduction, **KEYWORDS) for day in store[1]],
        ignore_index=True)
    assert_same_rows(client.compute(route(store, reduction)).result(), expected)


def test_the_built_in_reduction_is_itself_after_pickling_and_on_workers(client):
    """Unpickled, realized_covariance is the package's own object, so a worker takes the
    engine's path with it, every group of a day in one call, as reduce_day does here."""
    import pickle

    import cloudpickle

    for module in (pickle, cloudpickle):
        assert module.loads(module.dumps(zelv.realized_covariance)) is zelv.realized_covariance
    assert client.submit(lambda reduction: reduction is zelv.realized_covariance,
                         zelv.realized_covariance).result()
    # The other estimators arrive equal and of their own class, which takes the engine's path.
    for estimator in (zelv.preaveraged_covariance(window=4), zelv.kernel_covariance(3)):
        assert client.submit(lambda reduction, kind: type(reduction) is kind and reduction,
                             estimator, type(estimator)).result() == estimator


def test_a_day_cut_across_files_with_an_asset_in_one_piece_only(client, store, tmp_path):
    """Each piece of a cut day is reduced as if whole, first: an asset that trades only after
    the cut is absent from the first piece, which must not make an error of the whole day."""
    n = _busy(store)
    day = store[1][n]
    half = len(day) // 2
    morning = day.iloc[:half][day["asset"].iloc[:half] != "A2"]
    late = pd.concat([morning, day.iloc[half:]], ignore_index=True)
    assert (late["asset"].iloc[len(morning):] == "A2").any()
    paths = [write(str(tmp_path), "a.pkl", late.iloc[:len(morning)]),
             write(str(tmp_path), "b.pkl", late.iloc[len(morning):])]
    groups = {"pair": ["A0", "A2"], "all": ["A0", "A1", "A2"]}
    keywords = {**KEYWORDS, "allow_absent": False}
    expected = zelv.reduce_day(late, groups, **keywords)
    found = client.compute(zelv.dask.reduce_files(paths, read, groups, **keywords)).result()
    assert_same_rows(found, expected)


def test_a_cut_day_whose_piece_fails_alone_counts_the_assets_of_that_piece(client, tmp_path):
    """A piece of a cut day whose reduction raises (too short for a reduction of one's own)
    still holds assets: one that trades only in that piece is no name absent from every day."""
    def at_least_five(sample):
        if len(sample) < 5:
            raise ValueError("fewer than five refresh points")
        return {"points": len(sample)}

    start = pd.Timestamp("2026-01-05 09:30", tz="America/New_York")
    rows = [(0, "A5"), (1, "A5"), (2, "A5"), (3, "A5"), (4, "A5"), (5, "A5"), (6, "A0"),
            (7, "A1"), *((second, asset) for second in range(10, 40) for asset in ("A0", "A1"))]
    day = pd.DataFrame({"time": [start + pd.Timedelta(seconds=s) for s, _ in rows],
                        "asset": [asset for _, asset in rows],
                        "price": np.linspace(100.0, 101.0, len(rows))})
    paths = [write(str(tmp_path), "morning.pkl", day.iloc[:8]),
             write(str(tmp_path), "rest.pkl", day.iloc[8:])]
    groups = {"pair": ["A0", "A1"], "solo": ["A5"]}
    keywords = dict(meta={"points": np.int64}, **KEYWORDS)
    expected = zelv.reduce_day(day, groups, at_least_five, **KEYWORDS)
    found = client.compute(zelv.dask.reduce_files(paths, read, groups, at_least_five,
                                                  **keywords)).result()
    assert_same_rows(found, expected)


def test_every_file_is_read_once_by_a_worker(client, store, plain, tmp_path):
    result = from_files(store, functools.partial(read, log=str(tmp_path)))
    assert_same_rows(client.compute(result).result(), plain)
    reads = [name.split("-", 1) for name in os.listdir(tmp_path)]
    assert sorted(file.rsplit("-", 1)[0] for _, file in reads) == sorted(
        os.path.basename(path) for path in store[0])
    assert {int(pid) for pid, _ in reads} <= set(client.run(os.getpid).values())


@pytest.mark.parametrize("cluster", [
    pytest.param(lambda: zelv.dask.local_cluster(1, **LOOPBACK), id="one-process"),
    pytest.param(lambda: distributed.LocalCluster(  # in this process, so no network at all
        n_workers=1, threads_per_worker=4, processes=False, dashboard_address=None,
        silence_logs=logging.CRITICAL), id="threads"),
    pytest.param(None, id="threaded-scheduler"),
])
def test_the_same_results_on_any_cluster(store, plain, cluster):
    result = from_files(store)
    if cluster is None:
        computed = result.compute(scheduler="threads")
    else:
        with cluster() as started, distributed.Client(started) as client:
            computed = client.compute(result).result()
    assert_same_rows(computed, plain)


def test_a_killed_worker_is_replaced_and_the_results_stand(client, store, plain, tmp_path):
    before = client.run(os.getpid)
    future = client.compute(from_files(store, functools.partial(read, log=str(tmp_path),
                                                                delay=0.4)))
    deadline = time.monotonic() + 60
    while len(os.listdir(tmp_path)) < 3:  # both workers busy with a day
        assert time.monotonic() < deadline, "the days never started"
        time.sleep(0.02)
    victim = int(sorted(os.listdir(tmp_path))[0].split("-", 1)[0])
    os.kill(victim, signal.SIGKILL)
    assert not future.done()
    assert_same_rows(future.result(timeout=120), plain)

    client.wait_for_workers(2, timeout=60)
    after = client.run(os.getpid)
    assert victim in before.values() and victim not in after.values() and len(after) == 2
    for name, value in zelv.dask.WORKER_ENVIRON.items():
        assert set(client.run(os.getenv, name).values()) == {value}, name
    for name, value in zelv.dask.WORKER_CONFIG.items():
        assert set(client.run(dask.config.get, name).values()) == {value}, name


def _busy(store):
    """The day whose scarcest asset has the most ticks: one with many refresh points, so that
    sampling half of it gives other rows than the whole."""
    return max(range(len(store[1])), key=lambda n: store[1][n].groupby("asset").size().min())


def _split_day(store, folder):
    """A busy day's ticks in two files, the other days as they are."""
    paths = list(store[0])
    n = _busy(store)
    day = store[1][n]
    half = len(day) // 2
    paths[n:n + 1] = [write(folder, "a.pkl", day.iloc[:half]),
                      write(folder, "b.pkl", day.iloc[half:])]
    return from_files((paths, None))


def _two_days_in_a_file(store, folder):
    paths = list(store[0])
    paths[2:4] = [write(folder, "both.pkl", pd.concat(store[1][2:4], ignore_index=True))]
    return from_files((paths, None))


def _unsorted_series(store, folder):
    paths = list(store[0])
    day = store[1][5].copy()
    rows = np.flatnonzero(day["asset"] == "A5")
    day.loc[rows, "time"] = day.loc[rows[::-1], "time"].to_numpy()
    paths[5] = write(folder, "unsorted.pkl", day)
    return from_files((paths, None))


def _day_across_partitions(store, folder):
    n = _busy(store)
    day = store[1][n]
    half = len(day) // 2
    pieces = [*store[1][:n], day.iloc[:half], day.iloc[half:], *store[1][n + 1:]]
    ticks = dd.from_delayed([dask.delayed(piece) for piece in pieces], meta=day.iloc[:0])
    return zelv.dask.reduce_days(ticks, GROUPS, **KEYWORDS)


def _partition_of_two_days(store, folder):
    ticks = dd.from_pandas(pd.concat(store[1], ignore_index=True), npartitions=2, sort=False)
    return zelv.dask.reduce_days(ticks, GROUPS, **KEYWORDS)


def _fields_unlike_meta(store, folder):
    return zelv.dask.reduce_files(store[0], read, GROUPS, lambda sample: {"points": len(sample)},
                                  meta={"rows": np.int64}, **KEYWORDS)


def _dtypes_unlike_meta(store, folder):
    return zelv.dask.reduce_files(store[0], read, GROUPS, lambda sample: {"points": len(sample)},
                                  meta={"points": np.float64}, **KEYWORDS)


def _cut_anywhere(store, folder, seed=0, parts=12):
    """All days in one table cut at random rows into `parts` partitions: empty ones, single
    rows, days over several partitions, partitions of several days."""
    whole = pd.concat(store[1], ignore_index=True)
    rng = np.random.default_rng(20261221 + seed)
    cuts = np.sort(rng.integers(0, len(whole) + 1, size=parts - 1)).tolist()
    if seed % 2:
        cuts += [cuts[0], cuts[0] + 1]  # an empty partition and one of a single row
        cuts.sort()
    pieces = [whole.iloc[begin:end] for begin, end in zip([0, *cuts], [*cuts, len(whole)])]
    ticks = dd.from_delayed([dask.delayed(piece) for piece in pieces], meta=whole.iloc[:0])
    return zelv.dask.reduce_days(ticks, GROUPS, **KEYWORDS)


def _empty_partitions_within_a_day(store, folder):
    n = _busy(store)
    day = store[1][n]
    half = len(day) // 2
    pieces = [*store[1][:n], day.iloc[:half], day.iloc[:0], day.iloc[:0], day.iloc[half:],
              day.iloc[:0], *store[1][n + 1:], day.iloc[:0]]
    ticks = dd.from_delayed([dask.delayed(piece) for piece in pieces], meta=day.iloc[:0])
    return zelv.dask.reduce_days(ticks, GROUPS, **KEYWORDS)


def _cut_by_size(store, folder, npartitions=5):
    return cut_by_size(store, npartitions=npartitions)


def _files_cut_anywhere(store, folder):
    whole = pd.concat(store[1], ignore_index=True)
    cuts = np.linspace(0, len(whole), 20).astype(int)
    paths = [write(folder, f"part-{n}.pkl", whole.iloc[begin:end])
             for n, (begin, end) in enumerate(zip(cuts[:-1], cuts[1:]))]
    return from_files((paths, None))


@pytest.mark.parametrize("make", [
    pytest.param(_split_day, id="day-in-two-files"),
    pytest.param(_two_days_in_a_file, id="two-days-in-a-file"),
    pytest.param(_day_across_partitions, id="day-in-two-partitions"),
    pytest.param(_partition_of_two_days, id="partitions-of-several-days"),
    pytest.param(_empty_partitions_within_a_day, id="empty-partitions-within-a-day"),
    pytest.param(_cut_by_size, id="cut-by-size"),
    pytest.param(functools.partial(_cut_by_size, npartitions=40), id="days-over-many-partitions"),
    pytest.param(_files_cut_anywhere, id="files-cut-anywhere"),
    *[pytest.param(functools.partial(_cut_anywhere, seed=seed), id=f"cut-anywhere-{seed}")
      for seed in range(4)],
])
def test_days_split_across_partitions_are_reduced_whole(client, store, plain, tmp_path, make):
    """A day whose ticks go on from one partition to the next gives the rows of the unsplit
    day, however the store is cut."""
    result = client.compute(make(store, str(tmp_path))).result()
    assert_same_rows(result, plain)


def _day_comes_back(store, folder):
    day = store[1][0]
    half = len(day) // 2
    pieces = [day.iloc[:half], store[1][1], day.iloc[half:], *store[1][2:]]
    ticks = dd.from_delayed([dask.delayed(piece) for piece in pieces], meta=day.iloc[:0])
    return zelv.dask.reduce_days(ticks, GROUPS, **KEYWORDS)


def _back_in_time_across_partitions(store, folder):
    day = store[1][1]
    half = len(day) // 2
    pieces = [store[1][0], day.iloc[half:], day.iloc[:half], *store[1][2:]]
    ticks = dd.from_delayed([dask.delayed(piece) for piece in pieces], meta=day.iloc[:0])
    return zelv.dask.reduce_days(ticks, GROUPS, **KEYWORDS)


@pytest.mark.parametrize("make, message", [
    pytest.param(_day_comes_back, "day 2026-01-05 is in partition 0 and partition 2, with ticks "
                 "of another day between them: .* sort the ticks by time", id="day-comes-back"),
    pytest.param(_back_in_time_across_partitions, "partitions 1 to 2: day 2026-01-06, group "
                 "'.*': series 'A.' decreases .* sort the ticks by time before partitioning",
                 id="back-in-time-across-partitions"),
    pytest.param(_unsorted_series, r"partition 5 \('.*unsorted.pkl'\): day 2026-01-12, group "
                 "'trio': series 'A5' decreases", id="unsorted-series"),
    pytest.param(_fields_unlike_meta, r"the long table's columns are \['day', 'group', "
                 r"'points'\], but meta= gives \['day', 'group', 'rows'\]",
                 id="fields-unlike-meta"),
    pytest.param(_dtypes_unlike_meta, r"partition \d \('.*'\): the column 'points' of the long "
                 "table is int64, but meta= gives float64", id="dtypes-unlike-meta"),
])
def test_a_store_cut_wrong_is_an_error(client, store, tmp_path, make, message):
    with pytest.raises(ValueError, match=message):
        client.compute(make(store, str(tmp_path))).result()


@pytest.mark.parametrize("groups, allow_absent, message", [
    pytest.param({"pair": ["A0", "A1"], "typo": ["A0", "A9"]}, True,
                 "group 'typo' names 'A9', which has no ticks on any of the 8 days",
                 id="in-no-day-though-absent-expected"),
    pytest.param({"pair": ["A0", "A1"], "typo": ["A0", "A9"]}, False,
                 r"group 'typo' names 'A9', which (is no series of the day's ticks|has no ticks "
                 "on any of the 8 days)", id="in-no-day"),
    pytest.param({"sometimes": ["A0", "A3"]}, False,
                 r"day 2026-01-(06|09|14), group 'sometimes': group 'sometimes' names 'A3', which "
                 "is no series of the day's ticks; if assets may be missing from some days, pass "
                 "allow_absent=True", id="absent-on-some-days"),
])
def test_a_name_absent_is_an_error(client, store, groups, allow_absent, message):
    keywords = {**KEYWORDS, "allow_absent": allow_absent}
    for result in (zelv.dask.reduce_files(store[0], read, groups, **keywords),
                   from_dataframe(store, groups, **keywords)):
        with pytest.raises(KeyError, match=message):
            client.compute(result).result()


def test_local_cluster_leaves_this_process_environment_alone(monkeypatch):
    given = {**zelv.dask.WORKER_ENVIRON, **dask.config.get("distributed.nanny.pre-spawn-environ")}
    for name in given:
        monkeypatch.delenv(name, raising=False)
    before = dict(os.environ)
    with zelv.dask.local_cluster(1, **LOOPBACK) as cluster, distributed.Client(cluster) as client:
        client.wait_for_workers(1)
        assert dict(os.environ) == before
        for name, value in zelv.dask.WORKER_ENVIRON.items():
            assert set(client.run(os.getenv, name).values()) == {value}, name
        client.restart()
        assert set(client.run(os.getenv, "MALLOC_MMAP_THRESHOLD_").values()) == {
            zelv.dask.WORKER_ENVIRON["MALLOC_MMAP_THRESHOLD_"]}
    assert dict(os.environ) == before


@pytest.mark.parametrize("call, error, message", [
    pytest.param(lambda s: zelv.dask.reduce_days(s[1][0], GROUPS, **KEYWORDS), TypeError,
                 "ticks must be a Dask DataFrame", id="pandas-for-reduce-days"),
    pytest.param(lambda s: zelv.dask.reduce_files(s[0], read, GROUPS, lambda sample: {},
                                                  **KEYWORDS),
                 TypeError, "needs the reduction's fields ahead of the run: pass meta=",
                 id="no-meta"),
    pytest.param(lambda s: zelv.dask.reduce_files(s[0], read, GROUPS, lambda sample: {},
                                                  meta={"group": object}, **KEYWORDS),
                 ValueError, "fields include 'group'", id="meta-with-group"),
    pytest.param(lambda s: zelv.dask.reduce_files([], read, GROUPS, **KEYWORDS), ValueError,
                 "no files", id="no-files"),
    pytest.param(lambda s: zelv.dask.reduce_files(s[0], read, {"a": []}, **KEYWORDS),
                 ValueError, "group 'a' is empty", id="empty-group"),
    pytest.param(lambda s: zelv.dask.reduce_files(s[0], read, GROUPS, by="asset", on="time",
                                                  day="session"),
                 KeyError, "day='session' is neither", id="unknown-day-column"),
])
def test_errors_before_the_run(store, call, error, message):
    with pytest.raises(error, match=message):
        call(store)


def test_a_reduction_of_ones_own_with_meta_and_a_day_column(client, store):
    def last_prices(sample):
        return sample.iloc[-1:].melt(var_name="asset", value_name="last")

    labelled = [write(os.path.dirname(path), f"labelled-{number}.pkl",
                      day.assign(session=f"s{number}"))
                for number, (path, day) in enumerate(zip(*store))]
    result = zelv.dask.reduce_files(labelled, read, GROUPS, last_prices,
                                    meta={"asset": object, "last": np.float64}, day="session",
                                    **KEYWORDS)
    expected = pd.concat([zelv.reduce_day(read(path), GROUPS, last_prices, day="session",
                                          **KEYWORDS) for path in labelled], ignore_index=True)
    computed = client.compute(result).result()
    assert_same_rows(computed, expected)
    assert computed["day"].unique().tolist() == [f"s{n}" for n in range(len(DAYS))]


@pytest.mark.parametrize("cut", [False, True], ids=["whole-days", "cut-by-size"])
def test_a_reduction_of_ones_own_is_indexed_over_all_days(client, store, tmp_path, cut):
    """Rows that differ in number from day to day (a group absent on some days gives none)
    are indexed 0, 1, ... over all days, also where the plan counts the cut days' rows by
    reducing them itself."""
    def last_prices(sample):
        return sample.iloc[-1:].melt(var_name="asset", value_name="last")

    paths = store[0]
    if cut:
        whole = pd.concat(store[1], ignore_index=True)
        ends = np.linspace(0, len(whole), 20).astype(int)
        paths = [write(str(tmp_path), f"part-{n}.pkl", whole.iloc[begin:end])
                 for n, (begin, end) in enumerate(zip(ends[:-1], ends[1:]))]
    result = zelv.dask.reduce_files(paths, read, GROUPS, last_prices,
                                    meta={"asset": object, "last": np.float64}, **KEYWORDS)
    tables = [zelv.reduce_day(day, GROUPS, last_prices, **KEYWORDS) for day in store[1]]
    assert len({len(table) for table in tables}) > 1  # the days' rows differ in number
    assert_same_rows(client.compute(result).result(), pd.concat(tables, ignore_index=True))
