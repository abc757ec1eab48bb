#!/bin/sh
# The proxy core's source tarball, which the packages ship beside them
# (scripts/core-source.sh, made once per pin), is complete: unpacked into a
# temporary folder, it builds the linux/amd64 core with the commands its
# BUILDING.txt gives, offline (in a network namespace of its own where one can
# be made, the module proxy off, only the vendored tree, an empty module
# cache), and that core runs and reports the pinned version. The Go build
# cache is shared to save minutes: it holds no sources.
#   core_source_test.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/reda-core-source-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$root/scripts/core-source.sh" || fail "scripts/core-source.sh failed"
version=$(sed -n 's/^require github.com\/metacubex\/mihomo \(v[^ ]*\).*/\1/p' "$root/tools/core-build/go.mod")
tarball=$root/build/core/dist/mihomo-$version-source.tar.xz
tree=$work/mihomo-$version-source
tar -xJf "$tarball" -C "$work" || fail "cannot unpack $tarball"
for f in go.mod go.sum pin.go vendor/modules.txt BUILDING.txt LICENSE NOTICES.txt; do
  [ -f "$tree/$f" ] || fail "the tarball has no $f"
done
echo "   unpacked $(basename "$tarball"): $(find "$tree" -type f | wc -l) files"

# The Go that scripts/build-core.sh uses, first on PATH for BUILDING.txt's commands.
for g in "$(command -v go || true)" /usr/local/go/bin/go /usr/lib/go-1.23/bin/go; do
  if [ -n "$g" ] && [ -x "$g" ]; then PATH=$(dirname "$g"):$PATH; break; fi
done
command -v go >/dev/null || fail "no Go"
build=$(sed -n '/GOOS=linux/,/-o mihomo /p' "$tree/BUILDING.txt")
[ -n "$build" ] || fail "BUILDING.txt has no linux/amd64 build command"
offline=
if unshare --net true 2>/dev/null; then
  offline="unshare --net"
  echo "   building in a network namespace with no interfaces"
fi
mkdir "$work/modcache"
start=$(date +%s)
(cd "$tree" && GOMODCACHE="$work/modcache" GOWORK=off $offline sh -c "$build") >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "the tarball does not build the core offline"; }
echo "   built in $(($(date +%s) - start)) s"
[ -z "$(ls -A "$work/modcache")" ] || fail "the build put modules into the empty module cache: $(ls "$work/modcache")"

reported=$("$tree/mihomo" -v 2>&1 | head -n 1)
echo "   mihomo -v: $reported"
case "$reported" in
  *" $version "*) echo "PASS" ;;
  *) fail "the rebuilt core does not report $version" ;;
esac
