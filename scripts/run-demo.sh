#!/bin/sh
# What `make run` starts once the build is done: the local demo service and
# the demo build of the app, whose page talks to that service. Sign in with
# demo / demo. Closing the window ends the app, and this script then stops
# the demo service; Ctrl+C closes the window the same way.
#
# The proxy core is the tests' stand-in (it only pretends to route traffic),
# unless a real mihomo is on PATH. With the stand-in, the desktop's proxy
# switch is left alone too: the exit sequence's calls are written to a log
# instead. Demo data (the page's saved login) stays in the build folder, apart
# from the installed app's.
set -eu
cd "$(dirname "$0")/.."
build=${BUILD:-build/linux}
root=$(pwd)

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "make run opens a window, but there is no display here (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "Run it from a desktop session, or under a virtual X server: xvfb-run -a make run" >&2
  exit 1
fi

app="$root/$build/bin/didedu-reda-demo"
service="$root/tools/demo-service/server.js"
[ -x "$app" ] || { echo "$app is missing: run make run (or make build) first" >&2; exit 1; }
command -v node >/dev/null || { echo "Node.js is needed for the demo service: run make deps" >&2; exit 1; }

demo_dir="$root/$build/demo"
mkdir -p "$demo_dir/data"
service_pid= app_pid=
stop() {
  [ -n "$app_pid" ] && kill -TERM "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  app_pid= service_pid=
  return 0
}
trap stop EXIT
trap 'exit 130' INT TERM

# The demo service listens on a port the system picks; the demo build reads
# the service's address from REDA_DEMO_ORIGIN, so nothing is rebuilt and no
# other run (the shell tests, another make run) is in the way.
: >"$demo_dir/service.log"
node "$service" --port 0 >"$demo_dir/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 50); do
  grep -q '^listening ' "$demo_dir/service.log" && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
origin=$(sed -n 's/^listening //p' "$demo_dir/service.log")
[ -n "$origin" ] || { echo "the demo service did not start:" >&2; cat "$demo_dir/service.log" >&2; exit 1; }
export REDA_DEMO_ORIGIN="$origin"

export XDG_DATA_HOME="$demo_dir/data"
if command -v mihomo >/dev/null; then
  core="mihomo from PATH ($(command -v mihomo))"
else
  export DIZOZE_ROVADE="$root/$build/support/stand-in-core"
  [ -x "$DIZOZE_ROVADE" ] || { echo "the stand-in core is missing: build with tests enabled" >&2; exit 1; }
  export PATH="$root/$build/fakes:$PATH" FAKE_TOOL_LOG="$demo_dir/system-proxy.log"
  core="the stand-in core (no traffic is routed; system proxy calls go to $FAKE_TOOL_LOG)"
fi

echo "Demo service: $origin    sign in with demo / demo"
echo "Proxy core:   $core"
echo "Close the window (or press Ctrl+C) to stop everything."
"$app" &
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=
exit "$status"
