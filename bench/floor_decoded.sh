#!/usr/bin/env bash
# Instructions per line (callgrind) of whole processes on the generated log that
# the decoder decodes whole (bench/make_decoded_log): the floor (bench/line_floor),
# `tesk-gps parse --stats` and `tesk-gps replay --format jsonl`, with the
# inclusive share of the decoder (CNmeaParser::ParseSentence) and of the JSON
# writer (AppendRecordJson) in them.
#
#   bench/floor_decoded.sh BUILD_DIR [TOOL]
#
# BUILD_DIR holds bench/line_floor and bench/make_decoded_log; TOOL is the
# tesk-gps to measure (default BUILD_DIR/tools/tesk-gps/tesk-gps).
set -euo pipefail
build="$(realpath "$1")"
tool="$(realpath "${2:-$build/tools/tesk-gps/tesk-gps}")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/make_decoded_log" >"$work/decoded.nmea"
lines=$(wc -l <"$work/decoded.nmea")

# total FILE: the instructions of the whole run
total() { grep -m1 '^summary:' "$1" | awk '{print $2}'; }
# share FILE FUNCTION_PREFIX: calls and inclusive instructions
share() { PYTHONPATH="$here" /usr/bin/python3 -c "
import sys
from callgrind_out import inclusive_cost
c, i = inclusive_cost(sys.argv[1], sys.argv[2])
print(c, i)" "$1" "$2"; }

run() {  # run NAME ARGS...: callgrind of ARGS, standard input the log
    local name="$1"
    shift
    valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" "$@" <"$work/decoded.nmea" >/dev/null 2>&1
}
run floor "$build/bench/line_floor"
run parse "$tool" parse --stats -
run replay "$tool" replay - --format jsonl
floor=$(total "$work/floor.out")
printf '%d lines\n' "$lines"
printf '%-28s %8.0f per line\n' "floor" "$(echo "$floor / $lines" | bc -l)"
for name in parse replay; do
    t=$(total "$work/$name.out")
    read -r dc di < <(share "$work/$name.out" "CNmeaParser::ParseSentence(")
    printf '%-28s %8.0f per line %5.2fx the floor; decoder %.0f, outside it %.0f per line\n' \
        "$name" "$(echo "$t / $lines" | bc -l)" "$(echo "$t / $floor" | bc -l)" \
        "$(echo "$di / $lines" | bc -l)" "$(echo "($t - $di) / $lines" | bc -l)"
    if [ "$name" = replay ]; then
        read -r jc ji < <(share "$work/$name.out" "teskgps::AppendRecordJson(")
        [ "$jc" -gt 0 ] && printf '%-28s %8.0f per epoch (%d epochs)\n' "  JSON writer" "$(echo "$ji / $jc" | bc -l)" "$jc"
    fi
done
