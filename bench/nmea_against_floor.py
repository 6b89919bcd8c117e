#!/usr/bin/env python3
"""The NMEA decoder against the line-end and checksum floor, in instructions and in time.

    bench/nmea_against_floor.py [--runs N] [--cpu C] [PATH/TO/nmea_parse]

Instructions, on the corpus mix and on the generated log that the decoder
decodes whole (the BM_Decoded_* benchmarks, bench/decoded_log.h): each benchmark of nmea_parse runs once (one pass over its lines)
under callgrind (valgrind package); the inclusive instructions of the pass
function (FloorPass for BM_LineEndsAndChecksums, DecodePass for the others) are
divided by the lines of the pass. Instruction counts do not move with the
machine's load.

Time: N runs of the program (default 10), each running the floor and
BM_ParseSentence one after the other, so that both see the same moments of a
busy machine; the median of each over the runs, and their ratio. --cpu pins
the runs to one core with taskset.
"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile

from callgrind_out import inclusive_cost

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
parser = argparse.ArgumentParser()
parser.add_argument("binary", nargs="?", default=os.path.join(here, "build/release/bench/nmea_parse"))
parser.add_argument("--runs", type=int, default=10)
parser.add_argument("--cpu", type=int, default=None)
parser.add_argument("--no-time", action="store_true", help="instructions only")
args = parser.parse_args()

FLOOR = "BM_LineEndsAndChecksums"
DECODED_FLOOR = "BM_Decoded_LineEndsAndChecksums"
logs = [("the corpus mix", FLOOR,
         [FLOOR, "BM_ParseSentence"] + ["BM_ParseType/" + t for t in
                                        ("GGA", "GLL", "RMC", "GSA", "GSV", "VTG", "ZDA", "other")]),
        ("the fully decoded log", DECODED_FLOOR,
         [DECODED_FLOOR, "BM_Decoded_ParseSentence"] + ["BM_Decoded_ParseType/" + t for t in
                                                        ("GGA", "RMC", "GSA", "GSV", "VTG", "ZDA")])]


def instructions(name, folder):
    out = os.path.join(folder, "callgrind.out")
    report = os.path.join(folder, "report.json")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, args.binary,
                    "--benchmark_filter=^" + name + "$", "--benchmark_min_time=0",
                    "--benchmark_out_format=json", "--benchmark_out=" + report],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    lines = json.load(open(report))["benchmarks"][0]["lines_per_pass"]
    pass_function = "(anonymous namespace)::" + ("FloorPass(" if name in (FLOOR, DECODED_FLOOR) else "DecodePass(")
    calls, cost = inclusive_cost(out, pass_function)
    return cost / (calls * lines), int(lines)


with tempfile.TemporaryDirectory() as folder:
    per_line = {}
    for title, floor_name, benchmarks in logs:
        print("instructions per line on %s (callgrind, one pass each):" % title)
        for name in benchmarks:
            per_line[name], lines = instructions(name, folder)
            ratio = per_line[name] / per_line[floor_name]
            print("  %-34s %8d lines %7.0f per line %5.2fx the floor" % (name, lines, per_line[name], ratio))

    if not args.no_time:
        times = {FLOOR: [], "BM_ParseSentence": []}
        command = [args.binary, "--benchmark_filter=^(%s|BM_ParseSentence)$" % FLOOR,
                   "--benchmark_min_time=0.5", "--benchmark_format=json"]
        if args.cpu is not None:
            command = ["taskset", "-c", str(args.cpu)] + command
        for _ in range(args.runs):
            result = subprocess.run(command, check=True, capture_output=True, text=True).stdout
            for b in json.loads(result)["benchmarks"]:
                times[b["name"]].append(b["real_time"] * 1e6 / b["lines_per_pass"])  # ms per pass -> ns per line
        floor = statistics.median(times[FLOOR])
        decode = statistics.median(times["BM_ParseSentence"])
        print("time per line, median of %d alternating runs:" % args.runs)
        print("  %-26s %7.1f ns (runs %.1f to %.1f)" % (FLOOR, floor, min(times[FLOOR]), max(times[FLOOR])))
        print("  %-26s %7.1f ns (runs %.1f to %.1f)  %.2fx the floor" %
              ("BM_ParseSentence", decode, min(times["BM_ParseSentence"]),
               max(times["BM_ParseSentence"]), decode / floor))
