#!/usr/bin/env bash
# No packaged binary carries a path of the machine it was built on: neither
# the source tree (which a development build searches for a core) nor the
# build folders. Looks at the text in every packaged executable, 8-bit and
# UTF-16 alike. With --strip, looks at a copy stripped by that tool, as the
# packages install it (the build checks each packaged executable so, since
# its debug information names the sources).
#   no_build_paths.sh [--strip STRIP] SOURCE_DIR FILE...
set -uo pipefail
strip_tool=
if [ "${1:-}" = --strip ]; then
  strip_tool=$2
  shift 2
fi
source_dir=$(realpath "$1")
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for file in "$@"; do
  [ -f "$file" ] || { echo "FAIL: no such packaged binary: $file"; status=1; continue; }
  look=$file
  if [ -n "$strip_tool" ]; then
    look=$tmp/$(basename "$file")
    "$strip_tool" -o "$look" "$file" || { echo "FAIL: $strip_tool could not strip $file"; status=1; continue; }
  fi
  found=$( (strings -a "$look"; strings -a -el "$look") | grep -F -- "$source_dir" | sort -u | head -n 5)
  if [ -n "$found" ]; then
    echo "FAIL: $file carries the build machine's path $source_dir:"
    sed 's/^/   /' <<<"$found"
    status=1
  else
    echo "   ok: $(basename "$file"): no $source_dir"
  fi
done
exit "$status"
