#!/usr/bin/env bash
# Builds the geodata the packages ship into build/geodata: Country.mmdb from
# the IPFire Location data in Debian's tor-geoipdb, GeoSite.dat (list "cn")
# from third_party/domain-list-community, and SOURCES.txt crediting both.
# tor-geoipdb depends on the tor daemon, so its .deb is only downloaded (apt
# checks it against the signed archive) and unpacked, never installed.
# The outputs are reused while the tool, the lists and the .deb's version
# are unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/geodata
work=build/geodata-work
mkdir -p "$out" "$work"

. scripts/go-env.sh
[ -n "$go" ] || { echo "build-geodata: no Go 1.21 or newer (scripts/install-deps.sh installs one)" >&2; exit 1; }

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Waits (at most 20 minutes) while another apt or dpkg runs, e.g. an install.
apt_busy() {
  local p
  for p in apt apt-get aptitude dpkg unattended-upgr; do
    pgrep -x "$p" >/dev/null && return 0
  done
  command -v fuser >/dev/null &&
    fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock >/dev/null 2>&1
}
wait_for_apt() {
  local i
  for ((i = 0; i < 240; i++)); do
    apt_busy || return 0
    [ "$i" -gt 0 ] || echo "build-geodata: waiting for another apt or dpkg to finish"
    sleep 5
  done
  echo "build-geodata: apt or dpkg still busy after 20 minutes" >&2
  exit 1
}

updated=0
apt_update() {
  [ "$updated" = 0 ] || return 1
  updated=1
  wait_for_apt
  echo "build-geodata: apt-get update"
  $sudo apt-get update -qq
}

candidate() { apt-cache policy tor-geoipdb 2>/dev/null | sed -n 's/^ *Candidate: //p' | grep -v '^(none)$' | head -n1 || true; }

version=$(candidate)
if [ -z "$version" ]; then
  apt_update
  version=$(candidate)
fi
[ -n "$version" ] || { echo "build-geodata: apt knows no package tor-geoipdb" >&2; exit 1; }

pin() {
  { find tools/geodata-build -maxdepth 1 -type f \( -name go.mod -o -name go.sum -o -name '*.go' \) ! -name '*_test.go'
    find third_party/domain-list-community -type f
    echo scripts/build-geodata.sh; } | LC_ALL=C sort | xargs sha256sum | sha256sum | cut -c1-16
}
stamp="tor-geoipdb $version $(pin)"
if [ -s "$out/Country.mmdb" ] && [ -s "$out/GeoSite.dat" ] && [ -s "$out/SOURCES.txt" ] &&
  [ "$(cat "$work/stamp" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi

# apt-get download fetches as the user _apt when run as root: give it a folder
# it may write to.
download() {
  local dir="$work/download"
  rm -rf "$dir"
  mkdir -p "$dir"
  [ "$(id -u)" -ne 0 ] || ! id _apt >/dev/null 2>&1 || chown _apt "$dir"
  wait_for_apt
  (cd "$dir" && apt-get download -q "tor-geoipdb=$version") || return 1
  mv "$dir"/tor-geoipdb_*.deb "$deb" && rm -rf "$dir"
}
deb_name() { echo "$work/tor-geoipdb_${version//:/%3a}_all.deb"; }
deb=$(deb_name)
if [ ! -s "$deb" ]; then
  rm -f "$work"/tor-geoipdb_*.deb
  # Lists older than the archive name a file it no longer has: update once.
  if ! download; then
    apt_update || { echo "build-geodata: could not download tor-geoipdb $version" >&2; exit 1; }
    version=$(candidate)
    stamp="tor-geoipdb $version $(pin)"
    deb=$(deb_name)
    download || { echo "build-geodata: could not download tor-geoipdb $version" >&2; exit 1; }
  fi
fi
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "build-geodata: $deb is not version $version" >&2; exit 1; }

rm -rf "$work/root"
dpkg -x "$deb" "$work/root"
tor="$work/root/usr/share/tor"

echo "building the geodata from tor-geoipdb $version and the domain lists"
(cd tools/geodata-build && CGO_ENABLED=0 "$go" build -mod=readonly -trimpath -o "../../$work/geodata-build" .)
"$work/geodata-build" -geoip "$tor/geoip" -geoip6 "$tor/geoip6" -lists third_party/domain-list-community/data \
  -out "$out"

# What each file is made from, for the packages' notices.
header() { sed -n "s/^# $1: *//p" "$tor/geoip" | head -n1; }
generated=$(date -u -d "$(header Generated)" +%Y-%m-%d)
licence=$(header License)
lists=$(grep -o 'commit [0-9a-f]\{40\} ([0-9-]*)' third_party/domain-list-community/SOURCE.txt)
[ -n "$generated" ] && [ -n "$licence" ] && [ -n "$lists" ] ||
  { echo "build-geodata: could not read the sources' dates and licences" >&2; exit 1; }
cat > "$out/SOURCES.txt.partial" <<EOT
Country.mmdb: IPFire Location database (https://location.ipfire.org/), export of $generated, taken from Debian's package tor-geoipdb $version; licence $licence; converted by tools/geodata-build
GeoSite.dat: list "cn" of v2fly/domain-list-community (https://github.com/v2fly/domain-list-community), $lists; licence MIT; compiled by tools/geodata-build
EOT
mv "$out/SOURCES.txt.partial" "$out/SOURCES.txt"
printf '%s\n' "$stamp" > "$work/stamp"
rm -rf "$work/root"
