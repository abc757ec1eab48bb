#!/usr/bin/env bash
# Builds the proxy core the real-network tests run, from the pinned module in
# tools/core-build, into build/core/mihomo, and the tests' geodata writer
# (tools/geodata-fixture) into build/core/geodata-fixture, and the same core for
# Windows into build/core/windows/mihomo.exe for the installer. Each is built once
# and reused while its pin (go.mod and go.sum) is unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/core
root=$PWD
mkdir -p "$out"
. scripts/go-env.sh
pin() { printf '%s' "$(cat "$1/go.mod" "$1/go.sum" "$1"/*.go 2>/dev/null | sha256sum | cut -c1-16)"; }

fixture_stamp=$(pin tools/geodata-fixture)
if [ ! -x "$out/geodata-fixture" ] || [ "$(cat "$out/geodata-fixture.stamp" 2>/dev/null)" != "$fixture_stamp" ]; then
  (cd tools/geodata-fixture && CGO_ENABLED=0 go build -mod=readonly -trimpath -o "../../$out/geodata-fixture" .)
  printf '%s\n' "$fixture_stamp" > "$out/geodata-fixture.stamp"
fi

src=tools/core-build
version=$(sed -n 's/^require github.com\/metacubex\/mihomo \(v[^ ]*\).*/\1/p' "$src/go.mod")
[ -n "$version" ] || { echo "build-core: no pinned core version in $src/go.mod" >&2; exit 1; }
# The cores are built from the vendored tree that the packages ship as the
# core's complete source (scripts/core-source.sh), with the commands its
# BUILDING.txt gives, so what the packages carry is what that source rebuilds.
scripts/core-source.sh
tree=build/core/source/mihomo-$version-source
stamp="$(cat build/core/dist/source.stamp) $(sha256sum "$0" | cut -c1-12)"
# One build per system the packages carry the core for: linux/amd64 for the
# .deb and the tests, windows/amd64 for the installer. Same tags and flags.
build_for() {  # GOOS OUTPUT
  local os=$1 target=$2
  if [ -x "$target" ] && [ "$(cat "$target.stamp" 2>/dev/null)" = "$stamp" ]; then
    return 0
  fi
  echo "building the proxy core $version for $os/amd64 (a few minutes, once)"
  mkdir -p "$(dirname "$target")"
  # Linux: a position-independent executable, as Debian builds its programs.
  local mode=()
  [ "$os" = linux ] && mode=(-buildmode=pie)
  (cd "$tree" && GOFLAGS=-mod=vendor GOPROXY=off CGO_ENABLED=0 GOOS=$os GOARCH=amd64 go build "${mode[@]}" \
    -tags with_gvisor -trimpath -ldflags "-s -w -X github.com/metacubex/mihomo/constant.Version=$version" \
    -o "$root/$target.partial" github.com/metacubex/mihomo)
  mv "$target.partial" "$target"
  printf '%s\n' "$stamp" > "$target.stamp"
}
build_for linux "$out/mihomo"
"$out/mihomo" -v
if [ "${REDA_CORE_WINDOWS:-1}" = 1 ]; then
  build_for windows "$out/windows/mihomo.exe"
fi
