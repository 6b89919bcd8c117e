#!/usr/bin/env python3
"""Instructions per filter step, ours and the Eigen reference, in one run.

    bench/filter_instructions.py [PATH/TO/track_filter]

Runs both benchmarks of track_filter once under callgrind (valgrind package)
and prints, for CTrackFilter::Filter and the reference's Filter, the number of
calls and the instructions per call (inclusive: everything the step calls).
Instruction counts do not move with the machine's load.
"""
import os
import re
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "build/release/bench/track_filter")
steps = {"ours": "CTrackFilter::Filter(", "Eigen": "(anonymous namespace)::EigenTrackFilter::Filter("}

with tempfile.TemporaryDirectory() as folder:
    out = os.path.join(folder, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, binary,
                    "--benchmark_filter=BM_TrackFilter$|BM_EigenFixedSizeReference$",
                    "--benchmark_min_time=0.05"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    lines = open(out).read().split("\n")

# Names are written once, at their first use; later uses give the id only.
names = {}
totals = {key: [0, 0] for key in steps}
callee = None
for i, line in enumerate(lines):
    m = re.match(r"(c?fn)=\((\d+)\)(?: (.*))?", line)
    if m:
        if m.group(3):
            names[m.group(2)] = m.group(3)
        callee = names.get(m.group(2), "") if m.group(1) == "cfn" else None
    elif line.startswith("calls=") and callee:
        for key, prefix in steps.items():
            if callee.startswith(prefix):
                totals[key][0] += int(line.split("=")[1].split()[0])
                totals[key][1] += int(lines[i + 1].split()[1])
for key, (calls, cost) in totals.items():
    print("%-6s %8d calls  %6.0f instructions per step" % (key, calls, cost / calls if calls else 0))
