"""The results of refresh_points and refresh_sample, in the input's own types, for each form the
series come in (zelv._series): the refresh times (a numpy array, or a pandas Index), the counts,
and the values current at each refresh time (`Sample`, or a DataFrame indexed by refresh time).

Each `*_points` and `*_sample` function samples one input, or one group of its series, through
the engine (zelv._engine), reads the current values (zelv._asof) and puts them in their result.
"""

from __future__ import annotations

import re
from collections import namedtuple
from typing import Any, Dict, Hashable, List, Optional, Sequence, Tuple

import numpy as np

from ._asof import gathered_values, layout_values, sampled_values
from ._engine import Declined, sample, sample_layout, sample_uniform
from ._library import Library
from ._series import Collected, Layout, Series, Uniform, pandas_module

RefreshPoints = namedtuple("RefreshPoints", "times counts names")
RefreshPoints.__doc__ = """The refresh points of several series.

times:  the refresh times, one per refresh point: a numpy array in the dtype of the input's
        stamps, or for pandas input a pandas Index (a DatetimeIndex in the first series' zone).
counts: int32 array of shape (refresh points, series); counts[k, s] is the number of
        observations of series s at or before times[k], so the observation of series s current
        at refresh point k is its (counts[k, s] - 1)-th, counted from 0.
names:  the series' names, in the order of the columns of counts: a Mapping's keys, the names of
        pandas Series, a long table's series names, or positions for unnamed series.
"""
RefreshPoints.times.__doc__ = "The refresh times, one per refresh point."
RefreshPoints.counts.__doc__ = "Each series' count at each refresh time, int32, (points, series)."
RefreshPoints.names.__doc__ = "The series' names, one per column of counts."

Sample = namedtuple("Sample", "times values")
Sample.__doc__ = """Sampled values of series given as numpy arrays.

times:  the refresh times, a numpy array in the dtype of the input's stamps.
values: array of shape (refresh points, series): values[k, s] is the value of series s current
        at times[k].
"""
Sample.times.__doc__ = "The refresh times, one per refresh point."
Sample.values.__doc__ = "Each series' current value at each refresh time, (points, series)."

NANOSECONDS = np.dtype("datetime64[ns]")


def layout_points(library: Library, layout: Layout) -> RefreshPoints:
    """refresh_points of the series of a layout."""
    times, counts, chosen = sample_layout(library, layout)
    if layout.pandas:
        times = pandas_times(times, chosen.zone, layout.index_name)
    return RefreshPoints(times, counts, layout.names)


def uniform_points(library: Library, uniform: Uniform) -> Optional[RefreshPoints]:
    """refresh_points of the series of uniform_items, or None where sample_uniform declines
    them."""
    try:
        times, counts, chosen, _ = sample_uniform(library, uniform)
    except Declined:
        return None
    if uniform.pandas:
        times = pandas_times(times, chosen.zone, uniform.index_name)
    return RefreshPoints(times, counts, uniform.names)


def group_points(library: Library, collected: Collected, group: List[Series]) -> RefreshPoints:
    """refresh_points of a group of the series of `collected`."""
    times, counts, chosen = sample(library, group)
    if collected.pandas:
        times = pandas_times(times, chosen.zone, collected.index_name)
    return RefreshPoints(times, counts, [s.name for s in group])


def layout_sample(library: Library, layout: Layout) -> Any:
    """refresh_sample of the series of a layout: a DataFrame for pandas input, else a Sample.
    Each column is that of group_sample, read for all series at once."""
    if layout.values is None:
        raise TypeError("the stamps have no values to sample: pass values=, one array lined up "
                        "with the stamps")
    if not layout.values:
        raise TypeError("the table has no value columns to sample")
    if not all(isinstance(c, np.ndarray) for c in layout.values):
        # pandas' own arrays (nullable, categorical) keep their types series by series.
        collected = layout.collected()
        return group_sample(library, collected, collected.series)
    times, counts, chosen = sample_layout(library, layout)
    blocks = [layout_values(c, layout.starts, counts, layout.rows) for c in layout.values]
    if not layout.pandas:
        return Sample(times, blocks[0])
    pd = pandas_module()
    labels = frame_labels(layout.flat, layout.value_columns, layout.names)
    index = pandas_times(times, chosen.zone, layout.index_name)
    if len({b.dtype for b in blocks}) == 1:
        return pd.DataFrame(np.hstack(blocks), index=index, columns=labels, copy=False)
    columns = [b[:, s] for b in blocks for s in range(layout.nseries)]
    result = pd.DataFrame(dict(enumerate(columns)), index=index, copy=False)
    result.columns = labels
    return result


def uniform_sample(library: Library, uniform: Uniform) -> Any:
    """refresh_sample's DataFrame for the pandas Series of uniform_items (values wanted), as
    group_sample gives it, or None where sample_uniform declines them."""
    assert uniform.values is not None
    try:
        times, counts, chosen, layout = sample_uniform(library, uniform, trim=False)
    except Declined:
        return None
    if layout is not None:
        assert layout.values is not None
        table = layout_values(layout.values[0], layout.starts, counts, layout.rows)
    else:
        table = gathered_values(uniform.values, counts).T
    pd = pandas_module()
    index = pandas_times(times, chosen.zone, uniform.index_name)
    return pd.DataFrame(table, index=index, columns=column_labels(uniform.names),
                        copy=False)


def group_sample(library: Library, collected: Collected, group: List[Series]) -> Any:
    """refresh_sample of a group of the series of `collected`: a DataFrame for pandas input,
    else a Sample."""
    times, counts, chosen = sample(library, group)
    arrays, block = sampled_values(group, counts)
    if not collected.pandas:
        return Sample(times, numpy_values(arrays, block))
    index = pandas_times(times, chosen.zone, collected.index_name)
    return frame(collected, [s.name for s in group], index, arrays, block)


