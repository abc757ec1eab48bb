# shellcheck shell=sh
# Helpers of the tests that drive the app under Xvfb as a person would
# (sourced): the tools they need, steps, screenshots into $artifacts, polling,
# and reading pixels of a window.
step() { echo "== $*"; }
# A missing tool fails the test; it counts as skipped (77) only when a
# developer asks for that with REDA_ALLOW_SKIP=1.
missing_tool() {
  if [ "${REDA_ALLOW_SKIP:-0}" = 1 ]; then echo "SKIP: $1 is not installed"; exit 77; fi
  echo "FAIL: $1 is not installed (REDA_ALLOW_SKIP=1 skips this test instead)"; exit 1
}
# Ends the test through missing_tool at the first tool of the list that is not installed.
need_tools() {
  for tool in "$@"; do command -v "$tool" >/dev/null 2>&1 || missing_tool "$tool"; done
}
shot() { import -window root "$artifacts/$1.png" 2>/dev/null; }
# Polls a shell condition about ten times a second for up to $1 seconds.
wait_for() {
  deadline=$(( $(date +%s%N) / 1000000 + $1 * 1000 )); shift
  while :; do
    eval "$1" && return 0
    [ "$(( $(date +%s%N) / 1000000 ))" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
# "R G B" of one pixel of a window, at window coordinates.
pixel() {
  import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*srgb(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3/p' | tail -n 1
}
# The page's brand green (buttons, the selected node's check mark).
is_green() {
  set -- $(pixel "$1" "$2" "$3") 0 0 0
  [ "$1" -lt 90 ] && [ "$2" -gt 120 ] && [ "$3" -gt 60 ] && [ "$3" -lt 160 ]
}
is_red() {
  set -- $(pixel "$1" "$2" "$3") 0 0 0
  [ "$1" -gt 150 ] && [ "$2" -lt 110 ] && [ "$3" -lt 110 ]
}
window_of() { xdotool search --all --onlyvisible --pid "$1" --name '^Didedu Reda$' 2>/dev/null | head -n 1; }
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
