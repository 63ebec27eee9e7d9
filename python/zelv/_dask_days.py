"""Days whose ticks are cut across partitions (files, or a DataFrame partitioned by size), reduced
as if each day were whole: the Dask graph behind zelv.dask.

Each partition is split by day in one task, which reduces at once every day strictly inside it.
Its first and last day may go on in the partitions before and after it: once those are split
too (only the days at their edges are read), every day of the partition that lies in it alone
is reduced, in parallel with the other partitions, and its ticks are freed. The ticks of a day
that goes on across partitions are handed on in partition order, a chain of small tasks, to the
partition where the day ends, which reduces it on its pieces joined in order: exactly its
unsplit table. So the result equals that of the same days one per partition, and in the usual
case, a day in one partition, only labels go down the chain.

A day's ticks must be in one run of consecutive partitions (empty ones may lie between), and
each series' stamps ascending across them; a check of every partition's days, which every
result partition waits for, turns down a day that comes back after another one.

Only Dask's public API is used (dask.delayed, from_delayed, to_delayed, dask.sizeof).
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import (TYPE_CHECKING, Any, Callable, FrozenSet, Hashable, List, Optional, Sequence,
                    Tuple, cast)

import dask
import dask.dataframe as dd
import numpy as np
from dask.sizeof import sizeof

from ._days import day_labels, day_of, describe_day, in_context
from ._series import pandas_module

if TYPE_CHECKING:
    from .dask import _DayTask


@dataclass
class Split:
    """One partition's ticks split by day: the days in order of their first row, the first
    day's ticks and the last day's (when it has more than one day), the rows of the days in
    between, and the groups' series that have ticks in those."""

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


# Their sizes, the ticks they hold, for Dask's scheduler: it runs a task where the largest of
# its inputs are and keeps memory accounts by them. Without these every Split would count as a
# few bytes, and tasks would be sent away from the ticks they read.
@sizeof.register(Split)
def _split_size(split: Split) -> int:
    return sum(sizeof(part) for part in (split.head, split.tail, split.rows) if part is not None)


@sizeof.register(Carry)
def _carry_size(carry: Carry) -> int:
    return sum(sizeof(piece) for piece in carry.pieces)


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
        place = where(number, task.sources)
        try:
            # Most partitions hold one day, which its first and last stamps tell.
            one = day_of(ticks, task.on, task.day, task.session)
            return Split([one.iloc[0]], ticks)
        except ValueError:
            pass  # several days, or a fault that the labels of every row find again
        except (TypeError, KeyError) as error:
            raise in_context(error, place) from error
        try:
            labels = day_labels(ticks, task.on, task.day, task.session)
        except (ValueError, TypeError, KeyError) as error:
            raise in_context(error, place) from error
        codes, days = pd.factorize(labels, sort=False)
        # Each day's rows in the partition's order: a stable sort of the days' codes.
        order = np.argsort(codes, kind="stable")
        ends = np.cumsum(np.bincount(codes, minlength=len(days)))
        pieces = [ticks.iloc[order[begin:end]]
                  for begin, end in zip([0, *ends[:-1].tolist()], ends.tolist())]
        inside = [task.reduce_at(piece, place) for piece in pieces[1:-1]]
        rows = pd.concat([found[2] for found in inside], ignore_index=True) if inside else None
        present = frozenset().union(*[found[1] for found in inside])
        return Split(list(days), pieces[0], pieces[-1], rows, present)


def check(summaries: List[Any], sources: Optional[Sequence[Any]], named: List[Any]) -> int:
    """Raises if a day's partitions are not one consecutive run (the day coming back after
    another one), or if a group names a series that has ticks on none of the days; returns the
    number of days. `summaries` are every partition's days and series, in partition order."""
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


@dataclass(frozen=True)
class Unknown:
    """The day at the edges of a partition without ticks: the days beside it may go on across
    it."""


def goes_on(day: Any, beside: Any) -> bool:
    """Whether `day` may go on into the partition beside, whose day at the edge towards it is
    `beside` (None: there is none)."""
    return isinstance(beside, Unknown) or beside == day


def ends(split: Split) -> Tuple[Any, Any]:
    """A partition's first and last day."""
    return (split.days[0], split.days[-1]) if split.days else (Unknown(), Unknown())


@dataclass
class Local:
    """What a partition gives of itself: the rows of its days that lie in it alone, with the
    groups' series in those and its days; and the ticks of its first day when that day may
    have begun before it (`head`) and of its last day when that may go on after it (`open`)."""

    rows: Any
    present: FrozenSet[Hashable]
    days: List[Any]
    head: Any = None
    open: Any = None


@sizeof.register(Local)
def _local_size(local: Local) -> int:
    return sum(sizeof(part) for part in (local.rows, local.head, local.open) if part is not None)


