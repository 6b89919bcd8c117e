#!/usr/bin/env bash
# Whole-process comparison of `tesk-gps replay --format jsonl` with gpsdecode -j
# (Debian package gpsd-clients) on the same large logs, in the same run.
#
#   bench/compare_gpsdecode.sh [PATH/TO/tesk-gps] [REPEAT]
#
# Builds two logs of about 28 MB in a temporary folder (the bundled sample
# drive back to back, and every corpus log back to back), runs each program
# REPEAT times (default 5) on each log, alternating, with output to /dev/null,
# and reports the best wall-clock time of each and their ratio.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/release/tools/tesk-gps/tesk-gps}
repeat=${2:-5}
corpus=${TESK_GPS_CORPUS_DIR:-$here/tests/data}

command -v gpsdecode >/dev/null || { echo "gpsdecode not found (apt-get install gpsd-clients)" >&2; exit 1; }
[ -x "$tool" ] || { echo "tesk-gps not found at $tool (build the release preset first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for _ in $(seq 100); do cat "$here/examples/drive.nmea"; done > "$work/drive.nmea"
if compgen -G "$corpus/gpsd/*.log" >/dev/null; then
    for _ in $(seq 70); do cat "$corpus"/gpsd/*.log; done > "$work/corpus.nmea"
fi

# Wall-clock nanoseconds of one run of "$@" < $input, output discarded.
run_ns() {
    local input=$1; shift
    local start end
    start=$(date +%s%N)
    "$@" < "$input" > /dev/null
    end=$(date +%s%N)
    echo $((end - start))
}

printf '%-8s %8s %9s %12s %12s %11s %11s %7s\n' log MB lines tesk-gps_s gpsdecode_s tesk_us/ln gpsd_us/ln ratio
for log in "$work"/*.nmea; do
    lines=$(wc -l < "$log")
    bytes=$(stat -c %s "$log")
    # Alternate the two programs so that both meet the same load on the machine.
    ours=; theirs=
    for _ in $(seq "$repeat"); do
        o=$(run_ns "$log" "$tool" replay - --format jsonl)
        t=$(run_ns "$log" gpsdecode -j)
        if [ -z "$ours" ] || [ "$o" -lt "$ours" ]; then ours=$o; fi
        if [ -z "$theirs" ] || [ "$t" -lt "$theirs" ]; then theirs=$t; fi
    done
    awk -v n="$(basename "$log" .nmea)" -v b="$bytes" -v l="$lines" -v o="$ours" -v t="$theirs" 'BEGIN {
        printf "%-8s %8.1f %9d %12.3f %12.3f %11.3f %11.3f %6.1fx\n", n, b / 1e6, l, o / 1e9, t / 1e9,
               o / 1e3 / l, t / 1e3 / l, t / o }'
done
