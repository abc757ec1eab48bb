#!/usr/bin/env bash
# What the packages carry, beside the proxy core that scripts/build-core.sh
# builds from the pin in tools/core-build, so they may pass it on:
#   build/core/dist/LICENSE.mihomo                  the core's own licence (GPL-3.0)
#   build/core/dist/NOTICES.txt                     every module compiled into the linux/amd64 or
#                                                   windows/amd64 core, with the full text of its licence files
#   build/core/dist/mihomo-<version>-source.tar.xz  the complete source of both cores: the pin and its
#                                                   vendored module tree, which rebuild them with no network
# The tarball is the same, byte for byte, for the same pin and Go. All three are
# made in build/core/source (never in tools/core-build) and reused while the
# pin, the Go toolchain and this script are unchanged. The Go module proxy is
# asked only for modules the module cache lacks.
set -euo pipefail
cd "$(dirname "$0")/.."
src=tools/core-build
out=build/core/dist
. scripts/go-env.sh
fail() { echo "core-source: $*" >&2; exit 1; }
pin() { printf '%s' "$(cat "$1/go.mod" "$1/go.sum" "$1"/*.go 2>/dev/null | sha256sum | cut -c1-16)"; }

core=github.com/metacubex/mihomo
version=$(sed -n 's/^require github.com\/metacubex\/mihomo \(v[^ ]*\).*/\1/p' "$src/go.mod")
[ -n "$version" ] || fail "no pinned core version in $src/go.mod"
goversion=$(go env GOVERSION)
name=mihomo-$version-source
tarball=$out/$name.tar.xz
stamp="$version $(pin "$src") $goversion $(cat scripts/core-source.sh third_party/wintun/* | sha256sum | cut -c1-16)"
if [ -f "$tarball" ] && [ -f "$out/NOTICES.txt" ] && [ -f "$out/LICENSE.mihomo" ] &&
  [ "$(cat "$out/source.stamp" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi
echo "vendoring the proxy core $version for its source tarball and notices (a few minutes, once)"

work=build/core/source
tree=$work/$name
rm -rf "$work"
rm -f "$out"/LICENSE.mihomo "$out"/NOTICES.txt "$out"/mihomo-*-source.tar.xz* "$out"/source.stamp
mkdir -p "$tree" "$out"
cp "$src/go.mod" "$src/go.sum" "$src/pin.go" "$tree/"
# go mod vendor takes every package the pin imports, for every system and build
# tag, with the licence files of their folders and of their modules' roots.
(cd "$tree" && GOFLAGS= go mod vendor)

# The packages compiled into each shipped core: Go's own view of the build,
# once from the vendored tree (which fails on anything it lacks) and once from
# the module cache, which gives each module's complete root.
list() { # GOOS MODFLAG FORMAT
  (cd "$tree" && GOOS=$1 GOARCH=amd64 CGO_ENABLED=0 GOFLAGS=$2 go list -deps -tags with_gvisor -f "$3" "$core")
}
format='{{with .Module}}{{.Path}}	{{.Version}}	{{with .Replace}}{{.Path}} {{.Version}}{{end}}	{{.Dir}}	{{end}}{{.ImportPath}}	{{.Dir}}'
: >"$work/packages"
for os in linux windows; do
  list "$os" -mod=vendor '{{.ImportPath}}' >/dev/null || fail "the vendored tree does not build the $os core"
  list "$os" -mod=readonly "$format" | awk -F'\t' -v os="$os" 'NF == 6 { print os "\t" $0 }' >>"$work/packages"
done
grep -q "	github.com/metacubex/gvisor	" "$work/packages" || fail "the core's build list has no gvisor stack (tag with_gvisor)"
# One line a module: path, version, replacement, root folder, the systems it is built for.
# (No field is empty: read, splitting at tabs, would drop it.)
awk -F'\t' '{ key = $2 "\t" $3 "\t" ($4 == "" ? "-" : $4) "\t" $5; if (!(key SUBSEP $1 in seen)) { seen[key SUBSEP $1] = 1; os[key] = os[key] (os[key] ? ", " : "") $1 } }
  END { for (k in os) print k "\t" os[k] }' "$work/packages" | LC_ALL=C sort >"$work/modules"

# Licence files: those in a module's root and in every folder between it and a
# compiled package (code taken from elsewhere often keeps its own licence
# there). One line each: module path, path in the module.
awk -F'\t' '{ dir = $7; while (1) { print $2 "\t" $5 "\t" dir; if (dir == $5 || length(dir) <= length($5)) break; sub(/\/[^\/]*$/, "", dir) } }' \
  "$work/packages" | LC_ALL=C sort -u | while IFS=$'\t' read -r path root dir; do
  find "$dir" -maxdepth 1 -type f ! -name '*.go' \( -iname 'licen[cs]e*' -o -iname 'copying*' -o -iname 'copyright*' \
    -o -iname 'copyleft*' -o -iname 'notice*' -o -iname 'patents*' -o -iname 'unlicense*' \) |
    while read -r f; do printf '%s\t%s\n' "$path" "${f#"$root"/}"; done
done | LC_ALL=C sort -u >"$work/licences"
licence_files() { awk -F'\t' -v m="$1" '$1 == m { print $2 }' "$work/licences"; }
# A name for the licence a file holds, for the summary; the text itself is what counts.
kind() {
  local t
  t=$(tr -s ' \t\r\n' '    ' <"$1")
  case "$t" in
    *"GNU LESSER GENERAL PUBLIC LICENSE"*"Version 3"*) echo LGPL-3.0 ;;
    *"GNU LESSER GENERAL PUBLIC LICENSE"*) echo LGPL-2.1 ;;
    *"GNU GENERAL PUBLIC LICENSE"*"Version 3"*) echo GPL-3.0 ;;
    *"GNU GENERAL PUBLIC LICENSE"*"Version 2"*) echo GPL-2.0 ;;
    *"GNU General Public License as published by the Free Software Foundation, either version 3"*) echo GPL-3.0-or-later ;;
    *"Mozilla Public License Version 2.0"* | *"Mozilla Public License, version 2.0"*) echo MPL-2.0 ;;
    *"Apache License"*"Version 2.0"*) echo Apache-2.0 ;;
    *"Permission is hereby granted, free of charge"*) echo MIT ;;
    *"Permission to use, copy, modify, and"*"distribute this software for any purpose with or without fee"*) echo ISC ;;
    *"Redistribution and use in source and binary forms"*"Neither the name"*) echo BSD-3-Clause ;;
    *"Redistribution and use in source and binary forms"*"names of its contributors"*) echo BSD-3-Clause ;;
    *"Redistribution and use in source and binary forms"*) echo BSD-2-Clause ;;
    *"free and unencumbered software released into the public domain"*) echo Unlicense ;;
    *"CC0 1.0"*) echo CC0-1.0 ;;
    *) echo "see text" ;;
  esac
}

