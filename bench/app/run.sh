#!/bin/sh
# The desktop app against a bare WebKitGTK window that loads a static copy of
# the same page, in the same run, under a private Xvfb. Prints ratios.
cd "$(dirname "$0")/../.." || exit 1
build=${1:-${BUILD:-build/linux}}
echo "-- the window's thread while a login is held open"
"$build/bench/bench-ui-stall"
exec node bench/app/run.js "$build"
