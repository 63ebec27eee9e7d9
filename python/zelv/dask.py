"""Refresh-time reductions of many days of ticks on Dask: a task per partition, days split
across partitions reduced whole.

Every (day, group) is independent and the library keeps no state, so a day is a pure task that
any worker may run, or run again. Each task reads one partition's ticks (a file, or a partition
of a Dask DataFrame), splits them by day and reduces every day in it (zelv.reduce_day: split by
series once, every group sampled and reduced); no ticks leave the task, and its rows are the
result's partition, on that worker. A day that goes on from one partition into the next is
found once every partition has run, from a few bytes of each, and reduced again on its pieces
joined in partition order, exactly as if it were whole (zelv._dask_days). The result is a Dask
DataFrame in long form: "day", "group", then the reduction's fields, each day's rows as
reduce_day gives them.

    import pandas as pd
    from dask.distributed import Client
    import zelv.dask

    if __name__ == "__main__":  # worker processes start by importing the main module
        with zelv.dask.local_cluster(8) as cluster, Client(cluster):
            daily = zelv.dask.reduce_files(paths, pd.read_parquet, groups, by="symbol",
                                           on="time", values="price")
            table = daily.compute()

The ticks come as a Dask DataFrame (`reduce_days`), or as files and a function that reads one
(`reduce_files`), cut anywhere: by day, or by size (as Parquet and CSV readers cut them), with
days that go on across partitions and partitions that hold several days. A day whose ticks are
not in one run of consecutive partitions, a series whose stamps are not ascending (across
partitions too), or a group's asset absent from a day (unless allow_absent=True) or from every
day is an error, raised when the result is computed; none gives a result. Only Dask's public API
is used (map_partitions, a HighLevelGraph for dd.DataFrame), so this follows Dask's own changes.

Dask is optional for the package: this module imports it, and fails with an ImportError naming
what to install where it is missing. `import zelv` alone never imports Dask.
"""

from __future__ import annotations

import copy
from collections.abc import Mapping
from typing import TYPE_CHECKING, Any, Callable, Dict, Hashable, Optional, Sequence

try:
    import dask
    import dask.dataframe as dd
except ImportError as _error:
    raise ImportError(
        "zelv.dask needs Dask with its DataFrame: on Debian install python3-dask and "
        "python3-distributed (apt-get install python3-dask python3-distributed); elsewhere "
        f"pip install 'dask[dataframe]' distributed ({_error})") from _error

import numpy as np
from dask.base import tokenize
from dask.dataframe.utils import clear_known_categories

from ._covariance import is_covariance_estimator, realized_covariance
from ._dask_days import DayTask, ReduceFile, ReducePartition, Remake, long_table
from ._days import DAY, GROUP, Reduction, check_columns, day_dtype, day_rule, empty_result
from ._groups import Groups, Labels, named_groups
from ._sessions import SessionRule

if TYPE_CHECKING:
    import distributed
    import pandas as pd

__all__ = ["SCHEDULER_CONFIG", "WORKER_CONFIG", "WORKER_ENVIRON", "local_cluster", "reduce_days",
           "reduce_files"]

WORKER_ENVIRON: Dict[str, str] = {
    "MALLOC_TRIM_THRESHOLD_": str(256 * 2**20),
    "MALLOC_MMAP_THRESHOLD_": str(32 * 2**20),
    "MALLOC_ARENA_MAX": "1",
}
"""The environment worker processes should start with, so that the C allocator reuses the
memory of one day's arrays for the next instead of handing it back and faulting it in again.

Dask's nanny starts every worker with MALLOC_TRIM_THRESHOLD_=65536 (its configuration
`distributed.nanny.pre-spawn-environ`), so that workers give freed memory back to the system at
once. Setting the trim threshold at all also fixes glibc's mmap threshold at 128 KiB, so that
every array above it is a fresh mapping whose pages fault in on first touch and go back to the
system when it is freed: sampling a day then spends most of its time in the kernel. These values
keep arrays up to 32 MiB (a day's column of several million stamps) in the heap and trim it only
past 256 MiB. A worker runs its tasks in a thread of its own, and glibc gives each thread an
arena of its own, whose heaps go back to the system whenever they empty, whatever the trim
threshold: one arena (MALLOC_ARENA_MAX=1) makes the task's thread use the heap that the
thresholds keep. `local_cluster` gives its workers these, without changing this process's
environment; for workers started otherwise, see docs/scaling-out.md in the project's sources.
"""


