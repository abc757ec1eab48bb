#!/bin/sh
# Runs a Windows program under Wine without a display, in a prefix of its own.
#   wine-run.sh --prefix DIR PROGRAM [ARGS...]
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
exec wine "$@"
