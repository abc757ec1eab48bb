# shellcheck shell=sh
# Helpers of the package tests that run the app under Xvfb (sourced).
# begin_test NAME makes $work, a private temporary folder, and ends Xvfb and
# the app ($xvfb_pid, $app_pid) when the test ends, however it ends.

begin_test() {
  work=$(mktemp -d "/tmp/reda-$1-XXXXXX")
  xvfb_pid= app_pid=
  trap end_test EXIT
}
end_test() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill -KILL "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
fail() { echo "FAIL: $*"; [ -f "$work/app.log" ] && cat "$work/app.log"; exit 1; }

wait_for() {
  deadline=$(( $(date +%s) + $1 )); shift
  while :; do
    eval "$1" && return 0
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

start_xvfb() {
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for 10 '[ -s "$work/display" ]' || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(cat "$work/display")"
}

# A private home for the app: its data, cache, runtime folder, and a
# stand-in gsettings that notes the exit sequence's calls instead of touching
# the machine's proxy setting.
app_environment() {
  mkdir -p "$work/run" "$work/fakes" && chmod 700 "$work/run"
  printf '#!/bin/sh\necho "gsettings $*" >>"%s/events"\n' "$work" >"$work/fakes/gsettings"
  chmod +x "$work/fakes/gsettings"
  export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
  export XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1 PATH="$work/fakes:$PATH"
}

window_of() { xdotool search --all --onlyvisible --pid "$1" --name '^Didedu Reda$' 2>/dev/null | head -n 1; }

# "R G B" of one pixel of a window, at window coordinates.
pixel() {
  import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*srgb(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3/p' | tail -n 1
}

# The page's brand green (the login button).
is_green() {
  set -- $(pixel "$1" "$2" "$3") 0 0 0
  [ "$1" -lt 90 ] && [ "$2" -gt 120 ] && [ "$3" -gt 60 ] && [ "$3" -lt 160 ]
}

# Takes a window's screenshot and fails when it is one flat colour.
shot_not_blank() {
  import -window "$1" "$2" 2>/dev/null || return 1
  colours=$(convert "$2" -format '%k' info: 2>/dev/null)
  echo "   $(basename "$2"): $colours colours"
  [ "${colours:-0}" -gt 50 ]
}
