#!/usr/bin/env bash
# Checks that every C++ file of the tree follows .clang-format (clang-format-14)
# and fails naming the lines that do not. Fix a file with
#   clang-format-14 -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h'; }
else
  list() { find GpsLib tools tests fuzz bench examples -name '*.cpp' -print0 -o -name '*.h' -print0; }
fi

if list | xargs -0 -P 8 -n 16 clang-format-14 --dry-run -Werror; then
  echo "clang-format: every C++ file is formatted"
else
  echo "clang-format: the files above need clang-format-14 -i" >&2
  exit 1
fi
