"""The package's reductions of a group's sample (the `reduction` of reduce_day and zelv.dask):
realized_covariance.

A reduction is called on one group's sample, the table refresh_sample gives, and returns its
rows. realized_covariance also has a path of its own for every group of a day in one call of the
engine (zelv._groups), which reduce_day takes for it.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Dict, Hashable, List

import numpy as np

from ._engine import sample_covariance
from ._groups import object_array
from ._library import library_in_use
from ._series import pandas_module

if TYPE_CHECKING:
    import pandas as pd


class RealizedCovariance:
    """The realized covariance of a group's refresh-time sample of prices: the sum, over
    successive refresh points, of the outer products of the log-price returns,

        sum over k >= 1 of r_k r_k',  r_k = log p_k - log p_(k-1),

    where p_k holds every series' price current at refresh point k. Called on a sample with one
    column per series (one value column), it returns the matrix in long form, one row per
    (row series, column series), row after row: the fields "points" (the sample's number of
    refresh points), "row", "column" and "covariance". A sample of fewer than two refresh points
    has no return, and its covariances are NaN, not 0; a missing or non-positive price makes the
    covariances it enters NaN or infinite.
    """

    meta: Dict[str, Any] = {"points": np.dtype(np.int64), "row": np.dtype(object),
                            "column": np.dtype(object), "covariance": np.dtype(np.float64)}
    """The fields and their dtypes, for the Dask layer's `meta`."""

    def __call__(self, sample: "pd.DataFrame") -> "pd.DataFrame":
        """The realized covariance of `sample`, in long form (see the class)."""
        pd = pandas_module()
        if isinstance(sample.columns, pd.MultiIndex):
            raise TypeError("realized_covariance takes a sample of one value column, the prices: "
                            "name it with values=")
        prices = sample.to_numpy(dtype=np.float64)
        points, width = prices.shape
        if points < 2 or width == 0:
            covariance = np.full((width, width), np.nan)
        else:  # summed as reduce_day and pairwise_covariance sum it, to the bit
            covariance = sample_covariance(library_in_use(), prices)
        return self.rows(list(sample.columns), points, covariance)

    @staticmethod
    def rows(members: List[Hashable], points: int, covariance: np.ndarray) -> "pd.DataFrame":
        """The long form of a group's matrix: one row per (row series, column series)."""
        pd = pandas_module()
        names = object_array(members)
        width = len(members)
        return pd.DataFrame({"points": np.full(width * width, points, dtype=np.int64),
                             "row": np.repeat(names, width), "column": np.tile(names, width),
                             "covariance": covariance.ravel()})

    def __reduce_ex__(self, protocol: Any) -> Any:
        """The package's own object is pickled by its name, so that unpickling it (in a Dask
        worker, say) gives zelv.realized_covariance itself; other instances as any object."""
        if self is realized_covariance:
            return "realized_covariance"
        return super().__reduce_ex__(protocol)

    def __repr__(self) -> str:
        return "zelv.realized_covariance"


realized_covariance = RealizedCovariance()
"""The built-in reduction: see RealizedCovariance."""
