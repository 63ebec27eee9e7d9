"""One day of ticks and many named groups of its series: every group's refresh-time sample, and
a reduction of each sample to rows of one long table.

A day is a long table of ticks, one row per observation. It is split by series once; each group
then samples only its own series, through the same path as refresh_sample, so g groups cost the
groups' own stamps, never g passes over the day.

A group that names an asset with no ticks in the day is an error, since a misspelt name looks
just like it, unless the caller says that absent assets are expected (allow_absent=True). Then
such a group's sample is empty (no rows, but the columns, dtypes and index it would have had):
an asset never observed that day has no first observation, so the group has no refresh point.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import (TYPE_CHECKING, Any, Callable, Dict, FrozenSet, Hashable, List, Optional,
                    Sequence, Tuple, Union, cast)

import numpy as np

from ._covariance import CovarianceEstimator, is_covariance_estimator, realized_covariance
from ._frames import pandas_times
from ._groups import (Groups, InContext, Labels, covariance_results, covariance_table,
                      named_groups, samples)
from ._inputs import collect_table, pandas_stamps, pandas_values, table_times, table_times_label
from ._series import Collected, Series, pandas_module
from ._sessions import Session, SessionRule, session_rule

if TYPE_CHECKING:
    import pandas as pd

Reduction = Callable[["pd.DataFrame"], Union["pd.DataFrame", Mapping]]
"""A reduction of one group's sample (the table refresh_sample gives) to a DataFrame of rows or
to a Mapping of one row's fields."""

DAY, GROUP = "day", "group"  # the long table's own columns, ahead of the reduction's fields
SAMPLED_AT_ONCE = 64  # groups whose samples a reduction of its own gets from one call


def check_columns(ticks: Any, by: Hashable, on: Optional[Hashable],
                  day: Optional[Hashable]) -> None:
    pd = pandas_module()
    if pd is None or not isinstance(ticks, pd.DataFrame):
        raise TypeError("a day's ticks are a long table: a pandas DataFrame with one row per "
                        f"observation, not {type(ticks).__name__}")
    for what, column in (("by", by), ("on", on)):
        if column is not None and column not in ticks.columns:
            raise KeyError(f"{what}={column!r} is not a column of the table")
    if day is not None and day not in ticks.columns and day not in ticks.index.names:
        raise KeyError(f"day={day!r} is neither a column nor an index level of the table")


def _value_columns(ticks: Any, by: Hashable, on: Optional[Hashable], day: Optional[Hashable],
                   values: Any) -> Any:
    """values= as refresh_sample takes it; by default every column but by, on and day (one name
    alone, so that the sample has one column per series)."""
    if values is not None:
        return values
    columns = [c for c in ticks.columns if c != by and c != on and c != day]
    if not columns:
        raise ValueError("the table has no value columns to sample: every column is by=, on= or "
                         "day=")
    return columns[0] if len(columns) == 1 else columns


ABSENT_HINT = ("; if assets may be missing from some days, pass allow_absent=True, which "
               "gives such groups an empty sample")


class SplitTicks:
    """One day's ticks split by series, ready to sample any group of its series."""

    def __init__(self, ticks: Any, by: Hashable, on: Optional[Hashable] = None,
                 values: Any = None, day: Optional[Hashable] = None) -> None:
        check_columns(ticks, by, on, day)
        values = _value_columns(ticks, by, on, day, values)
        self.by_name: Dict[Hashable, Series] = {}
        self.collected: Optional[Collected] = None
        times = table_times(ticks, on)
        if len(ticks) and ticks[by].notna().any():
            self.collected = collect_table(ticks, values, on, by)
            self.by_name = {series.name: series for series in self.collected.series}
            self.flat = self.collected.flat
            self.value_columns = list(self.collected.value_columns or [])
            first = self.collected.series[0]
            stamps, zone = first.stamps, first.zone
        else:
            # No ticks: only what an empty sample needs, with the checks a full day gets.
            # As collect_table reads values=: one name, or a sequence of them.
            self.flat = isinstance(values, str) or not isinstance(values, Sequence)
            self.value_columns = [values] if self.flat else list(values)
            for column in self.value_columns:
                if column not in ticks.columns:
                    raise KeyError(f"values={column!r} is not a column of the table")
            stamps, zone = pandas_stamps(times, table_times_label(on))
        self.ticks = ticks
        self.index_name = times.name
        self.empty_times = pandas_times(stamps[:0], zone, self.index_name)

    def samples(self, named: List[Tuple[Hashable, List[Hashable]]], allow_absent: bool,
                in_context: InContext) -> Dict[Hashable, Any]:
        """Every group's sample, as refresh_sample gives it for the group's series alone, all
        groups in one call of the engine. A member without ticks is a KeyError, or with
        `allow_absent` makes its group's sample empty."""
        return samples(self.collected, self.by_name, named, allow_absent, ABSENT_HINT,
                       in_context, self._empty)

    def _empty(self, members: List[Hashable]) -> Any:
        pd = pandas_module()
        empty: Dict[int, Any] = {}
        for column in self.value_columns:
            values = pandas_values(self.ticks[column].iloc[:0])
            for member in members:
                empty[len(empty)] = values
        result = pd.DataFrame(empty, index=self.empty_times)
        result.columns = (pd.Index(members) if self.flat
                          else pd.MultiIndex.from_product([self.value_columns, members]))
        return result


