"""Many days of ticks reduced on Dask, a task per partition: the graph behind zelv.dask.

Each partition (a file, or a partition of a Dask DataFrame) is one task that makes it (reads
it), splits it by day and reduces every day in it as if each were whole, its first and last day
too; its rows stay on that worker, and never ticks leave it. A small task beside it takes out
its Edges (its days' labels, the errors of the days at its edges, the groups' series it holds),
and one task, the plan, reads those of every partition in order. A day that goes on from one
partition into the next ones (partitions cut by size) shows there as the day the next partition
begins with. Each partition's rows in the result are then a small task where its rows are: the
rows of its whole days, and for a day cut across partitions that ends in it, that day reduced
again, there, on its pieces joined in partition order (exactly its unsplit table), for which it
makes those partitions again (reads them again); the rows of the pieces are dropped. A
speculative reduction of a day at a partition's edge that raised raises only if the day proves
whole.

In the usual case, partitions of whole days, a partition is the task that does what a plain
loop does for its days and two small ones, one before the plan and one after; only Edges and
the plan move between processes, and each partition of the result is the rows its own task
made, where it made them.

A day's ticks must be in one run of consecutive partitions (empty ones may lie between), and
each series' stamps ascending across them: the plan turns down a day that comes back after
another one.

Only Dask's public API is used: dd.DataFrame on a HighLevelGraph, map_partitions, to_delayed,
dask.get, dask.sizeof.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import (Any, Callable, Dict, FrozenSet, Hashable, List, Optional, Sequence, Set,
                    Tuple)

import dask
import dask.dataframe as dd
import numpy as np
from dask.highlevelgraph import HighLevelGraph
from dask.sizeof import sizeof

from ._covariance import is_covariance_estimator
from ._days import Reduction, day_labels, day_of, describe_day, in_context, reduce_one_day
from ._groups import Labels
from ._series import pandas_module
from ._sessions import Session

# The errors of a day's reduction, as reduce_day raises them.
DAY_ERRORS = (ValueError, TypeError, KeyError)


class DayTask:
    """What every task needs to reduce one day: the groups (and their Labels, compact), the
    reduction, the table's columns and the result's meta."""

    def __init__(self, named: List[Any], reduction: Reduction, by: Hashable,
                 on: Optional[Hashable], values: Any, day: Optional[Hashable], meta: Any,
                 allow_absent: bool, session: Optional[Session], labels: Labels) -> None:
        self.named, self.reduction = named, reduction
        self.by, self.on, self.values, self.day = by, on, values, day
        self.meta, self.allow_absent, self.session = meta, allow_absent, session
        self.labels = labels
        # The rows of a day, where every day has as many: a covariance estimator's matrices, a
        # row per pair of members of each group (NaN for a group with an absent member). None
        # for a reduction of one's own, whose rows may differ from day to day.
        self.rows_per_day: Optional[int] = (int(labels.sizes.sum())
                                            if is_covariance_estimator(reduction) else None)

    def reduce_at(self, ticks: Any, where: str,
                  one: Any = None) -> Tuple[FrozenSet[Hashable], Any]:
        """reduce_one_day on one day's ticks (`one`, the day, if known), errors led by `where`
        (the partitions): the groups' series that have ticks in it, and its rows."""
        try:
            _, present, table = reduce_one_day(ticks, self.named, self.reduction, self.by,
                                               self.on, self.values, self.day,
                                               self.allow_absent, self.session, self.labels, one)
        except DAY_ERRORS as error:
            raise in_context(error, where) from error
        if list(table.columns) != list(self.meta.columns):
            raise ValueError(f"{where}: the long table's columns are {list(table.columns)}, but "
                             f"meta= gives {list(self.meta.columns)}")
        for column, dtype in self.meta.dtypes.items():
            found = table[column].dtype
            # A categorical column's categories are those of its day.
            if found != dtype and not (found == "category" and dtype == "category"):
                raise ValueError(f"{where}: the column {column!r} of the long table is {found}, "
                                 f"but meta= gives {dtype}")
        return present, table

    def named_in(self, ticks: Any) -> FrozenSet[Hashable]:
        """The groups' series that have ticks in a table, from its column of names."""
        names = set(pandas_module().unique(ticks[self.by].dropna()))
        return frozenset(member for _, members in self.named for member in members
                         if member in names)


