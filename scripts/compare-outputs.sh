#!/usr/bin/env bash
# Runs two builds of tesk-gps on the same inputs and compares everything they
# write, byte by byte: standard output, standard error, the exit status, and
# the file written with --out. The inputs are the bundled examples and every
# receiver log of tests/data/gpsd (when present).
#
#   scripts/compare-outputs.sh OLD_TOOL NEW_TOOL
#
# Covered: the help texts; parse (records and --stats); replay in every format,
# with and without --filter, from a file and from standard input; simulate in
# every format on examples/drive.gpx at two speeds and intervals; filter on CSV
# samples made from each log; plot (raw, filtered) and sky (last report, first
# report); make-drive with its defaults and with other settings. Prints one
# line per difference and exits 1 when there is any.
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 OLD_TOOL NEW_TOOL" >&2
  exit 2
fi
old="$(realpath "$1")"
new="$(realpath "$2")"
repo="$(cd "$(dirname "$0")/.." && pwd)"
for tool in "$old" "$new"; do
  if [ ! -x "$tool" ]; then
    echo "$0: '$tool' is not an executable" >&2
    exit 2
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

runs=0
failures=0

# check LABEL STDIN ARGS...: runs both tools with ARGS (the word @OUT@ stands
# for an output file, the same path for both) and STDIN ("" for none).
check() {
  local label="$1" input="$2"
  shift 2
  local side tool args a
  for side in old new; do
    tool="$old"
    [ "$side" = new ] && tool="$new"
    args=()
    for a in "$@"; do
      args+=("${a//@OUT@/$work/out}")
    done
    rm -f "$work/out"
    if [ -n "$input" ]; then
      (cd "$work" && "$tool" "${args[@]}" <"$input" >"$work/$side.stdout" 2>"$work/$side.stderr")
    else
      (cd "$work" && "$tool" "${args[@]}" </dev/null >"$work/$side.stdout" 2>"$work/$side.stderr")
    fi
    echo "$?" >"$work/$side.status"
    if [ -e "$work/out" ]; then
      mv "$work/out" "$work/$side.file"
    fi
  done
  runs=$((runs + 1))
  local what
  for what in stdout stderr status file; do
    if [ -e "$work/old.$what" ] || [ -e "$work/new.$what" ]; then
      if ! cmp -s "$work/old.$what" "$work/new.$what"; then
        echo "DIFFERENT $what: $label"
        failures=$((failures + 1))
      fi
    fi
  done
  rm -f "$work"/old.* "$work"/new.*
}

logs=("$repo/examples/drive.nmea")
if [ -d "$repo/tests/data/gpsd" ]; then
  for f in "$repo/tests/data/gpsd"/*.log; do
    logs+=("$(realpath "$f")")
  done
fi

# ---- help texts ------------------------------------------------------------
check "tesk-gps --help" "" --help
check "tesk-gps --version" "" --version
for sub in parse replay live simulate filter plot sky make-drive serve; do
  check "$sub --help" "" "$sub" --help
  check "help $sub" "" help "$sub"
done

# ---- every log ---------------------------------------------------------------
for log in "${logs[@]}"; do
  name="$(basename "$log")"
  check "parse $name" "" parse "$log"
  check "parse --stats $name" "" parse --stats "$log"
  for format in jsonl text csv gpx; do
    check "replay --format $format $name" "" replay "$log" --format "$format"
    check "replay --filter --format $format $name" "" replay "$log" --filter --format "$format"
  done
  check "plot $name" "" plot "$log"
  check "plot --filter $name" "" plot "$log" --filter
  check "sky $name" "" sky "$log"
  check "sky --at 00:00:00 $name" "" sky "$log" --at 00:00:00

  # Track filter samples made from the log's fixes: the scales of a sphere of
  # 6371 km are near enough to the ellipsoid's for a filter input.
  "$old" replay "$log" --format csv 2>/dev/null |
    awk -F, 'NR == 1 { print "# samples of the fixes"; print ""; next }
      { k = 111194.92664455873; c = cos($4 * 3.141592653589793 / 180); if (c < 1e-9) c = 1e-9;
        printf "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%d\n", $3, $4, $6, $7, 1 / (k * c), 1 / k, $13 }' \
      >"$work/samples-$name.csv"
  check "filter $name" "" filter "$work/samples-$name.csv"
done

# ---- files and standard input through --out -----------------------------------
drive="$repo/examples/drive.nmea"
route="$repo/examples/drive.gpx"
check "parse --out" "" parse "$drive" --out @OUT@
check "parse - (stdin)" "$drive" parse -
check "filter --out" "" filter "$work/samples-drive.nmea.csv" --out @OUT@
check "filter - (stdin)" "$work/samples-drive.nmea.csv" filter -
for format in jsonl text csv gpx; do
  check "replay --out --format $format" "" replay "$drive" --filter --format "$format" --out @OUT@
  check "replay - (stdin) --format $format" "$drive" replay - --format "$format"
done
check "plot --out" "" plot "$drive" --filter --out @OUT@
check "plot - (stdin)" "$drive" plot -
check "sky --out" "" sky "$drive" --out @OUT@
check "sky - (stdin) --at" "$drive" sky - --at 08:20:00

# ---- simulate ------------------------------------------------------------------
for format in jsonl text gpx nmea; do
  check "simulate --format $format" "" simulate "$route" --speed 50 --format "$format" \
    --start 2024-05-01T12:00:00Z
  check "simulate --format $format fast, half seconds" "" simulate "$route" --speed 130 --interval 0.5 \
    --format "$format" --start 1999-12-31T23:59:30Z
  check "simulate --format $format --out" "" simulate "$route" --speed 30 --interval 2 \
    --format "$format" --start 2024-05-01T12:00:00Z --out @OUT@
done
check "simulate - (stdin)" "$route" simulate - --speed 80 --format nmea --start 2024-05-01T12:00:00Z

# ---- make-drive ----------------------------------------------------------------
check "make-drive" "" make-drive "$route"
check "make-drive --out" "" make-drive "$route" --out @OUT@
check "make-drive other settings" "" make-drive "$route" --seed 7 --start 2030-01-01T23:59:50 \
  --stop-seconds 0 --tunnel-seconds 5 --corrupt 40
check "make-drive - (stdin)" "$route" make-drive - --seed 3

echo "$runs comparisons, $failures differences"
[ "$failures" -eq 0 ]
