#!/usr/bin/env bash
# Builds a static libcurl for the Windows cross build from Debian's curl
# source package: HTTP only, Schannel as the one TLS backend, no compression,
# no IDN, no HTTP/2, and no CA path of the build machine baked in (the host
# always hands its own roots in memory), nor any other path of it: the source
# folder is written as "curl" where the code names its own file (__FILE__,
# which curl prints in a few messages). The result is cached in the build
# folder: a second run with the same source version does nothing.
#
#   scripts/build-curl-windows.sh BUILD_DIR TOOLCHAIN_FILE
# installs into BUILD_DIR/curl/install (lib/libcurl.a, include/curl/).
set -euo pipefail

build_dir=$(realpath -m "$1")
toolchain=$(realpath "$2")
work="$build_dir/curl"
prefix="$work/install"
stamp="$prefix/.built"

mkdir -p "$work"
cd "$work"

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Debian ships sources only when deb-src entries exist; derive them from the
# binary entries already configured.
ensure_source_entries() {
  if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$'; then return; fi
  local src=/etc/apt/sources.list.d/reda-deb-src.sources
  local tmp; tmp=$(mktemp)
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -e 's/^Types:.*$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$tmp"
    as_root cp "$tmp" "$src"
  fi
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$tmp"
    as_root cp "$tmp" /etc/apt/sources.list.d/reda-deb-src.list
  fi
  rm -f "$tmp"
  as_root apt-get update -qq
}

src_dir=$(find "$work" -maxdepth 1 -type d -name 'curl-[0-9]*' | sort | tail -n1)
if [ -z "$src_dir" ]; then
  ensure_source_entries
  # Unpacking as root trips apt's sandbox user; the download itself is fine.
  apt-get source -qq curl 2>&1 | grep -v "unsandboxed" || true
  src_dir=$(find "$work" -maxdepth 1 -type d -name 'curl-[0-9]*' | sort | tail -n1)
  [ -n "$src_dir" ] || { echo "could not get the curl source package" >&2; exit 1; }
fi

# The source version and the form of this recipe: a folder built by an older
# recipe is built again.
version="$(basename "$src_dir") without-build-paths"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
  exit 0
fi

rm -rf "$work/build" "$prefix"
cmake -S "$src_dir" -B "$work/build" -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="-ffile-prefix-map=$src_dir=curl -ffile-prefix-map=$work/build=curl" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_CURL_EXE=OFF \
  -DBUILD_TESTING=OFF \
  -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF -DENABLE_CURL_MANUAL=OFF \
  -DCURL_USE_SCHANNEL=ON \
  -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_WOLFSSL=OFF -DCURL_USE_GNUTLS=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_USE_LIBPSL=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DHTTP_ONLY=ON \
  -DENABLE_UNIX_SOCKETS=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DCURL_STATICLIB=ON \
  >"$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j2 >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; exit 1; }
echo "$version" >"$stamp"
