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

# Exits with a message naming the first of the X tools that is missing.
require_window_tools() {
  local who=$1 tool
  for tool in xvfb-run xdotool import; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$who: $tool is missing (scripts/install-deps.sh installs it)" >&2
      exit 1
    fi
  done
}
