#!/usr/bin/env bash
# Screenshots of every page of the installer and the uninstaller, driven
# under Wine on Xvfb with the Enter key, for a person to look at (not part of
# make test: it checks nothing a silent run does not).
#   installer_pages.sh SETUP.EXE PREFIX OUTDIR
set -uo pipefail
setup=$(realpath "$1") prefix=$(realpath -m "$2") out=$(realpath -m "$3")
work=$(mktemp -d /tmp/reda-pages-XXXXXX)
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all HOME=$prefix/home LANG=en_US.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
xvfb_pid=
cleanup() { wineserver -k </dev/null >/dev/null 2>&1; [ -n "$xvfb_pid" ] && kill "$xvfb_pid"; rm -rf "$work"; }
trap cleanup EXIT
. "$(dirname "$0")/xvfb.sh"
mkdir -p "$out" "$HOME"
start_xvfb || exit 1
rm -rf "$prefix"
wineserver -p </dev/null >/dev/null 2>&1
timeout 180 wine cmd /c exit </dev/null >/dev/null 2>&1

# Waits for a new window titled $1, shoots it as $2, clicks at $4 when given
# (window coordinates), then presses the button at $3 (the Next/Install/Finish
# place when empty), or Enter when $3 is "enter".
last=
look() { echo "$1:$(import -window "$1" -depth 8 rgb:- 2>/dev/null | md5sum)"; }
found() { win=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | tail -n 1); [ -n "$win" ] && [ "$(look "$win")" != "$last" ]; }
page() {
  title=$1
  wait_for 30 'found' || { echo "no new window \"$1\" for $2"; return 1; }
  sleep 1.5
  win=$(xdotool search --onlyvisible --name "$1" | tail -n 1)
  import -window "$win" "$out/$2.png" 2>/dev/null && echo "   $2.png"
  last=$(look "$win")
  [ -n "${4:-}" ] && xdotool mousemove --window "$win" $4 click 1 && sleep 0.5
  if [ "${3:-}" = enter ]; then
    geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
    xdotool mousemove --window "$win" $(( ${geometry%x*} / 2 )) 10 click 1 sleep 0.3 key Return
  else
    xdotool mousemove --window "$win" ${3:-350 311} click 1
  fi
  sleep 1
}

timeout 300 wine "$setup" </dev/null >/dev/null 2>&1 &
setup_pid=$!
page "Didedu Reda Setup" 1-welcome
page "Didedu Reda Setup" 2-directory
page "Didedu Reda Setup" 3-runtime-missing-notice enter
# The progress page moves on by itself; on the finish page "Run Didedu Reda"
# is unticked before Finish.
page "Didedu Reda Setup" 4-finish "" "185 142"
wait "$setup_pid"
timeout 300 wine "$prefix/drive_c/Program Files/Didedu Reda/uninstall.exe" </dev/null >/dev/null 2>&1
page "Didedu Reda Uninstall" 5-uninstall-confirm
page "Didedu Reda Uninstall" 6-uninstall-done
