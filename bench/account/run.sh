#!/usr/bin/env bash
# Subscription download benchmark: fetch_subscription through reda-bridge
# against `curl -s -o /dev/null` on the same loopback URL, in the same run,
# whole process against whole process (reda-bridge's includes its exit
# sequence), alternating runs. Prints ratios; aims: time at most 1.5x curl's,
# peak memory of reda-bridge at most 3.5x the body size. Informational only:
# it never fails a build.
#
#   bench/account/run.sh [BUILD_DIR] [BYTES] [RUNS]
# Without BYTES it measures a 20 MB and a 500 KB body.
set -eu
build=${1:-build/linux}
runs=${3:-31}
if [ -z "${2:-}" ]; then
  "$0" "$build" 20971520 "$runs"
  exec "$0" "$build" 512000 "$runs"
fi
bytes=$2
bridge=$build/bin/reda-bridge
server=$build/support/serve-subscription
timer=$build/bench/alternate-runs
for tool in "$bridge" "$server" "$timer"; do
  [ -x "$tool" ] || { echo "missing $tool: build first" >&2; exit 1; }
done
# The exit sequence at end of input switches the proxy off: let it reach the
# fake tool, not the desktop settings of whoever runs the benchmark.
export PATH="$(cd "$build/fakes" && pwd):$PATH"  # absolute: relative entries are never searched
command -v curl >/dev/null || { echo "curl is needed as the baseline" >&2; exit 1; }

work=$(mktemp -d)
trap 'exec 3>&-; wait 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/keep"
"$server" "$bytes" < "$work/keep" > "$work/url" &
exec 3>"$work/keep"  # the server runs until this closes
while [ ! -s "$work/url" ]; do sleep 0.05; done
url=$(head -n 1 "$work/url")
printf '{"command":"fetch_subscription","args":{"url":"%s"}}\n' "$url" > "$work/call"

# The bridge must really download: check one answer before timing.
"$bridge" < "$work/call" > "$work/answer"
grep -q '"resolve":{"ok":true,"status":200' "$work/answer" || { echo "bench download failed: $(head -c 300 "$work/answer")" >&2; exit 1; }

# Alternating runs, timed from start to reaping by a small launcher (a shell
# would add its own fork to both figures).
read -r curl_us bridge_us < <("$timer" "$runs" /dev/null "$work/call" -- curl -s -o /dev/null "$url" -- "$bridge")
: > "$work/rss"
if [ -x /usr/bin/time ]; then
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f %M -o "$work/one-rss" "$bridge" < "$work/call" > /dev/null
    cat "$work/one-rss" >> "$work/rss"
  done
fi

echo "subscription download, $bytes bytes over loopback, median of $runs runs"
awk -v c="$curl_us" -v b="$bridge_us" 'BEGIN {
  printf "  curl -s -o /dev/null      %8.1f ms\n", c / 1000
  printf "  reda-bridge fetch         %8.1f ms\n", b / 1000
  printf "  time ratio                %8.2f x   (aim: <= 1.50)\n", b / c }'
if [ -s "$work/rss" ]; then
  rss_kb=$(sort -n "$work/rss" | tail -n 1)
  awk -v k="$rss_kb" -v n="$bytes" 'BEGIN {
    printf "  reda-bridge peak memory   %8.1f MiB\n", k / 1024
    printf "  memory ratio              %8.2f x   (aim: <= 3.50)\n", k * 1024 / n }'
else
  echo "  peak memory: /usr/bin/time not installed (Debian package: time)"
fi
