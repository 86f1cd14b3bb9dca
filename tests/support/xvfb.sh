# Sourced by the test scripts that need an X display (sh or bash).
# xvfb_start NUMBER_FILE WxHxD: starts Xvfb on a display number of its own
# choosing (-displayfd: no race with another X server starting at the same
# time, as a number picked here could have), waits until it takes
# connections, and sets DISPLAY and XVFB_PID. Fails when Xvfb ends first or
# is not ready within 60 s.
xvfb_start() {
  : >"$1"
  Xvfb -displayfd 3 -screen 0 "$2" -nolisten tcp 3>"$1" </dev/null >/dev/null 2>&1 &
  XVFB_PID=$!
  # Xvfb writes the number and a newline once it accepts connections.
  xvfb_tries=600
  while [ "$(wc -l <"$1")" -lt 1 ]; do
    kill -0 "$XVFB_PID" 2>/dev/null || { echo "Xvfb ended before it was ready" >&2; return 1; }
    xvfb_tries=$((xvfb_tries - 1))
    [ "$xvfb_tries" -gt 0 ] || { echo "Xvfb was not ready within 60 s" >&2; return 1; }
    sleep 0.1
  done
  DISPLAY=":$(head -n 1 "$1")"
  export DISPLAY
}

# xvfb_stop: ends the Xvfb of xvfb_start, if any.
xvfb_stop() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  fi
}
