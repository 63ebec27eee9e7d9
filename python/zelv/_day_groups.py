"""The groups of one day's series sampled, or reduced to their realized covariances, in one
call of the helper for all groups (see zelv._batch), as sample_day and reduce_day give them.

Only the series that some group names are handed over, so a fault in a series that no group
names stays unseen, as it does when each group is sampled on its own. A fault is reported in
the context of the first group that names the series at fault.
"""

from __future__ import annotations

from typing import Any, Callable, Dict, Hashable, List, Optional, Tuple

import numpy as np

from ._batch import NativeDay, groups_covariance, groups_points, native_day
from ._covariance import RealizedCovariance
from ._groups import members_of
from ._library import library_in_use
from ._sampling import frame, pandas_times, sampled_values
from ._series import Collected, Series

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


def _first_group(day: NativeDay, groups: List[Tuple[Hashable, List[int]]]) -> Hashable:
    return next(name for name, members in groups if day.faulty in members)


def _native(chosen: List[Series], groups: List[Tuple[Hashable, List[int]]], with_prices: bool,
            in_context: InContext, call: Callable[[NativeDay], Any]) -> Tuple[NativeDay, Any]:
    """The helper's view of the chosen series and call(day) on it, with errors in a group's
    context."""
    try:
        day = native_day(chosen, with_prices)
    except (ValueError, TypeError) as error:
        raise in_context(error, groups[0][0]) from error
    try:
        return day, call(day)
    except ValueError as error:
        if day.faulty is None:
            raise
        raise in_context(error, _first_group(day, groups)) from error


def covariance_rows(by_name: Dict[Hashable, Series], flat: bool, named: Named,
                    allow_absent: bool, hint: str, in_context: InContext,
                    threads: int = 1) -> List[Any]:
    """realized_covariance's rows for every group's sample, in the order of the groups; a group
    with an absent member (with `allow_absent`) has 0 points and NaN."""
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
    rows = []
    for name, members in named:
        if name in found:
            covariance, points = found[name]
        else:  # an absent member: an empty sample
            covariance, points = np.full((len(members), len(members)), np.nan), 0
        rows.append(RealizedCovariance.rows(members, points, covariance))
    return rows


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