WORKER_CONFIG: Dict[str, Any] = {
    "distributed.worker.profile.enabled": False,
    "distributed.admin.tick.interval": "1s",
}
"""The Dask settings worker processes should run with, so that they leave the task's thread
alone: no statistical profiler (by default it stops the thread every 10 ms to read its stack)
and a tick of the event loop every second, not every 20 ms. A day's task is much Python (pandas)
between its C calls, which both of them slow down, since each holds the GIL while it runs. The
profiler feeds only the dashboard's profile page. `local_cluster` starts its
workers with these; for workers started otherwise, see docs/scaling-out.md in the project's
sources.
"""


SCHEDULER_CONFIG: Dict[str, Any] = {
    "distributed.scheduler.worker-saturation": 3.0,
}
"""The Dask settings the scheduler should run with, so that a worker never waits for its next
partition: three tasks a thread at once, not 1.1.

Dask's scheduler holds back tasks without inputs (here, each partition's, which reads and
reduces it) and hands a worker only about as many as it has threads, 1.1 each by default (its
`distributed.scheduler.worker-saturation`), counting every task the worker has. Each
partition's task is followed on its worker by a small one that takes out what the check of all
partitions needs (zelv._dask_days), which counts too: at 1.1 a thread, a worker runs a
partition and that small task, then waits a round trip to the scheduler for its next partition.
With three a thread a worker holds the partition it runs, the next one and the small task. The
tasks waiting hold no ticks, only what names their partition, so memory is not the bound it is
for tasks whose inputs wait in memory. `local_cluster` starts its scheduler with these; for a
scheduler started otherwise, see docs/scaling-out.md in the project's sources.
"""


def _fields(reduction: Reduction, meta: Any) -> Dict[str, Any]:
    """The reduction's fields and their dtypes, from meta= or the reduction's own `meta`."""
    if meta is None:
        meta = getattr(reduction, "meta", None)
    if meta is None:
        raise TypeError("the Dask layer needs the reduction's fields ahead of the run: pass "
                        "meta=, a Mapping of field name to dtype (or a DataFrame without rows), "
                        "or give the reduction a `meta` attribute")
    if hasattr(meta, "dtypes") and hasattr(meta, "columns"):
        fields = dict(meta.dtypes.items())
    elif isinstance(meta, Mapping):
        fields = dict(meta)
    else:
        raise TypeError(f"meta= must be a Mapping of field name to dtype or a DataFrame, not "
                        f"{type(meta).__name__}")
    for own in (DAY, GROUP):
        if own in fields:
            raise ValueError(f"the reduction's fields include {own!r}, which is the long table's "
                             "own column")
    return fields


def _task(groups: Groups, reduction: Optional[Reduction], by: Hashable, on: Optional[Hashable],
          values: Any, day: Optional[Hashable], meta: Any, dtype_of_day: Any,
          allow_absent: bool, session: Optional[SessionRule] = None) -> DayTask:
    reduction = realized_covariance if reduction is None else reduction
    named = named_groups(groups)
    labels = Labels(named, compact=True)
    result_meta = empty_result(dtype_of_day, _fields(reduction, meta))
    # The long table's names are categoricals of fixed categories (see Labels).
    names = {GROUP: labels.group_dtype}
    if is_covariance_estimator(reduction):
        names.update(row=labels.member_dtype, column=labels.member_dtype)
    result_meta = result_meta.astype({column: dtype for column, dtype in names.items()
                                      if dtype is not None})
    # A categorical day's categories differ from day to day: Dask's marker for categories
    # known only at run time.
    if result_meta[DAY].dtype == "category":
        result_meta = clear_known_categories(result_meta, cols=[DAY])
    return DayTask(named, reduction, by, on, values, day, result_meta, allow_absent,
                   day_rule(day, session), labels)


