#!/bin/sh
# wine-com-pair.sh start|stop PREFIX
#
# Two serial ports joined back to back for the Windows tests under Wine: a
# pseudo-terminal pair made by socat, linked into the Wine prefix PREFIX as
# COM5 and COM21 (one end, so both name styles, "COM5:" and "\\.\COM21", are
# used) and COM22 (the other end). What a test writes to COM22 is read from
# COM21, and back. socat ends by itself after ten idle minutes, should stop
# never come.
set -eu
action=$1
prefix=$2
dir=$prefix/com-pair
devices=$prefix/dosdevices

stop() {
  if [ -f "$dir/socat.pid" ]; then
    kill "$(cat "$dir/socat.pid")" 2>/dev/null || true
    rm -f "$dir/socat.pid"
  fi
  rm -f "$devices/com5" "$devices/com21" "$devices/com22" "$dir/a" "$dir/b"
}

case "$action" in
  start)
    stop
    mkdir -p "$dir" "$devices"
    socat -T 600 "pty,raw,echo=0,link=$dir/a" "pty,raw,echo=0,link=$dir/b" </dev/null >/dev/null 2>"$dir/socat.log" &
    echo $! >"$dir/socat.pid"
    # socat makes the links once both terminals are open.
    tries=0
    until [ -e "$dir/a" ] && [ -e "$dir/b" ]; do
      tries=$((tries + 1))
      if [ $tries -gt 100 ] || ! kill -0 "$(cat "$dir/socat.pid")" 2>/dev/null; then
        echo "socat made no pseudo-terminal pair:" >&2
        cat "$dir/socat.log" >&2
        stop
        exit 1
      fi
      sleep 0.05
    done
    ln -sfn "$(readlink "$dir/a")" "$devices/com5"
    ln -sfn "$(readlink "$dir/a")" "$devices/com21"
    ln -sfn "$(readlink "$dir/b")" "$devices/com22"
    ;;
  stop) stop ;;
  *)
    echo "usage: wine-com-pair.sh start|stop PREFIX" >&2
    exit 2
    ;;
esac
