#!/usr/bin/env bash
# Runs every benchmark that is present. They print ratios against baselines
# measured in the same run; none of them fails a build.
set -uo pipefail
cd "$(dirname "$0")/.."
B=build/linux
echo "== core: start_core answer time"; "$B/bench/start_latency_bench"
echo "== core: what holding the core's pulse costs while it idles"; "$B/bench/pulse_idle_bench"
echo "== core: start/stop cycles through reda-bridge"; python3 bench/core/bridge_cycles.py "$B"
echo "== platform: one look at the core's road (root only)"; "$B/bench/road_snapshot_bench"
echo "== host: the answer writer against the JSON library's dump"; "$B/bench/json_writer_bench"
for extra in bench/account/run.sh bench/app/run.sh; do
  [ -x "$extra" ] && { echo "== $extra"; "$extra" "$B"; }
done
echo "== network: the real core through our host against the bare core, healing included"; node bench/network/run.js
[ -f package.json ] && grep -q '"bench:page"' package.json && { echo "== page"; npm run --silent bench:page; }
exit 0
