#!/usr/bin/env bash
# Runs clang-tidy-14 with the checks of .clang-tidy over every source file of
# the library and of the tool (tools/tesk-gps, every folder and main.cpp) that
# the build compiles, and the headers of both they include, several files at
# a time, with the compile commands of a configured build.
#   scripts/run-clang-tidy.sh [BUILD_DIR]   (default build/dev)
# Fails when clang-tidy reports anything.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/dev}"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "no $build/compile_commands.json: configure that build first (cmake --preset dev)" >&2
  exit 1
fi
jobs="$(nproc)"
if [ "$jobs" -gt 8 ]; then jobs=8; fi

# The translation units of the library and of the tool, as the build compiles
# them on this platform.
mapfile -t sources < <(sed -n 's/^ *"file": "\(.*\/GpsLib\/.*\.cpp\)",\{0,1\}$/\1/p' \
  "$build/compile_commands.json" | sort -u)
mapfile -t tool < <(sed -n 's/^ *"file": "\(.*\/tools\/tesk-gps\/.*\.cpp\)",\{0,1\}$/\1/p' \
  "$build/compile_commands.json" | sort -u)
if [ ${#sources[@]} -eq 0 ]; then
  echo "no library sources in $build/compile_commands.json" >&2
  exit 1
fi
if [ ${#tool[@]} -eq 0 ]; then
  echo "no sources of the tool in $build/compile_commands.json (configure with the tool)" >&2
  exit 1
fi
sources+=("${tool[@]}")

# The build's own warnings are the compiler's business; clang reads GCC's
# -Wconversion with sign conversions in, which GCC leaves out (see
# cmake/TeskGpsOptions.cmake), so they are switched off here as there.
if printf '%s\0' "${sources[@]}" |
  xargs -0 -P "$jobs" -n 2 clang-tidy-14 -p "$build" --quiet --extra-arg=-Wno-sign-conversion \
    >"$build/clang-tidy.log" 2>&1; then
  echo "clang-tidy: ${#sources[@]} files of the library and the tool, no findings"
else
  grep -v -e '^[0-9]* warnings* generated' -e '^Suppressed [0-9]* warnings' \
    -e '^Use -header-filter' "$build/clang-tidy.log" >&2 || true
  echo "clang-tidy found problems in the library or the tool (above)" >&2
  exit 1
fi
