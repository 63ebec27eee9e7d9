"""The series as the package holds them, whatever form they came in (see zelv._inputs).

- `Series`: one series, its stamps a one-dimensional numpy array (native byte order,
  contiguous; tz-aware datetimes as their UTC instants), its zone, and its observations' values
  when the input carries them;
- `Layout`: many series one after another in one array of stamps, with the offsets where each
  begins, as the ZELV library's series layout has them;
- `Uniform`: the arrays of a sequence or Mapping whose series all share one stamp dtype, as they
  are;
- `Collected`: a list of `Series` with how results are labelled.

pandas is never imported by the package itself: a pandas object can only exist once pandas is
imported, so the module is looked up in sys.modules.
"""

from __future__ import annotations

import sys
from dataclasses import dataclass, field
from typing import Any, Dict, Hashable, List, Optional, Tuple

import numpy as np


def pandas_module() -> Any:
    """pandas if the caller has imported it, else None."""
    return sys.modules.get("pandas")


@dataclass(eq=False)
class Series:
    """One series as the package holds it."""

    name: Hashable
    label: str  # how messages name it: "series 0", "series 'AAPL'"
    stamps: np.ndarray
    zone: Any = None  # the tzinfo of tz-aware datetimes
    # The observations' values: a list of columns (numpy or pandas arrays), one value per stamp,
    # or per table row when `rows` is set; None for stamps given alone.
    values: Optional[List[Any]] = None
    rows: Optional[np.ndarray] = None  # for a long table: the table row of each stamp
    # The stamps converted for sampling, by (engine type, result type), made once per series.
    conversions: Dict[Tuple[np.dtype, np.dtype], np.ndarray] = field(default_factory=dict,
                                                                     repr=False)

    @property
    def aware(self) -> bool:
        return self.zone is not None

    def where(self, position: int) -> str:
        """Names a stamp's position for messages."""
        if self.rows is None:
            return f"position {position}"
        return f"position {position} (row {int(self.rows[position])} of the table)"


@dataclass
class Collected:
    """The series of one input, and how results should be labelled."""

    series: List[Series]
    pandas: bool  # the input holds pandas objects, so results are pandas too
    index_name: Hashable = None  # the name of the refresh times' index
    value_columns: Optional[List[Hashable]] = None  # a long table's value columns
    flat: bool = True  # one value column per series (no column level for the value's name)


@dataclass(eq=False)
class Layout:
    """Series one after another: series s is stamps[starts[s]:starts[s + 1]]."""

    names: List[Hashable]
    stamps: np.ndarray  # native byte order, contiguous
    starts: np.ndarray  # int64, one entry more than there are series
    zone: Any = None  # the tzinfo of tz-aware datetimes
    # Where each laid-out stamp came from in the input (a table row, a position in the input
    # arrays); None when the input was laid out already.
    rows: Optional[np.ndarray] = None
    values: Optional[List[Any]] = None  # value columns, lined up with the input's positions
    table: bool = False  # from a long table: messages name its rows
    pandas: bool = False
    index_name: Hashable = None
    value_columns: Optional[List[Hashable]] = None
    flat: bool = True

    @property
    def nseries(self) -> int:
        return len(self.names)

    def label(self, s: int) -> str:
        return f"series {self.names[s]!r}"

    def series(self, s: int) -> Series:
        """Series s as the package's other paths hold it: a view into the layout."""
        begin, end = int(self.starts[s]), int(self.starts[s + 1])
        rows = None
        if self.rows is not None:
            rows = self.rows[begin:end]
        elif self.values is not None:
            rows = np.arange(begin, end)
        return Series(self.names[s], self.label(s), self.stamps[begin:end], self.zone,
                      self.values, rows if self.table or self.values is not None else None)

    def collected(self) -> Collected:
        """Every series as a `Series`, for the paths that sample group by group."""
        return Collected([self.series(s) for s in range(self.nseries)], self.pandas,
                         self.index_name, self.value_columns, self.flat)


@dataclass(eq=False)
class Uniform:
    """The series of a sequence or Mapping whose items are all numpy arrays, or all pandas
    Series, with stamps of one dtype: what sampling needs of them, without a `Series` each."""

    names: List[Hashable]
    stamps: List[np.ndarray]  # one-dimensional, of one native dtype; tz-aware ones in UTC
    zone: Any = None
    values: Optional[List[np.ndarray]] = None  # the pandas Series' values, numpy of one dtype
    pandas: bool = False
    index_name: Hashable = None
