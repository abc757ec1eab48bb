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
for tool in "$bridge" "$server"; do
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

# Times come from bash's own clock, read before and after each command: no
# process is started to read it, so the figures hold the two commands alone.
now_us_of() { local t=${1/./}; echo $((10#$t)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: > "$work/curl"; : > "$work/bridge"; : > "$work/rss"
i=0
while [ $i -lt "$runs" ]; do
  t0=$EPOCHREALTIME; curl -s -o /dev/null "$url"; t1=$EPOCHREALTIME
  echo $(( $(now_us_of "$t1") - $(now_us_of "$t0") )) >> "$work/curl"
  t0=$EPOCHREALTIME; "$bridge" < "$work/call" > /dev/null; t1=$EPOCHREALTIME
  echo $(( $(now_us_of "$t1") - $(now_us_of "$t0") )) >> "$work/bridge"
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M -o "$work/one-rss" "$bridge" < "$work/call" > /dev/null
    cat "$work/one-rss" >> "$work/rss"
  fi
  i=$((i + 1))
done

curl_us=$(median < "$work/curl")
bridge_us=$(median < "$work/bridge")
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
