#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix of its own: a silent install
# without the WebView2 runtime (its output must carry the missing-runtime
# notice), the files (the proxy core, a 64-bit Windows program, and the
# geodata in bin\; the core's licences in licenses\), shortcuts and Uninstall
# values; a second silent install over the first, with the runtime's key
# present, keeps a file the user placed in bin\; a silent uninstall removes
# the program, the core, the geodata, its shortcuts and its key and leaves the
# webview's data folder (and the user's file) alone.
# With --runtime, the installed app is started too, against the stand-in
# WebView2 runtime registered in the prefix as the runtime registers itself
# (no WebView2Loader.dll), and its window photographed.
#   installer_under_wine.sh SETUP.EXE PREFIX [--loader] [--runtime DIR --screenshot PNG]
# --loader: the installer was built with WebView2Loader.dll.
# --runtime: the stand-in runtime's folder (…/<version>, holding EBWebView\x64).
set -uo pipefail
setup=$(realpath "$1") prefix=$(realpath -m "$2")
shift 2
with_loader= runtime= screenshot=
while [ $# -gt 0 ]; do
  case "$1" in
    --loader) with_loader=1 ;;
    --runtime) runtime=$(realpath "$2") && shift ;;
    --screenshot) screenshot=$(realpath -m "$2") && shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
work=$(mktemp -d /tmp/reda-installer-XXXXXX)

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all HOME=$prefix/home
# No .NET or HTML engine installs, no debugger hiding a crash, no menu
# entries written into the Linux desktop for the shortcuts.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wineserver -k </dev/null >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
w() { timeout 180 wine "$@" </dev/null; }

rm -rf "$prefix"
mkdir -p "$HOME"
wineserver -p </dev/null >/dev/null 2>&1
w cmd /c exit >/dev/null 2>&1

drive=$prefix/drive_c
# The real-core tests' stand-in for this system library is never shipped: the
# fresh prefix's system32 must look the same after installing.
system_prng=$drive/windows/system32/bcryptprimitives.dll
system_prng_before=$(md5sum "$system_prng" 2>/dev/null)
dir="$drive/Program Files/Didedu Reda"
windir='C:\Program Files\Didedu Reda'
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Didedu Reda'
runtime_key='HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
shortcuts=("$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Didedu Reda.lnk" "$drive/users/Public/Desktop/Didedu Reda.lnk")
files=(didedu-reda.exe readme.txt uninstall.exe bin/mihomo.exe bin/GeoSite.dat bin/Country.mmdb
  licenses/licenses.txt licenses/mihomo-license.txt licenses/mihomo-notices.txt)
[ -n "$with_loader" ] && files+=(WebView2Loader.dll)

install() {
  w "$setup" /S >"$work/$1.out" 2>"$work/$1.err"
  status=$?
  tr -d '\r' <"$work/$1.out" | sed 's/^/   | /'
  [ "$status" -eq 0 ] || fail "the installer exited with status $status"
}
# "NAME TYPE DATA" per value of the Uninstall key.
values() { w reg query "$key" 2>/dev/null | tr -d '\r' | sed -n 's/^ \{4\}\([A-Za-z]*\) \{4\}\(REG_[A-Z]*\) \{4\}\(.*\)$/\1 \2 \3/p'; }

echo "== silent install, no WebView2 runtime"
install first
grep -q 'WebView2 runtime is not installed.*https://developer.microsoft.com/microsoft-edge/webview2/' "$work/first.out" ||
  fail "no missing-runtime notice in the installer's output"
for f in "${files[@]}"; do [ -f "$dir/$f" ] || fail "not installed: $f"; done
[ -n "$with_loader" ] || [ ! -e "$dir/WebView2Loader.dll" ] || fail "a loader was installed although none was given"
[ -z "$(find "$dir" -iname bcryptprimitives.dll)" ] || fail "the installer put a bcryptprimitives.dll into $dir"
[ "$(md5sum "$system_prng" 2>/dev/null)" = "$system_prng_before" ] || fail "the installer changed system32's bcryptprimitives.dll"
file -b "$dir/bin/mihomo.exe" | grep -q 'PE32+ executable.*x86-64' || fail "bin\\mihomo.exe is not a 64-bit Windows program: $(file -b "$dir/bin/mihomo.exe")"
grep -q 'bin\\mihomo.exe' "$dir/readme.txt" || fail "the readme does not say where the core is"
grep -q 'built without' "$dir/readme.txt" && fail "the readme says something is missing"
grep -qi 'source' "$dir/licenses/licenses.txt" || fail "the licences do not say where the core's source is"
for s in "${shortcuts[@]}"; do [ -s "$s" ] || fail "no shortcut $s"; done
values >"$work/values"
sed 's/^/   /' "$work/values"
while IFS='|' read -r name type data; do
  grep -qxF "$name $type $data" "$work/values" || fail "Uninstall value: expected $name $type $data"
