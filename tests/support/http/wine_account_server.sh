#!/bin/sh
# Builds (when its sources changed) and starts the native loopback servers
# the Windows account tests reach from under Wine, with the test certificates
# made once in OUT_DIR/certs. Standard output carries only the server's
# "NAME=PORT" lines and the empty line after them; it serves until its
# standard input closes.
#   wine_account_server.sh OUT_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
exe=$out/wine-account-server
stale=
for src in "$here/wine_account_server.cpp" "$here/loopback_server.cpp" "$here/loopback_server.h"; do
  [ -x "$exe" ] && [ ! "$src" -nt "$exe" ] || stale=1
done
if [ -n "$stale" ]; then
  echo "building $exe" >&2
  g++ -std=c++20 -O1 -pthread -I"$here" -o "$exe.tmp" \
    "$here/wine_account_server.cpp" "$here/loopback_server.cpp" -lssl -lcrypto >&2
  mv "$exe.tmp" "$exe"
fi
if [ ! -f "$out/certs/localhost.pem" ] || [ "$here/make_test_certs.sh" -nt "$out/certs/localhost.pem" ]; then
  sh "$here/make_test_certs.sh" "$out/certs" >&2
fi
exec "$exe" "$out/certs"