modroot() { awk -F'\t' -v m="$1" '$1 == m { print $4; exit }' "$work/modules"; }
wintun_pkg=github.com/metacubex/sing-tun/internal/wintun
wintun_dir=$(awk -F'\t' -v p="$wintun_pkg" '$1 == "windows" && $6 == p { print $7; exit }' "$work/packages")

total=$(wc -l <"$work/modules")
missing=$(cut -f1 "$work/modules" | LC_ALL=C sort | LC_ALL=C comm -23 - <(cut -f1 "$work/licences" | LC_ALL=C sort -u))
underline() { printf '%s\n%s\n' "$1" "$(printf '%*s' "${#1}" '' | tr ' ' "$2")"; }
heading() {
  printf '\n\n%80s\n' '' | tr ' ' '='
  printf '%s\n' "$@"
  printf '%80s\n' '' | tr ' ' '='
}
{
  underline "Third-party notices for the mihomo proxy core $version" =
  cat <<EOF

The proxy core shipped with this program is mihomo $version
(https://github.com/MetaCubeX/mihomo), under the GNU General Public License,
version 3 (LICENSE.mihomo). It is built for linux/amd64 and windows/amd64, with
the build tag with_gvisor and $goversion, from the Go modules below and the
Go standard library and runtime; the Windows core also carries the Wintun
driver library. Each is listed with its version and the full text of its
licence files. The licence names in the list are a guide; the texts apply.

The complete corresponding source of both cores, with the commands that
rebuild them, is $name.tar.xz, distributed beside
the packages.

EOF
  underline "Go modules ($total)" -
  while IFS=$'\t' read -r path ver repl root systems; do
    kinds=$(licence_files "$path" | while read -r rel; do
      base=${rel##*/}
      case "${base,,}" in notice* | patents* | copyright*) continue ;; esac
      kind "$root/$rel"
    done | LC_ALL=C sort -u | paste -sd, - | sed 's/,/, /g')
    printf '  %s %s  [%s]  (%s)\n' "$path" "$ver" "${kinds:-no licence file}" "$systems"
  done <"$work/modules"
  printf '  Go standard library and runtime %s  [BSD-3-Clause]  (linux, windows)\n' "$goversion"
  [ -z "$wintun_dir" ] || printf '  Wintun driver library 0.14.1 (wintun.dll)  [Prebuilt Binaries License]  (windows)\n'
  [ -z "$missing" ] || printf '\nModules without a licence file: %s\n' "$(echo $missing)"

  while IFS=$'\t' read -r path ver repl root systems; do
    if [ "$repl" = - ]; then
      heading "$path $ver" "built into: $systems"
    else
      heading "$path $ver" "replaced by $repl" "built into: $systems"
    fi
    files=$(licence_files "$path")
    [ -n "$files" ] || printf '\nThis module has no licence file.\n'
    while read -r rel; do
      [ -n "$rel" ] || continue
      printf '\n----- %s -----\n\n' "$rel"
      tr -d '\r' <"$root/$rel"
    done <<<"$files"
  done <"$work/modules"

  goroot=$(go env GOROOT)
  heading "Go standard library and runtime $goversion" "built into: linux, windows"
  for f in LICENSE PATENTS; do
    [ ! -f "$goroot/$f" ] || { printf '\n----- %s -----\n\n' "$f"; cat "$goroot/$f"; }
  done

  if [ -n "$wintun_dir" ]; then
    heading "Wintun driver library 0.14.1 (wintun.dll)" "built into: windows"
    cat <<EOF

The Windows core carries WireGuard LLC's prebuilt and signed wintun.dll,
unmodified (embedded by $wintun_pkg), and uses it
only through the API of wintun.h. Copyright (C) WireGuard LLC. Its terms:

EOF
    cat third_party/wintun/LICENSE.txt
  fi
} >"$work/NOTICES.txt"

# A Windows core that embeds a Wintun library nobody has looked at does not ship.
if [ -n "$wintun_dir" ]; then
  while read -r dll; do
    sum=$(sha256sum "$wintun_dir/$dll" | cut -d' ' -f1)
    grep -q "^$sum " third_party/wintun/SOURCE.txt ||
      fail "the Windows core embeds $wintun_pkg/$dll ($sum), which third_party/wintun/SOURCE.txt does not list: check its terms, then list it"
  done < <(cd "$tree" && GOOS=windows GOARCH=amd64 GOFLAGS=-mod=vendor go list -tags with_gvisor -f '{{range .EmbedFiles}}{{println .}}{{end}}' "$wintun_pkg")
fi

# Every licence text in the notices is in the tarball too, at its place in the
# module (go mod vendor copies those of the packages' folders and the root, but
# only under the names it knows).
added=0
while IFS=$'\t' read -r path ver repl root systems; do
  while read -r rel; do
    [ -n "$rel" ] && [ ! -f "$tree/vendor/$path/$rel" ] || continue
    mkdir -p "$(dirname "$tree/vendor/$path/$rel")"
    install -m 644 "$root/$rel" "$tree/vendor/$path/$rel"
    added=$((added + 1))
  done <<<"$(licence_files "$path")"
done <"$work/modules"

coreroot=$(modroot "$core")
[ -f "$coreroot/LICENSE" ] || fail "no LICENSE in $coreroot"
install -m 644 "$coreroot/LICENSE" "$out/LICENSE.mihomo"
install -m 644 "$coreroot/LICENSE" "$tree/LICENSE"
cp "$work/NOTICES.txt" "$out/NOTICES.txt"
cp "$work/NOTICES.txt" "$tree/NOTICES.txt"
ldflags="-s -w -X $core/constant.Version=$version"
cat >"$tree/BUILDING.txt" <<EOF
mihomo $version: the complete source of the proxy core shipped with Didedu Reda
(/usr/lib/didedu-reda/mihomo in the Debian package, bin\\mihomo.exe in the
Windows installer).

This folder is a Go module that pins $core $version
(go.mod, go.sum, pin.go) with every module both cores are built from in
vendor/ (vendor/modules.txt lists them). LICENSE is the core's licence, the
GNU General Public License version 3; NOTICES.txt lists the licences of the
modules. The shipped cores were built with $goversion.

To rebuild them, with no network access, run in this folder with Go 1.21 or
newer:

  GOFLAGS=-mod=vendor GOPROXY=off GOTOOLCHAIN=local CGO_ENABLED=0 GOOS=linux GOARCH=amd64 \\
    go build -buildmode=pie -tags with_gvisor -trimpath -ldflags "$ldflags" \\
    -o mihomo $core

  GOFLAGS=-mod=vendor GOPROXY=off GOTOOLCHAIN=local CGO_ENABLED=0 GOOS=windows GOARCH=amd64 \\
    go build -tags with_gvisor -trimpath -ldflags "$ldflags" \\
    -o mihomo.exe $core

"./mihomo -v" then reports $version.
EOF

# Sorted names, one owner, one time (the core release's), the same modes: the
# same tree always gives the same tarball; single-threaded xz keeps it so.
epoch=$(cd "$tree" && GOFLAGS=-mod=readonly go list -m -f '{{.Time.Unix}}' "$core")
LC_ALL=C tar --sort=name --format=gnu --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
  --mode='u=rwX,go=rX' -C "$work" -cf - "$name" | xz -T1 -6 >"$tarball.partial"
mv "$tarball.partial" "$tarball"
printf '%s\n' "$stamp" >"$out/source.stamp"

echo "core source: $tarball ($(du -h "$tarball" | cut -f1))"
echo "core notices: $out/NOTICES.txt, $total modules$([ "$added" -eq 0 ] || echo ", $added licence files added to the vendored tree")"
[ -z "$missing" ] || echo "core notices: modules without a licence file:" $missing >&2