done <<EOV
DisplayName|REG_SZ|Didedu Reda
DisplayVersion|REG_SZ|$REDA_VERSION
Publisher|REG_SZ|Didedu
DisplayIcon|REG_SZ|$windir\\didedu-reda.exe,0
InstallLocation|REG_SZ|$windir
UninstallString|REG_SZ|"$windir\\uninstall.exe"
QuietUninstallString|REG_SZ|"$windir\\uninstall.exe" /S
EOV
size=$(sed -n 's/^EstimatedSize REG_DWORD 0x\([0-9a-f]*\)$/\1/p' "$work/values")
on_disk=$(du -sk --apparent-size "$dir" | cut -f1)
[ -n "$size" ] && [ $((16#$size)) -le "$on_disk" ] && [ $((16#$size)) -ge $((on_disk * 9 / 10 - 8)) ] ||
  fail "EstimatedSize ${size:-absent} (hex) is not the installed size, $on_disk KB"

echo "== silent install over it, runtime present, a file of the user's in bin\\"
echo mine >"$dir/bin/user-file.txt"
w reg add "$runtime_key" /v pv /t REG_SZ /d 131.0.2903.70 /f >/dev/null 2>&1 || fail "could not add the runtime's key"
install second
grep -q 'WebView2 runtime found: version 131.0.2903.70' "$work/second.out" || fail "the runtime was not found"
grep -q 'not installed' "$work/second.out" && fail "the missing-runtime notice although the runtime is there"
[ "$(cat "$dir/bin/user-file.txt")" = mine ] || fail "the upgrade lost the user's file in bin\\"
for f in "${files[@]}"; do [ -f "$dir/$f" ] || fail "not installed: $f"; done
[ "$(values | grep -c .)" -ge 10 ] || fail "the upgrade lost Uninstall values"

if [ -n "$runtime" ]; then
  echo "== the installed app starts with the stand-in runtime and no WebView2Loader.dll"
  [ -n "$with_loader" ] || [ ! -e "$dir/WebView2Loader.dll" ] || fail "a loader lies beside the installed app"
  client='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
  w reg add "HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\$client" /v EBWebView /t REG_SZ \
    /d "$(winepath -w "$runtime" 2>/dev/null)" /reg:32 /f >/dev/null 2>&1 || fail "could not register the stand-in runtime"
  Xvfb -displayfd 5 -screen 0 1024x700x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.err" &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.2; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  display=":$(cat "$work/display")"
  mkdir -p "$work/out"
  # Wine's desktop process, started by the installer without a display,
  # would be the one the app's window belongs to: a fresh start with one.
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
  DISPLAY=$display REDA_WV2_SCENARIO=run REDA_WV2_LOG="$(winepath -w "$work/record.log" 2>/dev/null)" \
    REDA_WV2_OUT="$(winepath -w "$work/out" 2>/dev/null)" timeout 60 wine "$dir/didedu-reda.exe" \
    </dev/null >/dev/null 2>"$work/app.err" &
  app_pid=$!
  for _ in $(seq 100); do grep -q '^setup' "$work/record.log" 2>/dev/null && break; sleep 0.2; done
  grep -q '^setup' "$work/record.log" 2>/dev/null || fail "the installed app did not show its window: $(cat "$work/app.err")"
  if [ -n "$screenshot" ]; then
    mkdir -p "$(dirname "$screenshot")"
    DISPLAY=$display import -window root "$screenshot" || fail "no screenshot"
    echo "   screenshot: $screenshot"
  fi
  wait "$app_pid"
  app_status=$?
  [ "$app_status" -eq 0 ] || fail "the installed app ended with status $app_status: $(cat "$work/app.err")"
  grep -q '^environment runtime check=1 type=0 options=none data=.*com.didedu.reda exists=1' "$work/record.log" ||
    fail "the app did not start the installed runtime: $(grep '^environment' "$work/record.log")"
  grep -q '^controller closed' "$work/record.log" || fail "the app did not close its webview"
  kill "$xvfb_pid" 2>/dev/null
  xvfb_pid=
  echo "   ok: started the runtime itself, showed its window, closed with status 0"
fi

echo "== silent uninstall"
local_app_data=$(w cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
data=$(winepath -u "$local_app_data\\com.didedu.reda" 2>/dev/null)
[ -n "$data" ] || fail "no local application data folder"
mkdir -p "$data" && echo state >"$data/Local Storage"
# As the uninstaller does itself, run from a copy so that it can delete
# uninstall.exe; _?= makes it run synchronously.
cp "$dir/uninstall.exe" "$work/uninstall-copy.exe"
# _?= must stand last and unquoted, so cmd is given the command line whole.
w cmd /c "$(winepath -w "$work/uninstall-copy.exe") /S _?=$windir" >/dev/null 2>&1 || fail "the uninstaller failed"
for f in "${files[@]}" WebView2Loader.dll; do [ ! -e "$dir/$f" ] || fail "left behind: $f"; done
for s in "${shortcuts[@]}"; do [ ! -e "$s" ] || fail "shortcut left behind: $s"; done
w reg query "$key" >/dev/null 2>&1 && fail "the Uninstall key is still there"
[ "$(cat "$data/Local Storage")" = state ] || fail "the webview's data folder was not left alone"
[ "$(cat "$dir/bin/user-file.txt")" = mine ] || fail "the user's file in bin\\ was removed"
[ ! -e "$dir/licenses" ] || fail "left behind: licenses"
echo "PASS: install, upgrade and uninstall"
