#!/usr/bin/env bash
# Starts the desktop program on a virtual display, photographs its window
# and ends it: `make run` on a machine without a screen, and a quick check
# that the program starts at all.
#
#   scripts/run-headless.sh PROGRAM [FILE] [SCREENSHOT]
#
# SCREENSHOT defaults to build/kelmora-screenshot.png. Exits 0 with the
# picture's path printed, non-zero with a message when the window never
# appears or the program ends before it does. The program runs with
# settings of its own in a temporary folder, so a user's Kelmora.ini and
# history are never touched.
set -euo pipefail
# shellcheck source=scripts/window-common.sh
source "$(dirname "$0")/window-common.sh"

# Seconds to wait for the window, then for it to paint.
window_timeout=${KELMORA_WINDOW_TIMEOUT:-30}
paint_delay=${KELMORA_PAINT_DELAY:-2}

# The program's visible window: by its process (Qt sets the window's pid),
# by the X resource name Qt takes from the executable's name, or by a title
# that names the program (xdotool matches without regard to case).
find_window() {
  local w
  for how in "--pid $1" "--classname kelmora" "--name kelmora"; do
    # shellcheck disable=SC2086
    w=$(xdotool search --onlyvisible $how 2>/dev/null | head -n 1) || true
    if [ -n "$w" ]; then
      echo "$w"
      return 0
    fi
  done
  return 1
}

# What a program that does not come up is doing, for the report: its
# threads' state, the windows the display has, and where each thread is
# (when gdb is there).
describe_stuck_program() {
  local pid=$1 w
  kill -0 "$pid" 2>/dev/null || return 0
  echo "  the program (pid $pid) is still running:"
  ps -L -o tid,stat,wchan:32,time -p "$pid" 2>/dev/null | sed 's/^/    /' || true
  echo "  windows on the display:"
  for w in $(xdotool search --onlyvisible --name '.*' 2>/dev/null || true); do
    echo "    $w $(xdotool getwindowname "$w" 2>/dev/null || true)"
  done
  if command -v gdb >/dev/null 2>&1; then
    timeout 30 gdb -p "$pid" -batch -ex "thread apply all bt 12" 2>/dev/null | grep -E '^(Thread|#)' | sed 's/^/    /' || true
  fi
}

# On the virtual display: starts the program, waits for its window and its
# start-up report, photographs the screen and ends the program.
run_program() {
  local program=$1 file=$2 shot=$3 log pid window=""
  local settings="$work/settings"
  log="$work/program.log"
  # Settings, configuration and runtime folders of its own: the single-copy
  # socket lives in the runtime folder, so a copy already running for this
  # user (another run, a test) neither takes the file over nor is
  # photographed in this one's place.
  mkdir -p "$settings" "$work/config"
  mkdir -p "$work/run"
  chmod 700 "$work/run"
  export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
  if [ -n "$file" ]; then
    KelmoraDir="$settings" KELMORA_STARTUP_REPORT=1 QT_QPA_PLATFORM=xcb "$program" "$file" >"$log" 2>&1 &
  else
    KelmoraDir="$settings" KELMORA_STARTUP_REPORT=1 QT_QPA_PLATFORM=xcb "$program" >"$log" 2>&1 &
  fi
  pid=$!
  # Polled rather than `xdotool search --sync`, so that a program that dies
  # on the way is reported at once instead of waited for.
  local deadline=$((SECONDS + window_timeout))
  while [ -z "$window" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" && status=0 || status=$?
      echo "run-headless: the program ended (exit code $status) before its window appeared:" >&2
      sed 's/^/  /' "$log" >&2
      return 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      echo "run-headless: no Kelmora window after ${window_timeout}s" >&2
      sed 's/^/  /' "$log" >&2
      describe_stuck_program "$pid" >&2
      kill "$pid" 2>/dev/null || true
      return 1
    fi
    window=$(find_window "$pid") || true
    [ -n "$window" ] || sleep 0.5
  done
  # The window shows before its first activation opens the file; the
  # program's start-up report says when that is done (a slow build, such
  # as the sanitizer one, would otherwise be photographed half started).
  while ! grep -q "kelmora: window ready" "$log" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
      echo "run-headless: the window never finished starting" >&2
      sed 's/^/  /' "$log" >&2
      describe_stuck_program "$pid" >&2
      kill "$pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.2
  done
  sleep "$paint_delay"
  import -window root "$shot"
  echo "Window \"$(xdotool getwindowname "$window")\" photographed: $shot"
  stop_program "$pid"
}

if [ $# -lt 1 ]; then
  echo "usage: $0 PROGRAM [FILE] [SCREENSHOT]" >&2
  exit 2
fi
require_window_tools run-headless
if [ ! -x "$1" ] || [ -d "$1" ]; then
  echo "run-headless: no program at $1" >&2
  exit 1
fi
if [ -n "${2:-}" ] && [ ! -e "$2" ]; then
  echo "run-headless: no file $2" >&2
  exit 1
fi
program=$(realpath "$1")
file=${2:+$(realpath "$2")}
shot=$(realpath -m "${3:-build/kelmora-screenshot.png}")
mkdir -p "$(dirname "$shot")"

work=$(mktemp -d)
trap 'stop_display; rm -rf "$work"' EXIT
# A display that reported itself ready and then refused the program's
# connection was seen once in a loaded test run: the program then ends at
# once. What the display looked like is reported, and one new display is
# tried before giving up.
for attempt in 1 2; do
  start_display "$work" || { echo "run-headless: no virtual display" >&2; exit 1; }
  if run_program "$program" "$file" "$shot"; then exit 0; fi
  if [ "$attempt" -eq 1 ] && grep -q "could not connect to display" "$work/program.log" 2>/dev/null; then
    echo "run-headless: display $DISPLAY refused the program; the server is $(kill -0 "$xvfb_pid" 2>/dev/null && echo running || echo gone)" >&2
    ls -la /tmp/.X11-unix >&2 2>/dev/null || true
    sed 's/^/  server: /' "$work/xvfb.log" >&2 || true
    stop_display
    continue
  fi
  exit 1
done
