#!/bin/sh
# wine-run.sh PREFIX PROGRAM.exe [ARG...]
#
# Runs a Windows program under Wine in the Wine prefix PREFIX, made on first
# use, headless: no display, no debug output, no installer of Wine's .NET or
# HTML engines. Standard input, output and error and the exit status are the
# program's. PATH-style WINEPATH entries (Unix paths) may name folders of DLLs.
set -eu
prefix=$1
shift
WINEPREFIX=$prefix
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64

# Making a prefix takes seconds and must happen once, also when many tests
# start together.
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
    fi
  ) 9>"$prefix.lock"
fi
# A server that outlives every program by a minute: with the default of three
# seconds, a program that starts as the server ends fails to start. Whoever
# runs the tests stops it at the end (wineserver -k).
server=$(command -v wineserver || true)
[ -n "$server" ] || server=/usr/lib/wine/wineserver
"$server" -p60 >/dev/null 2>&1 || true
# A test program (test_*.exe) that Wine could not start on a busy machine
# ends at once without a byte of output, where every run of a test prints its
# header first: such a run is tried again, twice at most, and says so. Any
# other program, and a test that printed anything, keeps its own result.
case "$(basename "$1")" in
  test_*.exe) ;;
  *) exec "$wine" "$@" ;;
esac
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for try in 1 2 3; do
  status=0
  "$wine" "$@" >"$out" 2>"$err" || status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$try" -eq 3 ]; then
    break
  fi
  echo "wine-run.sh: $(basename "$1") did not start (status $status, no output); trying again" >&2
  sleep 1
done
cat "$out"
cat "$err" >&2
exit "$status"
