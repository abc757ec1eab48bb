# shellcheck shell=sh
# Helpers of the package tests that run the app under Xvfb (sourced), on top
# of the shared ones in tests/support/xvfb.sh.
# begin_test NAME makes $work, a private temporary folder, and ends Xvfb and
# the app ($xvfb_pid, $app_pid) when the test ends, however it ends.

. "$(dirname "$0")/../support/xvfb.sh"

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


start_xvfb() {
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for 10 '[ -s "$work/display" ]' || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(cat "$work/display")"
}

# A private home for the app: its data, cache, runtime folder, and a
# stand-in gsettings that notes the exit sequence's calls instead of touching
# the machine's proxy setting (and reads the proxy mode as manual).
app_environment() {
  mkdir -p "$work/run" "$work/fakes" && chmod 700 "$work/run"
  printf '#!/bin/sh\necho "gsettings $*" >>"%s/events"\n[ "$1" = get ] && echo "'"'manual'"'"\nexit 0\n' "$work" \
    >"$work/fakes/gsettings"
  chmod +x "$work/fakes/gsettings"
  export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
  export XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1 PATH="$work/fakes:$PATH"
}




# Takes a window's screenshot and fails when it is one flat colour.
shot_not_blank() {
  import -window "$1" "$2" 2>/dev/null || return 1
  colours=$(convert "$2" -format '%k' info: 2>/dev/null)
  echo "   $(basename "$2"): $colours colours"
  [ "${colours:-0}" -gt 50 ]
}
