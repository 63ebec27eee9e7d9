import numpy as np
import pytest

import zelv

TIMES = [1, 3, 4, 8, 9, 2, 5, 6, 10]
STARTS = [0, 5, 9]


@pytest.mark.parametrize("times, starts, first, end, limit, expected", [
    (TIMES, STARTS, 0, 1, 4, 3),
    (TIMES, STARTS, 0, 1, 3, 2),
    (TIMES, STARTS, 0, 1, 0, 0),
    (TIMES, STARTS, 1, 2, 100, 4),
    (TIMES, STARTS, 0, 2, 100, 9),
    (TIMES, STARTS, 0, 2, 9, 8),
    (TIMES, STARTS, 0, 2, 7, 3),
    (TIMES, STARTS, 1, 1, 5, 0),
    (TIMES, STARTS, 1, 0, 5, 0),
    ([1, 5, 2], [0, 3], 0, 1, 3, 1),
    ([-5, -3, 2], [0, 3], 0, 1, -4, 1),
    (np.array([7, 1, 2], dtype=np.int64), np.array([1, 3], dtype=np.uint8), 0, 1, 1, 1),
])
def test_counts(library, times, starts, first, end, limit, expected):
    assert zelv.nsmaller(times, starts, first, end, limit) == expected


@pytest.mark.parametrize("args, error, message", [
    ((TIMES, STARTS, 0, 3, 4), ValueError, "end = 3 is not an index into starts of 3"),
    ((TIMES, STARTS, -1, 1, 4), ValueError, "first = -1 is not an index"),
    ((TIMES, [0, 10], 0, 1, 4), ValueError, r"times\[0:10\] is not inside times of 9"),
    ((TIMES, [-1, 2], 0, 1, 4), ValueError, r"times\[-1:2\] is not inside"),
    ((TIMES, STARTS, 0, 1, 2**31), ValueError, "limit = 2147483648 is outside"),
    ((TIMES, STARTS, 0.0, 1, 4), TypeError, "first must be an integer"),
    ((TIMES, STARTS, True, 1, 4), TypeError, "first must be an integer"),
    (([1.5, 2.0], [0, 2], 0, 1, 4), TypeError, "times has dtype float64"),
    ((TIMES, [[0, 5, 9]], 0, 1, 4), ValueError, "starts has 2 dimensions"),
    (([2**31], [0, 1], 0, 1, 4), ValueError, "times holds values outside 32-bit integers"),
])
def test_rejects_bad_arguments(args, error, message):
    with pytest.raises(error, match=message):
        zelv.nsmaller(*args)
