#!/usr/bin/env bash
# No packaged binary carries a path of the machine it was built on: neither
# the source tree (which a development build searches for a core) nor the
# build folders. Looks at the text in every packaged executable, 8-bit and
# UTF-16 alike.
#   no_build_paths.sh SOURCE_DIR FILE...
set -uo pipefail
source_dir=$(realpath "$1")
shift
status=0
for file in "$@"; do
  [ -f "$file" ] || { echo "FAIL: no such packaged binary: $file"; status=1; continue; }
  found=$( (strings -a "$file"; strings -a -el "$file") | grep -F -- "$source_dir" | sort -u | head -n 5)
  if [ -n "$found" ]; then
    echo "FAIL: $file carries the build machine's path $source_dir:"
    sed 's/^/   /' <<<"$found"
    status=1
  else
    echo "   ok: $(basename "$file"): no $source_dir"
  fi
done
exit "$status"
