#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, only when
# something is missing. Runs apt-get as root, or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git clang-format
  nlohmann-json3-dev libgtest-dev libgmock-dev
  libcurl4-openssl-dev libssl-dev ca-certificates openssl curl time python3 iproute2
  libsystemd-dev dbus-daemon
  libwebkit2gtk-4.1-dev xvfb xauth xdotool imagemagick x11-utils openbox
  chromium fonts-noto-core fonts-noto-cjk
  lintian desktop-file-utils appstream libcap2-bin util-linux passwd file xz-utils
)
# Node.js may come from elsewhere than Debian; only ask apt when it is absent.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
if [ "${REDA_WINDOWS:-1}" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools wine icoutils dpkg-dev nsis)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Go builds the proxy core that the real-network tests run (scripts/build-core.sh).
# The machine's own Go is used when it is new enough; otherwise Debian's from
# bookworm-backports.
go_new_enough() { "$1" version 2>/dev/null | grep -qE 'go1\.(2[1-9]|[3-9][0-9])'; }
have_go=""
for g in "$(command -v go || true)" /usr/local/go/bin/go /usr/lib/go-1.23/bin/go; do
  if [ -n "$g" ] && [ -x "$g" ] && go_new_enough "$g"; then have_go=$g; break; fi
done
if [ -z "$have_go" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing Go 1.23 from bookworm-backports"
  printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm-backports" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" | $sudo tee /etc/apt/sources.list.d/reda-backports.sources >/dev/null
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends golang-1.23-go
fi

# The page's test tools, from the lock file.
if [ -f package-lock.json ]; then
  stamp=node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    npm ci --no-audit --no-fund
    cp package-lock.json "$stamp"
  fi
fi