def pandas_times(times: np.ndarray, zone: Any, name: Hashable) -> Any:
    """The refresh times as a pandas Index named `name`, tz-aware ones (UTC instants) in
    `zone`."""
    pd = pandas_module()
    if times.dtype.kind == "M":
        if zone is None:
            return pd.DatetimeIndex(times, name=name)
        if times.dtype == NANOSECONDS:
            if instants_made_directly(pd):
                # A DatetimeArray holds datetime64[ns] values with a zone as the UTC instants
                # they are; an Index of it takes it as it is, with less work than the next form.
                array = pd.arrays.DatetimeArray(times, dtype=zone_dtype(pd, zone))
                return pd.DatetimeIndex(array, name=name)
            # pandas takes int64 stamps with a zone as UTC instants, as they are, without a pass.
            return pd.DatetimeIndex(times.view(np.int64), tz=zone, name=name)
        # The times are UTC instants: as wall times in UTC they are those instants.
        return pd.DatetimeIndex(times, name=name, tz="UTC").tz_convert(zone)
    if times.dtype.kind == "m":
        return pd.TimedeltaIndex(times, name=name)
    return pd.Index(times, name=name)


# Whether pandas' DatetimeArray constructor may be called, by pandas' version: pandas 2.2
# deprecates it.
_DIRECT_BY_VERSION: Dict[str, bool] = {}


def instants_made_directly(pd: Any) -> bool:
    """Whether this pandas builds tz-aware times from a DatetimeArray of them, pandas before 2.2
    (where its constructor is not deprecated)."""
    version = pd.__version__
    known = _DIRECT_BY_VERSION.get(version)
    if known is None:
        parts = re.match(r"(\d+)\.(\d+)", version)
        known = parts is not None and (int(parts[1]), int(parts[2])) < (2, 2)
        _DIRECT_BY_VERSION[version] = known
    return known


# The dtype of tz-aware nanoseconds by zone, each with the zone it was made for: the zone's id
# is a key only while the zone lives, which holding it ensures.
_ZONE_DTYPES: Dict[int, Tuple[Any, Any]] = {}
_MOST_ZONES = 64  # zones kept; one more empties the store


def zone_dtype(pd: Any, zone: Any) -> Any:
    """pd.DatetimeTZDtype("ns", zone), made once per zone object."""
    held = _ZONE_DTYPES.get(id(zone))
    if held is None or held[0] is not zone:
        if len(_ZONE_DTYPES) >= _MOST_ZONES:
            _ZONE_DTYPES.clear()
        held = (zone, pd.DatetimeTZDtype("ns", zone))
        _ZONE_DTYPES[id(zone)] = held
    return held[1]


def frame(collected: Collected, names: Sequence[Hashable], times: Any, arrays: List[Any],
          block: Optional[np.ndarray]) -> Any:
    """The sampled table as a DataFrame indexed by refresh time, from the current values as
    zelv._asof gives them: `arrays` column after column, and their `block` where there is one."""
    pd = pandas_module()
    labels = frame_labels(collected.flat, collected.value_columns, names)
    if block is not None:
        # pandas keeps a block of columns as rows, as `block` has them: no copy.
        return pd.DataFrame(block.T, index=times, columns=labels, copy=False)
    result = pd.DataFrame(dict(enumerate(arrays)), index=times, copy=False)
    result.columns = labels
    return result


def numpy_values(arrays: List[Any], block: Optional[np.ndarray]) -> np.ndarray:
    """Sampled values as one 2-D array, a column per series."""
    if block is not None:
        return block.T
    try:
        dtype = np.result_type(*[np.asarray(a).dtype for a in arrays])
    except TypeError:
        dtype = np.dtype(object)
    table = np.empty((len(arrays[0]), len(arrays)), dtype=dtype)
    for s, values in enumerate(arrays):
        table[:, s] = values
    return table


def frame_labels(flat: bool, value_columns: Optional[List[Hashable]],
                 names: Sequence[Hashable]) -> Any:
    """A sampled table's column labels: the series' names, or with more than one value column
    (not `flat`) the value column over the series' name, as DataFrame.pivot labels them."""
    if flat:
        return column_labels(names)
    return pandas_module().MultiIndex.from_product([value_columns, list(names)])


# pd.Index of names that are all strings, by the names: pandas infers an Index's type from its
# values, which costs many times a view of the Index made before for the same names.
_LABELS: Dict[Tuple[Hashable, ...], Any] = {}
_MOST_SETS = 64  # sets of names kept; one more empties the store
_MOST_NAMES = 2**16  # names kept in all sets; a set that would pass it empties the store


def column_labels(names: Sequence[Hashable]) -> Any:
    """pd.Index(names), the column labels of a result: for names that are all strings, a view
    of the Index made for the same names before. A view has a name of its own and shares the
    labels, which no Index changes, and the identity `Index.is_` tells (pandas' own copies of a
    DataFrame take their labels as such views)."""
    pd = pandas_module()
    names = list(names)
    if set(map(type, names)) != {str}:
        return pd.Index(names)
    key = tuple(names)
    made = _LABELS.get(key)
    if made is None:
        made = pd.Index(names)
        if len(_LABELS) >= _MOST_SETS or sum(map(len, _LABELS)) + len(key) > _MOST_NAMES:
            _LABELS.clear()
        if len(key) <= _MOST_NAMES:
            _LABELS[key] = made
    return made.view()
