#!/usr/bin/env bash
# Set up a fresh Debian 12 machine, build the tool and replay the bundled
# sample drive through the Kalman track filter. Writes, into the current
# folder: drive.txt (the epochs as a table), track.svg (raw and filtered track)
# and sky.svg (the satellites of the last report).
#
# Builds only the library and the tool (preset "tool": no tests, benchmarks or
# examples) and installs the tool, its manual page and its bash completion into
# a prefix: the first argument, else $TESK_GPS_PREFIX, else ~/.local (whose
# bin/ Debian puts on PATH at login once it exists). `cmake --install
# build/tool --prefix P` installs the same build again anywhere else.
#
# Set TESK_GPS_BIN to an already built tesk-gps to skip the set-up, build and
# install.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$(realpath -m -- "${1:-${TESK_GPS_PREFIX:-$HOME/.local}}")"

if [ -z "${TESK_GPS_BIN:-}" ]; then
  bash "$repo/scripts/install-deps.sh"
  (cd "$repo" && cmake --preset tool >/dev/null && cmake --build --preset tool)
  cmake --install "$repo/build/tool" --prefix "$prefix" >/dev/null
  TESK_GPS_BIN="$prefix/bin/tesk-gps"
  echo "Installed $TESK_GPS_BIN, its manual page ($prefix/share/man/man1/tesk-gps.1) and"
  echo "its bash completion ($prefix/share/bash-completion/completions/tesk-gps)."
  case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "$prefix/bin is not on PATH yet; for this shell: export PATH=\"$prefix/bin:\$PATH\"" ;;
  esac
  # ---- the Python package teskgps, installed with the tool when the build found
  # Python 3 and pybind11 (under ~/.local: the user's site of /usr/bin/python3)
  pydir="$(find "$prefix/lib" -maxdepth 3 -type d -path '*/site-packages/teskgps' -print -quit 2>/dev/null || true)"
  if [ -n "$pydir" ]; then
    echo "Installed the Python package teskgps ($pydir)."
    if ! (cd / && /usr/bin/python3 -c "import teskgps" 2>/dev/null); then
      echo "For /usr/bin/python3: export PYTHONPATH=\"$(dirname -- "$pydir")\${PYTHONPATH:+:\$PYTHONPATH}\""
    fi
  fi
  pcfile="$(find "$prefix" -path '*/pkgconfig/teskgps.pc' -print -quit)"
  pcdir="$(dirname -- "${pcfile:-$prefix/lib/pkgconfig/teskgps.pc}")"
  case ":${PKG_CONFIG_PATH:-}:" in
  *":$pcdir:"*) ;;
  *) echo "For applications built with pkg-config: export PKG_CONFIG_PATH=\"$pcdir\${PKG_CONFIG_PATH:+:\$PKG_CONFIG_PATH}\"" ;;
  esac
  echo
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
