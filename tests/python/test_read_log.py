"""read_log, to_numpy and to_pandas against `tesk-gps replay --format jsonl`,
parse and simulate against the tool, and the errors of the calls."""

import math

import numpy
import pytest

import teskgps
from conftest import CORPUS, DRIVE, ROUTE, no_position, record_time, run_tool

FIX = {0x400: "rtk", 0x080: "dgps"}


def nmea(body):
    """The sentence of `body` (between '$' and '*') with its checksum."""
    check = 0
    for c in body.encode():
        check ^= c
    return f"${body}*{check:02X}"


GGA = "GPGGA,081405,4808.2377,N,01134.5299,E,1,09,0.6,519.8,M,47.9,M,,"
RMC = "GNRMC,081405.25,A,4808.2377,N,01134.5299,E,21.3,0.9,120626,,,A"


def expected_fix(record):
    if record["valid"] == 0:
        return "none"
    for flag, name in FIX.items():
        if record["flags"] & flag:
            return name
    return "gps"


def check_against_tool(epochs, records):
    """Every epoch (as an Epoch and as a row of to_numpy) is the tool's record."""
    assert len(epochs) == len(records)
    rows = epochs.to_numpy()
    assert len(rows) == len(records)
    for i, (epoch, row, record) in enumerate(zip(epochs, rows, records)):
        where = f"epoch {i}"
        when = record_time(record)
        assert epoch.time == when, where
        if when is None:
            assert numpy.isnat(row["time"]), where
        else:
            assert row["time"] == numpy.datetime64(when.replace(tzinfo=None), "ms"), where
        if no_position(record):
            assert epoch.lat is None and epoch.lon is None, where
            assert math.isnan(row["lat"]) and math.isnan(row["lon"]), where
        else:
            assert (epoch.lat, epoch.lon) == (record["latitude"], record["longitude"]), where
            assert (row["lat"], row["lon"]) == (record["latitude"], record["longitude"]), where
        for name, key in [("alt", "altitude"), ("speed", "speed"), ("course", "course"), ("pdop", "pdop"),
                          ("hdop", "hdop"), ("vdop", "vdop")]:
            # The tool writes null for a value that is not finite.
            want = record[key]
            got = getattr(epoch, name)
            assert (got == want) if want is not None else not math.isfinite(got), (where, name)
            assert row[name] == got or (math.isnan(got) and math.isnan(row[name])), (where, name)
        assert (epoch.valid, bool(row["valid"])) == (record["valid"] == 1,) * 2, where
        assert epoch.fix == row["fix"] == expected_fix(record), where
        assert epoch.sats_used == row["sats_used"] == record["satsUsed"], where
        assert epoch.flags == row["flags"] == record["flags"], where
        sats = record["satellites"]
        assert row["sats_in_view"] == sats["inView"], where
        assert [(s["prn"], s["elevation"], s["azimuth"], s["snr"]) for s in epoch.satellites] == [
            (s["prn"], s["elevation"], s["azimuth"], s["snr"]) for s in sats["sats"]
        ], where
        assert epoch.used_in_fix == sats["usedInFix"], where



@pytest.mark.parametrize("modern", [False, True], ids=["classic", "modern"])
@pytest.mark.parametrize("log", CORPUS, ids=[p.name for p in CORPUS])
def test_every_log_reads_as_the_tool_replays_it(log, modern):
    records = run_tool("replay", log, "--format", "jsonl", *(["--modern"] if modern else []))
    check_against_tool(teskgps.read_log(log, modern=modern), records)


@pytest.mark.parametrize(
    "kwargs, options",
    [
        ({"filter": "track"}, ["--filter", "track"]),
        ({"filter": "kinematic"}, ["--filter", "kinematic"]),
        ({"smooth": True}, ["--smooth"]),
        ({"filter": "kinematic", "modern": True}, ["--filter", "kinematic", "--modern"]),
    ],
    ids=["track", "kinematic", "smooth", "kinematic-modern"],
)
def test_filters_give_the_tools_epochs(kwargs, options):
    check_against_tool(teskgps.read_log(DRIVE, **kwargs), run_tool("replay", DRIVE, "--format", "jsonl", *options))


def test_pandas_frame_holds_the_arrays_columns():
    epochs = teskgps.read_log(DRIVE, modern=True)
    rows, frame = epochs.to_numpy(), epochs.to_pandas()
    assert list(frame.columns) == list(teskgps.COLUMNS)
    assert len(frame) == len(rows) > 0
    assert str(frame["time"].dtype) == "datetime64[ns, UTC]"
    assert numpy.array_equal(frame["time"].dt.tz_localize(None).to_numpy().astype("M8[ms]"), rows["time"],
                             equal_nan=True)
    for name in ("lat", "lon", "speed", "sats_used", "flags"):
        assert numpy.array_equal(frame[name].to_numpy(), rows[name], equal_nan=True), name
    assert list(frame["fix"].astype(str)) == list(rows["fix"])


def test_simulate_drives_the_route_as_the_tool_does():
    epochs = teskgps.simulate(ROUTE, 50, 2.5)
    records = run_tool("simulate", ROUTE, "--speed", "50", "--interval", "2.5", "--format", "jsonl")
    assert len(epochs) == len(records) > 2
    assert [(e.lat, e.lon, e.speed, e.course) for e in epochs] == [
        (r["latitude"], r["longitude"], r["speed"], r["course"]) for r in records
    ]
    assert all(e.time is None for e in epochs)


