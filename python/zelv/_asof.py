"""The value of each series current at each refresh point, as Series.asof takes it.

A series' value current at a refresh point is that of its observation number `count` (from 1),
its count there, or, where that value is missing (NaN, NaT, None, NA), that of the last one
before it that is not; with none before it, it stays missing. `last_valid` is the one forward
fill of the package: every function here (through `asof_positions`, that rule on positions), the
prices that the engine reduces, and the values a Refresher holds go through it.
"""

from __future__ import annotations

from typing import Any, List, Optional, Tuple

import numpy as np

from ._series import Series, pandas_module

# A value column to sample: the values, the rows of them that are the series' (None: all, in
# order), and the series' column of the counts.
Column = Tuple[Any, Optional[np.ndarray], int]


def last_valid(missing: np.ndarray) -> np.ndarray:
    """For each position of values of which `missing` marks the missing ones, the last position
    at or before it whose value is not missing; -1 where there is none."""
    valid = ~missing
    return np.maximum.accumulate(np.where(valid, np.arange(valid.size), -1))


def asof_positions(positions: np.ndarray, missing: np.ndarray, first: Any = 0) -> np.ndarray:
    """`positions` into values of which `missing` marks the missing ones, each moved back to its
    last_valid, but not before `first` (where its series begins: one number, or one for each
    column of `positions`); a position with no such value stays on its own, missing, value."""
    before = last_valid(missing)[positions]
    return np.where(before >= first, before, positions)


def isna(values: Any) -> np.ndarray:
    """Which of `values` (numpy or pandas) are missing."""
    pd = pandas_module()
    if not isinstance(values, np.ndarray):
        return np.asarray(pd.isna(values))
    kind = values.dtype.kind
    if kind in "fc":
        return np.isnan(values)
    if kind in "Mm":
        return np.isnat(values)
    if kind == "O":
        if pd is not None:
            return np.asarray(pd.isna(values))
        return np.array([v is None or v != v for v in values], dtype=bool)
    return np.zeros(values.shape, dtype=bool)


def _isna_numpy(values: np.ndarray) -> np.ndarray:
    """isna of a numpy array of any shape: no value of a dtype without a missing value is."""
    return isna(values) if values.dtype.kind in "fcMmO" else np.zeros(values.shape, dtype=bool)


def any_missing(values: np.ndarray) -> bool:
    """Whether any of numpy `values` is missing. For floats, by their smallest: numpy's min is
    NaN where any value is, and one number costs less to make than a mask of them all."""
    if values.dtype.kind == "f":
        return bool(values.size) and bool(np.isnan(values.min()))
    return bool(_isna_numpy(values).any())


def take(values: Any, index: np.ndarray, out: Optional[np.ndarray] = None) -> Any:
    """values[index], numpy or pandas; written to `out` when given (numpy values only)."""
    if isinstance(values, np.ndarray):
        return values[index] if out is None else values.take(index, out=out)
    return values.take(index)


def current_values(values: Any, rows: Optional[np.ndarray], counts: np.ndarray,
                   out: Optional[np.ndarray] = None, before: int = 0) -> Any:
    """The value of a series current at each of its `counts`, counted from its first value
    there, or from `before` observations before it: `rows` maps the series' positions to those
    of `values` (a table's rows; None: the same). Written to `out` when given (numpy values
    only)."""
    positions = counts.astype(np.intp)
    positions -= 1 + before
    taken = take(values, positions if rows is None else rows[positions], out)
    missing = isna(taken)
    if missing.any():
        own = values if rows is None else take(values, rows)
        positions = asof_positions(positions, isna(own))
        taken = take(values, positions if rows is None else rows[positions], out)
    return taken


