"""Tesk_GPS for Python: NMEA logs, live receivers and simulated drives as epochs.

    >>> import teskgps
    >>> epochs = teskgps.read_log("drive.nmea", filter="track")
    >>> frame = epochs.to_pandas()

Every call runs the library (libteskgps) with the GIL released. An ``Epochs``
holds the records as the library filled them; ``to_numpy()`` turns them into
a structured array in C++, without a Python object per epoch.

Errors are Python exceptions carrying the tool's one-line reasons:
``FileNotFoundError`` (and the other ``OSError`` kinds) for files and devices,
``ValueError`` for arguments the library does not take.
"""

from __future__ import annotations

import os
from typing import Any, Dict, Iterator, Optional, Tuple, Union

from . import _core

__all__ = [
    "COLUMNS",
    "Epoch",
    "Epochs",
    "Event",
    "Receiver",
    "dtype",
    "parse",
    "read_log",
    "simulate",
]

Epoch = _core.Epoch

_columns, _itemsize = _core.layout()
#: The columns of ``Epochs.to_numpy()`` and ``Epochs.to_pandas()``, in order.
COLUMNS: Tuple[str, ...] = tuple(name for name, _, _ in _columns)

_dtype = None


def dtype():
    """The numpy dtype of ``Epochs.to_numpy()`` (one field per column of COLUMNS)."""
    global _dtype
    if _dtype is None:
        import numpy

        _dtype = numpy.dtype(
            {
                "names": [c[0] for c in _columns],
                "formats": [c[1] for c in _columns],
                "offsets": [c[2] for c in _columns],
                "itemsize": _itemsize,
            }
        )
    return _dtype


#: The fix kinds of the column ``fix``, as the tool's outputs name them.
FIX_KINDS = ("none", "gps", "dgps", "rtk")


class Epochs:
    """The epochs of a log or a drive, in order.

    ``len(epochs)``, ``epochs[i]`` and iteration give ``Epoch`` objects, each
    with ``time`` (a ``datetime`` in UTC with the milliseconds, or None when
    the record has no date), ``lat`` and ``lon`` (degrees; None for an epoch
    without a fix and without a position), ``alt`` (m), ``speed`` (km/h),
    ``course`` (degrees from true north), ``valid``, ``fix`` ("none", "gps",
    "dgps", "rtk"), ``sats_used``, ``sats_in_view``, ``pdop``, ``hdop``,
    ``vdop``, ``flags`` and ``satellites`` (a list of dicts: prn, elevation,
    azimuth, snr, used) and ``used_in_fix`` (the identifiers the fix used).
    """

    __slots__ = ("_epochs",)

    def __init__(self, epochs: "_core.Epochs") -> None:
        self._epochs = epochs

    def __len__(self) -> int:
        return len(self._epochs)

    def __getitem__(self, index: int) -> Epoch:
        return self._epochs[index]

    def __iter__(self) -> Iterator[Epoch]:
        epochs = self._epochs
        for i in range(len(epochs)):
            yield epochs[i]

    def __repr__(self) -> str:
        return f"<teskgps.Epochs: {len(self)} epochs>"

    @property
    def refused_fixes(self) -> int:
        """Fixes the kinematic filter or the smoother refused (0 without them)."""
        return self._epochs.refused_fixes

    def to_numpy(self):
        """The epochs as a numpy structured array of ``dtype()``: one row per
        epoch, ``time`` as datetime64[ms] (NaT without a date), ``lat`` and
        ``lon`` NaN without a position, ``fix`` a 4-character string."""
        import numpy

        array = numpy.empty(len(self._epochs), dtype=dtype())
        self._epochs._fill(array)
        return array

    def to_pandas(self):
        """The epochs as a pandas DataFrame with the columns of COLUMNS
        (``time`` as datetime64[ns, UTC], ``fix`` a categorical)."""
        return _frame(self.to_numpy())


def _frame(array):
    import numpy
    import pandas

    frame = pandas.DataFrame({name: array[name] for name in COLUMNS})
    # Straight from the arrays: pandas.to_datetime and a Categorical made from
    # the strings took four fifths of the time of a small log's frame.
    frame["time"] = pandas.DatetimeIndex(array["time"].astype("datetime64[ns]")).tz_localize("UTC")
    codes = numpy.full(len(array), -1, dtype=numpy.int8)
    for code, kind in enumerate(FIX_KINDS):
        codes[array["fix"] == kind] = code
    frame["fix"] = pandas.Categorical.from_codes(codes, categories=FIX_KINDS)
    return frame


def _path(path: Union[str, "os.PathLike[str]"]) -> str:
    try:
        path = os.fspath(path)
    except TypeError:
        raise ValueError(f"a path must be a str or os.PathLike, got {type(path).__name__}") from None
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    return path


