"""The package's reductions of a group's sample (the `reduction` of reduce_day and zelv.dask):
the covariance estimators realized_covariance, preaveraged_covariance(...) and
kernel_covariance(...).

A reduction is called on one group's sample, the table refresh_sample gives, and returns its
rows. Each estimator also has a path of its own for every group of a day in one call of the
engine (zelv._groups), which reduce_day takes for it, and is what pairwise_covariance takes as
its `estimator`. The engine computes every estimate; each one here only checks its parameters
and hands them over (zelv_engine_estimator).
"""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any, Dict, Hashable, List, Optional, Tuple

import numpy as np

from ._engine import sample_covariance
from ._groups import object_array
from ._library import INT32_MAX, EstimatorStruct, Library, library_in_use
from ._series import pandas_module

if TYPE_CHECKING:
    import pandas as pd


class CovarianceEstimator:
    """What the package's covariance estimators share: called on a group's sample with one
    column per series (one value column), each returns the sample's matrix in long form, one
    row per (row series, column series), row after row, with the fields "points" (the sample's
    number of refresh points), "row", "column" and "covariance". A sample too short for the
    estimator gets NaN in every cell, not 0; a missing or non-positive price makes the
    covariances it enters NaN or infinite. Instances are equal, and hash alike, when they are of
    one estimator with the same parameters.
    """

    name = ""
    """The estimator's function in the package, for messages: "realized_covariance", ..."""

    kind = ""
    """The engine's name of the estimator ("realized", "preaveraged", "kernel")."""

    meta: Dict[str, Any] = {"points": np.dtype(np.int64), "row": np.dtype(object),
                            "column": np.dtype(object), "covariance": np.dtype(np.float64)}
    """The fields and their dtypes, for the Dask layer's `meta`."""

    def parameters(self) -> Tuple[Tuple[str, Any], ...]:
        """The estimator's parameters, (name, value) pairs, as its repr shows them."""
        return ()

    def engine_estimator(self, library: Library) -> EstimatorStruct:
        """The estimator as the engine's covariance entries take it, its kind read by name from
        the loaded engine."""
        return EstimatorStruct(kind=library.estimator_kinds[self.kind])

    def __call__(self, sample: "pd.DataFrame") -> "pd.DataFrame":
        """The estimate of `sample`, in long form (see the class)."""
        pd = pandas_module()
        if isinstance(sample.columns, pd.MultiIndex):
            raise TypeError(f"{self.name} takes a sample of one value column, the prices: name "
                            "it with values=")
        prices = sample.to_numpy(dtype=np.float64)
        points, width = prices.shape
        if points < 2 or width == 0:  # no return: too short for any of the estimators
            covariance = np.full((width, width), np.nan)
        else:  # computed as reduce_day and pairwise_covariance compute it, to the bit
            library = library_in_use()
            covariance = sample_covariance(library, prices, self.engine_estimator(library))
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

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        assert isinstance(other, CovarianceEstimator)
        return other.parameters() == self.parameters()

    def __hash__(self) -> int:
        return hash((type(self).__name__, self.parameters()))

    def __repr__(self) -> str:
        shown = ", ".join(f"{name}={value!r}" for name, value in self.parameters())
        return f"zelv.{self.name}({shown})"


class RealizedCovariance(CovarianceEstimator):
    """The realized covariance of a group's refresh-time sample of prices: the sum, over
    successive refresh points, of the outer products of the log-price returns,

        sum over k >= 1 of r_k r_k',  r_k = log p_k - log p_(k-1),

    where p_k holds every series' price current at refresh point k. Called on a sample, it
    returns the matrix in long form (see CovarianceEstimator). A sample of fewer than two
    refresh points has no return, and its covariances are NaN, not 0.
    """

    name = "realized_covariance"
    kind = "realized"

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


class PreaveragedCovariance(CovarianceEstimator):
    """The pre-averaged ("modulated") realized covariance of Christensen, Kinnebrock & Podolskij
    (2010) of a group's refresh-time sample: see preaveraged_covariance, which makes one."""

    name = "preaveraged_covariance"
    kind = "preaveraged"

    def __init__(self, theta: Optional[float] = None, bias_correction: bool = True,
                 window: Optional[int] = None) -> None:
        if theta is not None and window is not None:
            raise ValueError(f"theta = {theta!r} and window = {window!r}: give theta or "
                             "window, not both (a window K sets theta = K / sqrt(n))")
        if not isinstance(bias_correction, (bool, np.bool_)):
            raise TypeError(f"bias_correction must be True or False, not "
                            f"{type(bias_correction).__name__}")
        self.bias_correction = bool(bias_correction)
        self.window = None if window is None else whole_number("window", window, 2)
        self.theta = (None if window is not None
                      else library_in_use().preaveraged_theta if theta is None
                      else positive_number("theta", theta))

    def parameters(self) -> Tuple[Tuple[str, Any], ...]:
        given = ("theta", self.theta) if self.window is None else ("window", self.window)
        return (given, ("bias_correction", self.bias_correction))

    def engine_estimator(self, library: Library) -> EstimatorStruct:
        estimator = super().engine_estimator(library)
        estimator.theta = 0.0 if self.theta is None else self.theta
        estimator.window = 0 if self.window is None else self.window  # 0: from theta
        estimator.bias_correction = int(self.bias_correction)
        return estimator


