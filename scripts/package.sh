#!/usr/bin/env bash
# Builds the two packages from the release builds, both versioned from the
# project's version in CMakeLists.txt:
#   build/linux/package/didedu-reda_<version>-1_amd64.deb        (CPack)
#   build/windows/package/didedu-reda-<version>-setup.exe        (NSIS)
# and beside each the proxy core's complete source,
# mihomo-<core version>-source.tar.xz.
# Both carry the pinned proxy core (scripts/build-core.sh), the geodata built
# from Debian's tor-geoipdb and third_party/ (scripts/build-geodata.sh), and
# the core's licence and notices (scripts/core-source.sh).
# WEBVIEW2_LOADER=/path/to/WebView2Loader.dll ships the loader in the installer;
# GEODATA=DIR ships DIR/GeoSite.dat and DIR/Country.mmdb instead of the built
# ones, for this run only.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-core.sh
scripts/core-source.sh
if [ -z "${GEODATA:-}" ]; then
  scripts/build-geodata.sh
fi

# What this run ships is given on every configure, and taken back when it
# ends, so a folder given once never stays in the build's cache.
reset_cache() {
  cmake --preset linux -DREDA_GEODATA= -DREDA_CORE= -DREDA_CORE_DIST= >/dev/null 2>&1 || true
  cmake --preset windows -DREDA_GEODATA= -DREDA_CORE= -DREDA_CORE_DIST= -DREDA_WEBVIEW2_LOADER= >/dev/null 2>&1 || true
}
trap reset_cache EXIT

echo "== Debian package"
cmake --preset linux -DREDA_GEODATA="${GEODATA:-}" -DREDA_CORE= -DREDA_CORE_DIST= | grep 'Debian package' || true
cmake --build --preset linux --target didedu-reda-packaged reda-bridge-packaged reda-core-guard
rm -f build/linux/package/*.deb build/linux/package/*-source.tar.xz
(cd build/linux && cpack --config CPackConfig.cmake)
cp build/core/dist/mihomo-*-source.tar.xz build/linux/package/

echo "== Windows installer"
cmake --preset windows -DREDA_WEBVIEW2_LOADER="${WEBVIEW2_LOADER:-}" -DREDA_GEODATA="${GEODATA:-}" -DREDA_CORE= \
  -DREDA_CORE_DIST= >/dev/null
cmake --build --preset windows --target installer
rm -f build/windows/package/*-source.tar.xz
cp build/core/dist/mihomo-*-source.tar.xz build/windows/package/
