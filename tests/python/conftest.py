"""Shared by the tests of the Python package: the tool they compare with, the
corpus, and the tool's epochs of a log."""

import datetime
import json
import os
import pathlib
import subprocess

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
CORPUS = sorted((REPO / "tests" / "data" / "gpsd").glob("*.log")) + [REPO / "examples" / "drive.nmea"]
DRIVE = REPO / "examples" / "drive.nmea"
ROUTE = REPO / "examples" / "drive.gpx"


def tool_path():
    tool = os.environ.get("TESK_GPS_TOOL") or str(REPO / "build" / "release" / "tools" / "tesk-gps" / "tesk-gps")
    if not os.access(tool, os.X_OK):
        pytest.fail(f"no tesk-gps at {tool}: set TESK_GPS_TOOL to the built tool")
    return tool


def run_tool(*args, timeout=60):
    done = subprocess.run(
        [tool_path(), *map(str, args)], stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout, check=True
    )
    return [json.loads(line) for line in done.stdout.decode().splitlines()]


def record_time(record):
    """The UTC time of a RECORD of the tool's jsonl, read as the tool reads a
    record's date (two-digit years), or None when it holds no date."""
    date, clock = record["date"], record["time"]
    if not (1 <= date["month"] <= 12 and 1 <= date["day"] <= 31):
        return None
    y = date["year"]
    year = 2000 + y if y < 80 else 1900 + y if y < 100 else 2000 + y if y < 1980 else y
    start = datetime.datetime(year, date["month"], 1, tzinfo=datetime.timezone.utc)
    return start + datetime.timedelta(
        days=date["day"] - 1,
        hours=clock["hour"],
        minutes=clock["minute"],
        seconds=clock["second"],
        milliseconds=clock.get("millisecond", 0),
    )


def no_position(record):
    return record["valid"] == 0 and (record["flags"] & 0x10) == 0
