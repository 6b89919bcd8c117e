#!/usr/bin/env bash
# Set up a fresh Debian 12 machine, build everything and run every test:
#   1. install missing packages, check the formatting of the C++ files,
#   2. Debug build with AddressSanitizer + UBSan and all tests (with gcc, then
#      with clang, whose UBSan also checks float-to-integer conversions), clang-tidy
#      over the library,
#   3. ThreadSanitizer build and the threaded tests, then those tests again,
#      20 times each in a shuffled order,
#   3a. the Python package (release build) and its tests,
#   3b. the static library: the tool, the examples and the installed package on it,
#   4. libFuzzer targets (with the tool's library): the kept corpora and the
#      regressions replayed, then every target fuzzed FUZZ_SECONDS (30) at once,
#   5. cross builds for 32- and 64-bit ARM Linux and for Windows, their tests run
#      under qemu-user and Wine (scripts/test-cross.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# ---- formatting: every C++ file as .clang-format says
bash scripts/check-format.sh

cmake --workflow --preset dev

# ---- clang-tidy over the library, with the dev build's compile commands
bash scripts/run-clang-tidy.sh build/dev

# The same tests built by clang, whose UBSan also checks every double converted to an integer.
cmake --workflow --preset clang-ubsan

cmake --workflow --preset tsan

# ---- threaded tests repeated and shuffled under ThreadSanitizer
# A test that passes once may still depend on how its threads happen to be
# scheduled or on the tests run before it; twenty shuffled passes show it.
REPEAT="${TSAN_REPEAT:-20}" bash scripts/repeat-threaded-tests.sh build/tsan

# ---- the Python package teskgps: built optimised (an extension under the
# sanitizers needs their runtime preloaded into python3) and its pytest tests
# against the tool of the same build.
cmake --preset release >/dev/null
cmake --build build/release -j8 --target teskgps_python tesk-gps
ctest --test-dir build/release -L python --output-on-failure

# libteskgps as a static archive (the default build above is shared).
cmake --workflow --preset static

if [ -n "$(ls fuzz/*.cpp 2>/dev/null)" ]; then
  cmake --workflow --preset fuzz
  bash scripts/run-fuzz.sh "${FUZZ_SECONDS:-30}"
fi

bash scripts/test-cross.sh
echo "All builds and tests passed."