def sample_day(ticks: "pd.DataFrame", groups: Groups, *, by: Hashable,
               on: Optional[Hashable] = None, values: Any = None,
               allow_absent: bool = False,
               session: Optional[SessionRule] = None) -> Dict[Hashable, "pd.DataFrame"]:
    """The refresh-time sample of every named group of one day's ticks.

    `ticks` is a long table, one row per observation: `by` names its column of series names (the
    assets), `on` its column of time stamps (the table's index if None; a RangeIndex, the
    table's row numbers, is an error), and `values` its value columns, as refresh_sample takes
    them (by default every other column). `groups` is a Mapping of group name to a list of
    distinct series names (or a list of such lists, named 0, 1, ...), the groups refresh_sample
    takes.

    Returns a dict of group name to the group's sample, the DataFrame refresh_sample gives for
    the group's series alone: indexed by refresh time, one column per series. The table is split
    by series once, and each group samples only its own series' stamps.

    A group that names a series with no ticks in the table is a KeyError (a misspelt name looks
    the same), unless `allow_absent` is True: then that group's sample is empty (no rows; the
    columns, dtypes and index type it has otherwise), since a series never observed has no first
    observation, so the group has no refresh point.

    With `session`, a session rule (a zelv.Session, or its text such as "17:00
    America/Chicago"), the ticks must lie in one session of that rule: ticks of two sessions,
    or naive stamps, which are no instants, are a ValueError or TypeError.
    """
    if session is not None:
        check_columns(ticks, by, on, None)
        day_of(ticks, on, None, session_rule(session))
    split = SplitTicks(ticks, by, on, values)
    return split.samples(named_groups(groups), allow_absent, lambda error, name: error)


def describe_day(label: Any) -> str:
    pd = pandas_module()
    if isinstance(label, pd.Timestamp) and label == label.normalize():
        return label.strftime("%Y-%m-%d")
    return str(label)


def _instants(ticks: Any, on: Optional[Hashable], session: Session) -> np.ndarray:
    """The time stamps of a table as instants (datetime64 in UTC), for a session rule."""
    stamps, zone = pandas_stamps(table_times(ticks, on), table_times_label(on))
    if stamps.dtype.kind != "M":
        raise TypeError(f"the time stamps are {stamps.dtype}, not datetimes, so they lie in no "
                        f"session of the rule {str(session)!r}")
    if zone is None:
        raise TypeError(f"the time stamps are naive, so they are no instants to find sessions of "
                        f"the rule {str(session)!r} for: give them their zone first "
                        "(tz_localize)")
    if np.isnat(stamps).any():
        raise ValueError("the time stamps hold NaT")
    return stamps


