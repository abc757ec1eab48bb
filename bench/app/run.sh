#!/bin/sh
# The desktop app against a bare WebKitGTK window that loads a static copy of
# the same page, in the same run, under a private Xvfb. Prints ratios.
cd "$(dirname "$0")/../.." && exec node bench/app/run.js "${1:-${BUILD:-build/linux}}"