def where(number: int, names: Any, last: Optional[int] = None) -> str:
    """Names a partition, or a run of them, for messages; `names` holds the files by partition
    number, if any."""
    def name(n: int) -> str:
        return str(n) if names is None else f"{n} ({names[n]!r})"

    if last is None or last == number:
        return f"partition {name(number)}"
    return f"partitions {name(number)} to {name(last)}"


def split_by_day(task: DayTask, ticks: Any,
                 place: str) -> Tuple[List[Any], List[Any], List[Any]]:
    """A partition's days in order of their first ticks, each day's ticks in the partition's
    order, and for a partition of one day that day as day_of gives it (else None)."""
    pd = pandas_module()
    try:
        # Most partitions hold one day, which their first and last stamps tell.
        one = day_of(ticks, task.on, task.day, task.session)
        return [one.iloc[0]], [ticks], [one]
    except ValueError:
        pass  # several days, or a fault that the labels of every row find again
    except (TypeError, KeyError) as error:
        raise in_context(error, place) from error
    try:
        labels = day_labels(ticks, task.on, task.day, task.session)
    except DAY_ERRORS as error:
        raise in_context(error, place) from error
    codes, days = pd.factorize(labels, sort=False)
    # Each day's rows in the partition's order: a stable sort of the days' codes.
    order = np.argsort(codes, kind="stable")
    ends = np.cumsum(np.bincount(codes, minlength=len(days)))
    pieces = [ticks.iloc[order[begin:end]]
              for begin, end in zip([0, *ends[:-1].tolist()], ends.tolist())]
    return list(days), pieces, [None] * len(pieces)


def day_piece(task: DayTask, ticks: Any, label: Any) -> Any:
    """The ticks of one day of a partition made again, in the partition's order."""
    days, pieces, _ = split_by_day(task, ticks, "")
    return pieces[days.index(label)]


@dataclass
class Reduced:
    """A partition's days (labels in order of their first ticks) and each day's rows, or for a
    day at the partition's edge whose reduction raised, the error; and the groups' series that
    have ticks in the partition."""

    days: List[Any]
    tables: List[Any]
    errors: List[Optional[Exception]]
    present: FrozenSet[Hashable]


# Sizes for Dask's scheduler (it keeps memory accounts and places tasks by them) that cost
# nothing to take: Dask's own sizeof of a table of names walks its objects.
@sizeof.register(Reduced)
def _reduced_size(reduced: Reduced) -> int:
    return sum(int(table.memory_usage(index=False).sum()) for table in reduced.tables
               if table is not None)


def reduce_partition(task: DayTask, ticks: Any, place: str) -> Reduced:
    """Every day of one partition reduced as if whole. A day inside the partition is whole, and
    its errors raise; one at its edges may go on in the partition beside, so its error is kept
    for the plan."""
    if len(ticks) == 0:
        return Reduced([], [], [], frozenset())
    days, pieces, ones = split_by_day(task, ticks, place)
    reduced = Reduced(days, [], [], frozenset())
    present: Set[Hashable] = set()
    for position, (piece, one) in enumerate(zip(pieces, ones)):
        table, error = None, None
        try:
            found, table = task.reduce_at(piece, place, one)
            present |= found
        except DAY_ERRORS as raised:
            if 0 < position < len(pieces) - 1:
                raise
            error = raised
            present |= task.named_in(piece)
        reduced.tables.append(table)
        reduced.errors.append(error)
    reduced.present = frozenset(present)
    return reduced


@dataclass
class Edges:
    """What the plan reads of a partition, a few bytes: its days, each one's number of rows
    (None where its reduction raised), the errors of those at its edges, and the groups' series
    that have ticks in it."""

    days: List[Any]
    rows: List[Optional[int]]
    errors: List[Optional[Exception]]
    present: FrozenSet[Hashable]


def edges(reduced: Reduced) -> Edges:
    return Edges(reduced.days, [None if table is None else len(table) for table in reduced.tables],
                 reduced.errors, reduced.present)