def reduce_days(ticks: "dd.DataFrame", groups: Groups, reduction: Optional[Reduction] = None, *,
                by: Hashable, on: Optional[Hashable] = None, values: Any = None,
                day: Optional[Hashable] = None, meta: Any = None,
                allow_absent: bool = False,
                session: Optional[SessionRule] = None) -> "dd.DataFrame":
    """Every day's groups reduced, one task per partition of `ticks`.

    `ticks` is a Dask DataFrame of ticks in long form (one row per observation), each series'
    stamps ascending, in partition order. A partition may hold several days, and a day may go on
    from one partition into the next ones (as a DataFrame partitioned by size has them): such a
    day is reduced on its ticks joined in partition order, with the rows of the unsplit day.
    `by`, `on`, `values`, `day`, `session`, `groups`, `reduction` and `allow_absent` are those of
    zelv.reduce_day, which each task runs on each day; `reduction` defaults to
    zelv.realized_covariance. With `session` (a session rule such as "17:00 America/Chicago",
    see zelv.Session) the days are its sessions, which cross midnight: a partition by calendar
    date then holds the ends of two sessions, each reduced whole.
    A group that names an asset with no ticks on a day is an error, unless `allow_absent` is
    True; a name that has ticks on none of the days is an error even then.

    `meta` gives the reduction's fields and their dtypes (a Mapping of name to dtype, or a
    DataFrame without rows), which Dask needs before the run; a reduction may carry them as its
    `meta` attribute instead, as the package's covariance estimators do.

    Returns a lazy Dask DataFrame with one partition per partition of `ticks` and the columns
    "day", "group" and the reduction's fields: the rows of zelv.reduce_day for each day, in the
    order of the days' first ticks, indexed 0, 1, ... over all days (the days' tables
    concatenated with ignore_index=True); a day's rows are in the partition where it ends. The
    names in "group" (and a covariance estimator's "row" and "column") are categoricals whose
    categories are the group names and the groups' members, in the order of `groups`:
    `.astype(object)` gives reduce_day's columns. Nothing is read or computed before the result is.

    Each task makes (reads) its partition and reduces every day in it as if the day were whole;
    only a day that goes on into another partition is reduced again, once every partition has
    run, on its pieces: its partitions are made again (read again) where the partition where it
    ends has its rows. So every partition of the result waits for all partitions' tasks:
    compute (or write) the whole result, not a few partitions of it. The scheduler should run
    with SCHEDULER_CONFIG (local_cluster's does).

    A day whose ticks come back after those of another day, unsorted stamps within a series
    (across partitions too) and the other errors of reduce_day raise when the result is
    computed, naming the partitions and the day. Partitions without rows give no rows.
    """
    if not isinstance(ticks, dd.DataFrame):
        raise TypeError(f"ticks must be a Dask DataFrame, not {type(ticks).__name__}; for "
                        "per-day files use reduce_files, and for one pandas DataFrame "
                        "zelv.reduce_day")
    check_columns(ticks._meta, by, on, day)
    task = _task(groups, reduction, by, on, values, day, meta, day_dtype(ticks._meta, day),
                 allow_absent, session)
    token = tokenize(ticks, task.named, task.reduction, by, on, values, day, allow_absent,
                     str(task.session))
    # map_partitions fuses the making of each partition (a read, say) into the task that
    # reduces it, so its ticks never leave that task. Its partitions are Reduced objects, which
    # only the graph of zelv._dask_days reads.
    reduced = ticks.map_partitions(ReducePartition(task), meta=task.meta, enforce_metadata=False,
                                   align_dataframes=False, token=f"zelv-reduce-{token}")
    keys = [(reduced._name, number) for number in range(reduced.npartitions)]
    return long_table(keys, {}, [reduced], task, Remake(len(keys), frame=ticks), token)


