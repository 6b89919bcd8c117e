#!/usr/bin/env python3
"""Speeds of the Python package (figures in bench/README.md):

1. read_log(...).to_numpy() of a ~50 MB log, against `tesk-gps replay --format
   csv` of it and against pynmea2 parsing the same lines;
2. teskgps.dask.read_logs over 200 logs with 1, 2 and 4 worker processes.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_read.py \
        --tool build/release/tools/tesk-gps/tesk-gps

The logs are made from examples/drive.nmea (repeated) in a temporary folder.
Each figure is the best of --repeat runs.
"""

import argparse
import os
import pathlib
import subprocess
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]


def best(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=str(REPO / "build/release/tools/tesk-gps/tesk-gps"))
    parser.add_argument("--megabytes", type=float, default=50)
    parser.add_argument("--logs", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-dask", action="store_true")
    args = parser.parse_args()

    import teskgps

    drive = (REPO / "examples/drive.nmea").read_bytes()
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        big = folder / "big.nmea"
        copies = max(1, int(args.megabytes * 1e6 / len(drive)))
        big.write_bytes(drive * copies)
        lines = big.read_text(encoding="latin-1").splitlines()
        print(f"log: {big.stat().st_size / 1e6:.1f} MB, {len(lines)} lines")

        rows = []
        t_numpy = best(args.repeat, lambda: rows.append(len(teskgps.read_log(big).to_numpy())))
        print(f"read_log(...).to_numpy(): {t_numpy:.3f} s ({rows[-1]} epochs)")
        t_modern = best(args.repeat, lambda: teskgps.read_log(big, modern=True).to_numpy())
        print(f"read_log(..., modern=True).to_numpy(): {t_modern:.3f} s")
        t_pandas = best(args.repeat, lambda: teskgps.read_log(big).to_pandas())
        print(f"read_log(...).to_pandas(): {t_pandas:.3f} s")
        t_tool = best(
            args.repeat,
            lambda: subprocess.run([args.tool, "replay", str(big), "--format", "csv", "--out", os.devnull],
                                   check=True, stdin=subprocess.DEVNULL),
        )
        print(f"tesk-gps replay --format csv: {t_tool:.3f} s")
        try:
            import pynmea2
        except ImportError:
            pynmea2 = None
        if pynmea2 is not None:
            def parse_all():
                for line in lines:
                    try:
                        pynmea2.parse(line)
                    except pynmea2.ParseError:
                        pass
            t_pynmea = best(1, parse_all)
            print(f"pynmea2.parse of every line: {t_pynmea:.3f} s "
                  f"({t_pynmea / len(lines) * 1e6:.2f} us a line; {t_pynmea / t_numpy:.1f}x read_log)")

        if args.skip_dask:
            return
        import teskgps.dask
        from dask.distributed import Client, LocalCluster

        logs = []
        for i in range(args.logs):
            log = folder / f"log{i:03d}.nmea"
            log.write_bytes(drive * 4)
            logs.append(str(log))
        base = None
        for workers in (1, 2, 4):
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                              dashboard_address=None) as cluster, Client(cluster) as client:
                # Each run reads the logs in another order: another graph,
                # whose results the cluster does not hold yet.
                orders = iter([logs[k:] + logs[:k] for k in range(args.repeat + 1)])

                def run():
                    client.compute(teskgps.dask.read_logs(next(orders)).speed.max()).result()

                run()  # workers warm
                spent = best(args.repeat, run)
            base = base or spent
            print(f"read_logs of {args.logs} logs, {workers} worker process(es): {spent:.3f} s "
                  f"({base / spent:.2f}x one)")


if __name__ == "__main__":
    main()
