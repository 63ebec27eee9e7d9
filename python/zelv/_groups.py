"""Groups of series: the one rule by which every function that takes `groups` reads them.

A group is a non-empty list of distinct series names. Groups come as a Mapping of group name to
such a list, or as a sequence of such lists, named by their positions (0, 1, ...). Where a
group's series are looked up, a name that is not among them is an error, unless the caller has
said that absent series are expected (a day's ticks, in which an asset may not trade).
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any, Dict, Hashable, Iterable, List, Tuple, TypeVar, Union

Groups = Union[Mapping, Iterable[Iterable[Hashable]]]
"""Named groups of series: a Mapping of group name to a list of series names, or a sequence of
such lists, named by their positions."""

Item = TypeVar("Item")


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
