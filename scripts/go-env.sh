# Sourced by the scripts that build with Go: the Go that scripts/install-deps.sh
# made sure of (1.21 or newer: the machine's own, or Debian's from
# bookworm-backports), never a downloaded toolchain. Sets $go and a function
# `go` that names the calling script when there is none.
export GOTOOLCHAIN=local
go=""
for g in "$(command -v go || true)" /usr/local/go/bin/go /usr/lib/go-1.23/bin/go; do
  if [ -n "$g" ] && [ -x "$g" ] && "$g" version 2>/dev/null | grep -qE 'go1\.(2[1-9]|[3-9][0-9])'; then go=$g; break; fi
done
go() {
  [ -n "$go" ] || { echo "$(basename "$0"): no Go 1.21 or newer (scripts/install-deps.sh installs one)" >&2; exit 1; }
  "$go" "$@"
}
