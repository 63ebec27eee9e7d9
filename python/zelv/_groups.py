"""Groups of series: the one rule by which every function that takes `groups` reads them, and
the groups of one day's series sampled, or reduced to their covariances by one of the package's
covariance estimators, in one call of the engine for all groups (zelv._engine), as sample_day
and reduce_day give them.

A group is a non-empty list of distinct series names. Groups come as a Mapping of group name to
such a list, or as a sequence of such lists, named by their positions (0, 1, ...). Where a
group's series are looked up, a name that is not among them is an error, unless the caller has
said that absent series are expected (a day's ticks, in which an asset may not trade).

Only the series that some group of a day names are handed to the engine, so a fault in a series
that no group names stays unseen, as it does when each group is sampled on its own. A fault is
reported in the context of the first group that names the series at fault.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import (Any, Callable, Dict, Hashable, Iterable, List, Optional, Protocol, Tuple,
                    TypeVar, Union)

import numpy as np

from ._asof import prices, sampled_values
from ._engine import (NativeSeriesSet, engine_groups_covariance, engine_groups_points,
                      native_series_set)
from ._frames import frame, pandas_times
from ._library import EstimatorStruct, Library, library_in_use
from ._series import Collected, Series, pandas_module

Groups = Union[Mapping, Iterable[Iterable[Hashable]]]
"""Named groups of series: a Mapping of group name to a list of series names, or a sequence of
such lists, named by their positions."""

Item = TypeVar("Item")


class Estimator(Protocol):
    """What the groups' covariances need of an estimator (CovarianceEstimator has it): its name,
    for messages, and its parameters as the engine takes them."""

    name: str

    def engine_estimator(self, library: Library) -> EstimatorStruct:
        """The estimator as the engine's zelv_engine_estimator."""


def named_groups(groups: Groups) -> List[Tuple[Hashable, List[Hashable]]]:
    """The groups as (name, members), checked: at least one group, each a non-empty list of
    distinct names. Raises TypeError or ValueError naming the group."""
    if isinstance(groups, Mapping):
        items = list(groups.items())
    elif isinstance(groups, (str, bytes)) or not isinstance(groups, Iterable):
        fix = f": [[{groups!r}]] for one group of one series" if isinstance(
            groups, (str, bytes)) else ""
        raise TypeError("groups must be a Mapping of group name to a list of series names, or a "
                        f"list of such lists, not {groups!r}{fix}")
    else:
        items = list(enumerate(groups))
    if not items:
        raise ValueError("no groups: name at least one group of series")
    checked = []
    for name, members in items:
        if isinstance(members, (str, bytes)) or not isinstance(members, Iterable):
            fix = f": [{members!r}] for a group of one" if isinstance(
                members, (str, bytes)) else ""
            raise TypeError(f"group {name!r} must be a list of series names, not "
                            f"{members!r}{fix}")
        members = list(members)
        if not members:
            raise ValueError(f"group {name!r} is empty")
        seen = set()
        for member in members:
            if member in seen:
                raise ValueError(f"group {name!r} names series {member!r} twice")
            seen.add(member)
        checked.append((name, members))
    return checked


def members_of(group: Hashable, members: List[Hashable], by_name: Dict[Hashable, Item],
               where: str, hint: str = "") -> List[Item]:
    """The series of one group, looked up by name in `by_name`. A name that is not there is a
    KeyError naming the group, the name and `where` the series were looked for, then `hint`."""
    for member in members:
        if member not in by_name:
            raise KeyError(f"group {group!r} names {member!r}, which is no series of {where}"
                           + hint)
    return [by_name[member] for member in members]


def results(groups: Groups, values: List[Any]) -> Union[Dict[Hashable, Any], List[Any]]:
    """One result per group, as the groups came: a dict by name for a Mapping, else a list."""
    if isinstance(groups, Mapping):
        return dict(zip(groups, values))
    return values


