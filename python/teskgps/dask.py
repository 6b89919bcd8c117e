"""A fleet's logs as one dask DataFrame: one partition per log.

    >>> from dask.distributed import Client, LocalCluster
    >>> import teskgps.dask
    >>> with LocalCluster(n_workers=4, host="127.0.0.1", dashboard_address=None) as cluster, Client(cluster):
    ...     frame = teskgps.dask.read_logs("logs/*.nmea", modern=True)
    ...     print(frame.groupby("file").speed.max().compute())

Each partition is ``teskgps.read_log(path, ...).to_pandas()`` with a column
``file`` (the path as given), read on whichever worker dask chooses: the
workers need the package and the files at the same paths.
"""

from __future__ import annotations

import glob as _glob
import os
from typing import Iterable, List, Optional, Union

import teskgps

__all__ = ["meta", "read_logs"]


def meta():
    """The empty pandas DataFrame whose columns and dtypes every partition has:
    those of ``Epochs.to_pandas()`` and ``file``."""
    import pandas

    frame = teskgps._frame(__import__("numpy").empty(0, dtype=teskgps.dtype()))
    frame["file"] = pandas.Series([], dtype=object)
    return frame


def _read_one(path: str, modern: bool, filter: Optional[str]):
    frame = teskgps.read_log(path, modern=modern, filter=filter).to_pandas()
    frame["file"] = path
    return frame


def _paths(paths_or_glob: Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]]) -> List[str]:
    if isinstance(paths_or_glob, (str, os.PathLike)):
        text = os.fspath(paths_or_glob)
        if _glob.has_magic(text):
            paths = sorted(_glob.glob(text))
            if not paths:
                raise FileNotFoundError(f"no file matches '{text}'")
            return paths
        return [text]
    return [os.fspath(p) for p in paths_or_glob]


def read_logs(paths_or_glob, modern: bool = False, filter: Optional[str] = None):
    """The logs as a dask DataFrame with one partition per log, in the order
    given (a glob pattern: its matches in sorted order).

    Nothing is read until the frame is computed; then each log is replayed
    as ``teskgps.read_log`` does, on the scheduler in use (a
    ``dask.distributed`` client's cluster when one is made). A missing file
    fails the computation with FileNotFoundError; a glob that matches nothing
    and a bad ``filter`` fail at once.
    """
    import dask.dataframe as dd

    paths = _paths(paths_or_glob)
    if not paths:
        raise ValueError("read_logs needs at least one log")
    if filter is not None and filter not in ("track", "kinematic"):
        raise ValueError(f"'{filter}' is not a filter: track or kinematic")
    return dd.from_map(
        _read_one,
        paths,
        modern=bool(modern),
        filter=filter,
        meta=meta(),
        divisions=None,
        label="teskgps-read-log",
        enforce_metadata=False,
    )
