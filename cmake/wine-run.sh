#!/bin/sh
# Runs a Windows program under Wine without a display, in a prefix of its own.
#   wine-run.sh --prefix DIR [--stream] PROGRAM [ARGS...]
# With --stream the program's output is passed on as it comes (a program that
# answers line by line, as the headless host does, must be heard at once), and
# a start that dies at once is left to the caller to try again.
# The first run creates the prefix. A wineserver is kept alive for a minute
# after the last program ends (scripts/test-windows.sh ends it at once), with
# its standard streams on /dev/null: otherwise Wine's background processes
# hold the caller's pipes open and the caller (ctest) waits for ever.
set -eu
if [ "${1:-}" != --prefix ] || [ $# -lt 3 ]; then
  echo "usage: wine-run.sh --prefix DIR PROGRAM [ARGS...]" >&2
  exit 2
fi
prefix=$(realpath -m "$2")
shift 2
stream=0
if [ "${1:-}" = --stream ]; then
  stream=1
  shift
fi

mkdir -p "$prefix/home"
export WINEPREFIX="$prefix"
export HOME="$prefix/home"
export WINEDEBUG=-all
# No .NET or HTML engine installs; a crash must not be hidden by the debugger.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

wineserver -p60 </dev/null >/dev/null 2>&1 || true
if [ ! -f "$prefix/.ready" ]; then
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      wine cmd /c exit </dev/null >/dev/null 2>&1 || true
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix/.lock"
fi

# About one Wine start in a few hundred dies at once without running the
# program: no output at all and a failure within a second. That start, and
# only that one, is tried once more here; the test presets never repeat a
# failed test, so every other failure, a flaky one included, shows. The
# program's output goes to files first (so it can be told whether there was
# any, and so no Wine background process holds the caller's pipes) and is
# then passed on, each stream to its own.
[ "$stream" = 1 ] && exec wine "$@"
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
attempt=1
while :; do
  started=$(now_ms)
  status=0
  wine "$@" >"$out" 2>"$err" || status=$?
  took=$(( $(now_ms) - started ))
  cat "$out"
  cat "$err" >&2
  if [ "$status" -ne 0 ] && [ "$took" -lt 1000 ] && [ "$attempt" -eq 1 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
    echo "wine-run.sh: the Wine start died at once with no output (status $status); starting it once more" >&2
    attempt=2
    continue
  fi
  exit "$status"
done