def read_log(
    path: Union[str, "os.PathLike[str]"],
    modern: bool = False,
    filter: Optional[str] = None,
    smooth: bool = False,
) -> Epochs:
    """Replays the NMEA log at ``path`` as ``tesk-gps replay`` does.

    ``modern`` decodes with the settings for current receivers (every
    satellite system, fractions of a second, an epoch per receiver cycle).
    ``filter`` runs a filter epoch by epoch: "track" (the track filter) or
    "kinematic" (the filter for moving vehicles). ``smooth`` smooths the whole
    log forward and backward instead (not with ``filter``).

    Raises FileNotFoundError (or another OSError) when the log cannot be
    read, ValueError for a filter that is not one of those.
    """
    return Epochs(_core.read_log(_path(path), bool(modern), filter, bool(smooth)))


def parse(sentence: str, modern: bool = False) -> Dict[str, Any]:
    """Decodes one NMEA sentence (with or without its line end) into a dict:
    the fields of an epoch (``time``, ``lat``, ... as ``Epoch`` has them) from
    a record that starts empty, ``decoded`` (whether a decoder took it),
    ``reason`` (why not, or None), ``passed`` (through the gate, as
    ``tesk-gps parse`` says) and ``sentence`` (its address, "GPGGA")."""
    if not isinstance(sentence, str):
        raise ValueError(f"parse takes a str, got {type(sentence).__name__}")
    return _core.parse(sentence, bool(modern))


def simulate(route: Union[str, "os.PathLike[str]"], speed: float, interval: float = 1.0) -> Epochs:
    """Drives the route of the GPX file ``route`` at ``speed`` km/h (at most
    300 is used), one epoch every ``interval`` simulated seconds, the route's
    end point included, as ``tesk-gps simulate`` does. The records carry no
    time (the simulation has no clock)."""
    try:
        speed = float(speed)
        interval = float(interval)
    except (TypeError, ValueError):
        raise ValueError("speed and interval must be numbers") from None
    return Epochs(_core.simulate(_path(route), speed, interval))


class Event(tuple):
    """An event of a live receiver other than an epoch: ``(id, name)``, the
    name one of "moved", "nofix", "nofix_timeout", "source_lost",
    "source_back"."""

    __slots__ = ()

    @property
    def id(self) -> int:
        return self[0]

    @property
    def name(self) -> str:
        return self[1]

    def __repr__(self) -> str:
        return f"Event({self[0]}, {self[1]!r})"


class Receiver:
    """A live receiver: a serial device ("/dev/ttyUSB0"), or a network source
    ("tcp://HOST:PORT", "udp://[ADDRESS]:PORT", "gpsd://HOST[:PORT]").

        with teskgps.Receiver("tcp://127.0.0.1:10110", timeout=5) as rx:
            for item in rx:
                if isinstance(item, teskgps.Epoch):
                    print(item.time, item.lat, item.lon)

    Iteration gives an ``Epoch`` for each epoch and an ``Event`` for the
    other events, in the order the receiver sent them, and ends when nothing
    came for ``timeout`` seconds (None: waits for ever) or the receiver is
    closed. ``log`` appends every accepted sentence to that NMEA file.
    Leaving the ``with`` block (or ``close()``) closes the receiver through
    the library's own close: the reader finishes the chunk it holds, then the
    log is closed. One Receiver is open at a time in a process.
    """

    def __init__(
        self,
        device: str,
        baud: int = 4800,
        modern: bool = False,
        filter: Optional[str] = None,
        log: Union[None, str, "os.PathLike[str]"] = None,
        timeout: Optional[float] = None,
    ) -> None:
        if not isinstance(device, str):
            raise ValueError(f"device must be a str, got {type(device).__name__}")
        if isinstance(baud, bool) or not isinstance(baud, int) or baud <= 0:
            raise ValueError(f"baud must be a positive whole number, got {baud!r}")
        if timeout is not None and not timeout >= 0:
            raise ValueError(f"timeout must be None or a number of seconds from 0, got {timeout!r}")
        self.timeout = timeout
        self._core = _core.Receiver(device, baud, bool(modern), filter, None if log is None else _path(log))
        self.device = device

    def open(self) -> "Receiver":
        """Opens the receiver (done by ``with``); raises OSError with the reason."""
        self._core.open()
        return self

    def close(self) -> None:
        """Closes the receiver and its log; the iteration then ends."""
        self._core.close()

    def __enter__(self) -> "Receiver":
        return self.open()

    def __exit__(self, *exc) -> None:
        self.close()

    def read(self, timeout: Optional[float] = None) -> Union[Epoch, Event, None]:
        """The next epoch or event, waiting up to ``timeout`` seconds (None:
        without limit); None when nothing came or the receiver is closed."""
        got = self._core.next(-1.0 if timeout is None else float(timeout))
        if isinstance(got, tuple):
            return Event(got)
        return got

    def __iter__(self) -> Iterator[Union[Epoch, Event]]:
        while True:
            got = self.read(self.timeout)
            if got is None:
                return
            yield got

    @property
    def counts(self) -> Dict[str, int]:
        """What became of the lines so far: the number per reason (decoded ones too)."""
        return self._core.counts()

    @property
    def dropped(self) -> int:
        """Epochs and events dropped because they were not read fast enough."""
        return self._core.dropped
