"""The covariance estimators held against a plain transcription of their formulas over the log
prices of refresh_sample, through pairwise_covariance and reduce_day on random days with
missing prices and ties; where a sample is too short; the kernel that is realized; equality,
pickling and the engine's path; and the parameters' errors."""

import itertools
import math
import pickle

import numpy as np
import pytest

import zelv
from conftest import ESTIMATORS, by_asset, long_day, random_day, random_groups, with_missing_prices

pd = pytest.importorskip("pandas")


def realized_reference(y):
    """sum_k r_k r_k' over the returns r_k = y_k - y_(k-1) of the log prices y (rows)."""
    r = np.diff(y, axis=0)
    if len(r) == 0:
        return np.full((y.shape[1], y.shape[1]), np.nan)
    return sum(np.outer(rk, rk) for rk in r)


def g(x):
    return min(x, 1.0 - x)


def preaveraged_reference(y, theta=None, window=None, bias_correction=True):
    """Christensen, Kinnebrock & Podolskij's pre-averaged covariance, term by term."""
    d = y.shape[1]
    r = np.diff(y, axis=0)
    n = len(r)
    rate = (lambda n: math.sqrt(n)) if bias_correction else (lambda n: math.pow(n, 0.6))
    if n == 0:
        return np.full((d, d), np.nan)
    if window is None:
        theta = 0.4 if theta is None else theta
        K = math.ceil(theta * rate(n))
    else:
        K, theta = window, window / rate(n)
    if K < 2 or n < K - 1:
        return np.full((d, d), np.nan)
    psi2 = sum(g(j / K) ** 2 for j in range(1, K)) / K
    psi1 = K * sum((g(j / K) - g((j - 1) / K)) ** 2 for j in range(1, K + 1))
    # Ybar_i = sum_{j=1}^{K-1} g(j/K) r_(i+j), r_1 being r[0]
    ybar = [sum(g(j / K) * r[i + j - 1] for j in range(1, K)) for i in range(n - K + 2)]
    mrc = n / (n - K + 2) / (psi2 * K) * sum(np.outer(yi, yi) for yi in ybar)
    if bias_correction:
        mrc = mrc - psi1 / (theta ** 2 * psi2) / (2 * n) * realized_reference(y)
    return mrc


def parzen(x):
    return 1 - 6 * x ** 2 + 6 * x ** 3 if x <= 0.5 else 2 * (1 - x) ** 3 if x <= 1 else 0.0


def kernel_reference(y, bandwidth, jitter=1):
    """Barndorff-Nielsen, Hansen, Lunde & Shephard's realized kernel with Parzen's weights,
    term by term."""
    H, m, d = bandwidth, jitter, y.shape[1]
    N = len(y) - 1
    if N + 1 < H + 2 * m:
        return np.full((d, d), np.nan)
    n = N - 2 * m + 2
    ybar = [y[:m].mean(axis=0), *(y[k + m - 1] for k in range(1, n)), y[N - m + 1:].mean(axis=0)]
    x = np.diff(np.array(ybar), axis=0)  # x_1 ... x_n as x[0] ... x[n-1]

    def gamma(h):
        return sum(np.outer(x[k - 1], x[k - h - 1]) for k in range(h + 1, n + 1))

    total = gamma(0)
    for h in range(1, H + 1):
        total = total + parzen(h / (H + 1)) * (gamma(h) + gamma(h).T)
    return total


def reference(estimator, y):
    """The transcription of `estimator`'s formula over the log prices y."""
    if isinstance(estimator, zelv.PreaveragedCovariance):
        return preaveraged_reference(y, estimator.theta, estimator.window,
                                     estimator.bias_correction)
    if isinstance(estimator, zelv.KernelCovariance):
        return kernel_reference(y, estimator.bandwidth, estimator.jitter)
    return realized_reference(y)


def log_prices(sample):
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.log(sample.to_numpy(dtype=np.float64))


def assert_close(found, expected, realized, context):
    """NaN where the reference has NaN, else within 1e-12 of the scale: the largest |entry| of
    the estimate or of the realized covariance of the same sample."""
    found, expected = np.asarray(found, dtype=np.float64), np.asarray(expected)
    np.testing.assert_array_equal(np.isnan(found), np.isnan(expected), err_msg=context)
    finite = ~np.isnan(expected)
    if finite.any():
        scale = max(np.abs(expected[finite]).max(), np.nanmax(np.abs(realized)))
        worst = np.abs(found - expected)[finite].max()
        assert worst <= 1e-12 * scale, f"{context}: off by {worst / scale:.3g} of the scale"


