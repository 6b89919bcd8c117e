#!/usr/bin/env bash
# Whole-process cost of `tesk-gps replay - --format jsonl` and `tesk-gps parse -`
# against the floor (bench/line_floor: read, line ends, checksums), on the same
# logs, in the same run.
#
#   bench/compare_floor.sh [BUILD_DIR] [REPEAT]
#
# BUILD_DIR (default build/release) holds tools/tesk-gps/tesk-gps and
# bench/line_floor. Builds two logs of about 28 MB in a temporary folder (the
# bundled sample drive back to back, and every corpus log back to back), runs
# the three programs REPEAT times (default 5) on each, alternating, with output
# to /dev/null, and reports the best wall-clock time of each. Then counts the
# instructions of each under callgrind (package valgrind) on a tenth of each
# log, with the part spent in the decoder (CNmeaParser::ParseSentence,
# inclusive) and in the JSON writer (AppendRecordJson and RecordJsonWriter::Append,
# inclusive). PIN=N runs the timed programs on core N (taskset).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
repeat=${2:-5}
corpus=${TESK_GPS_CORPUS_DIR:-$here/tests/data}
tool=$build/tools/tesk-gps/tesk-gps
floor=$build/bench/line_floor
for p in "$tool" "$floor"; do
    [ -x "$p" ] || { echo "$p not found (build the release preset first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for _ in $(seq 100); do cat "$here/examples/drive.nmea"; done > "$work/drive.nmea"
for _ in $(seq 10); do cat "$here/examples/drive.nmea"; done > "$work/drive.small"
if compgen -G "$corpus/gpsd/*.log" >/dev/null; then
    for _ in $(seq 70); do cat "$corpus"/gpsd/*.log; done > "$work/corpus.nmea"
    for _ in $(seq 7); do cat "$corpus"/gpsd/*.log; done > "$work/corpus.small"
fi

pin=()
if [ -n "${PIN:-}" ]; then pin=(taskset -c "$PIN"); fi

run_ns() {
    local input=$1; shift
    local start end
    start=$(date +%s%N)
    "${pin[@]}" "$@" < "$input" > /dev/null
    end=$(date +%s%N)
    echo $((end - start))
}

echo "wall clock, best of $repeat alternating runs:"
printf '%-8s %9s %10s %10s %10s %13s %13s\n' log lines floor_s replay_s parse_s replay/floor parse/replay
for log in "$work"/*.nmea; do
    lines=$(wc -l < "$log")
    f=; r=; p=
    for _ in $(seq "$repeat"); do
        t=$(run_ns "$log" "$floor"); if [ -z "$f" ] || [ "$t" -lt "$f" ]; then f=$t; fi
        t=$(run_ns "$log" "$tool" replay - --format jsonl); if [ -z "$r" ] || [ "$t" -lt "$r" ]; then r=$t; fi
        t=$(run_ns "$log" "$tool" parse -); if [ -z "$p" ] || [ "$t" -lt "$p" ]; then p=$t; fi
    done
    awk -v n="$(basename "$log" .nmea)" -v l="$lines" -v f="$f" -v r="$r" -v p="$p" 'BEGIN {
        printf "%-8s %9d %10.3f %10.3f %10.3f %12.2fx %12.2fx\n", n, l, f / 1e9, r / 1e9, p / 1e9, r / f, p / r }'
done

command -v valgrind >/dev/null || { echo "valgrind not found: no instruction counts" >&2; exit 0; }
# Total instructions of one callgrind run, and the inclusive count of the
# functions matching a pattern.
total_ir() { grep -o 'Collected : [0-9]*' "$1.log" | grep -o '[0-9]*$'; }
inclusive_ir() {
    callgrind_annotate --inclusive=yes "$1" 2>/dev/null | grep -E "$2" | head -1 | awk '{ gsub(",", "", $1); print $1 }'
}
echo
echo "instructions (callgrind), per line of the log:"
printf '%-8s %9s %8s %8s %8s %13s %13s %14s %12s\n' log lines floor replay parse replay/floor parse/replay "replay decoder" "replay JSON"
for log in "$work"/*.small; do
    lines=$(wc -l < "$log")
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.floor" "$floor" < "$log" > /dev/null 2> "$work/cg.floor.log"
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.replay" "$tool" replay - --format jsonl < "$log" > /dev/null 2> "$work/cg.replay.log"
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.parse" "$tool" parse - < "$log" > /dev/null 2> "$work/cg.parse.log"
    f=$(total_ir "$work/cg.floor"); r=$(total_ir "$work/cg.replay"); p=$(total_ir "$work/cg.parse")
    d=$(inclusive_ir "$work/cg.replay" 'CNmeaParser::ParseSentence\(char const\*, int, int, _GPS_Data&, unsigned int&\)')
    j=$(inclusive_ir "$work/cg.replay" 'teskgps::AppendRecordJson')
    awk -v n="$(basename "$log" .small)" -v l="$lines" -v f="$f" -v r="$r" -v p="$p" -v d="${d:-0}" -v j="${j:-0}" 'BEGIN {
        printf "%-8s %9d %8.0f %8.0f %8.0f %12.2fx %12.2fx %8.0f (%2.0f%%) %6.0f (%2.0f%%)\n", n, l, f / l, r / l, p / l,
               r / f, p / r, d / l, 100 * d / r, j / l, 100 * j / r }'
done