class Rows:
    """Reduces the days of partition `number` that lie in it alone, given the days at the edges
    of the partitions before and after it (`ends`, None at either end)."""

    def __init__(self, task: "_DayTask") -> None:
        self.task = task

    def __call__(self, split: Split, before: Optional[Tuple[Any, Any]],
                 after: Optional[Tuple[Any, Any]], number: int) -> Local:
        pd = pandas_module()
        if not split.days:
            return Local(self.task.meta, frozenset(), [])
        head, last, single = split.days[0], split.days[-1], len(split.days) == 1
        begun = goes_on(head, None if before is None else before[1])
        opens = goes_on(last, None if after is None else after[0])
        parts: List[Any] = []
        present = set(split.present)
        if not begun and not (single and opens):
            parts.append(edge(self.task, [split.head], number, number, present))
        if split.rows is not None:
            parts.append(split.rows)
        if not single and not opens:
            parts.append(edge(self.task, [split.tail], number, number, present))
        if not parts:
            rows = self.task.meta
        else:
            rows = pd.concat(parts, ignore_index=True) if len(parts) > 1 else parts[0]
        return Local(rows, frozenset(present), split.days, split.head if begun else None,
                     (split.head if single else split.tail) if opens else None)


def carry(before: Optional[Carry], local: Local, after: Optional[Tuple[Any, Any]],
          number: int) -> Optional[Carry]:
    """The day that may go on after partition `number`, with its ticks so far; None when none
    does. Partitions without ticks hand on what they got, if the day may go on after them."""
    if not local.days:
        next_day = None if after is None else after[0]
        return before if before is not None and goes_on(before.day, next_day) else None
    if local.open is None:
        return None
    last = local.days[-1]
    if len(local.days) == 1 and before is not None and before.day == last:
        return Carry(last, [*before.pieces, local.open], before.first)
    return Carry(last, [local.open], number)


class Joined:
    """The rows of the day that ends in partition `number` but may have begun before it, on its
    pieces joined in partition order, and the groups' series in it."""

    def __init__(self, task: "_DayTask") -> None:
        self.task = task

    def __call__(self, before: Optional[Carry], local: Local, after: Optional[Tuple[Any, Any]],
                 number: int) -> Tuple[Any, FrozenSet[Hashable]]:
        present: set = set()
        if not local.days:
            # A day handed on across this partition ends here if the next one is another's.
            next_day = None if after is None else after[0]
            if before is None or goes_on(before.day, next_day):
                return None, frozenset()
            return edge(self.task, before.pieces, before.first, number, present), frozenset(
                present)
        if local.head is None or (len(local.days) == 1 and local.open is not None):
            return None, frozenset()
        pieces, first = [local.head], number
        if before is not None and before.day == local.days[0]:
            pieces, first = [*before.pieces, local.head], before.first
        return edge(self.task, pieces, first, number, present), frozenset(present)


def edge(task: "_DayTask", pieces: List[Any], first: int, last: int, present: set) -> Any:
    """The rows of one day from its pieces in partitions `first` to `last`, in order; adds the
    groups' series in it to `present`."""
    pd = pandas_module()
    ticks = pieces[0] if len(pieces) == 1 else pd.concat(pieces)
    place = where(first, task.sources, last)
    try:
        _, names, rows = task.reduce_at(ticks, place)
        present |= names
        return rows
    except ValueError as error:
        if first == last or "decreases" not in str(error):
            raise
        raise ValueError(f"{error}; a day split across partitions must have each series' "
                         "ticks in time order across them: sort the ticks by time before "
                         "partitioning them") from error


def summary(local: Local, joined: Tuple[Any, FrozenSet[Hashable]]) -> Any:
    """What the check of all partitions needs of one: its days, and the groups' series."""
    return local.days, local.present | joined[1]


def final(local: Local, joined: Tuple[Any, FrozenSet[Hashable]], checked: int) -> Any:
    """A partition's rows, the day that began before it first, once the check has passed."""
    pd = pandas_module()
    if joined[0] is None:
        return local.rows
    return pd.concat([joined[0], local.rows], ignore_index=True)


def reduced(splits: List[Any], task: "_DayTask", meta: Any) -> "dd.DataFrame":
    """The long table of every day, from the partitions' splits (delayed Split objects in
    partition order)."""
    # Each partition's days that lie in it alone are reduced as soon as its neighbours are
    # split (`ends`: their days at its edges); it then hands on only the ticks of days that may
    # go on across partitions, and its split is freed. Those go down a chain of small tasks
    # (carry) to the partition where the day ends (Joined); in the usual case, a day in one
    # partition, nothing but labels goes down the chain, so no partition waits for another's
    # reduction. The check of all partitions waits for every partition's days and series.
    edges = [dask.delayed(ends, pure=True)(split) for split in splits]
    rows: Callable[..., Any] = dask.delayed(Rows(task), pure=True)
    joined: Callable[..., Any] = dask.delayed(Joined(task), pure=True)
    count = len(splits)
    locals_, joins = [], []
    carried: Any = None
    for number, split in enumerate(splits):
        before = edges[number - 1] if number > 0 else None
        after = edges[number + 1] if number + 1 < count else None
        local = rows(split, before, after, number)
        joins.append(joined(carried, local, after, number))
        carried = dask.delayed(carry, pure=True)(carried, local, after, number)
        locals_.append(local)
    summaries = [dask.delayed(summary, pure=True)(local, join)
                 for local, join in zip(locals_, joins)]
    checked = dask.delayed(check, pure=True)(summaries, task.sources, task.named)
    parts = [dask.delayed(final, pure=True)(local, join, checked)
             for local, join in zip(locals_, joins)]
    return cast("dd.DataFrame", dd.from_delayed(parts, meta=meta, verify_meta=False,
                                                prefix="zelv-rows"))
