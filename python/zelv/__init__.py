"""ZELV from Python: refresh-time sampling of irregularly observed series.

Refresh points put several series of time stamps, each observed on its own irregular schedule,
onto one common sequence of times: the first is the moment by which every series has been
observed at least once (or time 0, if that is later), each further one the moment by which every
series has been observed again since the one before.

    import pandas as pd
    import zelv

    a = pd.Series([10.0, 10.5, 10.25], index=pd.to_datetime(["09:30:01", "09:30:04", "09:30:07"]))
    b = pd.Series([20.0, 20.5], index=pd.to_datetime(["09:30:02", "09:30:06"]))
    zelv.refresh_sample({"A": a, "B": b})   # a DataFrame: each series' value at each refresh time
    zelv.refresh_points({"A": a, "B": b})   # the refresh times and every series' counts

Both take series as users hold them (sequences or Mappings of numpy arrays or pandas objects, or a
long table of ticks) and compare their stamps exactly, in their own types. The ZELV library and
the engine that does the sampling are loaded on first use; see `load`. Every call
releases the GIL while the libraries run, and calls from several threads at once are
independent.

For many days of ticks and many groups of assets: `sample_day` and `reduce_day` sample (and
reduce, by default with `realized_covariance`) every named group of one day's long table of
ticks (a calendar date, or a `Session` such as "17:00 America/Chicago"), and `zelv.dask`,
imported on first use, runs `reduce_day` on Dask for days in partitions or files, days split
across them too. For ticks that arrive in chunks (a live feed, a day in several files), a
`Refresher` gives the rows of `refresh_points` or `refresh_sample` as they become final.
`pairwise_covariance` gives the covariance matrix of many series, every pair sampled on its own,
in one native pass. Besides `realized_covariance`, the reductions and `pairwise_covariance` take
the noise-robust `preaveraged_covariance(...)` and `kernel_covariance(...)`.

This module only gathers the package's public names; each lives in a module of its own.
"""

from __future__ import annotations

from typing import Any, List

from ._covariance import (CovarianceEstimator, KernelCovariance, PreaveragedCovariance,
                          RealizedCovariance, kernel_covariance, preaveraged_covariance,
                          realized_covariance)
from ._days import Reduction, reduce_day, sample_day
from ._frames import RefreshPoints, Sample
from ._groups import Groups
from ._library import Library, LibraryNotFoundError, LibraryWarning, load, package_version
from ._pairwise import PairwiseCovariance, pairwise_covariance
from ._refresh import nsmaller, refresh_points, refresh_sample
from ._refresher import Refresher
from ._sessions import Session

__all__ = ["CovarianceEstimator", "Groups", "KernelCovariance", "Library", "LibraryNotFoundError",
           "LibraryWarning", "PairwiseCovariance", "PreaveragedCovariance", "RealizedCovariance",
           "Reduction", "Refresher", "RefreshPoints", "Sample", "Session", "kernel_covariance",
           "load", "nsmaller", "pairwise_covariance", "preaveraged_covariance",
           "realized_covariance", "reduce_day", "refresh_points", "refresh_sample", "sample_day",
           "__version__"]

__version__: str = package_version()


def __dir__() -> List[str]:
    """The public names only: not the modules they come from, nor this module's own imports."""
    return sorted([*__all__, "dask"])


def __getattr__(name: str) -> Any:
    """zelv.dask, the Dask layer, is imported on first use: it needs Dask, which the rest of the
    package does not."""
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
