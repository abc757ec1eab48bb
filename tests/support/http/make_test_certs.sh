#!/bin/sh
# Writes the account tests' certificates into $1 with the openssl CLI ($2,
# default: openssl on PATH):
#   ca.pem             a test root, trusted by the tests through the test hook
#   localhost.pem/.key a server certificate for "localhost" issued by it
#   other-name.pem/.key a certificate from the same root for another host name
#   untrusted.pem/.key  a self-signed certificate for "localhost"
set -eu
out=$1
openssl() { command "${OPENSSL_CLI:-openssl}" "$@"; }
OPENSSL_CLI=${2:-openssl}
mkdir -p "$out"
cd "$out"
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $ec -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Reda Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
issue() {  # name dns serial
  printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' "$2" > "$1.ext"
  openssl req -new $ec -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -set_serial "$3" -days 825 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
issue localhost localhost 2
issue other-name other-name.invalid 3
openssl req -x509 $ec -keyout untrusted.key -out untrusted.pem -days 825 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost" -addext "basicConstraints=CA:FALSE" 2>/dev/null
rm -f ca.key
