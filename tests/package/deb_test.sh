#!/bin/sh
# The Debian package: lintian (no errors), its desktop entry and AppStream
# metainfo validated, its control fields and contents checked, then unpacked
# with dpkg -x into a temporary root, whose didedu-reda (the release build)
# must show its login screen under Xvfb and close cleanly through its own
# close button. Screenshot in the artifacts folder.
#   deb_test.sh DEB ARTIFACTS
set -u
deb=$1 artifacts=$2
. "$(dirname "$0")/xvfb.sh"
begin_test deb
mkdir -p "$artifacts"
[ -f "$deb" ] || fail "no package at $deb"

echo "== lintian"
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1
status=$?
sed 's/^/   /' "$work/lintian"
grep -q '^E: ' "$work/lintian" && fail "lintian reports errors"
# A first release closes no bug report; any other warning is new and fails.
grep '^W: ' "$work/lintian" | grep -v ' initial-upload-closes-no-bugs ' && fail "lintian reports warnings"
[ "$status" -le 1 ] || fail "lintian did not run (status $status)"

echo "== control fields"
field() { dpkg-deb -f "$deb" "$1"; }
for pair in "Package didedu-reda" "Version $REDA_VERSION-1" "Architecture amd64" "Section net"; do
  [ "$(field "${pair% *}")" = "${pair#* }" ] || fail "${pair% *} is $(field "${pair% *}"), not ${pair#* }"
done
depends=$(field Depends)
echo "   Depends: $depends"
for dependency in 'libwebkit2gtk-4\.1-0 \(>= ' 'libgtk-3-0 \(>= ' 'libcurl4 \(>= ' 'libc6 \(>= ' 'fonts-noto-core' 'fonts-noto-cjk' 'adduser' 'libcap2-bin'; do
  echo "$depends" | grep -qE "(^|, )$dependency" || fail "Depends lacks $dependency"
done

echo "== contents"
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sed 's/ \./ /' >"$work/contents"
sed 's/^/   /' "$work/contents"
for entry in \
  '-rwxr-xr-x root/root /usr/bin/didedu-reda' \
  '-rwxr-xr-x root/root /usr/lib/didedu-reda/reda-bridge' \
  '-rwxr-xr-x root/root /usr/lib/didedu-reda/reda-core-guard' \
  '-rwxr-xr-x root/root /usr/lib/didedu-reda/mihomo' \
  '-rw-r--r-- root/root /usr/share/didedu-reda/GeoSite.dat' \
  '-rw-r--r-- root/root /usr/share/didedu-reda/Country.mmdb' \
  '-rw-r--r-- root/root /usr/share/doc/didedu-reda/mihomo-notices.txt.gz' \
  '-rw-r--r-- root/root /usr/share/lintian/overrides/didedu-reda' \
  '-rw-r--r-- root/root /usr/share/applications/com.didedu.reda.desktop' \
  '-rw-r--r-- root/root /usr/share/metainfo/com.didedu.reda.metainfo.xml' \
  '-rw-r--r-- root/root /usr/share/man/man1/didedu-reda.1.gz' \
  '-rw-r--r-- root/root /usr/share/doc/didedu-reda/copyright' \
  '-rw-r--r-- root/root /usr/share/doc/didedu-reda/changelog.Debian.gz' \
  '-rw-r--r-- root/root /usr/share/doc/didedu-reda/README.Debian'; do
  grep -qxF -- "$entry" "$work/contents" || fail "missing from the package: $entry"
done
for size in 16 32 48 64 128 256; do
  grep -qxF -- "-rw-r--r-- root/root /usr/share/icons/hicolor/${size}x${size}/apps/com.didedu.reda.png" "$work/contents" ||
    fail "missing icon ${size}x${size}"
done
[ "$(grep -c '^-' "$work/contents")" -eq 20 ] || fail "the package holds other files than those listed"
# The real-core tests' stand-in for a Wine prefix's system library.
grep -qi 'bcryptprimitives' "$work/contents" && fail "the package carries the tests' bcryptprimitives.dll"
grep -v '^d' "$work/contents" | grep -qv ' root/root ' && fail "a file not owned by root"

echo "== unpacked into a temporary root"
root=$work/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
desktop-file-validate "$root/usr/share/applications/com.didedu.reda.desktop" || fail "desktop-file-validate"
grep -q 'built without' "$root/usr/share/doc/didedu-reda/README.Debian" && fail "README.Debian says something is missing"
grep -q 'sudo usermod -aG didedu-reda' "$root/usr/share/doc/didedu-reda/README.Debian" ||
  fail "README.Debian does not say how to join the core's group"
dpkg-deb -I "$deb" postinst | grep -q 'setcap cap_net_admin,cap_net_bind_service=+ep' || fail "no postinst that grants the core its capabilities"
file -b "$root/usr/lib/didedu-reda/mihomo" | grep -q 'x86-64' || fail "the packaged core is not an x86-64 program"
[ "$("$root/usr/lib/didedu-reda/mihomo" -v | head -n1 | awk '{print $3}')" = "$(sed -n 's/^require github.com\/metacubex\/mihomo \(v[^ ]*\).*/\1/p' "$(dirname "$0")/../../tools/core-build/go.mod")" ] ||
  fail "the packaged core is not the pinned version: $("$root/usr/lib/didedu-reda/mihomo" -v | head -n1)"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.didedu.reda.metainfo.xml" || fail "appstreamcli validate"
for size in 16 32 48 64 128 256; do
  [ "$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${size}x${size}/apps/com.didedu.reda.png")" = "${size}x${size}" ] ||
    fail "the ${size}x${size} icon has another size"
done
file -b "$root/usr/bin/didedu-reda" | grep -q ', stripped' || fail "didedu-reda is not stripped"
for pair in "Exec didedu-reda" "Icon com.didedu.reda"; do
  grep -qx "${pair% *}=${pair#* }" "$root/usr/share/applications/com.didedu.reda.desktop" || fail "desktop entry: no ${pair% *}=${pair#* }"
done
grep -q "<release version=\"$REDA_VERSION\"" "$root/usr/share/metainfo/com.didedu.reda.metainfo.xml" || fail "metainfo: no release $REDA_VERSION"
echo "   validated"

echo "== the unpacked app under Xvfb"
need_tools Xvfb xdotool import convert
start_xvfb || exit 1
app_environment
"$root/usr/bin/didedu-reda" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for 20 '[ -n "$(window_of $app_pid)" ]' || fail "no window appeared"
win=$(window_of "$app_pid")
wait_for 30 'is_green $win 130 435' || fail "the login screen was not drawn"
sleep 0.5
shot_not_blank "$win" "$artifacts/deb-login.png" || fail "the login screenshot is blank"
xdotool mousemove --window "$win" 659 18 click 1
wait_for 15 '! kill -0 $app_pid 2>/dev/null' || fail "the app did not end on its close button"
wait "$app_pid"; code=$?; app_pid=
[ "$code" -eq 0 ] || fail "the app exited with status $code"
[ "$(grep -c '^gsettings set org.gnome.system.proxy mode none$' "$work/events" 2>/dev/null)" -eq 2 ] ||
  fail "the exit sequence did not run twice"
echo "PASS: the package installs, validates and starts"