def days(rng):
    """Random days with ties and missing prices (A0's first among them now and then, so that
    its samples start with NaN), and a long one."""
    for case in range(5):
        ticks = with_missing_prices(random_day(rng, assets=5), rng)
        if case % 2:
            ticks.loc[(ticks["asset"] == "A0").idxmax(), "price"] = np.nan
        yield case, ticks
    yield 5, long_day(rng, assets=3)


def test_pairwise_covariance_equals_the_formulas(library, rng):
    for case, ticks in days(rng):
        series = by_asset(ticks)
        names = list(series)
        samples = {(a, b): log_prices(zelv.refresh_sample({a: series[a], b: series[b]}
                                                          if a != b else {a: series[a]}))
                   for a, b in itertools.combinations_with_replacement(names, 2)}
        for estimator in ESTIMATORS:
            found = zelv.pairwise_covariance(series, estimator=estimator).covariance
            for (a, b), y in samples.items():
                cell = (0, 0) if a == b else (0, 1)
                context = f"case {case}, {estimator!r}, [{a}, {b}], {len(y)} points"
                assert_close(found.loc[a, b], reference(estimator, y)[cell],
                             realized_reference(y), context)


def test_reduce_day_equals_the_formulas(library, rng):
    for case, ticks in days(rng):
        assets = ticks["asset"].nunique()
        groups = random_groups(rng, assets=assets)
        series = by_asset(ticks)
        samples = {name: log_prices(zelv.refresh_sample({m: series[m] for m in members}))
                   for name, members in groups.items()}
        for estimator in ESTIMATORS:
            reduced = zelv.reduce_day(ticks, groups, estimator, by="asset", on="time",
                                      values="price")
            for name, members in groups.items():
                rows = reduced[reduced["group"] == name]
                y = samples[name]
                assert (rows["points"] == len(y)).all()
                assert_close(rows["covariance"].to_numpy().reshape(len(members), -1),
                             reference(estimator, y), realized_reference(y),
                             f"case {case}, {estimator!r}, group {name}")


@pytest.mark.parametrize("estimator, shortest", [
    pytest.param(zelv.realized_covariance, 2, id="realized"),
    pytest.param(zelv.preaveraged_covariance(), 8, id="preaveraged-window-from-theta"),
    pytest.param(zelv.preaveraged_covariance(bias_correction=False), 6, id="preaveraged-n06"),
    pytest.param(zelv.preaveraged_covariance(window=5), 5, id="preaveraged-window"),
    pytest.param(zelv.kernel_covariance(bandwidth=3, jitter=2), 7, id="kernel"),
])
def test_a_sample_too_short_is_nan(library, estimator, shortest):
    """Every cell NaN below the shortest sample the estimator takes, none from it on: called on
    a sample, and in pairwise_covariance (a pair, and a series alone on the diagonal)."""
    for points in (shortest - 1, shortest):
        stamps = np.arange(points, dtype=np.int64)
        prices = 50.0 * np.exp(np.cumsum(np.tile([0.01, -0.02, 0.015], points)[:2 * points]))
        sample = pd.DataFrame({"A": prices[:points], "B": prices[points:]})
        pairwise = zelv.pairwise_covariance([stamps, stamps], [prices[:points], prices[points:]],
                                            estimator=estimator)
        for found in (estimator(sample)["covariance"].to_numpy(), pairwise.covariance):
            assert np.isnan(found).all() == (points < shortest), (points, found)
            assert np.isnan(found).any() == (points < shortest), (points, found)


def test_bandwidth_0_jitter_1_is_realized_to_the_bit(library, rng):
    ticks = with_missing_prices(random_day(rng, assets=6), rng)
    kernel = zelv.kernel_covariance(bandwidth=0)
    keywords = dict(by="asset", on="time", values="price")
    for call in (lambda e: zelv.pairwise_covariance(by_asset(ticks), estimator=e).covariance,
                 lambda e: zelv.reduce_day(ticks, random_groups(np.random.default_rng(1)), e,
                                           **keywords)["covariance"]):
        assert call(kernel).to_numpy().tobytes() == call(zelv.realized_covariance).to_numpy(
        ).tobytes()


