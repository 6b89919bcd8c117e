#!/usr/bin/env bash
# Set up a fresh Debian 12 machine, build the tool and replay the bundled
# sample drive through the Kalman track filter. Writes, into the current
# folder: drive.txt (the epochs as a table), track.svg (raw and filtered track)
# and sky.svg (the satellites of the last report).
#
# Set TESK_GPS_BIN to an already built tesk-gps to skip the set-up and build.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

if [ -z "${TESK_GPS_BIN:-}" ]; then
  bash "$repo/scripts/install-deps.sh"
  (cd "$repo" && cmake --preset release >/dev/null && cmake --build --preset release --target tesk-gps)
  TESK_GPS_BIN="$repo/build/release/tools/tesk-gps/tesk-gps"
fi

log="$repo/examples/drive.nmea"
"$TESK_GPS_BIN" replay "$log" --filter --format text --out drive.txt
"$TESK_GPS_BIN" plot "$log" --filter --out track.svg
"$TESK_GPS_BIN" sky "$log" --out sky.svg

head -n 12 drive.txt
echo "..."
tail -n 3 drive.txt
echo
echo "Wrote $(pwd)/drive.txt ($(($(wc -l <drive.txt) - 1)) epochs), $(pwd)/track.svg and $(pwd)/sky.svg"
