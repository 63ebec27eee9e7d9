"""The mapping of stamps to int32 on its own: order, sign, round trip and its limits."""

import numpy as np
import pytest

from zelv._stamps import INT32_MAX, to_int32

INT64 = np.iinfo(np.int64)


def _numbers(stamps):
    return stamps.view(np.int64) if stamps.dtype.kind == "M" else stamps


@pytest.mark.parametrize("stamps", [
    pytest.param(np.array([0, 5, 2**31 - 1], dtype=np.int64), id="fits-int32-unchanged"),
    pytest.param(np.array([2**40, 2**40 + 7, 2**40 + 2**31 - 1], dtype=np.int64), id="shift"),
    pytest.param(np.array([0, 2**31], dtype=np.int64), id="range-too-wide-for-a-shift"),
    pytest.param(np.array([INT64.min, -1, 0, 1, INT64.max], dtype=np.int64), id="int64-extremes"),
    pytest.param(np.array([-3, -3, 4, 4], dtype=np.int64), id="no-zero-repeats"),
    pytest.param(np.array([0, 2**64 - 1], dtype=np.uint64), id="uint64-top"),
    pytest.param(np.array([-np.inf, -0.5, 0.0, 0.25, np.inf]), id="float-infinities"),
    pytest.param(np.array([2.0**53, 2.0**53 + 2]), id="floats-beyond-exact-integers"),
    pytest.param(np.array([-1, 0, 1], dtype="datetime64[ns]"), id="datetime64-around-epoch"),
])
def test_mapping_keeps_order_sign_and_values(stamps):
    mapping = to_int32(stamps)
    mapped = mapping.mapped
    assert mapped.dtype == np.int32
    assert mapped.min() > -INT32_MAX - 1  # never INT32_MIN, R's integer NA
    numeric = _numbers(stamps)
    # The same order: equal stamps map to equal values, smaller ones to smaller ones.
    order = np.unique(numeric, return_inverse=True)[1]
    assert np.array_equal(np.unique(mapped, return_inverse=True)[1], order)
    # The library's floor at 0 must treat every stamp as it treats the original: negative ones
    # stay negative and 0 stays 0; positive ones stay positive unless none is negative (a shift
    # may then take the smallest to 0, which the floor leaves alone all the same).
    assert np.array_equal(mapped < 0, numeric < 0)
    assert np.all(mapped[numeric == 0] == 0)
    if numeric.min() < 0:
        assert np.array_equal(mapped > 0, numeric > 0)
    # Stamps map back exactly, and so does the refresh time 0 that the floor gives when it is no
    # mapped stamp.
    assert np.array_equal(mapping.back(mapped), stamps)
    if not np.any(mapped == 0):
        assert _numbers(mapping.back(np.zeros(1, dtype=np.int32))).tolist() == [0]


@pytest.mark.parametrize("stamps, message", [
    pytest.param([-3, -2, -1, 2**40], "3 below 0, 1 above 0", id="too-many-below-0"),
    pytest.param([-2**40, 1, 2, 3], "1 below 0, 3 above 0", id="too-many-above-0"),
])
def test_more_distinct_stamps_than_ranks_is_an_error(stamps, message):
    # The limit is lowered from 2**31 - 1 so that the case is small.
    with pytest.raises(ValueError, match=message):
        to_int32(np.array(stamps, dtype=np.int64), limit=2)
    to_int32(np.array(stamps, dtype=np.int64), limit=3)
