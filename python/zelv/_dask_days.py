"""Days whose ticks are cut across partitions (files, or a DataFrame partitioned by size), reduced
as if each day were whole: the Dask graph behind zelv.dask.

Each partition is split by day in one task, which reduces at once every day that lies wholly
inside it: every day but its first and its last, which may go on in the partitions before and
after. Those edge days are handed on in partition order, a small chain of tasks that carries the
ticks of the day still open from one partition to the next; a day is reduced in the task of the
partition where it ends, on its pieces joined in partition order, which is exactly its unsplit
table. So the result equals that of the same days one per partition, and every day but the edge
ones is reduced in parallel where its partition was made.

A day's ticks must be in one run of consecutive partitions (empty ones may lie between), and
each series' stamps ascending across them; a check of every partition's days, which every
result partition waits for, turns down a day that comes back after another one.

Only Dask's public API is used (dask.delayed, from_delayed, to_delayed).
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import (TYPE_CHECKING, Any, Callable, FrozenSet, Hashable, List, Optional, Sequence,
                    cast)

import dask
import dask.dataframe as dd
import numpy as np

from ._days import day_labels, describe_day, in_context
from ._series import pandas_module

if TYPE_CHECKING:
    from .dask import _DayTask


@dataclass
class Split:
    """One partition's ticks split by day: the days in order of their first row, the first
    day's ticks and the last day's (when it has more than one day), the rows of the days in
    between, and the groups' series that have ticks in it."""

    days: List[Any] = field(default_factory=list)
    head: Any = None
    tail: Any = None
    rows: Any = None
    present: FrozenSet[Hashable] = frozenset()


@dataclass
class Carry:
    """The day that may go on after a partition: its label, its ticks so far (one piece per
    partition, in order) and the partition it started in."""

    day: Any
    pieces: List[Any]
    first: int


def where(number: Optional[int], sources: Optional[Sequence[Any]], last: Optional[int] = None
          ) -> str:
    """Names a partition, or a run of them, for messages."""
    def name(n: int) -> str:
        return str(n) if sources is None else f"{n} ({sources[n]!r})"

    if number is None:
        return "a partition"
    if last is None or last == number:
        return f"partition {name(number)}"
    return f"partitions {name(number)} to {name(last)}"


class SplitTask:
    """Splits one partition by day and reduces the days wholly inside it."""

    def __init__(self, task: "_DayTask") -> None:
        self.task = task

    def __call__(self, ticks: Any, partition_info: Optional[dict] = None) -> Any:
        return self.split(ticks, None if partition_info is None else partition_info["number"])

    def split(self, ticks: Any, number: Optional[int]) -> Split:
        pd = pandas_module()
        task = self.task
        if len(ticks) == 0:
            return Split()
        try:
            labels = day_labels(ticks, task.on, task.day, task.session)
        except (ValueError, TypeError, KeyError) as error:
            raise in_context(error, where(number, task.sources)) from error
        codes, days = pd.factorize(labels, sort=False)
        members = {member for _, group in task.named for member in group}
        present = frozenset(members.intersection(pd.unique(ticks[task.by])))
        if len(days) == 1:
            return Split([days[0]], ticks, None, None, present)
        # Each day's rows in the partition's order: a stable sort of the days' codes.
        order = np.argsort(codes, kind="stable")
        ends = np.cumsum(np.bincount(codes, minlength=len(days)))
        pieces = [ticks.iloc[order[begin:end]]
                  for begin, end in zip([0, *ends[:-1].tolist()], ends.tolist())]
        inside = [task.reduce_at(piece, where(number, task.sources))[2]
                  for piece in pieces[1:-1]]
        rows = pd.concat(inside, ignore_index=True) if inside else None
        return Split(list(days), pieces[0], pieces[-1], rows, present)


def _summary(split: Split) -> Any:
    """What the check of all partitions needs of one: its days, in order, and its series."""
    return split.days, split.present


