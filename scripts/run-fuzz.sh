#!/usr/bin/env bash
# Runs every libFuzzer target built by the fuzz preset for N seconds (default
# 60), in parallel, each seeded from its own seed folder and, when present,
# from the receiver logs in tests/data/gpsd (read only: libFuzzer writes
# new inputs only into the first folder). Inputs are capped at FUZZ_MAX_LEN
# bytes (default 8192), so whole logs are cut to their first few dozen lines.
# Fails on a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
max_len="${FUZZ_MAX_LEN:-8192}"
build=build/fuzz
extra_seeds=()
if [ -d tests/data/gpsd ]; then
  extra_seeds+=("$(cd tests/data/gpsd && pwd)")
fi
pids=()
names=()
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  work="$build/fuzz-work/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  if [ -d "$build/fuzz/seeds/$name" ]; then
    cp -r "$build/fuzz/seeds/$name/." "$work/corpus/"
  fi
  echo "fuzzing $name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$work/" \
    "$work/corpus" "${extra_seeds[@]}" >"$work/log.txt" 2>&1 &
  pids+=($!)
  names+=("$name")
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "fuzz target ${names[$i]} failed:"
    tail -n 60 "$build/fuzz-work/${names[$i]}/log.txt"
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$build/fuzz-work/${names[$i]}/log.txt" | tail -n 2 || true
  fi
done
exit $status
