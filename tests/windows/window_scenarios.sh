#!/usr/bin/env bash
# didedu-reda.exe with its window, under Wine on a virtual display, against a
# stand-in WebView2 runtime (webview2_stand_in.cpp) and a fake reg.exe beside
# it. The stand-in is found as an installed runtime is: registered in the
# prefix the way the runtime registers itself, with no WebView2Loader.dll
# beside the app; then once more as a loader DLL beside the app, which is
# taken first.
#   window_scenarios.sh BUILD_DIR SOURCE_DIR
# Runs in the build's Wine prefix (cmake/wine-run.sh's), under the wineserver
# scripts/test-windows.sh keeps running. Xvfb gives Wine its display.
set -uo pipefail
build=$1 source=$2
export WINEPREFIX=$build/wine HOME=$build/wine/home WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
dir=$build/tests-window
app=$dir/didedu-reda.exe
cp "$build/bin/didedu-reda.exe" "$app"
rm -f "$dir/WebView2Loader.dll"
runtime_dir=$(ls -d "$build"/tests-window-runtime/*/ | head -n1)
runtime_dir=${runtime_dir%/}
runtime_version=${runtime_dir##*/}

# A Wine session keeps the desktop its first program set up. The session
# scripts/test-windows.sh started (and prepared the prefix in) has none on a
# display, so no window could be created in it: this scenario runs in a
# session of its own, started on the virtual display, and hands a fresh one
# back (standard streams on /dev/null, as that script's is) when it ends.
fresh_wine_session() {
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
  wineserver -p </dev/null >/dev/null 2>&1
}

