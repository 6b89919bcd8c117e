"""Receiver against sources on this machine: a TCP source on loopback and a
pseudo-terminal, each sending the sample drive, and the errors of opening."""

import os
import socket
import threading

import pytest

import teskgps
from conftest import DRIVE

LINES = DRIVE.read_bytes().splitlines(keepends=True)
TIMEOUT = 20  # seconds a test waits for what the source sent


def drive_epochs(count):
    return [(e.time, e.lat, e.lon) for e in teskgps.read_log(DRIVE)][:count]


def collect(receiver, count):
    """The first `count` epochs, and the events seen before them."""
    epochs, events = [], []
    for item in receiver:
        if isinstance(item, teskgps.Event):
            events.append(item.name)
            continue
        epochs.append((item.time, item.lat, item.lon))
        if len(epochs) == count:
            break
    return epochs, events


class TcpSource:
    """A receiver on 127.0.0.1: sends `lines` to each client in turn and holds
    the connection until the client closes it or the source is stopped."""

    def __init__(self, lines):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.server.settimeout(0.2)  # the accept loop looks at `stop` this often
        self.port = self.server.getsockname()[1]
        self.lines = lines
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            try:
                client, _ = self.server.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with client:
                client.sendall(b"".join(self.lines))
                client.settimeout(0.2)
                while not self.stop.is_set():
                    try:
                        if not client.recv(4096):
                            break  # the receiver closed
                    except socket.timeout:
                        continue
                    except OSError:
                        break

    def close(self):
        self.stop.set()
        self.thread.join(TIMEOUT)
        self.server.close()


@pytest.mark.parametrize("modern", [False, True], ids=["classic", "modern"])
def test_tcp_source_gives_the_drives_epochs(tmp_path, modern):
    count = 40
    source = TcpSource(LINES)
    log = tmp_path / "live.nmea"
    try:
        with teskgps.Receiver(f"tcp://127.0.0.1:{source.port}", modern=modern, log=log, timeout=TIMEOUT) as rx:
            epochs, events = collect(rx, count)
    finally:
        source.close()
    want = [(e.time, e.lat, e.lon) for e in teskgps.read_log(DRIVE, modern=modern)][:count]
    assert epochs == want
    assert "source_lost" not in events
    # The log holds the sentences of those epochs and replays to the same ones.
    assert [(e.time, e.lat, e.lon) for e in teskgps.read_log(log, modern=modern)][:count] == want


def test_pseudo_terminal_gives_the_drives_epochs():
    count = 25
    master, slave = os.openpty()
    path = os.ttyname(slave)
    stop = threading.Event()

    os.set_blocking(master, False)  # a full line discipline never holds the writer past `stop`

    def play():
        data = memoryview(b"".join(LINES))
        while data and not stop.is_set():
            try:
                data = data[os.write(master, data[:4096]):]
            except BlockingIOError:
                stop.wait(0.01)
            except OSError:
                return

    writer = threading.Thread(target=play, daemon=True)
    try:
        with teskgps.Receiver(path, baud=9600, timeout=TIMEOUT) as rx:
            writer.start()
            epochs, _ = collect(rx, count)
    finally:
        stop.set()
        writer.join(TIMEOUT)
        os.close(slave)
        os.close(master)
    assert epochs == drive_epochs(count)


def test_close_ends_the_iteration_and_frees_the_receiver():
    source = TcpSource(LINES)
    try:
        rx = teskgps.Receiver(f"tcp://127.0.0.1:{source.port}", timeout=TIMEOUT).open()
        assert rx.read(TIMEOUT) is not None
        with pytest.raises(RuntimeError, match="another Receiver is open"):
            teskgps.Receiver(f"tcp://127.0.0.1:{source.port}").open()
        rx.close()
        rx.close()
        assert rx.read(0.1) is None
        assert rx.counts.get("decoded", 0) > 0
        # Opened again, it reads the source from its start.
        with rx:
            first = rx.read(TIMEOUT)
            while isinstance(first, teskgps.Event):
                first = rx.read(TIMEOUT)
        assert (first.time, first.lat, first.lon) == drive_epochs(1)[0]
    finally:
        source.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda d: teskgps.Receiver(f"tcp://127.0.0.1:{free_port()}"), ConnectionRefusedError, "Connection refused"),
        (lambda d: teskgps.Receiver(str(d / "ttyNONE")), FileNotFoundError, "No such file or directory"),
        (lambda d: teskgps.Receiver(str(d)), OSError, "cannot open"),
        (lambda d: teskgps.Receiver("tcp://127.0.0.1"), OSError, "cannot open 'tcp://127.0.0.1'"),
    ],
    ids=["refused", "missing-device", "folder", "no-port"],
)
def test_sources_that_do_not_open_raise(tmp_path, make, error, message):
    rx = make(tmp_path)
    with pytest.raises(error, match=message):
        with rx:
            pass
    # The failed open left nothing held: another receiver may open.
    source = TcpSource(LINES)
    try:
        with teskgps.Receiver(f"tcp://127.0.0.1:{source.port}", timeout=TIMEOUT) as rx:
            assert rx.read(TIMEOUT) is not None
    finally:
        source.close()


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"baud": 1234}, "not a standard rate"),
        ({"baud": -1}, "positive whole number"),
        ({"baud": "fast"}, "positive whole number"),
        ({"filter": "gauss"}, "'gauss' is not a filter"),
        ({"timeout": -1}, "timeout must be"),
        ({"device": ""}, "device must name"),
        ({"device": 7}, "device must be a str"),
    ],
    ids=lambda v: next(iter(v)) if isinstance(v, dict) else None,
)
def test_bad_arguments_raise_value_error(kwargs, message):
    args = {"device": "tcp://127.0.0.1:1", **kwargs}
    with pytest.raises(ValueError, match=message):
        teskgps.Receiver(**args)
