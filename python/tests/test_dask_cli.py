"""The Dask layer on a cluster started as users start one: `dask scheduler` and `dask worker`
from their command lines, on the loopback interface, with the settings docs/scaling-out.md
gives; the rows through a Client of the scheduler's address equal reduce_day's bit for bit.
One cluster serves the module, and every process it started is gone after it, even when a test
or the start fails."""

import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import zelv
from conftest import assert_same_rows, random_day

pd = pytest.importorskip("pandas")
distributed = pytest.importorskip("distributed")
import dask  # noqa: E402  (after the skips: Dask is optional)

import zelv.dask  # noqa: E402

DAYS = pd.bdate_range("2026-02-02", periods=4)
GROUPS = {"pair": ["A0", "A1"], "all": [f"A{i}" for i in range(5)], "absent": ["A2", "A5"]}
KEYWORDS = dict(by="asset", on="time", values="price", allow_absent=True)
# The worker settings of zelv.dask.local_cluster, as docs/scaling-out.md sets them for workers
# started otherwise.
WORKER_SETTINGS = {**zelv.dask.WORKER_ENVIRON,
                   "DASK_DISTRIBUTED__WORKER__PROFILE__ENABLED": "False",
                   "DASK_DISTRIBUTED__ADMIN__TICK__INTERVAL": "1s"}

# The scheduler's setting of zelv.dask.local_cluster, as docs/scaling-out.md sets it for a
# scheduler started otherwise.
SCHEDULER_SETTINGS = {"DASK_DISTRIBUTED__SCHEDULER__WORKER_SATURATION": str(
    zelv.dask.SCHEDULER_CONFIG["distributed.scheduler.worker-saturation"])}

pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated")  # Debian's


def _stop(processes):
    """Ends each process group started here, then waits for each; kills what is left."""
    for process in processes:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 30
    for process in processes:
        try:
            process.wait(timeout=max(deadline - time.monotonic(), 0.1))
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(process.pid, signal.SIGKILL)  # the group's other processes, the workers
        except ProcessLookupError:
            pass
        process.wait()


def _group_alive(pid):
    try:
        os.killpg(pid, 0)
    except ProcessLookupError:
        return False
    return True


@pytest.fixture(scope="module")
def address(tmp_path_factory):
    """A scheduler and two worker processes (one nanny process for both), each command in a
    process group of its own so that the nanny's workers end with it."""
    folder = tmp_path_factory.mktemp("cluster")
    scheduler_file = folder / "scheduler.json"
    environ = dict(os.environ)
    processes = []
    try:
        processes.append(subprocess.Popen(
            [sys.executable, "-m", "dask", "scheduler", "--host", "127.0.0.1", "--port", "0",
             "--no-dashboard", "--scheduler-file", str(scheduler_file)],
            env={**environ, **SCHEDULER_SETTINGS}, start_new_session=True,
            stdout=subprocess.DEVNULL, stderr=open(folder / "scheduler.log", "wb")))
        deadline = time.monotonic() + 60
        while not scheduler_file.exists():
            assert processes[0].poll() is None, (folder / "scheduler.log").read_text()
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.05)
        processes.append(subprocess.Popen(
            [sys.executable, "-m", "dask", "worker", "--scheduler-file", str(scheduler_file),
             "--host", "127.0.0.1", "--nworkers", "2", "--nthreads", "1", "--no-dashboard",
             "--memory-limit", "2GiB"],
            env={**environ, **WORKER_SETTINGS}, start_new_session=True,
            stdout=subprocess.DEVNULL, stderr=open(folder / "worker.log", "wb")))
        with distributed.Client(scheduler_file=str(scheduler_file), timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            yield client.scheduler.address
    finally:
        _stop(processes)
        deadline = time.monotonic() + 30  # the workers, orphaned, wait to be reaped
        while any(_group_alive(process.pid) for process in processes):
            assert time.monotonic() < deadline, "processes of the cluster are left"
            time.sleep(0.05)


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    """Four days of six assets, a file each but for one day cut in two files; A5 trades on no
    day, so the group "absent" has NaN rows."""
    rng = np.random.default_rng(20260202)
    folder = tmp_path_factory.mktemp("store")
    days = [random_day(rng, f"{date:%Y-%m-%d}", absent={"A5"}) for date in DAYS]
    pieces = [days[0], days[1].iloc[:len(days[1]) // 2], days[1].iloc[len(days[1]) // 2:],
              *days[2:]]
    paths = []
    for number, piece in enumerate(pieces):
        paths.append(str(folder / f"part-{number}.pkl"))
        piece.to_pickle(paths[-1])
    return paths, days


def test_rows_from_command_line_workers_equal_reduce_days(address, store):
    paths, days = store
    groups = {**GROUPS, "absent": ["A2", "A4"]}  # a name on no day is an error even so
    expected = pd.concat([zelv.reduce_day(day, groups, **KEYWORDS) for day in days],
                         ignore_index=True)
    with distributed.Client(address) as client:
        found = client.compute(zelv.dask.reduce_files(paths, pd.read_pickle, groups,
                                                      **KEYWORDS)).result()
        assert_same_rows(found, expected)
        # The workers run the package's own reduction, and with the documented settings, as
        # does the scheduler.
        assert set(client.run(os.getenv, "MALLOC_ARENA_MAX").values()) == {"1"}
        assert client.run_on_scheduler(dask.config.get, "distributed.scheduler.worker-saturation"
                                       ) == zelv.dask.SCHEDULER_CONFIG[
                                           "distributed.scheduler.worker-saturation"]
        assert client.submit(lambda reduction: reduction is zelv.realized_covariance,
                             zelv.realized_covariance).result()


def test_a_name_on_no_day_is_an_error_on_command_line_workers(address, store):
    with distributed.Client(address) as client:
        with pytest.raises(KeyError, match="group 'absent' names 'A5', which has no ticks on "
                           "any of the 4 days"):
            client.compute(zelv.dask.reduce_files(store[0], pd.read_pickle, GROUPS,
                                                  **KEYWORDS)).result()
