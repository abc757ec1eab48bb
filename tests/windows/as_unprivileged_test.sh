#!/usr/bin/env bash
# Root opens read-only files for writing, even under Wine, so the test of the
# access-denied text skips itself when run as root. This runs it once more as
# an unprivileged user, with a Wine prefix of that user's own.
#   as_unprivileged_test.sh HOST_TESTS_EXE
set -uo pipefail
host_tests=$1
[ "$(id -u)" -eq 0 ] || { echo "not root: host_tests already ran the case unprivileged"; exit 77; }

nobody_dir=$(mktemp -d /tmp/reda-unprivileged-XXXXXX)
trap 'rm -rf "$nobody_dir"' EXIT
cp "$host_tests" "$nobody_dir/"
chown -R 65534:65534 "$nobody_dir"
as_nobody() {
  setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin HOME="$nobody_dir" \
    WINEPREFIX="$nobody_dir/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" "$@"
}
as_nobody wine "$nobody_dir/$(basename "$host_tests")" --gtest_filter=RuntimeFilesWindows.ReadOnlyConfigIsAccessDenied \
  </dev/null >"$nobody_dir/out" 2>&1
as_nobody wineserver -k </dev/null >/dev/null 2>&1
cat "$nobody_dir/out"
grep -q '^\[  PASSED  \] 1 test' "$nobody_dir/out" && ! grep -q 'SKIPPED' "$nobody_dir/out" ||
  { echo "the access-denied test did not pass as an unprivileged user" >&2; exit 1; }