def groups_of(collected: Collected, groups: Optional[Groups]) -> List[List[Series]]:
    """The series of each group of `collected`, by name; the whole input when there are no
    groups."""
    if groups is None:
        return [collected.series]
    by_name: Dict[Hashable, Series] = {}
    twice = set()
    for series in collected.series:
        if series.name in by_name:
            twice.add(series.name)
        by_name[series.name] = series
    chosen = []
    for name, members in named_groups(groups):
        for member in members:
            if member in twice:
                raise KeyError(f"group {name!r} names {member!r}, which more than one series "
                               "of the input is called")
        chosen.append(members_of(name, members, by_name, "the input"))
    return chosen


Named = List[Tuple[Hashable, List[Hashable]]]
# The engine's threads for one day's groups: one, the calling thread; zelv.dask runs many days at
# once, a worker process each.
DAY_THREADS = 1
# How an error found for a group is reported: the error, in that group's context.
InContext = Callable[[Exception, Hashable], Exception]


def _present(by_name: Dict[Hashable, Series], named: Named, allow_absent: bool, hint: str,
             in_context: InContext) -> Tuple[List[Series], List[Tuple[Hashable, List[int]]]]:
    """The series the groups name, each once, and each group with all its members present as
    their numbers among those series; a group with a member absent is left out with
    `allow_absent`, else a KeyError."""
    chosen: List[Series] = []
    number: Dict[Hashable, int] = {}
    groups = []
    for name, members in named:
        if allow_absent and any(member not in by_name for member in members):
            continue
        try:
            found = members_of(name, members, by_name, "the day's ticks", hint)
        except KeyError as error:
            raise in_context(error, name) from error
        for member, series in zip(members, found):
            if member not in number:
                number[member] = len(chosen)
                chosen.append(series)
        groups.append((name, [number[member] for member in members]))
    return chosen, groups


def _first_group(day: NativeSeriesSet, groups: List[Tuple[Hashable, List[int]]]) -> Hashable:
    return next(name for name, members in groups if day.faulty in members)


def _in_one_call(chosen: List[Series], groups: List[Tuple[Hashable, List[int]]],
                 with_prices: bool, in_context: InContext,
                 call: Callable[[NativeSeriesSet], Any]) -> Tuple[NativeSeriesSet, Any]:
    """The engine's view of the chosen series and call(day) on it, with errors in a group's
    context."""
    try:
        day = native_series_set(library_in_use(), chosen, prices if with_prices else None)
    except (ValueError, TypeError) as error:
        raise in_context(error, groups[0][0]) from error
    try:
        return day, call(day)
    except ValueError as error:
        if day.faulty is None:
            raise
        raise in_context(error, _first_group(day, groups)) from error


class Labels:
    """The names in the long table of a list of groups: its "group" column and the "row" and
    "column" fields of the covariance estimators, as the names themselves (object arrays, as
    reduce_day gives them) or, `compact`, as categoricals whose categories are the group names
    and every group's members in order of first appearance, the same for every day (the Dask
    layer's: small to store and send, cheap to put together). Names that no categorical holds
    (a missing value among them) stay names."""

    def __init__(self, named: Named, compact: bool = False) -> None:
        self.named, self.compact = named, compact
        self.groups = object_array([name for name, _ in named])
        members = list(dict.fromkeys(member for _, group in named for member in group))
        self.members = object_array(members)
        number = {member: position for position, member in enumerate(members)}
        self.sizes = np.array([len(group) ** 2 for _, group in named], dtype=np.intp)
        self.group_codes = np.repeat(np.arange(len(named), dtype=np.intp), self.sizes)
        codes = [np.array([number[member] for member in group], dtype=np.intp)
                 for _, group in named]
        # A group's matrix in long form, row after row: (row, column) for each pair of members.
        self.row_codes = np.concatenate([np.repeat(group, group.size) for group in codes])
        self.column_codes = np.concatenate([np.tile(group, group.size) for group in codes])
        self.group_dtype = category_dtype(self.groups) if compact else None
        self.member_dtype = category_dtype(self.members) if compact else None

    def __reduce__(self) -> Tuple[Any, Tuple[Named, bool]]:
        # Pickled as the groups, a few bytes a name, and made again where it is unpickled: the
        # codes take several bytes a row of the long table, and a task of the Dask layer that
        # carried them would send them with every task.
        return Labels, (self.named, self.compact)

    def group_column(self, codes: np.ndarray) -> Any:
        return labelled(codes, self.groups, self.group_dtype)

    def member_column(self, codes: np.ndarray) -> Any:
        return labelled(codes, self.members, self.member_dtype)


