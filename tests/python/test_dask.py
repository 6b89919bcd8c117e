"""teskgps.dask.read_logs on a cluster of worker processes on this machine
equals reading the logs one by one."""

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
