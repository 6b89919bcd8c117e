#!/usr/bin/env bash
# Runs every test binary labelled "threads" in a ThreadSanitizer build
# REPEAT times (20 unless set), in a new shuffled order each time, all binaries
# at once, so that a test depending on how threads are scheduled or on the
# order of the tests fails here rather than once in a while.
#   scripts/repeat-threaded-tests.sh [BUILD_DIR]   (default build/tsan)
# A failing binary's last pass is shown with its seed; rerun it with
#   BINARY --gtest_shuffle --gtest_random_seed=SEED
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/tsan}"
repeat="${REPEAT:-20}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

# The binaries behind the tests ctest knows under the label (one per folder).
mapfile -t binaries < <(ctest --test-dir "$build" -L threads -N -V |
  sed -n 's/^[0-9]*: Test command: \([^ ]*\).*/\1/p' | sort -u)
if [ ${#binaries[@]} -eq 0 ]; then
  echo "no threaded tests found in $build" >&2
  exit 1
fi

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
pids=()
for binary in "${binaries[@]}"; do
  "$binary" --gtest_repeat="$repeat" --gtest_shuffle --gtest_fail_fast \
    >"$logs/$(basename "$binary").log" 2>&1 &
  pids+=("$!")
done

failed=0
for i in "${!binaries[@]}"; do
  name="$(basename "${binaries[$i]}")"
  if wait "${pids[$i]}"; then
    echo "$name: passed $repeat shuffled runs"
  else
    # The failing pass is the last one (fail-fast): its seed, then what failed.
    echo "$name: FAILED; its last pass:"
    tac "$logs/$name.log" | sed '/^Repeating all tests/q' | tac
    failed=1
  fi
done
exit "$failed"
