#!/bin/sh
# The Debian package installed with apt, as a new user would: the core it
# carries belongs to the group didedu-reda with mode 0750 and has its network
# capabilities; then, in the real-network namespaces, a member of the group
# connects through the installed host and a hysteria2 node with nothing added
# by hand, a user outside the group is told how to join, and a host killed
# with SIGKILL leaves nothing behind (tests/network/capability-core.test.js).
# The package is purged again at the end.
#   deb_installed_test.sh DEB
set -u
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || {
  [ "${REDA_ALLOW_SKIP:-0}" = 1 ] && { echo "SKIP: installing the package needs root"; exit 77; }
  fail "installing the package needs root (REDA_ALLOW_SKIP=1 skips this test instead)"
}
if dpkg-query -W -f='${Status}' didedu-reda 2>/dev/null | grep -q 'install ok installed'; then
  fail "didedu-reda is installed on this machine already; this test installs and purges it"
fi
purge() { DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq didedu-reda >/dev/null 2>&1; }
trap purge EXIT

echo "== apt install ./$(basename "$deb")"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"/tmp/reda-apt.log" 2>&1 ||
  { cat /tmp/reda-apt.log; fail "apt could not install the package"; }
grep -q 'join the group didedu-reda' /tmp/reda-apt.log || fail "installing did not say how to join the group"
core=/usr/lib/didedu-reda/mihomo
[ "$(stat -c '%U:%G %a' "$core")" = "root:didedu-reda 750" ] || fail "the core is $(stat -c '%U:%G %a' "$core")"
getcap "$core" | grep -q 'cap_net_bind_service,cap_net_admin=ep' || fail "the core's capabilities: $(getcap "$core")"
[ ! -u "$core" ] || fail "the core is set-user-id"
echo "   $(stat -c '%U:%G %a' "$core") $(getcap "$core")"
dpkg -L didedu-reda | grep -i bcryptprimitives && fail "the installed package holds the tests' bcryptprimitives.dll"

echo "== the installed app in the real-network namespaces"
REDA_INSTALLED=1 node --test "$here/../network/capability-core.test.js" || fail "the installed package does not connect as it should"

echo "== an administrator's dpkg-statoverride is kept on reinstall"
dpkg-statoverride --add root didedu-reda 0710 "$core" || fail "dpkg-statoverride --add"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$deb" >/dev/null 2>&1 || fail "reinstall failed"
mode=$(stat -c '%a' "$core")
dpkg-statoverride --remove "$core"
[ "$mode" = 710 ] || fail "the reinstall changed the overridden mode to $mode"
getcap "$core" | grep -q cap_net_admin || fail "the reinstall left the core without capabilities"
echo "PASS: installed with apt; a group member connects, an outsider is told how to join"