def test_equal_by_parameters_and_the_same_after_pickling(library, rng, monkeypatch):
    """Equal and hashed alike by their parameters, shown by a repr that makes them again; a
    pickled one is equal and takes the engine's path: one call for all of a day's groups."""
    assert zelv.preaveraged_covariance() == zelv.preaveraged_covariance(theta=0.4)
    assert hash(zelv.kernel_covariance(3)) == hash(zelv.kernel_covariance(3, jitter=1))
    different = [zelv.preaveraged_covariance(), zelv.preaveraged_covariance(theta=0.5),
                 zelv.preaveraged_covariance(window=3), zelv.kernel_covariance(3),
                 zelv.preaveraged_covariance(bias_correction=False), zelv.kernel_covariance(2),
                 zelv.kernel_covariance(3, jitter=2), zelv.realized_covariance]
    assert len(set(different)) == len(different)
    assert [eval(repr(e), {"zelv": zelv}) for e in different] == different
    ticks = random_day(rng, assets=6)
    groups = random_groups(rng)
    calls = []
    engine_call = library.groups_covariance

    def counted(*arguments):
        calls.append(arguments)
        return engine_call(*arguments)

    monkeypatch.setattr(library, "groups_covariance", counted)
    for estimator in ESTIMATORS:
        again = pickle.loads(pickle.dumps(estimator))
        assert again == estimator and hash(again) == hash(estimator)
        del calls[:]
        found, expected = (zelv.reduce_day(ticks, groups, e, by="asset", on="time",
                                           values="price") for e in (again, estimator))
        pd.testing.assert_frame_equal(found, expected, check_exact=True)
        assert len(calls) == 2, estimator  # one for each reduce_day


class Subclass(zelv.KernelCovariance):
    pass


@pytest.mark.parametrize("call, error, message", [
    pytest.param(lambda: zelv.preaveraged_covariance(theta=0), ValueError,
                 r"theta = 0: theta must be > 0", id="theta-zero"),
    pytest.param(lambda: zelv.preaveraged_covariance(theta=-0.4), ValueError,
                 r"theta = -0.4: theta must be > 0", id="theta-negative"),
    pytest.param(lambda: zelv.preaveraged_covariance(theta=math.inf), ValueError,
                 r"theta = inf: theta must be > 0 \(and finite\)", id="theta-infinite"),
    pytest.param(lambda: zelv.preaveraged_covariance(theta=math.nan), ValueError,
                 r"theta = nan: theta must be > 0", id="theta-nan"),
    pytest.param(lambda: zelv.preaveraged_covariance(theta="0.4"), TypeError,
                 "theta must be a number, not str", id="theta-text"),
    pytest.param(lambda: zelv.preaveraged_covariance(window=1), ValueError,
                 "window = 1: window must be a whole number >= 2", id="window-one"),
    pytest.param(lambda: zelv.preaveraged_covariance(window=2**31), ValueError,
                 r"window = 2147483648: .* at most 2147483647", id="window-too-large"),
    pytest.param(lambda: zelv.preaveraged_covariance(window=4.0), TypeError,
                 "window must be a whole number, not float", id="window-float"),
    pytest.param(lambda: zelv.preaveraged_covariance(theta=0.4, window=4), ValueError,
                 "give theta or window, not both", id="theta-and-window"),
    pytest.param(lambda: zelv.preaveraged_covariance(bias_correction=1), TypeError,
                 "bias_correction must be True or False, not int", id="bias-correction-int"),
    pytest.param(lambda: zelv.kernel_covariance(-1), ValueError,
                 "bandwidth = -1: bandwidth must be a whole number >= 0", id="bandwidth-negative"),
    pytest.param(lambda: zelv.kernel_covariance(True), TypeError,
                 "bandwidth must be a whole number, not bool", id="bandwidth-bool"),
    pytest.param(lambda: zelv.kernel_covariance(2, jitter=0), ValueError,
                 "jitter = 0: jitter must be a whole number >= 1", id="jitter-zero"),
    pytest.param(lambda: zelv.kernel_covariance(2, jitter=1.5), TypeError,
                 "jitter must be a whole number, not float", id="jitter-float"),
    pytest.param(lambda: zelv.pairwise_covariance([[1, 2]], [[1.0, 2.0]],
                                                  estimator=zelv.preaveraged_covariance),
                 TypeError, r"estimator must be zelv.realized_covariance, "
                 r"zelv.preaveraged_covariance\(...\) or zelv.kernel_covariance\(...\), not "
                 "<function", id="estimator-not-called"),
    pytest.param(lambda: zelv.pairwise_covariance([[1, 2]], [[1.0, 2.0]],
                                                  estimator=Subclass(2)),
                 TypeError, "estimator must be zelv.realized_covariance", id="estimator-subclass"),
])
def test_parameter_errors_name_the_parameter_and_the_rule(library, call, error, message):
    with pytest.raises(error, match=message):
        call()
