#!/bin/sh
# The page's traffic figures (200 GB, 37.5 GB, 163 GB) under Xvfb, in the
# app itself at its 680 x 570 window, with the fonts this machine has: each
# figure must show whole (scrollWidth <= clientWidth, measured by the probe
# appended to the test build's page). Screenshot in the artifacts folder.
# A missing tool fails it (exit 77, skipped, with REDA_ALLOW_SKIP=1).
set -u
while [ $# -gt 0 ]; do
  case "$1" in
    --app) app=$2 ;;
    --artifacts) artifacts=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
. "$(dirname "$0")/xvfb.sh"
need_tools Xvfb xdotool import convert

begin_test figures
mkdir -p "$artifacts"

start_xvfb || exit 1
app_environment
echo "== fonts: $(fc-match 'Noto Sans:bold' 2>/dev/null) / $(fc-match 'sans-serif:lang=zh-cn' 2>/dev/null)"
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
report="$XDG_RUNTIME_DIR/vavaze-raru/config.yaml"
wait_for 40 '[ -s "$report" ]' || fail "the probe did not report"
win=$(window_of "$app_pid")
[ -n "$win" ] || fail "no window"
shot_not_blank "$win" "$artifacts/figures-680x570.png" || fail "the screenshot is blank"
echo "   $(cat "$report")"

# One line per figure: id text scrollWidth clientWidth.
node -e '
  const { figures } = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  for (const f of figures) console.log(f.id, f.text, f.scrollWidth, f.clientWidth);
' "$report" >"$work/figures" || fail "the report is not readable"
expected="trafficTotal 200GB|trafficUsed 37.5GB|trafficRemain 163GB|"
[ "$(cut -d' ' -f1,2 "$work/figures" | tr '\n' '|')" = "$expected" ] || fail "unexpected figures: $(cat "$work/figures")"
while read -r id text scroll client; do
  [ "$scroll" -le "$client" ] || fail "$id ($text) is cut: $scroll px of text in $client px"
done <"$work/figures"

kill -TERM "$app_pid"
wait_for 15 '! kill -0 $app_pid 2>/dev/null' || fail "the app did not end on SIGTERM"
wait "$app_pid"; code=$?; app_pid=
[ "$code" -eq 0 ] || fail "the app exited with status $code"
echo "PASS: every figure shows whole"
