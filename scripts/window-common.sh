# Shared by the scripts that drive the desktop program on a virtual display
# (sourced, not run).

# Asks the program to end and ends it when it does not within five seconds.
stop_program() {
  local pid=$1
  kill "$pid" 2>/dev/null || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Starts a virtual X display (Xvfb, 1280x800x24) and points DISPLAY and
# XAUTHORITY at it; stop_display ends it. DIR is a folder of the caller's
# own for the server's cookie and reports. The server chooses its display
# number itself (-displayfd) and tells it only once it accepts connections:
# a number chosen beforehand from the lock files in /tmp, as `xvfb-run -a`
# does, races with servers that other runs start at the same moment, and
# the program then finds no server there. A server that still loses such a
# race ends at once, and another is started.
start_display() {
  local dir=$1 attempt number="" deadline cookie
  cookie=$(mcookie 2>/dev/null || od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  export XAUTHORITY="$dir/Xauthority"
  : >"$XAUTHORITY"
  # The server takes every cookie in its file, whatever display it names;
  # the clients look for one under the display's own number, added below.
  xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
  for attempt in 1 2 3 4 5; do
    : >"$dir/display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -auth "$XAUTHORITY" \
      3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    deadline=$((SECONDS + 30))
    while kill -0 "$xvfb_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
      # One line, written when the server is ready.
      if [ "$(wc -l <"$dir/display")" -ge 1 ]; then
        read -r number <"$dir/display" || true
        break
      fi
      sleep 0.1
    done
    if [ -n "$number" ]; then
      xauth -q -f "$XAUTHORITY" add ":$number" . "$cookie"
      export DISPLAY=":$number"
      # No session bus goes with a virtual display. Without this, the
      # D-Bus library forks the program from its bus thread to start one
      # (dbus-launch); under the sanitizers such a child was seen spinning
      # before its exec while the program waited for it with no window.
      export DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-disabled:}"
      return 0
    fi
    stop_display
    echo "virtual display: attempt $attempt failed:" >&2
    sed 's/^/  /' "$dir/xvfb.log" >&2
    sleep "0.$((RANDOM % 5 + 1))"  # apart from whoever took the number
  done
  return 1
}

stop_display() {
  [ -n "${xvfb_pid:-}" ] || return 0
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
}

# Exits with a message naming the first of the X tools that is missing.
require_window_tools() {
  local who=$1 tool
  for tool in Xvfb xauth xdotool import; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$who: $tool is missing (scripts/install-deps.sh installs it)" >&2
      exit 1
    fi
  done
}