class ReduceFile:
    """The task of one file: read it, and reduce its days."""

    def __init__(self, reader: Callable[[Any], Any], task: DayTask) -> None:
        self.reader, self.task = reader, task

    def __call__(self, source: Any, number: int) -> Reduced:
        return reduce_partition(self.task, self.reader(source), where(number, {number: source}))


class ReducePartition:
    """The task of one partition of a Dask DataFrame, fused with its making (map_partitions)."""

    def __init__(self, task: DayTask) -> None:
        self.task = task

    def __call__(self, ticks: Any, partition_info: Optional[dict] = None) -> Reduced:
        number = 0 if partition_info is None else partition_info["number"]
        return reduce_partition(self.task, ticks, where(number, None))


class Remake:
    """How a partition is made again for the pieces of a day cut across partitions: a file read
    again, or a partition of the Dask DataFrame computed again in the task that needs it."""

    def __init__(self, count: int, files: Optional[List[Any]] = None,
                 reader: Optional[Callable[[Any], Any]] = None, frame: Any = None) -> None:
        self.count, self.files, self.reader, self.frame = count, files, reader, frame
        self.made: Dict[int, Any] = {}

    def only(self, numbers: Sequence[int]) -> "Remake":
        """The same for only these partitions, to hand on: a partition of the DataFrame as the
        part of its graph that makes it."""
        if self.frame is None:
            return self
        kept = Remake(self.count)
        kept.made = {number: self.frame.partitions[number].to_delayed(optimize_graph=True)[0]
                     for number in numbers}
        return kept

    def make(self, number: int) -> Any:
        if self.files is not None:
            assert self.reader is not None
            return self.reader(self.files[number])
        made = self.made[number]
        return dask.get(made.dask, made.key)  # here, in this task


@dataclass
class Cut:
    """A day cut across partitions first to last, whose rows the last one gives."""

    day: Any
    first: int
    last: int


@dataclass
class Layout:
    """The plan: the positions of the whole days that each partition gives the rows of; the cut
    days, by the partition where each ends, and how to make their partitions again; where each
    partition's rows begin in the result's index; and the rows of the cut days that the plan
    reduced itself (see Plan)."""

    keep: List[List[int]]
    cuts: Dict[int, Cut]
    remake: Remake
    offsets: List[int]
    joined: Dict[int, Any]


class Plan:
    """Reads every partition's days in order: raises if a day comes back after another one, for
    the error of a whole day, or if a group names a series that has ticks on none of the days;
    finds the days cut across partitions, and where each partition's rows begin in the result,
    which runs 0, 1, ... over all days as the plain loop's concatenation does.

    A cut day's rows are counted before they are made where every day has as many (the
    package's covariance estimators); for a reduction of one's own the plan reduces the cut days
    itself, to count them, and hands their rows on. Either only where a cut is found."""

    def __init__(self, task: DayTask, remake: Remake) -> None:
        self.task, self.remake, self.named = task, remake, task.named

    def __call__(self, partitions: List[Edges]) -> Layout:
        names = self.remake.files
        # Each day's places (partition, position there), in order: a day goes on from the last
        # day of one partition to the first of the next one that has days.
        runs: List[Tuple[Any, List[Tuple[int, int]]]] = []
        seen: Dict[Any, int] = {}
        for number, found in enumerate(partitions):
            for position, day in enumerate(found.days):
                if position == 0 and runs and runs[-1][0] == day:
                    runs[-1][1].append((number, position))
                elif day in seen:
                    raise ValueError(
                        f"day {describe_day(day)} is in {where(seen[day], names)} and "
                        f"{where(number, names)}, with ticks of another day between them: a "
                        "day may go on from one partition to the next, but its ticks must be "
                        "in one run of consecutive partitions; sort the ticks by time (or "
                        "repartition them by day) first")
                else:
                    runs.append((day, [(number, position)]))
                seen[day] = number
        keep: List[List[int]] = [[] for _ in partitions]
        cuts: Dict[int, Cut] = {}
        for day, places in runs:
            if len(places) > 1:
                cuts[places[-1][0]] = Cut(day, places[0][0], places[-1][0])
                continue
            number, position = places[0]
            error = partitions[number].errors[position]
            if error is not None:
                raise error
            keep[number].append(position)
        # A cut day's series are those of its pieces, so every partition's count.
        present = frozenset().union(*(found.present for found in partitions))
        if runs:
            for name, members in self.named:
                for member in members:
                    if member not in present:
                        raise KeyError(f"group {name!r} names {member!r}, which has no ticks on "
                                       f"any of the {len(runs)} days: a misspelt name?")
        remade = sorted({number for cut in cuts.values()
                         for number in range(cut.first, cut.last + 1)})
        remake = self.remake.only(remade)
        joined: Dict[int, Any] = {}
        if self.task.rows_per_day is None:
            joined = {number: joined_rows(self.task, cut, remake) for number, cut in cuts.items()}
        offsets, start = [], 0
        for number, found in enumerate(partitions):
            offsets.append(start)
            if number in cuts:
                start += (len(joined[number]) if self.task.rows_per_day is None
                          else self.task.rows_per_day)
            start += sum(found.rows[position] or 0 for position in keep[number])
        return Layout(keep, cuts, remake, offsets, joined)


