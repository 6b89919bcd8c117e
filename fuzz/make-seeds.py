#!/usr/bin/python3
"""Writes the fuzz seeds made from the receiver logs of tests/data/gpsd.

Run once by hand (/usr/bin/python3 fuzz/make-seeds.py); the seeds are then
merged into fuzz/corpus/TARGET with -merge=1 and kept there. From each log:
the first sentence of each type (parse_sentence) and short epoch windows of
three epochs (the others), each with the header bytes its target reads first
(decoder settings, chunk seed, capacity, piece and read sizes).
"""
import os
import pathlib

root = pathlib.Path(__file__).resolve().parent
logs = sorted((root.parent / "tests" / "data" / "gpsd").glob("*.log"))
out = root / "seeds"

CLASSIC, MODERN = 0x00, 0x3F


def write(target, name, data):
    d = out / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data)


for log in logs:
    stem = log.stem
    lines = [l for l in log.read_bytes().splitlines(keepends=True) if l.startswith(b"$") or l.startswith(b"!")]
    if not lines:
        continue
    seen = set()
    for l in lines:
        kind = l[:6]
        if kind in seen or len(l) > 130:
            continue
        seen.add(kind)
        letters = "".join(c for c in kind[1:].decode("ascii", "replace") if c.isalnum())
        name = "gpsd-%s-%s" % (stem, letters or "short")
        write("parse_sentence", name, bytes([MODERN]) + l)
        write("nmea_writer", name, bytes([MODERN]) + l)
    # Windows of three epochs (three GGA or, lacking GGA, RMC), at the start and in the middle.
    closers = [i for i, l in enumerate(lines) if l[3:6] == b"GGA"] or [i for i, l in enumerate(lines) if l[3:6] == b"RMC"]
    windows = []
    if closers:
        windows.append(b"".join(lines[: closers[min(2, len(closers) - 1)] + 1]))
        if len(closers) > 8:
            mid = len(closers) // 2
            windows.append(b"".join(lines[closers[mid] + 1 : closers[mid + 3] + 1]))
    else:
        windows.append(b"".join(lines[:12]))
    for k, w in enumerate(windows):
        w = w[:4000]
        name = "gpsd-%s-%d" % (stem, k)
        for target, header in (
            ("parse_sentence", bytes([MODERN | 0x40])),
            ("log_replay", bytes([MODERN if k else CLASSIC])),
            ("nmea_writer", bytes([CLASSIC if k else MODERN])),
            ("nmea_listener", bytes([MODERN | 0x40, 0x17])),
            ("read_log_line", bytes([0x01, 0x01])),  # capacity 255
            ("net_stream", bytes([0x20, 0x02, 0x00])),  # pieces of 65, reads of 513
        ):
            write(target, name, header + w)
