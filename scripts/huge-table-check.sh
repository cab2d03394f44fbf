#!/usr/bin/env bash
# The real window over a huge table: starts the desktop program on a
# virtual display (Xvfb, 1280x800x24) with TABLE, and browses it as a user
# would, in record order and then sorted by the NAME column (the NAME
# tag): drags the grid's vertical scroll bar thumb to the bottom and back
# to the top, clicks the middle of the track with the left button (a page)
# and with the middle one (a jump there), presses Ctrl+End and
# Ctrl+Home in the grid. After each step it photographs the screen and
# prints what the program reported and its memory:
#
#   scripts/huge-table-check.sh [PROGRAM [TABLE [OUTDIR]]]
#
# PROGRAM defaults to build/kelmora, TABLE to the 10,000,000-record table
# that build/bench/grid_model_bench writes
# (/tmp/kelmora-grid-bench/grid10000000.dbf), OUTDIR to
# build/huge-table-check (the screenshots NN-step.png and program.log).
# Not run by ctest: it wants a table of 600 MB and looks, it does not judge.
#
# What it prints, per step:
# - "window ready with table in N ms": time from the process's start to the
#   window shown with the table open (KELMORA_STARTUP_REPORT=1);
# - "grid shows rows A-B, painted N ms after the input": the program's own
#   timing of each paint of the grid that answers input
#   (KELMORA_PAINT_REPORT=1), from the event's arrival to the painted grid;
# - VmRSS, VmHWM, RssAnon and RssFile of the program from /proc/PID/status.
# The program runs with settings of its own in a temporary KelmoraDir, so a
# user's Kelmora.ini and history are never touched.
#
# The scroll bar is found from the window's geometry: the grid fills the
# window's right side down to the status bar, so its vertical scroll bar is
# the strip 8 pixels from the window's right edge; the thumb of a table this
# long is at its smallest, right below the up arrow. Look at the pictures:
# a changed layout shows there first.
set -euo pipefail
# shellcheck source=scripts/window-common.sh
source "$(dirname "$0")/window-common.sh"

here=$(cd "$(dirname "$0")/.." && pwd)
# Pixels from the window's edges (the layout at 1280x800, default font).
scroll_x_from_right=${KELMORA_CHECK_SCROLL_X:-8}
thumb_y=${KELMORA_CHECK_THUMB_Y:-93}
track_bottom_from_bottom=${KELMORA_CHECK_TRACK_BOTTOM:-45}
# The NAME column's title (sorting by it takes the NAME tag the table's
# index list names, gridN._Id beside the table).
name_title_x=${KELMORA_CHECK_NAME_X:-452}
title_y=${KELMORA_CHECK_TITLE_Y:-74}
settle=${KELMORA_CHECK_SETTLE:-1.5}

browse() {
  local program=$1 table=$2 out=$3 pid window="" step=0
  local settings="$work/settings"
  mkdir -p "$settings" "$work/config"
  log="$out/program.log"
  : >"$log"
  XDG_CONFIG_HOME="$work/config" KelmoraDir="$settings" QT_QPA_PLATFORM=xcb KELMORA_STARTUP_REPORT=1 KELMORA_PAINT_REPORT=1 \
    "$program" "$table" >"$log" 2>&1 &
  pid=$!
  local deadline=$((SECONDS + 60))
  until grep -q "window ready" "$log"; do
    if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
      echo "huge-table-check: no window with the table:" >&2
      sed 's/^/  /' "$log" >&2
      kill "$pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.2
  done
  window=$(xdotool search --onlyvisible --pid "$pid" | head -n 1)
  grep "window ready" "$log"
  eval "$(xdotool getwindowgeometry --shell "$window")"  # X Y WIDTH HEIGHT
  local sx=$((X + WIDTH - scroll_x_from_right)) ty=$((Y + thumb_y))
  local bottom=$((Y + HEIGHT - track_bottom_from_bottom)) middle=$((Y + (thumb_y + HEIGHT - track_bottom_from_bottom) / 2))
  # A cell of the grid, for the keys: the first row, the NAME column.
  local cx=$((X + WIDTH / 3)) cy=$((Y + thumb_y))

  shot() {
    step=$((step + 1))
    sleep "$settle"
    local name
    name=$(printf '%02d-%s.png' "$step" "$1")
    import -window root "$out/$name"
    local lines
    lines=$(grep -c "" "$log")
    echo "== $1: $out/$name"
    sed -n "$((seen + 1)),${lines}p" "$log" | { grep "grid shows" || echo "(no paint reported)"; } | tail -n 3 |
      sed 's/^/   /'
    seen=$lines
    echo "   $(grep -E '^(VmRSS|VmHWM|RssAnon|RssFile)' /proc/"$pid"/status | tr -s ' \t' ' ' | tr '\n' ' ')"
  }
  seen=$(grep -c "" "$log")
  shot start
  xdotool mousemove "$sx" "$ty" mousedown 1 mousemove "$sx" "$bottom" mouseup 1
  shot thumb-to-bottom
  xdotool mousemove "$sx" "$bottom" mousedown 1 mousemove "$sx" "$ty" mouseup 1
  shot thumb-to-top
  xdotool mousemove "$sx" "$middle" click 1
  shot track-click
  # The middle button puts the thumb where it is pressed.
  xdotool mousemove "$sx" "$middle" click 2
  shot track-middle-button
  xdotool mousemove "$cx" "$cy" click 1
  xdotool key ctrl+End
  shot ctrl-end
  xdotool key ctrl+Home
  shot ctrl-home
  # The same in the order of the NAME tag.
  xdotool mousemove $((X + name_title_x)) $((Y + title_y)) click 1
  shot tag-name-sorted
  xdotool mousemove "$sx" "$ty" mousedown 1 mousemove "$sx" "$bottom" mouseup 1
  shot tag-thumb-to-bottom
  xdotool mousemove "$sx" "$middle" click 2
  shot tag-track-middle-button
  xdotool mousemove "$cx" "$cy" click 1
  xdotool key ctrl+End
  shot tag-ctrl-end
  xdotool key ctrl+Home
  shot tag-ctrl-home
  stop_program "$pid"
}

require_window_tools huge-table-check
program=$(realpath "${1:-$here/build/kelmora}")
table=$(realpath "${2:-/tmp/kelmora-grid-bench/grid10000000.dbf}")
out=$(realpath -m "${3:-$here/build/huge-table-check}")
[ -x "$program" ] || { echo "huge-table-check: no program at $program" >&2; exit 1; }
[ -f "$table" ] || { echo "huge-table-check: no table $table (build/bench/grid_model_bench writes it)" >&2; exit 1; }
mkdir -p "$out"
echo "table $table: $(du -m "$table" | cut -f1) MB"
work=$(mktemp -d)
trap 'stop_display; rm -rf "$work"' EXIT
start_display "$work" || { echo "huge-table-check: no virtual display" >&2; exit 1; }
browse "$program" "$table" "$out"
