#!/usr/bin/env bash
# A long fuzzing run by hand, then what it found merged into the kept corpus:
#   bash scripts/fuzz-long.sh [HOURS [CORES [TARGET...]]]
# (defaults: 4 hours, every core, every target). Each target in turn runs
# HOURS / (number of targets) with CORES processes (libFuzzer -fork) into
# build/fuzz/fuzz-long/NAME/, reading fuzz/corpus/NAME/; then the kept corpus
# and what was found are merged (-set_cover_merge=1, the -merge=1 that keeps
# the fewest inputs for the same coverage) into a fresh folder that
# replaces fuzz/corpus/NAME/ (review and commit it). Crashes are left in
# build/fuzz/fuzz-long/NAME/ (crash-*, leak-*, timeout-*): keep each as
# fuzz/regressions/NAME/ once its fault is understood. The executions reached
# are printed per target, for the table of fuzz/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/fuzz-common.sh
hours="${1:-4}"
cores="${2:-$(nproc)}"
shift $(($# < 2 ? $# : 2))
build="${FUZZ_BUILD:-build/fuzz}"  # another build folder of the same targets (a copy, while this one is rebuilt)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$build"/fuzz/fuzz_*; do [ -x "$bin" ] && targets+=("$(basename "$bin")"); done
fi
seconds=$(/usr/bin/python3 -c "print(int($hours * 3600 / ${#targets[@]}))")
for target in "${targets[@]}"; do
  name="${target#fuzz_}"
  bin="$build/fuzz/fuzz_$name"
  dir="$build/fuzz-long/$name"
  mkdir -p "$dir/found" "fuzz/corpus/$name"
  mapfile -t flags < <(fuzz_flags "$name")
  echo "fuzzing $name for ${seconds}s on $cores cores"
  "$bin" "${flags[@]}" -fork="$cores" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$dir/" \
    "$dir/found" "fuzz/corpus/$name" >"$dir/log.txt" 2>&1 || true
  rm -rf "$dir/merged" && mkdir -p "$dir/merged"
  "$bin" "${flags[@]}" -set_cover_merge=1 "$dir/merged" "fuzz/corpus/$name" "$dir/found" >"$dir/merge.txt" 2>&1
  rm -rf "fuzz/corpus/$name" && mv "$dir/merged" "fuzz/corpus/$name"
  runs=$(grep -o '#[0-9]*' "$dir/log.txt" | tail -n 1 | tr -d '#')
  echo "$name: $runs executions; kept corpus $(ls "fuzz/corpus/$name" | wc -l) files," \
    "$(cat "fuzz/corpus/$name"/* | wc -c) bytes; crashes: $(ls "$dir" | grep -cE '^(crash|leak|timeout)-' || true)"
done
