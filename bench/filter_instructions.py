#!/usr/bin/env python3
"""Instructions per filter step: the track filter, the Eigen reference and the kinematic filter.

    bench/filter_instructions.py [PATH/TO/track_filter]

Runs the three benchmarks of track_filter once under callgrind (valgrind
package) and prints, for CTrackFilter::Filter, the reference's Filter and
CKinematicFilter::Filter (with its step rule), the number of calls and the
instructions per call (inclusive: everything the step calls).
Instruction counts do not move with the machine's load.
"""
import os
import subprocess
import sys
import tempfile

from callgrind_out import inclusive_cost

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "build/release/bench/track_filter")
steps = {"track": "CTrackFilter::Filter(_Filter_Data&)",
         "Eigen": "(anonymous namespace)::EigenTrackFilter::Filter(",
         "kinematic": "CKinematicFilter::Filter(_GPS_Data&)"}

with tempfile.TemporaryDirectory() as folder:
    out = os.path.join(folder, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, binary,
                    "--benchmark_filter=BM_TrackFilter$|BM_EigenFixedSizeReference$|BM_KinematicFilter$",
                    "--benchmark_min_time=0.05"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    totals = {key: inclusive_cost(out, prefix) for key, prefix in steps.items()}

for key, (calls, cost) in totals.items():
    print("%-9s %8d calls  %6.0f instructions per step" % (key, calls, cost / calls if calls else 0))