def day_of(ticks: Any, on: Optional[Hashable], day: Optional[Hashable],
           session: Optional[Session] = None) -> Any:
    """The day of a table's ticks as a one-row Series of the day column's dtype, or None for a
    table without rows. With `day` None the day is the session of `session` the ticks lie in,
    or without one the calendar date of the time stamps, in their own zone, as a naive
    datetime64[ns] midnight. More than one day is a ValueError."""
    pd = pandas_module()
    if len(ticks) == 0:
        return None
    if session is not None:
        stamps = _instants(ticks, on, session)
        # Labels never go back as instants go on, so the first and the last stamp tell.
        first, last = session.labels(np.array([stamps.min(), stamps.max()]))
        if first != last:
            raise ValueError(f"the ticks span several sessions of {str(session)!r}, "
                             f"{describe_day(pd.Timestamp(first))} to "
                             f"{describe_day(pd.Timestamp(last))}: each day (a partition, "
                             "a file) must hold one session's ticks, all of them")
        return pd.Series([first], dtype="datetime64[ns]")
    if day is not None:
        labels = ticks[day] if day in ticks.columns else pd.Series(
            ticks.index.get_level_values(day))
        distinct = pd.unique(labels)
        if len(distinct) > 1:
            raise ValueError(f"the ticks hold several days ({distinct[0]!r}, {distinct[1]!r}, "
                             "...): each day (a partition, a file) must hold one day's ticks, "
                             "all of them")
        if pd.isna(distinct[0]):
            raise ValueError(f"the day column {day!r} holds missing values")
        return labels.iloc[[0]].reset_index(drop=True)

    stamps, zone = pandas_stamps(table_times(ticks, on), table_times_label(on))
    if stamps.dtype.kind != "M":
        raise TypeError(f"the time stamps are {stamps.dtype}, not datetimes, so they name no "
                        "calendar day: name the column of day labels with day=")
    ends = [stamps.min(), stamps.max()]
    if np.isnat(ends[0]) or np.isnat(ends[1]):
        raise ValueError("the time stamps hold NaT")
    dates = []
    for end in ends:
        stamp = pd.Timestamp(end)
        if zone is not None:
            stamp = stamp.tz_localize("UTC").tz_convert(zone).tz_localize(None)
        dates.append(stamp.normalize())
    if dates[0] != dates[1]:
        raise ValueError(f"the ticks span several days, {describe_day(dates[0])} to "
                         f"{describe_day(dates[1])}: each day (a partition, a file) must hold "
                         "one day's ticks, all of them; for trading days that cross midnight, "
                         "say where they begin with session= (a rule such as \"17:00 "
                         "America/Chicago\"), or name a column of day labels with day=")
    return pd.Series([dates[0]], dtype="datetime64[ns]")


def day_labels(ticks: Any, on: Optional[Hashable], day: Optional[Hashable],
               session: Optional[Session] = None) -> Any:
    """The day of every row of a table of ticks, as day_of names days: the column (or index
    level) `day`, or with `day` None the session of `session` or else the calendar date of each
    time stamp in its own zone, a naive datetime64[ns] midnight. A pandas Series without
    missing labels (ValueError)."""
    pd = pandas_module()
    if session is not None:
        return pd.Series(session.labels(_instants(ticks, on, session)))
    if day is not None:
        labels = ticks[day] if day in ticks.columns else pd.Series(
            ticks.index.get_level_values(day))
        if labels.isna().any():
            raise ValueError(f"the day column {day!r} holds missing values")
        return labels.reset_index(drop=True)
    stamps, zone = pandas_stamps(table_times(ticks, on), table_times_label(on))
    if stamps.dtype.kind != "M":
        raise TypeError(f"the time stamps are {stamps.dtype}, not datetimes, so they name no "
                        "calendar day: name the column of day labels with day=")
    if np.isnat(stamps).any():
        raise ValueError("the time stamps hold NaT")
    local = pd.DatetimeIndex(stamps.astype("datetime64[ns]"))
    if zone is not None:
        local = local.tz_localize("UTC").tz_convert(zone).tz_localize(None)
    return pd.Series(local.normalize())


def _rows(result: Any) -> Any:
    pd = pandas_module()
    if isinstance(result, Mapping):
        rows = pd.DataFrame([dict(result)])
    elif isinstance(result, pd.DataFrame):
        rows = result.reset_index(drop=True)
    else:
        raise TypeError(f"the reduction returned a {type(result).__name__}; it must return a "
                        "DataFrame of rows or a Mapping of one row's fields")
    for own in (DAY, GROUP):
        if own in rows.columns:
            raise ValueError(f"the reduction returned a field called {own!r}, which is the "
                             "long table's own column")
    return rows


def in_context(error: Exception, context: str) -> Exception:
    """The error again, its message led by where it happened; other kinds of error as they are."""
    if type(error) not in (ValueError, TypeError, KeyError):
        return error
    message = error.args[0] if len(error.args) == 1 else str(error)
    return type(error)(f"{context}: {message}")


