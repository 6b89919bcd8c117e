"""teskgps.dask.read_logs on a cluster of worker processes on this machine
equals reading the logs one by one."""

import json
import os
import pathlib
import subprocess
import time

import pandas
import pytest

import teskgps
import teskgps.dask
from conftest import CORPUS

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None,
        worker_dashboard_address=None,
    )
    with cluster, distributed.Client(cluster, timeout=60) as c:
        yield c


def one_by_one(paths, **kwargs):
    frames = []
    for path in paths:
        frame = teskgps.read_log(path, **kwargs).to_pandas()
        frame["file"] = str(path)
        frames.append(frame)
    return pandas.concat(frames, ignore_index=True)


@pytest.mark.parametrize("kwargs", [{}, {"modern": True}, {"modern": True, "filter": "kinematic"}],
                         ids=["classic", "modern", "kinematic"])
def test_read_logs_on_worker_processes_equals_read_log(client, kwargs):
    paths = [str(p) for p in CORPUS]
    frame = teskgps.dask.read_logs(paths, **kwargs)
    assert frame.npartitions == len(paths)
    got = client.compute(frame).result(timeout=120).reset_index(drop=True)
    want = one_by_one(paths, **kwargs)
    pandas.testing.assert_frame_equal(got, want)
    assert got.dtypes.equals(teskgps.dask.meta().dtypes)


def test_glob_reads_its_matches_in_order(client):
    pattern = str(CORPUS[0].parent / "*.log")
    got = client.compute(teskgps.dask.read_logs(pattern, modern=True)).result(timeout=120)
    assert list(pandas.unique(got["file"])) == sorted(
        str(p) for p in CORPUS[0].parent.glob("*.log") if len(teskgps.read_log(p, modern=True))
    )


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda d: teskgps.dask.read_logs(str(d / "*.nmea")), FileNotFoundError, "no file matches"),
        (lambda d: teskgps.dask.read_logs([]), ValueError, "at least one log"),
        (lambda d: teskgps.dask.read_logs(str(CORPUS[0]), filter="gauss"), ValueError, "is not a filter"),
    ],
    ids=["no-match", "empty", "bad-filter"],
)
def test_bad_arguments_fail_at_once(tmp_path, call, error, message):
    with pytest.raises(error, match=message):
        call(tmp_path)


def test_missing_log_fails_the_computation(client, tmp_path):
    frame = teskgps.dask.read_logs([str(CORPUS[0]), str(tmp_path / "gone.nmea")])
    with pytest.raises(FileNotFoundError, match="gone.nmea"):
        client.compute(frame).result(timeout=120)


@pytest.fixture(scope="module")
def scheduler_address(tmp_path_factory):
    """A scheduler and two worker processes started as a user starts them on
    the machines of a cluster (`dask-scheduler`, `dask-worker`), here on
    loopback, meeting through a scheduler file; the address a client gets."""
    folder = tmp_path_factory.mktemp("cluster")
    address_file = folder / "scheduler.json"
    processes, outputs = [], []

    # The workers import the package this test imported, wherever they start.
    package_root = str(pathlib.Path(teskgps.__file__).resolve().parents[1])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [package_root, os.environ.get("PYTHONPATH")])))

    def start(command, output):
        outputs.append(open(folder / output, "wb"))
        processes.append(subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                          stdout=outputs[-1], stderr=subprocess.STDOUT))

    try:
        start(["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--no-show",
               "--scheduler-file", str(address_file), "--idle-timeout", "300"], "scheduler.out")
        deadline, address = time.monotonic() + 60, None
        while address is None:
            assert processes[0].poll() is None, (folder / "scheduler.out").read_text()
            assert time.monotonic() < deadline, "the scheduler wrote no address in 60 s"
            try:  # the file may be there before all of it is written
                address = json.loads(address_file.read_text())["address"]
            except (FileNotFoundError, ValueError, KeyError):
                time.sleep(0.1)
        assert address.startswith("tcp://127.0.0.1:")
        start(["dask-worker", "--scheduler-file", str(address_file), "--host", "127.0.0.1", "--nworkers", "2",
               "--nthreads", "1", "--no-dashboard", "--death-timeout", "60"], "workers.out")
        yield address
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in reversed(processes):
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for output in outputs:
            output.close()


def test_read_logs_through_a_scheduler_address_equals_read_log(scheduler_address):
    paths = [str(p) for p in CORPUS]
    with distributed.Client(scheduler_address, timeout=60) as c:
        c.wait_for_workers(2, timeout=60)
        assert len(c.scheduler_info()["workers"]) == 2
        got = c.compute(teskgps.dask.read_logs(paths, modern=True)).result(timeout=120)
    pandas.testing.assert_frame_equal(got.reset_index(drop=True), one_by_one(paths, modern=True))
