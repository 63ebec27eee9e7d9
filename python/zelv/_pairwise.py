"""The covariance matrix of many series, by one of the package's covariance estimators, each pair
sampled at its own refresh points."""

from __future__ import annotations

from collections import namedtuple
from typing import Any, Hashable, Optional

from ._asof import prices
from ._covariance import CovarianceEstimator, is_covariance_estimator, realized_covariance
from ._engine import check_threads, engine_pairwise_covariance, native_series_set
from ._inputs import collect
from ._library import library_in_use
from ._series import pandas_module

PairwiseCovariance = namedtuple("PairwiseCovariance", "covariance points names")
PairwiseCovariance.__doc__ = """Every pair's covariance and number of refresh points.

covariance: N x N; [i, j] is the covariance of series i and j sampled as a pair, by the
            estimator (what it gives for refresh_sample of the two alone), [i, i] series i's
            variance over its own stamps. NaN for a pair too short for the estimator (realized:
            fewer than 2 refresh points).
points:     N x N int64; [i, j] the number of refresh points of series i and j as a pair, [i, i]
            that of series i alone.
names:      the series' names, in the order of the rows and columns.

For pandas input both are DataFrames labelled by the names on both axes; for numpy input, numpy
arrays.
"""
PairwiseCovariance.covariance.__doc__ = "Each pair's covariance, N x N."
PairwiseCovariance.points.__doc__ = "Each pair's number of refresh points, N x N."
PairwiseCovariance.names.__doc__ = "The series' names, one per row and column."


def pairwise_covariance(series: Any, values: Any = None, *, on: Optional[Hashable] = None,
                        by: Any = None, starts: Any = None, threads: int = 0,
                        estimator: CovarianceEstimator = realized_covariance
                        ) -> PairwiseCovariance:
    """The N x N covariance matrix of N series of prices, each pair of series refreshed on its
    own, and the N x N matrix of every pair's number of refresh points.

    The series take the forms of refresh_sample, with the prices as their values: a Mapping
    (or a sequence) of pandas Series, of numpy arrays of stamps with `values` (one array of
    prices per series), a long table of ticks (`by` its column of series names, `on` its time
    column or None for the index, `values` its one column of prices), or one array of stamps
    with `by` or `starts` and `values` one array of prices lined up with the stamps.

    `estimator` is realized_covariance (the default), preaveraged_covariance(...) or
    kernel_covariance(...). Entry [i, j] is what it gives for refresh_sample of series i and j
    alone, to the bit: for realized_covariance the sum, over their successive refresh points,
    of the products of the two log-price returns; a price current at a refresh point is the
    last non-missing one at or before it. The diagonal holds each series' own variance by the
    estimator, over the refresh points of the series alone. A pair too short for the estimator
    has NaN (realized: fewer than 2 refresh points; see the estimators). Each entry comes from
    a sample of its own, so the matrix need not be positive semi-definite.

    All pairs are sampled and estimated in one call of the package's engine, never holding
    a pair's sample whole, on `threads` worker threads (0: as many as the work keeps busy, up
    to one per hardware thread); the result does not depend on their number. The GIL is
    released meanwhile.

    Returns PairwiseCovariance(covariance, points, names). Raises the errors of refresh_sample
    for the series, TypeError for prices that are not numbers, and TypeError for an estimator
    that is none of the three.
    """
    threads = check_threads(threads)
    if not is_covariance_estimator(estimator):
        raise TypeError("estimator must be zelv.realized_covariance, "
                        "zelv.preaveraged_covariance(...) or zelv.kernel_covariance(...), not "
                        f"{estimator!r}")
    collected = collect(series, values, on, by, starts)
    names = [one.name for one in collected.series]
    seen = set()
    for name in names:
        if name in seen:
            raise ValueError(f"more than one series is called {name!r}, so the matrix would "
                             "label two rows alike: name each series once")
        seen.add(name)
    library = library_in_use()
    day = native_series_set(library, collected.series, prices)
    covariance, points = engine_pairwise_covariance(
        library, day, estimator.engine_estimator(library), threads)
    pd = pandas_module()
    if collected.pandas and pd is not None:
        labels = pd.Index(names)
        return PairwiseCovariance(pd.DataFrame(covariance, index=labels, columns=labels),
                                  pd.DataFrame(points, index=labels, columns=labels), names)
    return PairwiseCovariance(covariance, points, names)
