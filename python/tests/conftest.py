"""Shared fixtures: the library under test, seeded random generators, and two references."""

import bisect
import ctypes
import os

import numpy as np
import pytest

import zelv


@pytest.fixture
def library():
    """The libraries the package loads on its own (under CTest, the installed package's), the
    ones its functions call."""
    return zelv.load()


@pytest.fixture
def rng(request):
    """A seeded generator; the seed is printed so that a failing case can be replayed
    (ZELV_TEST_SEED=<n> changes the base seed)."""
    seed = int(os.environ.get("ZELV_TEST_SEED", "20261221")) + sum(map(ord, request.node.name))
    print(f"{request.node.name}: seed {seed}")
    return np.random.default_rng(seed)


def direct_refreshpoints(library, series):
    """The ZELV library's own result for int32 series, from one raw call laid out by hand."""
    series = [np.asarray(s, dtype=np.int32) for s in series]
    lengths = [s.size for s in series]
    maxpoints = min(lengths)
    times = np.concatenate(series).astype(np.int32)
    starts = np.array([0, *np.cumsum(lengths)], dtype=np.int32)
    refresh = np.zeros(maxpoints, dtype=np.int32)
    positions = np.zeros(len(series) * maxpoints, dtype=np.int32)
    npoints = ctypes.c_int32(-1)
    library.refreshpoints(times, starts, refresh, ctypes.c_int32(len(series)), npoints,
                          positions, ctypes.c_int32(maxpoints))
    k = npoints.value
    return refresh[:k], positions.reshape(len(series), maxpoints)[:, :k].T


def reference(series, zero=0):
    """Refresh points read straight off their definition, on values that Python compares
    exactly (ints of any size, floats): the first refresh time is the latest first stamp, or
    `zero` if that is later; each next one the latest of every series' first stamp after the
    one before; sampling stops once some series has none left. Returns (times, counts)."""
    series = [list(s) for s in series]
    time = max(max(s[0] for s in series), zero)
    times, counts = [], []
    while True:
        row = [bisect.bisect_right(s, time) for s in series]
        times.append(time)
        counts.append(row)
        if any(c == len(s) for c, s in zip(row, series)):
            return times, counts
        time = max(s[c] for c, s in zip(row, series))