def object_array(names: List[Hashable]) -> np.ndarray:
    """Names in a one-dimensional object array, one by one: a tuple is a name, not a row."""
    found = np.empty(len(names), dtype=object)
    for position, name in enumerate(names):
        found[position] = name
    return found


def category_dtype(names: np.ndarray) -> Any:
    """A CategoricalDtype of these distinct names, or None where a categorical cannot hold them
    (a missing value among them)."""
    pd = pandas_module()
    index = pd.Index(names, dtype=object, tupleize_cols=False)
    if index.hasnans or not index.is_unique:
        return None
    return pd.CategoricalDtype(index)


def labelled(codes: np.ndarray, names: np.ndarray, dtype: Any) -> Any:
    """The column of names[codes]: a categorical of `dtype`, or without one the names."""
    if dtype is None:
        return names[codes]
    return pandas_module().Categorical.from_codes(codes, dtype=dtype)


def covariance_results(estimator: Estimator, by_name: Dict[Hashable, Series],
                       flat: bool, named: Named, allow_absent: bool, hint: str,
                       in_context: InContext) -> List[Tuple[np.ndarray, int]]:
    """The covariance estimator's result for every group's sample, in the order of the groups:
    its matrix and number of refresh points; a group with an absent member (with
    `allow_absent`) has 0 points and NaN."""
    chosen, groups = _present(by_name, named, allow_absent, hint, in_context)
    found: Dict[Hashable, Tuple[Any, int]] = {}
    if groups:
        if not flat:
            raise in_context(TypeError(f"{estimator.name} takes a sample of one value column, "
                                       "the prices: name it with values="),
                             groups[0][0])
        library = library_in_use()
        _, results = _in_one_call(
            chosen, groups, True, in_context, lambda day: engine_groups_covariance(
                library, day, [members for _, members in groups],
                estimator.engine_estimator(library), DAY_THREADS))
        found = {name: result for (name, _), result in zip(groups, results)}
    return [found[name] if name in found
            else (np.full((len(members), len(members)), np.nan), 0)  # an empty sample
            for name, members in named]


def covariance_table(labels: Labels, results: List[Tuple[np.ndarray, int]]) -> Any:
    """A covariance estimator's fields for every group, in long form (see CovarianceEstimator), with
    each row's group: the columns "group", "points", "row", "column" and "covariance"."""
    pd = pandas_module()
    return pd.DataFrame({
        "group": labels.group_column(labels.group_codes),
        "points": np.repeat(np.array([points for _, points in results], dtype=np.int64),
                            labels.sizes),
        "row": labels.member_column(labels.row_codes),
        "column": labels.member_column(labels.column_codes),
        "covariance": np.concatenate([covariance.ravel() for covariance, _ in results]),
    })


def samples(collected: Optional[Collected], by_name: Dict[Hashable, Series], named: Named,
            allow_absent: bool, hint: str, in_context: InContext,
            empty: Callable[[List[Hashable]], Any]) -> Dict[Hashable, Any]:
    """Every group's sample, as refresh_sample gives it for the group alone; `empty(members)`
    gives that of a group with an absent member (with `allow_absent`)."""
    chosen, groups = _present(by_name, named, allow_absent, hint, in_context)
    found: Dict[Hashable, Any] = {}
    if groups:
        assert collected is not None  # the groups' series were found among its series
        day, results = _in_one_call(
            chosen, groups, False, in_context, lambda day: engine_groups_points(
                library_in_use(), day, [members for _, members in groups], DAY_THREADS))
        for (name, members), (times, counts) in zip(groups, results):
            group = [chosen[m] for m in members]
            try:
                arrays, block = sampled_values(group, counts)
            except (ValueError, TypeError) as error:
                raise in_context(error, name) from error
            index = pandas_times(times, day.chosen.zone, collected.index_name)
            found[name] = frame(collected, [s.name for s in group], index, arrays, block)
    return {name: found[name] if name in found else empty(members) for name, members in named}
