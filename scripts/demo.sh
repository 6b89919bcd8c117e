#!/usr/bin/env bash
# Set up a fresh Debian 12 machine, build the tool and run it on the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tesk-gps
./build/release/tools/tesk-gps/tesk-gps parse --stats examples/drive.nmea