class Final:
    """A partition's rows in the result: those of the day cut across partitions that ends in it
    first, reduced here on its pieces joined in partition order, then its own whole days'."""

    def __init__(self, task: DayTask) -> None:
        self.task = task

    def __call__(self, reduced: Reduced, layout: Layout, number: int) -> Any:
        cut = layout.cuts.get(number)
        parts = []
        if cut is not None:
            parts.append(layout.joined[number] if number in layout.joined
                         else joined_rows(self.task, cut, layout.remake))
        parts += [reduced.tables[position] for position in layout.keep[number]]
        if not parts:
            return self.task.meta.copy()
        pd = pandas_module()
        # A table of its own (the reduce task's stays as it made it), indexed in the result's.
        rows = parts[0].copy(deep=False) if len(parts) == 1 else pd.concat(parts)
        start = layout.offsets[number]
        rows.index = pd.RangeIndex(start, start + len(rows))
        return rows


def joined_rows(task: DayTask, cut: Cut, remake: Remake) -> Any:
    """The rows of a day cut across partitions, on its pieces joined in partition order."""
    pd = pandas_module()
    made = [remake.make(part) for part in range(cut.first, cut.last + 1)]
    pieces = [day_piece(task, ticks, cut.day) for ticks in made if len(ticks)]
    place = where(cut.first, remake.files, cut.last)
    try:
        rows = task.reduce_at(pd.concat(pieces), place)[1]
    except ValueError as error:
        if "decreases" not in str(error):
            raise
        raise ValueError(f"{error}; a day split across partitions must have each series' "
                         "ticks in time order across them: sort the ticks by time before "
                         "partitioning them") from error
    if task.rows_per_day is not None and len(rows) != task.rows_per_day:
        # The plan counted the day's rows before they were made: never a wrong index.
        raise RuntimeError(f"{place}: {len(rows)} rows where every day has {task.rows_per_day}")
    return rows


def long_table(keys: List[Any], layer: Dict[Any, Any], dependencies: List[Any], task: DayTask,
               remake: Remake, token: str) -> "dd.DataFrame":
    """The long table of every day, from the partitions' tasks: `keys` are those of their
    Reduced, in partition order; `layer` holds those tasks (or none, when they are in
    `dependencies`, collections)."""
    count = len(keys)
    found, plan, rows = f"zelv-edges-{token}", f"zelv-plan-{token}", f"zelv-rows-{token}"
    graph = dict(layer)
    # The plan reads only each partition's Edges, taken out of its Reduced where it is: the
    # rows stay on the worker that made them until they are the result's partition.
    for number, key in enumerate(keys):
        graph[(found, number)] = (edges, key)
    graph[plan] = (Plan(task, remake), [(found, number) for number in range(count)])
    final = Final(task)
    for number, key in enumerate(keys):
        graph[(rows, number)] = (final, key, plan, number)
    high = HighLevelGraph.from_collections(rows, graph, dependencies=dependencies)
    return dd.DataFrame(high, rows, task.meta, [None] * (count + 1))
