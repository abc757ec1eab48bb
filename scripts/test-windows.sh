#!/usr/bin/env bash
# The Windows target: cross-build with the windows preset, run its tests under
# Wine, check the executable's resources from Linux, and check that the app
# fails cleanly where it cannot build its window (no WebView2 runtime).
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

# The preset gives a failed test one more run: about one Wine start in a few
# hundred ends at once with no output at all (an emulator fault, not the
# test's); a test that really fails fails both runs.
ctest --preset windows

# Root opens read-only files for writing, even under Wine, so the test of the
# access-denied text skips itself above when run as root. Run it once more as
# an unprivileged user, with a Wine prefix of that user's own.
if [ "$(id -u)" -eq 0 ]; then
  echo "== access denied, as an unprivileged user"
  nobody_dir=$(mktemp -d /tmp/reda-unprivileged-XXXXXX)
  cp "$build/tests/host_tests.exe" "$nobody_dir/"
  chown -R 65534:65534 "$nobody_dir"
  as_nobody() {
    setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin HOME="$nobody_dir" \
      WINEPREFIX="$nobody_dir/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" "$@"
  }
  as_nobody wine "$nobody_dir/host_tests.exe" --gtest_filter=RuntimeFilesWindows.ReadOnlyConfigIsAccessDenied \
    </dev/null >"$nobody_dir/out" 2>&1 || true
  as_nobody wineserver -k </dev/null >/dev/null 2>&1 || true
  cat "$nobody_dir/out"
  passed=0
  grep -q '^\[  PASSED  \] 1 test' "$nobody_dir/out" && ! grep -q 'SKIPPED' "$nobody_dir/out" && passed=1
  rm -rf "$nobody_dir"
  [ "$passed" -eq 1 ] || { echo "the access-denied test did not pass as an unprivileged user" >&2; exit 1; }
fi

echo "== resources of didedu-reda.exe"
app=$build/bin/didedu-reda.exe
resources=$(wrestool -l "$app")
echo "$resources"
check() {
  if ! grep -qE -e "$1" <<<"$resources"; then echo "missing resource: $2" >&2; exit 1; fi
}
check '--type=24 --name=1 ' "manifest"
check '--type=16 --name=1 ' "version record"
check '--type=14 --name=1 ' "icon group"
[ "$(grep -c -- '--type=3 ' <<<"$resources")" -eq 6 ] || { echo "the icon group must hold six images" >&2; exit 1; }
manifest=$(wrestool -x --raw --type=24 --name=1 "$app")
grep -q 'level="requireAdministrator" uiAccess="false"' <<<"$manifest" || { echo "manifest: no elevation request" >&2; exit 1; }
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$manifest" ||
  { echo "manifest: no common controls 6.0.0.0" >&2; exit 1; }
version=$(wrestool -x --raw --type=16 --name=1 "$app" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -c '[:print:]' ' ')
project_version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
product_name=$(sed -n 's/^set(REDA_PRODUCT_NAME "\(.*\)")$/\1/p' "$root/CMakeLists.txt")
[ -n "$project_version" ] && [ -n "$product_name" ] || { echo "no project version or product name in CMakeLists.txt" >&2; exit 1; }
grep -q "version=\"$project_version.0\"" <<<"$manifest" || { echo "manifest: not version $project_version.0" >&2; exit 1; }
for text in "FileVersion $project_version" "ProductVersion $project_version" "ProductName $product_name" \
  "FileDescription $product_name" "000004b0"; do
  squeezed=$(tr -s ' ' <<<"$version")
  grep -qF "$text" <<<"$squeezed" || { echo "version record: no \"$text\"" >&2; exit 1; }
done
headers=$(x86_64-w64-mingw32-objdump -p "$app")
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || { echo "not a GUI program" >&2; exit 1; }
png_magic=$( (wrestool -x --type=3 --name=1 --raw "$app" || true) | od -An -tx1 -N8 | tr -d ' \n')
[ "$png_magic" = 89504e470d0a1a0a ] || { echo "the 256 x 256 icon is not stored as PNG" >&2; exit 1; }
echo "resources: ok"

echo "== didedu-reda.exe with no WebView2 runtime and no WebView2Loader.dll"
rm -f "$build/bin/WebView2Loader.dll"
for hive in HKLM HKCU; do
  "$root/cmake/wine-run.sh" --prefix "$prefix" reg delete "$hive\\SOFTWARE\\Microsoft\\EdgeUpdate" /reg:32 /f \
    </dev/null >/dev/null 2>&1 || true
done
set +e
err=$("$root/cmake/wine-run.sh" --prefix "$prefix" "$app" 2>&1 </dev/null >/dev/null)
status=$?
set -e
echo "status $status: $err"
[ "$status" -eq 1 ] || { echo "the app without a runtime ended with status $status, not 1" >&2; exit 1; }
grep -q '^error while building Didedu Reda: 未找到 Microsoft Edge WebView2 运行时.*https://developer.microsoft.com/microsoft-edge/webview2/' \
  <<<"$err" || { echo "no missing-runtime message with the download address on standard error" >&2; exit 1; }
echo "failure path: ok"

echo "== didedu-reda.exe with its window, against a stand-in WebView2 runtime"
"$root/tests/windows/window_scenarios.sh" "$build" "$root"
