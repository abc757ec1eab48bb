#!/usr/bin/env bash
# The Windows target: cross-build with the windows preset and run its CTest
# list (the host tests under Wine, the executable's resources checked from
# Linux, the app without a WebView2 runtime, its window against a stand-in
# runtime), with the Wine server and the account tests' loopback servers
# that list needs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/windows
prefix=$build/wine

cmake --preset windows >/dev/null
cmake --build --preset windows

# One wineserver for the whole run, and the prefix made before ctest starts,
# all with standard streams on /dev/null: Wine's background processes must
# not hold the pipes ctest reads.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" HOME=$prefix/home
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY
stop_wine() { wineserver -k </dev/null >/dev/null 2>&1 || true; }
trap stop_wine EXIT
wineserver -p </dev/null >/dev/null 2>&1 || true
"$root/cmake/wine-run.sh" --prefix "$prefix" cmd /c exit </dev/null >/dev/null 2>&1 || true

# The account tests' loopback servers run natively beside Wine; they end
# when their standard input (the coprocess pipe) closes.
coproc account_servers { exec "$root/tests/support/http/wine_account_server.sh" "$build/account-servers"; }
servers_pid=$account_servers_PID servers_in=${account_servers[1]} servers_out=${account_servers[0]}
stop_all() { exec {servers_in}>&-; wait "$servers_pid" 2>/dev/null || true; stop_wine; }
trap stop_all EXIT
while read -r line <&"$servers_out" && [ -n "$line" ]; do export "${line?}"; done
[ -n "${REDA_TEST_HTTP_PORT:-}" ] || { echo "the account tests' loopback servers did not start" >&2; exit 1; }
export REDA_TEST_CA="Z:$build/account-servers/certs/ca.pem"

# A failed test is not run again: only a Wine start that died at once with
# no output at all (an emulator fault, about one in a few hundred) is retried,
# once, by cmake/wine-run.sh.
ctest --preset windows
