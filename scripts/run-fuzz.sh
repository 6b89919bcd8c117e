#!/usr/bin/env bash
# Runs every libFuzzer target built by the fuzz preset (build/fuzz/fuzz/fuzz_*):
#   1. replays its kept corpus, fuzz/corpus/NAME/, with -runs=0;
#   2. replays every input under fuzz/regressions/NAME/ (each once); those
#      named in fuzz/known-failures.txt must still fail and are only reported;
#   3. fuzzes it for N seconds (default 30) into a work folder,
#      build/fuzz/fuzz-work/NAME/, reading the kept corpus without changing it.
#      A run that stops on the very check a listed known failure fails (the
#      same "check failed" line) has found that fault again: it is reported,
#      its input left in the work folder, and does not fail the script.
# Each target takes the flags of fuzz/NAME.options (max_len, dict). Targets run
# FUZZ_PARALLEL at a time (default: all of them). Fails on any crash, leak,
# time-out or sanitizer report. What the run found stays in the work folder;
# scripts/fuzz-long.sh merges long runs into the kept corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/fuzz-common.sh
seconds="${1:-30}"
build=build/fuzz
work="$build/fuzz-work"

targets=()
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] && targets+=("$(basename "$bin")")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz (cmake --workflow --preset fuzz)"; exit 1; }
parallel="${FUZZ_PARALLEL:-${#targets[@]}}"

known=()
if [ -f fuzz/known-failures.txt ]; then
  while read -r line; do
    case "$line" in '' | '#'*) ;; *) known+=("$line") ;; esac
  done <fuzz/known-failures.txt
fi
is_known() {
  local k
  for k in "${known[@]}"; do [ "$k" = "$1" ] && return 0; done
  return 1
}

# One target: replays, then the short run; its log in $work/NAME/log.txt.
run_target() {
  local target="$1" name="${1#fuzz_}" bin="$build/fuzz/$1" dir="$work/${1#fuzz_}"
  local -a flags
  mapfile -t flags < <(fuzz_flags "$name")
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  local log="$dir/log.txt"
  local kept="fuzz/corpus/$name"
  local -a corpora=()
  [ -d "$kept" ] && corpora+=("$kept")
  [ -d "fuzz/seeds/$name" ] && [ ! -d "$kept" ] && corpora+=("fuzz/seeds/$name")
  if [ ${#corpora[@]} -gt 0 ]; then
    "$bin" "${flags[@]}" -runs=0 "${corpora[@]}" >"$dir/replay.txt" 2>&1 ||
      { echo "$name: the kept corpus fails"; tail -n 40 "$dir/replay.txt"; return 1; }
  fi
  local f rel
  local -a known_checks=()
  for f in fuzz/regressions/"$name"/*; do
    [ -f "$f" ] || continue
    rel="${f#fuzz/regressions/}"
    if is_known "$rel"; then
      if "$bin" "${flags[@]}" "$f" >"$dir/known.txt" 2>&1; then
        echo "$name: $rel passes now: remove it from fuzz/known-failures.txt"
      else
        echo "$name: $rel still fails (listed in fuzz/known-failures.txt)"
        known_checks+=("$(grep -m1 'check failed:' "$dir/known.txt" || true)")
      fi
    elif ! "$bin" "${flags[@]}" "$f" >"$dir/regression.txt" 2>&1; then
      echo "$name: regression $rel fails"
      tail -n 40 "$dir/regression.txt"
      return 1
    fi
  done
  if ! "$bin" "${flags[@]}" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$dir/" \
    "$dir/corpus" "${corpora[@]}" >"$log" 2>&1; then
    local failed c
    failed="$(grep -m1 'check failed:' "$log" || true)"
    for c in "${known_checks[@]}"; do
      if [ -n "$failed" ] && [ "$c" = "$failed" ]; then
        echo "$name: found the known failure again (${failed#*check failed: }); input in $dir"
        return 0
      fi
    done
    echo "$name: fuzzing failed"
    tail -n 60 "$log"
    return 1
  fi
  local runs rate
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo '?')
  rate=$(grep -oE 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo '?')
  echo "$name: $runs runs in ${seconds}s, $rate exec/s"
}

status=0
pids=()
for target in "${targets[@]}"; do
  run_target "$target" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
