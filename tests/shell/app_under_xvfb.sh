#!/bin/sh
# The desktop app under Xvfb, driven with xdotool as a person would: the
# window, the login screen, signing in against the demo service, connecting
# with the stand-in core, a second instance, the close button and the exit
# sequence, calls without the bridge key, navigations away from the page,
# and the start without a display.
# Screenshots land in the artifacts folder. A missing tool fails it (exit 77,
# skipped, with REDA_ALLOW_SKIP=1).
set -u

while [ $# -gt 0 ]; do
  case "$1" in
    --app) app=$2 ;;
    --probe) probe=$2 ;;
    --no-display-app) live_app=$2 ;;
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
app=$(abs "$app") probe=$(abs "$probe") live_app=$(abs "$live_app") core=$(abs "$core")
fakes=$(abs "$fakes") demo_service=$(abs "$demo_service")

. "$(dirname "$0")/../support/xvfb.sh"
need_tools Xvfb xdotool xprop import node

root=$(mktemp -d /tmp/reda-shell-XXXXXX)
mkdir -p "$artifacts" "$root/run" && chmod 700 "$root/run"
rm -f "$artifacts"/*.png
xvfb_pid= demo_pid= app1= app2= probe_pid= wm_pid=

cleanup() {
  for pid in $probe_pid $app2 $app1; do kill -TERM "$pid" 2>/dev/null; done
  sleep 0.5
  for pid in $probe_pid $app2 $app1 $demo_pid $wm_pid $xvfb_pid; do kill -KILL "$pid" 2>/dev/null; done
  # A core the test started and did not see ended.
  for pid in $(sed -n 's/^run \([0-9]*\) .*/\1/p' "$root/events" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 1' INT TERM


