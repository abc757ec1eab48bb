#!/usr/bin/env bash
# Formats the tree's C and C++ sources with .clang-format, or with --check
# lists the files that are not formatted and fails. Generated tables (*.inc)
# keep their own layout.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
  unformatted=()
  for f in "${files[@]}"; do
    clang-format --style=file "$f" | cmp -s - "$f" || unformatted+=("$f")
  done
  if [ ${#unformatted[@]} -gt 0 ]; then
    echo "not formatted (run make format):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
  fi
  echo "formatting: ${#files[@]} files checked"
else
  clang-format --style=file -i "${files[@]}"
fi