@pytest.mark.parametrize(
    "sentence, modern, decoded, reason, checks",
    [
        (nmea(GGA), False, True, None, {"sats_used": 9, "alt": 519.8, "valid": True, "fix": "gps"}),
        (nmea(GGA) + "\r\n", False, True, None, {"sats_used": 9, "sentence": "GPGGA"}),
        (nmea(GGA)[:-2] + "00", False, False, "bad checksum", {"valid": False, "lat": None}),
        (nmea(GGA)[:-2] + "00", True, False, "bad checksum", {"valid": False, "lat": None}),
        (nmea(RMC), True, True, None, {"valid": True, "sentence": "GNRMC"}),
        (nmea(RMC), False, False, "other talker", {}),
    ],
    ids=["gga", "gga-crlf", "bad-checksum", "modern-bad-checksum", "modern-rmc", "classic-gn"],
)
def test_parse_gives_the_record_or_the_reason(sentence, modern, decoded, reason, checks):
    got = teskgps.parse(sentence, modern=modern)
    assert (got["decoded"], got["reason"]) == (decoded, reason)
    for key, value in checks.items():
        assert got[key] == value, key
    if decoded:
        assert abs(got["lat"] - (48 + 8.2377 / 60)) < 1e-9


def test_modern_rmc_time_has_its_milliseconds():
    got = teskgps.parse(nmea(RMC), modern=True)
    assert got["time"].isoformat() == "2026-06-12T08:14:05.250000+00:00"
    assert abs(got["speed"] - 21.3 * 1.852) < 1e-9


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda d: teskgps.read_log(d / "missing.nmea"), FileNotFoundError, "No such file or directory"),
        (lambda d: teskgps.read_log(d), IsADirectoryError, "Is a directory"),
        (lambda d: teskgps.read_log(""), FileNotFoundError, "cannot open ''"),
        (lambda d: teskgps.read_log(DRIVE, filter="gauss"), ValueError, "'gauss' is not a filter"),
        (lambda d: teskgps.read_log(DRIVE, filter=1), ValueError, "filter must be"),
        (lambda d: teskgps.read_log(DRIVE, filter="track", smooth=True), ValueError, "exclude each other"),
        (lambda d: teskgps.read_log(42), ValueError, "a path must be"),
        (lambda d: teskgps.read_log("a\0b"), ValueError, "NUL"),
        (lambda d: teskgps.simulate(d / "missing.gpx", 50), FileNotFoundError, "No such file or directory"),
        (lambda d: teskgps.simulate(DRIVE, 50), ValueError, "drive.nmea"),
        (lambda d: teskgps.simulate(ROUTE, 0), ValueError, "speed must be a number greater than 0"),
        (lambda d: teskgps.simulate(ROUTE, float("nan")), ValueError, "speed must be"),
        (lambda d: teskgps.simulate(ROUTE, 50, -1), ValueError, "interval must be a number greater than 0"),
        (lambda d: teskgps.simulate(ROUTE, 1e-9, 1e-9), ValueError, "at least 1 mm per step"),
        (lambda d: teskgps.simulate(ROUTE, "fast"), ValueError, "must be numbers"),
        (lambda d: teskgps.parse(b"$GPGGA"), ValueError, "takes a str"),
        (lambda d: teskgps.parse("$GPGGA,1\r\n$GPGGA,2"), ValueError, "one sentence"),
    ],
    ids=lambda v: v.__name__ if isinstance(v, type) else None,
)
def test_bad_paths_and_arguments_raise(tmp_path, call, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(")):
        call(tmp_path)


def test_unreadable_log_is_a_permission_error(tmp_path):
    log = tmp_path / "locked.nmea"
    log.write_bytes(DRIVE.read_bytes())
    log.chmod(0)
    try:
        readable = open(log, "rb")  # root reads it anyway
        readable.close()
        assert len(teskgps.read_log(log)) > 0
    except PermissionError:
        with pytest.raises(PermissionError, match="Permission denied"):
            teskgps.read_log(log)


def test_epochs_index_like_a_sequence():
    epochs = teskgps.read_log(DRIVE)
    assert epochs[-1].time == list(epochs)[-1].time
    with pytest.raises(IndexError):
        epochs[len(epochs)]
    empty = teskgps.read_log(CORPUS[0].parent / "hp58534a.log")
    assert len(empty) == 0 and empty.to_numpy().shape == (0,) and list(empty.to_pandas().columns) == list(
        teskgps.COLUMNS
    )


@pytest.mark.parametrize("modern", [False, True], ids=["classic", "modern"])
def test_logs_read_in_threads_equal_logs_read_one_by_one(modern):
    # read_log runs without the GIL; the classic decoder's one GSV table for
    # the whole process must not mix the skies of logs read at once.
    from concurrent.futures import ThreadPoolExecutor

    logs = CORPUS * 3
    alone = [teskgps.read_log(log, modern=modern).to_numpy() for log in logs]
    with ThreadPoolExecutor(max_workers=8) as pool:
        together = list(pool.map(lambda log: teskgps.read_log(log, modern=modern), logs))
    for log, want, got in zip(logs, alone, together):
        assert got.to_numpy().tobytes() == want.tobytes(), log.name
        assert [e.satellites for e in got] == [e.satellites for e in teskgps.read_log(log, modern=modern)], log.name