def reduce_files(files: Sequence[Any], reader: Callable[[Any], "pd.DataFrame"], groups: Groups,
                 reduction: Optional[Reduction] = None, *, by: Hashable,
                 on: Optional[Hashable] = None, values: Any = None,
                 day: Optional[Hashable] = None, meta: Any = None,
                 allow_absent: bool = False,
                 session: Optional[SessionRule] = None) -> "dd.DataFrame":
    """Every day's groups reduced, one task per file, the files in time order (one day each,
    or cut anywhere, as reduce_days takes its partitions).

    `reader(file)` returns one file's ticks as a pandas DataFrame in long form; it runs on the
    worker that reduces the day, so the ticks never travel (the file must be readable there).
    Everything else is as for reduce_days, with files in place of partitions: the result has a
    partition per file, in the order of `files`, and errors name the file. A file that holds
    part of a day cut across files is read again by the task that reduces that day.

    With `day` naming a column, its dtype (the result's "day" column) is learnt by reading the
    first file once on the calling machine; with `day` None the day is the stamps' calendar
    date, and nothing is read before the result is computed.
    """
    files = list(files)
    if not files:
        raise ValueError("no files: reduce_files needs at least one day's file")
    if not callable(reader):
        raise TypeError(f"reader must be a function of a file, not {type(reader).__name__}")
    dtype_of_day = np.dtype("datetime64[ns]")
    if day is not None:
        first = reader(files[0])
        check_columns(first, by, on, day)
        dtype_of_day = day_dtype(first, day)
    task = _task(groups, reduction, by, on, values, day, meta, dtype_of_day, allow_absent,
                 session)
    token = tokenize(files, reader, task.named, task.reduction, by, on, values, day,
                     allow_absent, str(task.session))
    # A task per file that reads it and reduces its days; the task's function, the same object
    # for every file, goes to each worker once.
    read_and_reduce = ReduceFile(reader, task)
    layer = {(f"zelv-reduce-{token}", number): (read_and_reduce, file, number)
             for number, file in enumerate(files)}
    return long_table(list(layer), layer, [], task, Remake(len(files), files, reader), token)


def local_cluster(n_workers: Optional[int] = None, *, threads_per_worker: int = 1,
                  **kwargs: Any) -> "distributed.LocalCluster":
    """A LocalCluster of worker processes set up for refresh sampling: one thread per worker by
    default (the work is single-threaded numpy and C, so processes give the parallelism), every
    worker started with WORKER_ENVIRON and WORKER_CONFIG, and its scheduler with
    SCHEDULER_CONFIG.

    `n_workers` defaults to Dask's choice; other keyword arguments go to LocalCluster (for
    tests: host="127.0.0.1", dashboard_address=None), `config` (the workers' Dask
    configuration) merged over WORKER_CONFIG, `env` (the workers' environment) over
    WORKER_ENVIRON, and `preload` ahead of the package's own start-up of each worker.

    This process's environment is left as it is: Dask's nanny would write its pre-spawn
    environment (`distributed.nanny.pre-spawn-environ`) into it before starting each worker, so
    here those variables go, with WORKER_ENVIRON, into each worker's own environment, and each
    worker applies the allocator's settings among them as it starts (zelv._worker). Workers
    started again later get the same.
    """
    try:
        import distributed
    except ImportError as error:
        raise ImportError("zelv.dask.local_cluster needs Dask's distributed scheduler: on Debian "
                          "install python3-distributed (elsewhere pip install distributed)"
                          ) from error
    environ = {name: str(value) for name, value in
               dask.config.get("distributed.nanny.pre-spawn-environ", default={}).items()}
    environ.update(WORKER_ENVIRON)
    environ.update(kwargs.pop("env", None) or {})
    preload = kwargs.pop("preload", None)
    if preload is None:
        preload = dask.config.get("distributed.worker.preload", default=[])
    preload = [*([preload] if isinstance(preload, str) else preload), "zelv._worker"]
    # A nanny hands its workers, restarted ones too, the configuration it is given: a copy,
    # since it keeps only a shallow one of the global configuration otherwise.
    config = copy.deepcopy(dask.config.config)
    dask.config.set(WORKER_CONFIG, config=config)
    kwargs["config"] = dask.config.merge(config, kwargs.get("config") or {})
    # The scheduler, which lives in this process, reads its settings as it starts.
    with dask.config.set({"distributed.nanny.pre-spawn-environ": {}, **WORKER_CONFIG,
                          **SCHEDULER_CONFIG}):
        return distributed.LocalCluster(n_workers=n_workers, threads_per_worker=threads_per_worker,
                                        processes=True, env=environ, preload=preload, **kwargs)
