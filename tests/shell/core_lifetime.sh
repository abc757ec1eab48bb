#!/bin/sh
# The core's life seen from the desktop app under Xvfb: a core ended from a
# terminal is started again by the app, three times; the fourth within a minute takes the
# window back to disconnected with the reason on screen within 3 s; and a core
# still runs only as long as the app: `kill -9` of the app leaves no core
# behind within 1 s. Screenshots land in the artifacts
# folder. A missing tool fails it (exit 77, skipped, with REDA_ALLOW_SKIP=1).
set -u

while [ $# -gt 0 ]; do
  case "$1" in
    --app) app=$2 ;;
    --core) core=$2 ;;
    --fakes) fakes=$2 ;;
    --demo-service) demo_service=$2 ;;
    --artifacts) artifacts=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

# Absolute paths: the program search ignores relative PATH entries.
abs() { (cd "$(dirname "$1")" && printf '%s/%s\n' "$(pwd)" "$(basename "$1")"); }
app=$(abs "$app") core=$(abs "$core") fakes=$(abs "$fakes") demo_service=$(abs "$demo_service")

. "$(dirname "$0")/../support/xvfb.sh"
need_tools Xvfb xdotool import node

root=$(mktemp -d /tmp/reda-core-life-XXXXXX)
mkdir -p "$artifacts" "$root/run" && chmod 700 "$root/run"
xvfb_pid= demo_pid= app_pid=

cleanup() {
  for pid in $app_pid $demo_pid $xvfb_pid; do kill -KILL "$pid" 2>/dev/null; done
  for pid in $(sed -n 's/^run \([0-9]*\) .*/\1/p' "$root/events" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*"
  shot core-lifetime-failure
  for f in "$root"/*.log "$root/events"; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}
# A live process: present and not a zombie waiting to be reaped.
live() { [ -r "/proc/$1/stat" ] && ! sed 's/.*) //' "/proc/$1/stat" | grep -q '^Z'; }
newest_core() { sed -n 's/^run \([0-9]*\) .*/\1/p' "$root/events" | tail -n 1; }
cores() { grep -c '^run ' "$root/events" 2>/dev/null || true; }

step "X server, demo service and the app"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$root/display" 2>"$root/xvfb.log" &
xvfb_pid=$!
wait_for 10 '[ -s "$root/display" ]' || fail "Xvfb did not start"
export DISPLAY=":$(cat "$root/display")"
export XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_CONFIG_HOME="$root/config"
export XDG_RUNTIME_DIR="$root/run" NO_AT_BRIDGE=1
export PATH="$fakes:$PATH" FAKE_TOOL_LOG="$root/events" STAND_IN_RECORD="$root/events" DIZOZE_ROVADE="$core"
unset STAND_IN_MODE FAKE_TOOL_EXIT STAND_IN_EXIT_CODE
# On a port the system picks, which the demo build learns from REDA_DEMO_ORIGIN.
node "$demo_service" --port 0 >"$root/demo.log" 2>&1 &
demo_pid=$!
wait_for 10 'grep -q "^listening " "$root/demo.log"' || fail "the demo service did not start"
export REDA_DEMO_ORIGIN="$(sed -n 's/^listening //p' "$root/demo.log")"
"$app" >"$root/app.log" 2>&1 &
app_pid=$!
wait_for 20 '[ -n "$(window_of $app_pid)" ]' || fail "no window appeared"
win=$(window_of "$app_pid")
wait_for 30 'is_green $win 130 435' || fail "the login screen was not drawn"
# One sign-in; the demo service notes what reached it, so a lost key shows.
click "$win" 340 280 && xdotool key ctrl+a && xdotool type --delay 40 demo
click "$win" 340 366 && xdotool key ctrl+a && xdotool type --delay 40 demo
click "$win" 340 435
wait_for 15 'grep -q "^login " "$root/demo.log"' || fail "no sign-in reached the demo service"
[ "$(grep '^login ' "$root/demo.log")" = 'login "demo" (password of 4 characters): accepted' ] ||
  fail "the sign-in did not carry what was typed: $(grep '^login ' "$root/demo.log")"
wait_for 15 'is_green $win 50 239 && is_green $win 53 416' || fail "the dashboard was not filled"

# The run record names a core once the app has confirmed that it routes.
confirmed() { grep -q "^$1\b" "$XDG_RUNTIME_DIR/vavaze-raru/core.run" 2>/dev/null; }

step "a core ended from a terminal is started again three times; the fourth end within a minute shows on screen within 3 s"
click "$win" 164 239
wait_for 10 '[ "$(cores)" -ge 1 ]' || fail "no core was started"
core_pid=$(newest_core)
wait_for 5 'is_red $win 50 239' || fail "the page does not show the connected state"
for end in 1 2 3; do
  wait_for 5 'confirmed $core_pid' || fail "core $core_pid was not confirmed"
  kill "$core_pid"
  wait_for 5 '[ "$(cores)" -ge $((end + 1)) ]' || fail "the app did not start a core again after end $end"
  core_pid=$(newest_core)
  wait_for 5 'is_red $win 50 239' || fail "the page does not show the connected state after end $end"
  echo "   end $end: core $core_pid took over"
done
wait_for 5 'confirmed $core_pid' || fail "core $core_pid was not confirmed"
kill "$core_pid"
wait_for 3 'is_green $win 50 239' || fail "the window still shows the connected state 3 s after the fourth end"
sleep 0.3
shot core-ended
echo "   core $core_pid ended; the window shows 未连接 with the reason (core-ended.png)"

step "kill -9 of the app leaves no core within 1 s"
click "$win" 164 239
wait_for 10 '[ "$(cores)" -ge 4 ]' || fail "connecting again started no core"
core_pid=$(newest_core)
wait_for 5 'live $core_pid' || fail "the new core is not running"
[ -s "$XDG_RUNTIME_DIR/vavaze-raru/core.run" ] || fail "no run record while the core runs"
kill -KILL "$app_pid"
wait "$app_pid" 2>/dev/null; app_pid=
wait_for 1 '! live $core_pid' || fail "core $core_pid outlived the app by more than 1 s"
echo "   core $core_pid ended with the app"

step "the window closed while the proxy tool hangs: app and core gone within 5 s"
export FAKE_TOOL_SLEEP_MS=60000
"$app" >"$root/app2.log" 2>&1 &
app_pid=$!
wait_for 20 '[ -n "$(window_of $app_pid)" ]' || fail "no window appeared"
win=$(window_of "$app_pid")
# The session is kept: the dashboard comes back without a sign-in.
wait_for 30 'is_green $win 50 239' || fail "the dashboard did not come back"
click "$win" 164 239
wait_for 10 '[ "$(cores)" -ge 5 ]' || fail "no core was started"
core_pid=$(newest_core)
wait_for 5 'confirmed $core_pid' || fail "core $core_pid was not confirmed"
click "$win" 659 18
wait_for 5 '! live $app_pid && ! live $core_pid' || fail "app or core still there 5 s after the close"
wait "$app_pid" 2>/dev/null; app_pid=
echo "   app and core $core_pid ended while the proxy tool hung"