work=$(mktemp -d /tmp/reda-window-XXXXXX)
xvfb_pid=
cleanup() {
  unregister_runtime
  [ -n "$xvfb_pid" ] && fresh_wine_session
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log "$work"/*.err; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}
win() { printf 'Z:%s' "$1" | tr / '\\'; }

# The runtime's own registration: its folder (whose last part is its version)
# in the updater's client state, its version in the updater's client list;
# in the 32-bit view, for the machine (HKLM) or one user (HKCU).
client='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
# Wine's reg now and then fails a write while a session that just ended lets
# go of the registry: a write is tried up to three times.
reg_add() {
  for _ in 1 2 3; do
    wine reg add "$@" </dev/null >/dev/null 2>&1 && return 0
    sleep 1
  done
  return 1
}
register_runtime() { # HIVE FOLDER
  local version=${2##*\\}
  reg_add "$1\\SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\$client" /v EBWebView /t REG_SZ /d "$2" /reg:32 /f &&
    reg_add "$1\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\$client" /v pv /t REG_SZ /d "$version" /reg:32 /f ||
    fail "the stand-in runtime could not be registered in $1"
}
unregister_runtime() {
  for hive in HKLM HKCU; do
    wine reg delete "$hive\\SOFTWARE\\Microsoft\\EdgeUpdate" /reg:32 /f </dev/null >/dev/null 2>&1
  done
  return 0
}

Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.err" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.2; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

fresh_wine_session

# The system's handler for https addresses, as Wine reaches it (winebrowser
# hands the address to xdg-open): a stand-in that notes what it was given.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "opened $*" >>"%s"\n' "$work/opened.log" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

data_dir=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null </dev/null | tr -d '\r')
data_unix=$(winepath -u "$data_dir\\com.didedu.reda" 2>/dev/null </dev/null)

# Runs the app once with the scenario; leaves status, stderr and the record.
run() {
  local scenario=$1 limit=$2
  : >"$work/record.log"
  rm -rf "$work/out" && mkdir -p "$work/out"
  local start=$SECONDS
  REDA_WV2_SCENARIO=$scenario REDA_WV2_LOG=$(win "$work/record.log") REDA_WV2_OUT=$(win "$work/out") \
    FAKE_TOOL_LOG=$(win "$work/reg.log") timeout -k 5 "$limit" wine "$app" </dev/null >/dev/null 2>"$work/app.err"
  status=$?
  took=$((SECONDS - start))
}
has() { grep -qF -- "$1" "$work/record.log" || fail "${2:-record lacks: $1}"; }

unregister_runtime
register_runtime HKLM "$(win "$runtime_dir")"

echo "== the window, the page, the bridge, navigations and close (installed runtime $runtime_version, no loader)"
[ -n "$data_unix" ] && rm -rf "$data_unix"
: >"$work/reg.log"
run run 60
[ "$status" -eq 0 ] || fail "the app ended with status $status"

has "environment runtime check=1 type=0 options=none data=$data_dir\\com.didedu.reda exists=1" \
  "the data folder was not there before the environment was asked for"
# Everything is in place before the page is opened, the bridge script included.
has "setup filter(https://reda.localhost/*,0) resource_handler message_handler navigation_handler new_window_handler process_failed_handler script navigate(https://reda.localhost/index.html)" \
  "not set up in order: $(grep '^setup' "$work/record.log")"
has "window 680x570 caption=0 sizing=0 visible=1 min=650x540 title=Didedu Reda" \
  "window: $(grep '^window' "$work/record.log")"

# Served byte for byte as the build embedded them (app.js is joined from the
# page's script parts at build time and left beside the generated source),
# with their content types; unknown paths get the page document; a request
# that cannot be read is answered 404, never let through.
page_files=$build/src/host/page_didedu-reda.cpp.files
check_served() {
  local path=$1 type=$2 file=$3
  local line
  line=$(grep -F "resource https://reda.localhost$path " "$work/record.log") || fail "no answer for $path"
  case "$line" in *" 200 [Content-Type: $type] "*) ;; *) fail "$path: $line" ;; esac
  cmp -s "$work/out/${line##* }" "$page_files/$file" || fail "$path is not $file byte for byte"
}
cmp -s "$page_files/index.html" "$source/ui/index.html" || fail "the embedded page document is not ui/index.html"
check_served /index.html text/html index.html
check_served /styles.css text/css styles.css
check_served /app.js text/javascript app.js
check_served / text/html index.html
check_served /no/such/file.css text/html index.html
has "resource (unreadable) 404 [] 0"

# The bridge: keyed calls answered in order; keyless or wrongly keyed ones
# never; a call from another origin rejected.
answers=$(grep '^answer ' "$work/record.log" | sed 's/^answer //')
expect_answer() { grep -qF -- "$1" <<<"$answers" || fail "no answer $1 in: $answers"; }
expect_answer '{"id":1,"answer":"{\"resolve\":{\"ok\":true,\"dry_run\":true,\"message\":\"abc：154 ms\",\"kind\":\"ok\"}}"}'
expect_answer '{"id":2,"answer":"{\"reject\":\"command no_such_command not found\"}"}'
expect_answer '{"id":5,"answer":"{\"reject\":\"calls are only accepted from the application'"'"'s own page\"}"}'
grep -qE '"id":(3|4),' <<<"$answers" && fail "a call without the right key was answered"
order=$(grep -oE '"id":[0-9]+' <<<"$answers" | cut -d: -f2 | tr '\n' ' ')
[ "$order" = "5 1 2 6 7 8 9 " ] || fail "answers out of order: $order"

# The top frame stays home; an https address goes to the system's handler.
has "navigation https://reda.localhost/index.html cancel=0"
has "navigation https://elsewhere.example/page?x=1 cancel=1"
has "navigation ftp://elsewhere.example/file cancel=1"
has "new-window https://another.example/ handled=1"
has "new-window file:///C:/windows/win.ini handled=1"
for _ in $(seq 25); do [ -s "$work/opened.log" ] && break; sleep 0.2; done
grep -qx 'opened https://elsewhere.example/page?x=1' "$work/opened.log" 2>/dev/null ||
  fail "the https navigation was not handed to the system: $(cat "$work/opened.log" 2>/dev/null)"
grep -qx 'opened https://another.example/' "$work/opened.log" || fail "the https new window was not handed to the system"
grep -q 'ftp\|win.ini' "$work/opened.log" && fail "an address outside the pattern was opened"

# A crashed page is shown again, three times at most.
[ "$(grep -c '^reload$' "$work/record.log")" -eq 3 ] || fail "reloads after crashes: $(grep -c '^reload$' "$work/record.log"), not 3"

# Window operations act on the real window; close runs the exit sequence twice.
has "minimized 1"
has "maximized 1"
has "restored 1 680x570"
has "controller closed"
[ "$(grep -c '^reg add ' "$work/reg.log")" -eq 2 ] || fail "the exit sequence did not run twice: $(cat "$work/reg.log")"
echo "   ok: window, data folder, resources, bridge, navigation, crash reloads, window operations, exit ($took s)"

echo "== a login held open by a slow portal: the window acts, close does not wait"
python3 - "$work/portal.port" <<'PY' &
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
open(sys.argv[1], "w").write(str(server.getsockname()[1]))
held = []
while True:  # every request is held and never answered
    held.append(server.accept()[0])
    open(sys.argv[1] + ".accepted", "a").write("login\n")
PY
portal_pid=$!
for _ in $(seq 50); do [ -s "$work/portal.port" ] && break; sleep 0.1; done
: >"$work/reg.log"
REDA_WV2_PORTAL="http://localhost:$(cat "$work/portal.port")" run slow 30
kill "$portal_pid" 2>/dev/null
[ "$status" -eq 0 ] || fail "with a login in flight the app ended with status $status"
[ "$took" -le 15 ] || fail "with a login in flight the app took $took s to end"
grep -q '^minimized while busy 1 in [0-9]* ms' "$work/record.log" || fail "minimize did not act while the login ran"
has "closing"
grep -qE '^answer \{"id":(1|2),' "$work/record.log" && fail "a command was answered after close"
[ -s "$work/portal.port.accepted" ] || fail "the login never reached the slow portal"
# The second login waits behind the first on the account lane: dropped at
# close, it never reaches the portal (which counts every connection).
logins=$(wc -l <"$work/portal.port.accepted")
[ "$logins" -eq 1 ] || fail "the login queued behind the first ran: the portal saw $logins connections"
[ "$(grep -c '^reg add ' "$work/reg.log")" -eq 2 ] || fail "the exit sequence did not run twice: $(cat "$work/reg.log")"
echo "   ok: $(grep '^minimized while busy' "$work/record.log"); ended in ${took}s with status 0, queued login dropped"

echo "== a resume told to the window: the host looks at its confirmed core again"
# The stand-in core in the installation's bin folder, logging every request
# its controller gets. The stand-in page starts it, waits for core_health to
# say running and for two quiet seconds at the controller, then posts
# WM_POWERBROADCAST/PBT_APMRESUMEAUTOMATIC to the window; the host's own look
# comes only every 30 s, so a request within 5 s is the resume's.
mkdir -p "$dir/bin"
cp "$build/support/stand-in-core.exe" "$dir/bin/mihomo.exe"
touch "$dir/bin/GeoSite.dat" "$dir/bin/Country.mmdb"
: >"$work/requests.log"
: >"$work/reg.log"
REDA_WV2_REQUESTS=$(win "$work/requests.log") STAND_IN_REQUESTS=$(win "$work/requests.log") run resume 60
rm -rf "$dir/bin"
[ "$status" -eq 0 ] || fail "the resume scenario ended with status $status"
requests=$(grep -c . "$work/requests.log")
has "confirmed" "the host never said running for the stand-in core ($requests controller requests)"
grep -q '^quiet 0 requests in 2 s' "$work/record.log" || fail "the controller was never quiet before the resume"
resumed=$(grep '^after resume in ' "$work/record.log") || fail "no controller request within 5 s of the resume"
echo "   ok: $resumed ($took s)"

echo "== each creation step that fails ends the program with its error"
steps="create:the WebView2 environment could not be created
environment:the WebView2 environment could not be created
controller:the webview could not be created
controller_callback:the webview could not be created
webview:the webview has no content view
filter:the page origin could not be claimed
resource_handler:the page's requests could not be taken over
message_handler:the page's messages could not be received
navigation_handler:navigations could not be watched
new_window_handler:new windows could not be watched
process_failed_handler:page crashes could not be watched
script:the host bridge could not be placed into the page
script_callback:the host bridge could not be placed into the page
navigate:the page could not be opened"
while IFS=: read -r step what; do
  : >"$work/reg.log"
  run "fail:$step" 10
  err=$(cat "$work/app.err")
  [ "$status" -eq 1 ] || fail "fail:$step ended with status $status after $took s"
  case "$err" in
    "error while building Didedu Reda: $what: "*"(0x80070005)"*) ;;
    *) fail "fail:$step wrote: $err" ;;
  esac
  [ -s "$work/reg.log" ] && fail "fail:$step ran the exit sequence for a window never shown"
  echo "   $step: status 1 in ${took}s: $err"
done <<<"$steps"
echo "== the runtime registered for this user only"
unregister_runtime
register_runtime HKCU "$(win "$runtime_dir")"
: >"$work/reg.log"
run fail:navigate 10
[ "$status" -eq 1 ] || fail "with a runtime of this user the app ended with status $status"
has "environment runtime check=1 type=0 options=none"
echo "   ok: found through HKCU"

echo "== a runtime without the entry the app starts it through"
unregister_runtime
broken=$work/broken/1.0.0.0
mkdir -p "$broken/EBWebView/x64"
cp "$dir/reg.exe" "$broken/EBWebView/x64/EmbeddedBrowserWebView.dll"
register_runtime HKLM "$(win "$broken")"
run run 10
err=$(cat "$work/app.err")
[ "$status" -eq 1 ] || fail "with a runtime lacking the entry the app ended with status $status"
grep -q "^error while building Didedu Reda: the WebView2 runtime 1.0.0.0 .*has no CreateWebViewEnvironmentWithOptionsInternal" \
  <<<"$err" || fail "no clear message for a runtime lacking the entry: $err"
echo "   ok: $err"

echo "== WebView2Loader.dll beside the app is taken first"
unregister_runtime
register_runtime HKLM "$(win "$runtime_dir")"
cp "$build/tests-window-loader/WebView2Loader.dll" "$dir/"
: >"$work/reg.log"
run run 60
rm -f "$dir/WebView2Loader.dll"
[ "$status" -eq 0 ] || fail "with the loader the app ended with status $status"
has "environment loader browser=default options=none data=$data_dir\\com.didedu.reda exists=1"
has "controller closed"
echo "   ok: through the loader ($took s)"
echo "window scenarios: ok"
