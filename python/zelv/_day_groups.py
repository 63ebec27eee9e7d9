"""The groups of one day's series sampled, or reduced to their realized covariances, in one
call of the engine for all groups (see zelv._batch), as sample_day and reduce_day give them.

Only the series that some group names are handed over, so a fault in a series that no group
names stays unseen, as it does when each group is sampled on its own. A fault is reported in
the context of the first group that names the series at fault.
"""

from __future__ import annotations

from typing import Any, Callable, Dict, Hashable, List, Optional, Tuple

import numpy as np

from ._batch import NativeSeriesSet, groups_covariance, groups_points, native_series_set
from ._groups import members_of
from ._library import library_in_use
from ._sampling import frame, pandas_times, sampled_values
from ._series import Collected, Series, pandas_module

Named = List[Tuple[Hashable, List[Hashable]]]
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


def _native(chosen: List[Series], groups: List[Tuple[Hashable, List[int]]], with_prices: bool,
            in_context: InContext,
            call: Callable[[NativeSeriesSet], Any]) -> Tuple[NativeSeriesSet, Any]:
    """The engine's view of the chosen series and call(day) on it, with errors in a group's
    context."""
    try:
        day = native_series_set(library_in_use(), chosen, with_prices)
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
    "column" fields of realized_covariance, as the names themselves (object arrays, as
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


def covariance_results(by_name: Dict[Hashable, Series], flat: bool, named: Named,
                       allow_absent: bool, hint: str, in_context: InContext,
                       threads: int = 1) -> List[Tuple[np.ndarray, int]]:
    """realized_covariance of every group's sample, in the order of the groups: its matrix and
    number of refresh points; a group with an absent member (with `allow_absent`) has 0 points
    and NaN."""
    chosen, groups = _present(by_name, named, allow_absent, hint, in_context)
    found: Dict[Hashable, Tuple[Any, int]] = {}
    if groups:
        if not flat:
            raise in_context(TypeError("realized_covariance takes a sample of one value "
                                       "column, the prices: name it with values="),
                             groups[0][0])
        _, results = _native(chosen, groups, True, in_context, lambda day: groups_covariance(
            library_in_use(), day, [members for _, members in groups], threads))
        found = {name: result for (name, _), result in zip(groups, results)}
    return [found[name] if name in found
            else (np.full((len(members), len(members)), np.nan), 0)  # an empty sample
            for name, members in named]


def covariance_table(labels: Labels, results: List[Tuple[np.ndarray, int]]) -> Any:
    """realized_covariance's fields for every group, in long form (see RealizedCovariance), with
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
            empty: Callable[[List[Hashable]], Any], threads: int = 1) -> Dict[Hashable, Any]:
    """Every group's sample, as refresh_sample gives it for the group alone; `empty(members)`
    gives that of a group with an absent member (with `allow_absent`)."""
    chosen, groups = _present(by_name, named, allow_absent, hint, in_context)
    found: Dict[Hashable, Any] = {}
    if groups:
        assert collected is not None  # the groups' series were found among its series
        day, results = _native(chosen, groups, False, in_context, lambda day: groups_points(
            library_in_use(), day, [members for _, members in groups], threads))
        for (name, members), (times, counts) in zip(groups, results):
            group = [chosen[m] for m in members]
            try:
                arrays, block = sampled_values(group, counts)
            except (ValueError, TypeError) as error:
                raise in_context(error, name) from error
            index = pandas_times(times, day.chosen, collected.index_name)
            found[name] = frame(collected, [s.name for s in group], index, arrays, block)
    return {name: found[name] if name in found else empty(members) for name, members in named}