def reduce_day(ticks: "pd.DataFrame", groups: Groups, reduction: Optional[Reduction] = None, *,
               by: Hashable, on: Optional[Hashable] = None, values: Any = None,
               day: Optional[Hashable] = None, allow_absent: bool = False,
               session: Optional[SessionRule] = None) -> "pd.DataFrame":
    """One day's ticks reduced, group by group, to one long table.

    The ticks, `by`, `on`, `values`, `groups` and `allow_absent` are those of sample_day: with
    `allow_absent`, a group that names an asset without ticks that day gets its reduction of an
    empty sample (realized_covariance: NaN, with 0 points). Each group's sample is
    handed to `reduction` (by default realized_covariance), which returns a DataFrame of rows or
    a Mapping of one row's fields; the package's covariance estimators (realized_covariance,
    preaveraged_covariance(...), kernel_covariance(...)) compute every group's matrix in one
    call of the engine instead, with the same bits as on each group's sample. Returns the rows
    of all groups, in the order of the groups, as one DataFrame with the columns "day" and
    "group" ahead of the reduction's fields.

    The day is that of the column (or index level) `day`, which must hold one value, or, when
    `day` is None, the calendar date of the time stamps in their own zone (a naive
    datetime64[ns] midnight), which must be one date. With `session`, a session rule (a
    zelv.Session, or its text such as "17:00 America/Chicago") in place of `day`, the day is the
    session the ticks lie in, labelled by the date on which it ends (see zelv.Session), also a
    naive datetime64[ns] midnight. Ticks of several days are a ValueError, as are series whose
    stamps are not ascending; errors name the day and the group. A table with no rows has no
    day, and gives no rows.
    """
    if reduction is None:
        reduction = realized_covariance
    return reduce_one_day(ticks, named_groups(groups), reduction, by, on, values, day,
                          allow_absent, day_rule(day, session))[2]


def day_rule(day: Optional[Hashable], session: Optional[SessionRule]) -> Optional[Session]:
    """The session rule of session=, which replaces day=: giving both is a TypeError."""
    if session is None:
        return None
    if day is not None:
        raise TypeError("day= names a column of day labels and session= a rule that finds the "
                        "day from the time stamps: give one of them")
    return session_rule(session)


def reduce_one_day(ticks: Any, named: List[Tuple[Hashable, List[Hashable]]],
                   reduction: Reduction, by: Hashable, on: Optional[Hashable], values: Any,
                   day: Optional[Hashable], allow_absent: bool,
                   session: Optional[Session] = None, labels: Optional[Labels] = None,
                   one: Any = None) -> Tuple[Any, FrozenSet[Hashable], Any]:
    """reduce_day on checked groups, giving the day and what of the groups it holds too: (a
    one-row Series of the day, or None for a table without rows; the groups' series that have
    ticks in it; the long table). `labels` are the groups' Labels (by default their names);
    `one` is the day as day_of gives it, where the caller has found it already."""
    check_columns(ticks, by, on, day)
    pd = pandas_module()
    if one is None:
        one = day_of(ticks, on, day, session)
    if one is None:
        return (None, frozenset(),
                empty_result(day_dtype(ticks, day), getattr(reduction, "meta", {})))
    label = describe_day(one.iloc[0])
    try:
        split = SplitTicks(ticks, by, on, values, day)
    except (ValueError, TypeError, KeyError) as error:
        raise in_context(error, f"day {label}") from error

    def context(error: Exception, name: Hashable) -> Exception:
        return in_context(error, f"day {label}, group {name!r}")

    if labels is None:
        labels = Labels(named)
    # The package's covariance estimators (its own objects, or copies of them: unpickled ones,
    # say) take the engine's path, every group's matrix in one call, wherever they run.
    if is_covariance_estimator(reduction):
        table = covariance_table(labels, covariance_results(
            cast(CovarianceEstimator, reduction), split.by_name, split.flat, named, allow_absent,
            ABSENT_HINT, context))
    else:  # the groups' samples a batch of groups at a time, each batch in one call
        pieces = []
        for first in range(0, len(named), SAMPLED_AT_ONCE):
            batch = named[first:first + SAMPLED_AT_ONCE]
            for name, sample in split.samples(batch, allow_absent, context).items():
                try:
                    pieces.append(_rows(reduction(sample)))
                except (ValueError, TypeError, KeyError) as error:
                    raise context(error, name) from error
        table = pd.concat(pieces, ignore_index=True)
        table.insert(0, GROUP, labels.group_column(np.repeat(
            np.arange(len(named), dtype=np.intp), [len(rows) for rows in pieces])))
    table.insert(0, DAY, one.iloc[np.zeros(len(table), dtype=np.intp)].reset_index(drop=True))
    present = frozenset(member for _, members in named for member in members
                        if member in split.by_name)
    return one, present, table


def day_dtype(ticks: Any, day: Optional[Hashable]) -> Any:
    """The dtype of the long table's day column for ticks like these."""
    if day is None:
        return np.dtype("datetime64[ns]")
    if day in ticks.columns:
        return ticks[day].dtype
    return ticks.index.get_level_values(day).dtype


def empty_result(day_dtype: Any, fields: Mapping) -> Any:
    """A long table without rows: the day and group columns, then the fields of `fields`, a
    Mapping of name to dtype."""
    pd = pandas_module()
    columns = {DAY: day_dtype, GROUP: np.dtype(object), **dict(fields)}
    return pd.DataFrame({name: pd.Series([], dtype=dtype) for name, dtype in columns.items()})