fail() {
  echo "FAIL: $*"
  shot failure
  for f in "$root"/*.log "$root/events"; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}
count() { grep -c "$1" "$root/events" 2>/dev/null || true; }
# Each switch-off of the proxy reads the desktop's proxy mode first.
mode_read='gsettings get org.gnome.system.proxy mode'
alive() { kill -0 "$1" 2>/dev/null; }

step "start without a display"
err=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$root/data" "$live_app" 2>&1 >/dev/null)
code=$?
[ "$code" -ne 0 ] || fail "the app without a display exited with status 0"
case "$err" in
  "error while building Didedu Reda: "*) echo "   $err" ;;
  *) fail "unexpected text without a display: $err" ;;
esac

step "X server and demo service"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$root/display" 2>"$root/xvfb.log" &
xvfb_pid=$!
wait_for 10 '[ -s "$root/display" ]' || fail "Xvfb did not start"
export DISPLAY=":$(cat "$root/display")"
export XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_CONFIG_HOME="$root/config"
export XDG_RUNTIME_DIR="$root/run" NO_AT_BRIDGE=1
export PATH="$fakes:$PATH" FAKE_TOOL_LOG="$root/events" STAND_IN_RECORD="$root/events" DIZOZE_ROVADE="$core"
unset STAND_IN_MODE FAKE_TOOL_EXIT

step "a data folder that cannot be made"
err=$(XDG_DATA_HOME=/dev/null/nowhere "$live_app" 2>&1 >/dev/null)
code=$?
[ "$code" -ne 0 ] || fail "the app without a data folder exited with status 0"
case "$err" in
  "error while building Didedu Reda: "*) echo "   $err" ;;
  *) fail "unexpected text without a data folder: $err" ;;
esac
[ -z "$(xdotool search --all --onlyvisible --name '^Didedu Reda$' 2>/dev/null)" ] || fail "a window was shown"

# On a port the system picks, which the demo build learns from REDA_DEMO_ORIGIN.
node "$demo_service" --port 0 >"$root/demo.log" 2>&1 &
demo_pid=$!
wait_for 10 'grep -q "^listening " "$root/demo.log"' || fail "the demo service did not start"
export REDA_DEMO_ORIGIN="$(sed -n 's/^listening //p' "$root/demo.log")"

step "the window"
"$app" >"$root/app1.log" 2>&1 &
app1=$!
wait_for 20 '[ -n "$(window_of $app1)" ]' || fail "no window appeared"
win1=$(window_of "$app1")
geometry=$(xdotool getwindowgeometry "$win1" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "680x570" ] || fail "window is $geometry, not 680x570"
hints=$(xprop -id "$win1" _MOTIF_WM_HINTS)
echo "$hints" | grep -q '= 0x2, 0x0, 0x0' || fail "the window asks for a frame: $hints"
xprop -id "$win1" WM_NAME | grep -q '"Didedu Reda"' || fail "window title"
xprop -id "$win1" -f _NET_WM_ICON 32c ' = $0, $1' _NET_WM_ICON | grep -q '= 256, 256$' || fail "no 256 x 256 window icon"
echo "   680x570, frameless, titled, with its icon"

step "the login screen"
wait_for 30 'is_green $win1 130 435' || fail "the login screen was not drawn"
sleep 0.5
shot login

step "sign in with demo / demo"
click "$win1" 340 280 && xdotool type --delay 20 demo
click "$win1" 340 366 && xdotool type --delay 20 demo
click "$win1" 340 435
wait_for 20 'is_green $win1 50 239 && is_green $win1 53 416' || fail "the dashboard was not filled"
sleep 0.5
shot dashboard

step "connect"
click "$win1" 164 239
wait_for 10 '[ "$(count "^run ")" -ge 1 ]' || fail "no core was started"
core_pid=$(sed -n 's/^run \([0-9]*\) .*/\1/p' "$root/events" | head -n 1)
config="$XDG_RUNTIME_DIR/vavaze-raru/config.yaml"
wait_for 5 '[ -f "$root/events.$core_pid.yaml" ]' || fail "the core recorded no config"
cmp -s "$root/events.$core_pid.yaml" "$config" || fail "the core was not given the written config"
# The core reads a file of this app's own; config.yaml holds the same text.
grep -q " -f $XDG_RUNTIME_DIR/vavaze-raru/core-$app1.yaml" "$root/events" || fail "the core was not started with its own file"
grep -q '香港 01' "$config" || fail "the config does not carry the demo nodes"
alive "$core_pid" || fail "the core is not running"
wait_for 5 'is_red $win1 50 239' || fail "the page does not show the connected state"
shot connected

step "a second instance runs independently"
"$app" >"$root/app2.log" 2>&1 &
app2=$!
wait_for 20 '[ -n "$(window_of $app2)" ]' || fail "the second instance showed no window"
win2=$(window_of "$app2")
xdotool windowmove "$win2" 600 230
wait_for 30 'is_green $win2 50 239 || is_green $win2 130 435' || fail "the second window was not drawn"
shot two-instances
# Ended as when the terminal it was started from closes.
kill -HUP "$app2"
wait_for 15 '! alive $app2' || fail "the second instance did not end on SIGHUP"
wait "$app2"; code=$?; app2=
[ "$code" -eq 0 ] || fail "the second instance exited with status $code"
alive "$app1" || fail "closing the second instance ended the first"
alive "$core_pid" || fail "closing the second instance ended the first instance's core"
[ "$(count '^gsettings set ')" -eq 2 ] || fail "the second instance's exit sequence did not run twice"

step "the close button ends the app with the exit sequence"
click "$win1" 659 18
wait_for 15 '! alive $app1' || fail "the app did not end on its close button"
wait "$app1"; code=$?; app1=
[ "$code" -eq 0 ] || fail "the app exited with status $code"
alive "$core_pid" && fail "the core outlived the app"
tail -n 5 "$root/events" | tr '\n' '|' |
  grep -q "^$mode_read|gsettings set org.gnome.system.proxy mode none|term $core_pid|$mode_read|gsettings set org.gnome.system.proxy mode none|$" ||
  fail "exit sequence: expected proxy off, core ended, proxy off"
[ "$(count '^gsettings set ')" -eq 4 ] || fail "the exit sequence did not run exactly twice"

step "calls without the bridge key get no answer; openExternal; the top frame stays on the app's page"
rm -f "$config"
# The desktop's default handler for https and mailto: a stand-in that notes
# what it was given (the app starts it without a shell).
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
printf '#!/bin/sh\necho "opened $1" >>"%s"\n' "$root/events" >"$root/handler"
chmod +x "$root/handler"
printf '[Desktop Entry]\nType=Application\nName=Handler\nExec=%s %%u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n' \
  "$root/handler" >"$XDG_DATA_HOME/applications/reda-test-handler.desktop"
printf '[Default Applications]\nx-scheme-handler/https=reda-test-handler.desktop\nx-scheme-handler/mailto=reda-test-handler.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"
"$probe" >"$root/probe.log" 2>&1 &
probe_pid=$!
wait_for 40 'grep -q "\"home\"" "$config" 2>/dev/null' || fail "the probe did not report"
report=$(cat "$config")
echo "   $report"
for expected in '"keyless":"pending"' '"wrongKey":"pending"' '"notText":"pending"' \
  '"ftp":"rejected ' '"mailtoX":"rejected ' '"https":"resolved null"' '"mailtoXY":"resolved null"' \
  '"unknownCommand":"rejected command restart_core not found"' \
  '"coreStatus":"resolved {' '"home":"reda://reda.localhost/index.html"'; do
  case "$report" in *"$expected"*) ;; *) fail "probe report lacks $expected" ;; esac