class KernelCovariance(CovarianceEstimator):
    """The multivariate realized kernel of Barndorff-Nielsen, Hansen, Lunde & Shephard (2011)
    with Parzen's weights, of a group's refresh-time sample: see kernel_covariance, which makes
    one."""

    name = "kernel_covariance"
    kind = "kernel"

    def __init__(self, bandwidth: int, jitter: int = 1) -> None:
        self.bandwidth = whole_number("bandwidth", bandwidth, 0)
        self.jitter = whole_number("jitter", jitter, 1)

    def parameters(self) -> Tuple[Tuple[str, Any], ...]:
        return (("bandwidth", self.bandwidth), ("jitter", self.jitter))

    def engine_estimator(self, library: Library) -> EstimatorStruct:
        estimator = super().engine_estimator(library)
        estimator.bandwidth, estimator.jitter = self.bandwidth, self.jitter
        return estimator


def preaveraged_covariance(theta: Optional[float] = None, bias_correction: bool = True,
                           window: Optional[int] = None) -> PreaveragedCovariance:
    """The pre-averaged ("modulated") realized covariance of Christensen, Kinnebrock & Podolskij
    (2010), robust to microstructure noise: a reduction for reduce_day and zelv.dask, and an
    estimator for pairwise_covariance.

    For a group's refresh-time log prices y_0 ... y_N (each series' price current at each
    refresh point), returns r_k = y_k - y_(k-1), n = N and the weight g(x) = min(x, 1 - x):

        psi2 = (1/K) sum_{j=1}^{K-1} g(j/K)^2,  psi1 = K sum_{j=1}^{K} (g(j/K) - g((j-1)/K))^2,
        Ybar_i = sum_{j=1}^{K-1} g(j/K) r_(i+j),  i = 0 ... n-K+1 (n-K+2 of them),
        MRC = n/(n-K+2) * 1/(psi2 K) * sum_i Ybar_i Ybar_i'
              - psi1/(theta^2 psi2) * 1/(2n) * sum_k r_k r_k'   (with the bias correction only).

    The window K is `window` (a whole number >= 2; then theta = K / sqrt(n), or K / n^0.6
    without the correction), or follows from `theta` (> 0; 0.4 when neither is given) for each
    sample: K = ceil(theta sqrt(n)) with the bias correction, ceil(theta n^0.6) without. Give
    theta or window, not both. With the correction the estimate converges at the faster rate
    but may be indefinite; without it, it is positive semi-definite.

    A sample whose window is below 2 (from theta 0.4: n <= 6 with the correction, n <= 4
    without) or exceeds n + 1 (no pre-averaged return) gets NaN in every cell. Raises
    ValueError for theta <= 0 (or not finite), a window below 2 or both given, TypeError for a
    parameter of the wrong type. See docs/estimators.md.
    """
    return PreaveragedCovariance(theta, bias_correction, window)


def kernel_covariance(bandwidth: int, jitter: int = 1) -> KernelCovariance:
    """The multivariate realized kernel of Barndorff-Nielsen, Hansen, Lunde & Shephard (2011)
    with Parzen's weights, robust to microstructure noise: a reduction for reduce_day and
    zelv.dask, and an estimator for pairwise_covariance.

    For a group's refresh-time log prices y_0 ... y_N, bandwidth H = `bandwidth` (a whole number
    >= 0) and jitter m = `jitter` (a whole number >= 1, default 1: the m prices at each end are
    averaged), n = N - 2m + 2:

        ybar_0 = mean(y_0 ... y_(m-1)),  ybar_k = y_(k+m-1) for 0 < k < n,
        ybar_n = mean(y_(N-m+1) ... y_N),  x_k = ybar_k - ybar_(k-1),
        Gamma_h = sum_{k=h+1}^{n} x_k x_(k-h)',
        K = Gamma_0 + sum_{h=1}^{H} k(h/(H+1)) (Gamma_h + Gamma_h'),

    with Parzen's weight k(x) = 1 - 6x^2 + 6x^3 for x <= 1/2, 2(1 - x)^3 for 1/2 < x <= 1.
    Bandwidth 0 and jitter 1 is realized_covariance, to the bit. The estimate of a group is
    positive semi-definite.

    A sample of fewer than H + 2m refresh points gets NaN in every cell. Raises ValueError for
    a bandwidth below 0 or a jitter below 1, TypeError for one that is not a whole number. See
    docs/estimators.md.
    """
    return KernelCovariance(bandwidth, jitter)


# The package's covariance estimators: the reductions that reduce_day and zelv.dask compute for
# all groups of a day in one call of the engine, with rows known before they are made (m^2 for
# a group of m), and the estimators pairwise_covariance takes. By exact type: a subclass may
# change what a call computes, so it is a reduction of one's own.
ESTIMATORS = (RealizedCovariance, PreaveragedCovariance, KernelCovariance)


def is_covariance_estimator(reduction: Any) -> bool:
    """Whether `reduction` is one of the package's covariance estimators (see ESTIMATORS)."""
    return type(reduction) in ESTIMATORS


def whole_number(name: str, value: Any, least: int) -> int:
    """A parameter that is a whole number from `least` to INT32_MAX (no group has more refresh
    points); TypeError or ValueError naming it and the rule otherwise."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be a whole number, not {type(value).__name__}")
    if not least <= int(value) <= INT32_MAX:
        raise ValueError(f"{name} = {value}: {name} must be a whole number >= {least} (and at "
                         f"most {INT32_MAX})")
    return int(value)


def positive_number(name: str, value: Any) -> float:
    """A parameter that is a positive, finite real number; TypeError or ValueError naming it and
    the rule otherwise."""
    numbers = (int, float, np.integer, np.floating)
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    if not (math.isfinite(value) and value > 0):
        raise ValueError(f"{name} = {value}: {name} must be > 0 (and finite)")
    return float(value)
