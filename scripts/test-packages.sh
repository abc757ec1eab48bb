#!/usr/bin/env bash
# Builds both packages (scripts/package.sh) and tests them: the .deb with
# lintian, the validators and its unpacked app under Xvfb, then installed with
# apt and used in the real-network namespaces by a user without root rights;
# the installer under Wine; and `cmake --install` into a fresh prefix, which
# must give the packages' layout.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
REDA_VERSION=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
export REDA_VERSION

scripts/package.sh
deb=build/linux/package/didedu-reda_${REDA_VERSION}-1_amd64.deb
setup=build/windows/package/didedu-reda-${REDA_VERSION}-setup.exe

echo "== cmake --install gives the packages' layout"
tmp=$(mktemp -d /tmp/reda-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cmake --install build/linux --prefix "$tmp/linux" >/dev/null
(cd "$tmp/linux" && find . -type f | sed 's|^\.|/usr|' | sort) >"$tmp/installed"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | sort >"$tmp/packaged"
diff -u "$tmp/packaged" "$tmp/installed" || { echo "cmake --install differs from the .deb" >&2; exit 1; }
cmake --install build/windows --prefix "$tmp/windows" >/dev/null
(cd "$tmp/windows" && find . -mindepth 1 | sort | tr '\n' ' ') >"$tmp/windows.list"
expected="./bin ./bin/Country.mmdb ./bin/GeoSite.dat ./bin/mihomo.exe ./didedu-reda.exe ./licenses ./licenses/licenses.txt"
expected="$expected ./licenses/mihomo-license.txt ./licenses/mihomo-notices.txt ./readme.txt "
[ "$(cat "$tmp/windows.list")" = "$expected" ] ||
  { echo "cmake --install (Windows) gave: $(cat "$tmp/windows.list")" >&2; exit 1; }
# The real-core tests' bcryptprimitives.dll (tests/windows) is never installed.
[ -z "$(find "$tmp/linux" "$tmp/windows" -iname bcryptprimitives.dll)" ] ||
  { echo "cmake --install put the tests' bcryptprimitives.dll into the installed tree" >&2; exit 1; }
echo "   the same files as the packages"

echo "== GEODATA puts the geodata where the app looks for it"
mkdir "$tmp/geodata"
printf 'sites' >"$tmp/geodata/GeoSite.dat"
printf 'countries' >"$tmp/geodata/Country.mmdb"
for preset in linux windows; do
  cmake --preset "$preset" -DREDA_GEODATA="$tmp/geodata" >/dev/null
  cmake --install "build/$preset" --prefix "$tmp/geo-$preset" >/dev/null
  cmake --preset "$preset" -DREDA_GEODATA= >/dev/null
done
for f in GeoSite.dat Country.mmdb; do
  cmp -s "$tmp/geodata/$f" "$tmp/geo-linux/share/didedu-reda/$f" || { echo "no $f in share/didedu-reda" >&2; exit 1; }
  cmp -s "$tmp/geodata/$f" "$tmp/geo-windows/bin/$f" || { echo "no $f in bin" >&2; exit 1; }
done
echo "   share/didedu-reda/ (Linux) and bin\\ (Windows)"

echo "== no path of the build machine in a packaged binary"
dpkg-deb -x "$deb" "$tmp/deb"
tests/package/no_build_paths.sh "$root" "$tmp/deb/usr/bin/didedu-reda" "$tmp/deb/usr/lib/didedu-reda/reda-bridge" \
  "$tmp/deb/usr/lib/didedu-reda/reda-core-guard" "$tmp/deb/usr/lib/didedu-reda/mihomo" "$tmp/windows/didedu-reda.exe" \
  "$tmp/windows/bin/mihomo.exe"

tests/package/deb_test.sh "$deb" build/linux/package-test
tests/package/deb_installed_test.sh "$deb"
echo "== sizes"
ls -l "$deb" "$setup" build/linux/package/mihomo-*-source.tar.xz | awk '{ printf "   %6.1f MB  %s\n", $5 / 1048576, $9 }'
loader=
grep -q '^REDA_WEBVIEW2_LOADER:FILEPATH=.' build/windows/CMakeCache.txt && loader=--loader
# The installed app against the stand-in WebView2 runtime of the Windows tests.
cmake --build --preset windows --target webview2-stand-in-runtime >/dev/null
runtime=$(ls -d build/windows/tests-window-runtime/*/ | head -n1)
tests/package/installer_under_wine.sh "$setup" build/windows/package-wine $loader \
  --runtime "$runtime" --screenshot build/installer-app.png