done

# The two addresses opened, and the https navigation handed to the system.
wait_for 5 '[ "$(count "^opened ")" -eq 3 ]' || fail "the default handler was not started for all three addresses"
grep -qx 'opened https://portal.didedu.example/register?from=app' "$root/events" || fail "https address not handed over as given"
grep -qx 'opened mailto:xy' "$root/events" || fail "mailto address not handed over"
grep -qx 'opened https://portal.didedu.example/away?from=app' "$root/events" || fail "https navigation not handed over as given"
grep -q '^opened ftp:' "$root/events" && fail "the ftp navigation was handed over"
[ "$(count "^opened ")" -eq 3 ] || fail "a refused address was opened"
echo "   ftp navigation cancelled; https navigation cancelled and handed to the system"

step "SIGTERM takes the same exit path"
kill -TERM "$probe_pid"
wait_for 15 '! alive $probe_pid' || fail "the app did not end on SIGTERM"
wait "$probe_pid"; code=$?; probe_pid=
[ "$code" -eq 0 ] || fail "after SIGTERM the app exited with status $code"
[ "$(count '^gsettings set ')" -eq 6 ] || fail "SIGTERM did not run the exit sequence twice"

step "maximize, restore and drag under a window manager"
if ! command -v openbox >/dev/null 2>&1; then
  echo "   skipped: no window manager (openbox) is installed"
else
  openbox >"$root/wm.log" 2>&1 &
  wm_pid=$!
  sleep 1
  "$app" >"$root/app3.log" 2>&1 &
  app1=$!
  wait_for 20 '[ -n "$(window_of $app1)" ]' || fail "no window under the window manager"
  win=$(window_of "$app1")
  wait_for 30 'is_green $win 50 239 || is_green $win 130 435' || fail "the page was not drawn under the window manager"
  size() { xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p'; }
  where() { xdotool getwindowgeometry "$win" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p'; }
  double_press() { xdotool mousemove --window "$win" "$1" "$2" mousedown 1 sleep 0.08 mouseup 1 sleep 0.08 mousedown 1 sleep 0.08 mouseup 1; }
  screen=$(xdotool getdisplaygeometry | tr ' ' x)
  click "$win" 617 18
  wait_for 10 '[ "$(size)" = "$screen" ]' || fail "toggleMaximize did not maximize the fixed-size window ($(size))"
  sleep 1 && shot maximized
  double_press "$(( ${screen%x*} / 2 ))" 18
  # Synthetic presses on a loaded machine can reach the window manager in an
  # order no hand produces; one more double press is allowed, and said.
  if ! wait_for 10 '[ "$(size)" = "680x570" ]'; then
    echo "   the first double press did not restore the window; pressing again"
    xdotool click 1 2>/dev/null
    sleep 0.5
    double_press "$(( ${screen%x*} / 2 ))" 18
    wait_for 10 '[ "$(size)" = "680x570" ]' || fail "a double press on the title bar did not restore the window ($(size))"
  fi
  wait_for 5 'xprop -id "$win" WM_NORMAL_HINTS | grep -q "maximum size: 680 by 570"' ||
    fail "the restored window can be resized by the user"
  before=$(where)
  xdotool mousemove --window "$win" 100 18 mousedown 1 mousemove_relative 40 30 sleep 0.2 mousemove_relative 40 30 sleep 0.2 mouseup 1
  sleep 0.5
  [ "$(where)" = "$before" ] || fail "a press on the brand name moved the window"
  xdotool mousemove --window "$win" 200 18 mousedown 1 mousemove_relative 40 30 sleep 0.2 mousemove_relative 40 30 sleep 0.2 mouseup 1
  wait_for 5 '[ "$(where)" != "$before" ]' || fail "dragging the title bar did not move the window"
  echo "   maximized to $screen, restored to 680x570, moved from $before to $(where)"
  mapped() { xwininfo -id "$win" | grep -q 'Map State: IsViewable'; }
  click "$win" 575 18
  wait_for 10 '! mapped' || fail "minimize did not take the window off the screen"
  xdotool windowactivate "$win" 2>/dev/null
  wait_for 10 'mapped' || fail "the minimized window could not be brought back"
  echo "   minimized and brought back"
  click "$win" 659 18
  wait_for 15 '! alive $app1' || fail "the app did not end on its close button under the window manager"
  wait "$app1"; code=$?; app1=
  [ "$code" -eq 0 ] || fail "under the window manager the app exited with status $code"
  kill -TERM "$wm_pid" 2>/dev/null
fi

echo "PASS (screenshots in $artifacts)"
