#!/usr/bin/env bash
# Builds the two packages from the release builds, both versioned from the
# project's version in CMakeLists.txt:
#   build/linux/package/didedu-reda_<version>-1_amd64.deb        (CPack)
#   build/windows/package/didedu-reda-<version>-setup.exe        (NSIS)
# WEBVIEW2_LOADER=/path/to/WebView2Loader.dll ships the loader in the installer;
# GEODATA=DIR ships DIR/GeoSite.dat and DIR/Country.mmdb in both packages.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== Debian package"
cmake --preset linux -DREDA_GEODATA="${GEODATA:-}" >/dev/null
if [ -n "${GEODATA:-}" ]; then
  echo "packages with GeoSite.dat and Country.mmdb from $GEODATA"
else
  echo "packages WITHOUT geodata: GeoSite.dat and Country.mmdb are missing (make package GEODATA=DIR)"
fi
cmake --build --preset linux --target didedu-reda-packaged reda-bridge-packaged
rm -f build/linux/package/*.deb
(cd build/linux && cpack --config CPackConfig.cmake)

echo "== Windows installer"
cmake --preset windows -DREDA_WEBVIEW2_LOADER="${WEBVIEW2_LOADER:-}" -DREDA_GEODATA="${GEODATA:-}" >/dev/null
cmake --build --preset windows --target installer