def current_columns(columns: List[Column], counts: np.ndarray,
                    before: Optional[np.ndarray] = None
                    ) -> Tuple[List[Any], Optional[np.ndarray]]:
    """The current values of every column at the counts, (refresh points, series), of its
    series, counted as current_values counts them, with before[s] observations of series s
    before its column (None: none). Where all are numpy arrays of one dtype they are the rows of
    one 2-D block, which is returned too: transposed, it is the table with one column per value
    column."""
    dtypes = {values.dtype if isinstance(values, np.ndarray) else None
              for values, _, _ in columns}
    block = None
    if len(dtypes) == 1 and None not in dtypes:
        block = np.empty((len(columns), counts.shape[0]), dtype=dtypes.pop())
    arrays = [current_values(values, rows, counts[:, s], None if block is None else block[i],
                             0 if before is None else int(before[s]))
              for i, (values, rows, s) in enumerate(columns)]
    return arrays, block


def sampled_values(group: List[Series], counts: np.ndarray
                   ) -> Tuple[List[Any], Optional[np.ndarray]]:
    """The current values of every value column of every series of the group, column after
    column, as current_columns gives them."""
    for series in group:
        if series.values is None:
            raise TypeError(f"{series.label} has no values to sample: pass values= (one array "
                            "per series) or give pandas Series, whose values are sampled")
        if not series.values:
            raise TypeError("the table has no value columns to sample")
    columns = len(group[0].values or [])
    return current_columns([(series.values[column], series.rows, s)
                            for column in range(columns)
                            for s, series in enumerate(group) if series.values], counts)


def gathered_values(values: List[np.ndarray], counts: np.ndarray) -> np.ndarray:
    """The values of numpy arrays of one dtype, one per series, current at each refresh point:
    block[s] holds those of series s. One take per series; the last valid value looked for only
    where a taken one is missing."""
    positions = counts.T.astype(np.intp)
    positions -= 1
    block = np.empty(positions.shape, dtype=values[0].dtype)
    for column, at, out in zip(values, positions, block):
        # Every count is at least 1, so every position is inside the series: clip never moves
        # one, and saves the copy that take makes of its output to check them.
        column.take(at, out=out, mode="clip")
    if any_missing(block):
        for s in np.flatnonzero(_isna_numpy(block).any(axis=1)):
            current_values(values[s], None, counts[:, s], block[s])
    return block


def layout_values(column: np.ndarray, starts: np.ndarray, counts: np.ndarray,
                  rows: Optional[np.ndarray] = None,
                  before: Optional[np.ndarray] = None) -> np.ndarray:
    """The values of numpy `column` current at each refresh point for every series laid out in
    it, (points, series): series s has the values column[starts[s]:starts[s + 1]] (or, with
    `rows`, column[rows[starts[s]:starts[s + 1]]]) and counts[k, s] observations at refresh
    point k, counted from its first value there, or, with `before`, from before[s] observations
    before it. Where the observation of the count is missing, the last one before it in the
    same series that is not."""
    positions = counts.astype(np.intp)
    positions += (starts[:-1] - 1) if before is None else (starts[:-1] - before - 1)
    taken = column[positions if rows is None else rows[positions]]
    if any_missing(taken):
        own = column if rows is None else column[rows]
        positions = asof_positions(positions, _isna_numpy(own), starts[:-1])
        taken = column[positions if rows is None else rows[positions]]
    return taken


def prices(series: Series) -> np.ndarray:
    """The series' prices as float64, one per stamp, each missing one replaced by the last one
    before it that is not (NaN where there is none): the price current at any count is then the
    value refresh_sample gives there."""
    if not series.values:
        raise TypeError(f"{series.label} has no values: pass values= (prices, one per stamp) or "
                        "give pandas Series, whose values are the prices")
    if len(series.values) != 1:
        raise TypeError("a realized covariance takes one value column, the prices: name it with "
                        "values=")
    column = series.values[0]
    if series.rows is not None:
        column = take(column, series.rows)
    try:
        if isinstance(column, np.ndarray):
            found = np.asarray(column, dtype=np.float64)
        else:
            found = np.asarray(column.to_numpy(dtype=np.float64, na_value=np.nan))
    except (TypeError, ValueError) as error:
        raise TypeError(f"the prices of {series.label} are not numbers: {error}") from None
    missing = np.isnan(found)
    if missing.any():
        last = last_valid(missing)
        found = np.where(last >= 0, found[np.maximum(last, 0)], np.nan)
    return np.ascontiguousarray(found)