def check(summaries: List[Any], sources: Optional[Sequence[Any]], named: List[Any]) -> int:
    """Raises if a day's partitions are not one consecutive run (the day coming back after
    another one), or if a group names a series that has ticks on none of the days; returns the
    number of days."""
    seen: dict = {}
    present: set = set()
    last_day, last_number = None, None
    for number, (days, names) in enumerate(summaries):
        present |= names
        for position, day in enumerate(days):
            if day in seen and not (position == 0 and last_number is not None and
                                    day == last_day):
                raise ValueError(
                    f"day {describe_day(day)} is in {where(seen[day], sources)} and "
                    f"{where(number, sources)}, with ticks of another day between them: a day "
                    "may go on from one partition to the next, but its ticks must be in one "
                    "run of consecutive partitions; sort the ticks by time (or repartition "
                    "them by day) first")
            seen[day] = number
        if days:
            last_day, last_number = days[-1], number
    if seen:
        for name, members in named:
            for member in members:
                if member not in present:
                    raise KeyError(f"group {name!r} names {member!r}, which has no ticks on any "
                                   f"of the {len(seen)} days: a misspelt name?")
    return len(seen)


def carry(before: Optional[Carry], split: Split, next_day: Any, number: int
          ) -> Optional[Carry]:
    """The day that goes on after partition `number` into the next one with ticks, whose first
    day is `next_day`; None when none does, so that no ticks are handed on but those of days
    that are split."""
    if not split.days:
        return before
    last = split.days[-1]
    if last != next_day:
        return None
    if len(split.days) == 1 and before is not None and before.day == last:
        return Carry(last, [*before.pieces, split.head], before.first)
    return Carry(last, [split.tail if len(split.days) > 1 else split.head], number)


def first_day(split: Split, after: Any) -> Any:
    """The first day of this partition, or of the next one with ticks (`after`)."""
    return split.days[0] if split.days else after


class Rows:
    """The result's partition `number`: the rows of every day that ends in it, in order."""

    def __init__(self, task: "_DayTask") -> None:
        self.task = task

    def __call__(self, split: Split, before: Optional[Carry], next_day: Any, number: int) -> Any:
        pd = pandas_module()
        task = self.task
        if not split.days:
            return task.meta
        parts = []
        head = split.days[0]
        joined = before is not None and before.day == head
        pieces = [*before.pieces, split.head] if joined and before is not None else [split.head]
        if len(split.days) > 1 or next_day != head:
            first = before.first if joined and before is not None else number
            parts.append(self._edge(pieces, first, number))
        if split.rows is not None:
            parts.append(split.rows)
        if len(split.days) > 1 and next_day != split.days[-1]:
            parts.append(self._edge([split.tail], number, number))
        if not parts:
            return task.meta
        return pd.concat(parts, ignore_index=True) if len(parts) > 1 else parts[0]

    def _edge(self, pieces: List[Any], first: int, last: int) -> Any:
        """The rows of a day at a partition's edge, from its pieces in partition order."""
        pd = pandas_module()
        ticks = pieces[0] if len(pieces) == 1 else pd.concat(pieces)
        place = where(first, self.task.sources, last)
        try:
            return self.task.reduce_at(ticks, place)[2]
        except ValueError as error:
            if first == last or "decreases" not in str(error):
                raise
            raise ValueError(f"{error}; a day split across partitions must have each series' "
                             "ticks in time order across them: sort the ticks by time before "
                             "partitioning them") from error


def _checked(rows: Any, checked: int) -> Any:
    """A partition's rows, once the check of all partitions has passed."""
    return rows


def reduced(splits: List[Any], task: "_DayTask", meta: Any) -> "dd.DataFrame":
    """The long table of every day, from the partitions' splits (delayed Split objects in
    partition order)."""
    summaries = [dask.delayed(_summary, pure=True)(split) for split in splits]
    checked = dask.delayed(check, pure=True)(summaries, task.sources, task.named)
    # Each of these small tasks runs where its partition's split is, Dask placing a task by its
    # inputs' sizes, and hands on only labels, or the ticks of a day that is split.
    next_days: List[Any] = [None]
    for split in reversed(splits[1:]):
        next_days.append(dask.delayed(first_day, pure=True)(split, next_days[-1]))
    next_days.reverse()
    carries: List[Any] = [None]
    for number, split in enumerate(splits):
        carries.append(dask.delayed(carry, pure=True)(carries[-1], split, next_days[number],
                                                      number))
    # A partition's days are reduced as soon as its neighbours are split, not after the check,
    # which waits for every partition: so the ticks of all partitions are never held at once.
    rows: Callable[..., Any] = dask.delayed(Rows(task), pure=True)
    parts = [dask.delayed(_checked, pure=True)(
        rows(split, carries[number], next_days[number], number), checked)
        for number, split in enumerate(splits)]
    return cast("dd.DataFrame", dd.from_delayed(parts, meta=meta, verify_meta=False,
                                                prefix="zelv-rows"))
