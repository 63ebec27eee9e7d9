"""Start-up of the worker processes of zelv.dask.local_cluster (a Dask preload module).

A worker process gets WORKER_ENVIRON in its environment only once it runs, and the C allocator
reads its MALLOC_* variables when the process starts, before that. So each worker applies them
again here, at run time, with glibc's mallopt: this way the workers get them without the
process that starts them putting them into its own environment first.
"""

from __future__ import annotations

import ctypes
import os
from typing import Any, Dict

# glibc's <malloc.h>: the parameters of mallopt that the MALLOC_*_ variables set.
MALLOPT_PARAMETERS = {"MALLOC_TRIM_THRESHOLD_": -1, "MALLOC_MMAP_THRESHOLD_": -3,
                      "MALLOC_ARENA_MAX": -8}


def apply_malloc_settings() -> Dict[str, int]:
    """Sets the allocator's parameters from this process's MALLOC_TRIM_THRESHOLD_,
    MALLOC_MMAP_THRESHOLD_ and MALLOC_ARENA_MAX; returns those set. Does nothing where the C
    library has no mallopt (it is glibc's). The arena count holds for threads started after
    it: a worker starts its tasks' thread after its preload modules have run."""
    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):
        return {}
    mallopt.argtypes = (ctypes.c_int, ctypes.c_int)
    mallopt.restype = ctypes.c_int
    applied = {}
    for variable, parameter in MALLOPT_PARAMETERS.items():
        value = os.environ.get(variable, "")
        if value.isdigit() and mallopt(parameter, int(value)) == 1:
            applied[variable] = int(value)
    return applied


def dask_setup(worker: Any) -> None:
    """Dask runs this in each worker as it starts (and in each one started again)."""
    apply_malloc_settings()
