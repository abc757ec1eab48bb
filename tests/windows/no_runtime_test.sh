#!/usr/bin/env bash
# didedu-reda.exe where it cannot build its window: no WebView2 runtime
# registered in the Wine prefix and no WebView2Loader.dll beside it. It ends
# with status 1 and says so, with the download address, on standard error.
#   no_runtime_test.sh APP WINE_RUN PREFIX
set -uo pipefail
app=$1 wine_run=$2 prefix=$3
fail() { echo "$*" >&2; exit 1; }

rm -f "$(dirname "$app")/WebView2Loader.dll"
for hive in HKLM HKCU; do
  "$wine_run" --prefix "$prefix" reg delete "$hive\\SOFTWARE\\Microsoft\\EdgeUpdate" /reg:32 /f \
    </dev/null >/dev/null 2>&1
done
err=$("$wine_run" --prefix "$prefix" "$app" 2>&1 </dev/null >/dev/null)
status=$?
echo "status $status: $err"
[ "$status" -eq 1 ] || fail "the app without a runtime ended with status $status, not 1"
grep -q '^error while building Didedu Reda: 未找到 Microsoft Edge WebView2 运行时.*https://developer.microsoft.com/microsoft-edge/webview2/' \
  <<<"$err" || fail "no missing-runtime message with the download address on standard error"
echo "failure path: ok"
