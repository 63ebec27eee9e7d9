import ctypes
import os
import random

import numpy as np
import pytest

import zelv


@pytest.fixture(scope="session")
def library():
    """The library under test: ZELV_LIBRARY when set (CTest sets it), else the usual search."""
    return zelv.load()


@pytest.fixture
def rng(request):
    """A seeded generator; the seed is printed so that a failing case can be replayed."""
    seed = int(os.environ.get("ZELV_TEST_SEED", "20261221")) + sum(map(ord, request.node.name))
    print(f"{request.node.name}: seed {seed}")
    return random.Random(seed)


def direct_refreshpoints(library, series):
    """The library's result for int32 series, from a raw call laid out by hand."""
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
