#!/usr/bin/env bash
# The real launcher under Xvfb against nginx serving a published release:
# intro, window fit, install with progress, ready, Enter starts the client,
# the launcher closes with status 0. Screenshots go to OUT_DIR.
#   launcher_e2e.sh BUILD_DIR OUT_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="${2:-$build/e2e}"
mkdir -p "$out"

for tool in Xvfb xdotool import nginx; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is missing"
    exit 77
  fi
done

source "$root/scripts/lib/release_server.sh"
source "$root/tests/support/xvfb.sh"

work="$(mktemp -d /tmp/kelmora-e2e-XXXXXX)"
launcher_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  kelmora_stop_release "$work/nginx"
  xvfb_stop
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -f "$work/data/launcher.log" ] && { echo "--- launcher.log"; cat "$work/data/launcher.log"; }
  [ -f "$work/launcher.err" ] && { echo "--- launcher stderr"; tail -20 "$work/launcher.err"; }
  exit 1
}

# Waits up to $1 seconds for the command "$2..." to succeed.
wait_for() {
  local limit="$1"
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# Screenshots are taken once the page shows what they are for, never after a
# fixed pause: each waits on a condition, bounded, and is taken anyway (with a
# note) when the bound passes, since no check depends on the pictures.
# The screen part $1 (WxH+X+Y) into $2, in the format its name says.
shoot() { import -window root -crop "$1" "$2" 2>/dev/null; }
# The page has drawn: the part holds more than one colour.
painted() { shoot "$1" "$work/probe.ppm" && [ "$(identify -format %k "$work/probe.ppm")" -gt 1 ]; }
# Nothing in the part changed across two captures 0.3 s apart.
settled() {
  shoot "$1" "$work/before.ppm" && sleep 0.3 && shoot "$1" "$work/after.ppm" &&
    cmp -s "$work/before.ppm" "$work/after.ppm"
}
# screenshot LIMIT PART FILE CONDITION...: waits up to LIMIT s, then shoots.
screenshot() {
  local limit="$1" part="$2" file="$3"
  shift 3
  wait_for "$limit" "$@" || echo "note: $(basename "$file") taken without '$*' after ${limit} s"
  shoot "$part" "$file"
}

# A sample client: a fake otclient that records where it started, and data.
client="$work/client-src"
mkdir -p "$client/data/things" "$client/modules/game"
cat >"$client/otclient" <<'SH'
#!/bin/sh
echo "started in $(pwd)" > "$KELMORA_E2E_MARKER"
SH
chmod +x "$client/otclient"
head -c 6000000 /dev/urandom >"$client/data/things/sprites.spr"
for i in $(seq 1 40); do echo "-- module $i" >"$client/modules/game/module$i.lua"; done
"$build/kelmora-cli" publish "$client" "$work/release" --version 1.0.5 >/dev/null

KELMORA_RELEASE_RATE=1500k kelmora_serve_release "$work/release" "$work/nginx"
mkdir -p "$work/run/config"
cat >"$work/run/config/environments.json" <<JSON
{
  "active": "e2e",
  "environments": {
    "e2e": {
      "siteUrl": "$KELMORA_SERVER_URL/",
      "loginEndpoint": "$KELMORA_SERVER_URL/login.php",
      "serverHost": "127.0.0.1",
      "loginPort": 7171,
      "gamePort": 7172,
      "protocol": 1511,
      "clientExecutable": "otclient"
    }
  }
}
JSON

xvfb_start "$work/display" 1920x1080x24 || fail "Xvfb did not start"
echo "display $DISPLAY"

export KELMORA_CLIENT_DIR="$work/data/client"
export KELMORA_E2E_MARKER="$work/started.txt"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
(cd "$work/run" && exec "$build/kelmora-launcher") >"$work/launcher.out" 2>"$work/launcher.err" &
launcher_pid=$!

window=""
find_window() { window="$(xdotool search --name '^Kelmora Launcher$' 2>/dev/null | head -1)"; [ -n "$window" ]; }
wait_for 60 find_window || fail "the launcher window did not appear"
geometry() { xdotool getwindowgeometry --shell "$window" | tr '\n' ' '; }
echo "window: $(geometry)"
[[ "$(geometry)" == *"WIDTH=300 HEIGHT=300"* ]] || fail "the intro window is not 300 x 300: $(geometry)"
screenshot 20 300x300+810+390 "$out/intro.png" painted 300x300+810+390

# The intro ends by itself (video end or its timer); the window then fits.
fitted() { [[ "$(geometry)" == *"WIDTH=1440 HEIGHT=900"* ]]; }
wait_for 60 fitted || fail "the window was not fitted to 1440 x 900: $(geometry)"
echo "window: $(geometry)"
stage=1440x900+240+90
installed() { [ -f "$KELMORA_CLIENT_DIR/.kelmora-manifest.json" ]; }
# Bytes of the package have landed (the page shows its progress), or it is
# already in.
downloading() { [ -s "$work/data/update/client-release.zip" ] || installed; }
updating() { downloading && painted "$stage"; }
screenshot 30 "$stage" "$out/updating.png" updating

wait_for 120 installed || fail "the client was not installed"
cmp "$client/data/things/sprites.spr" "$KELMORA_CLIENT_DIR/data/things/sprites.spr" || fail "installed file differs"
# The ready page stays still once drawn.
screenshot 20 "$stage" "$out/ready.png" settled "$stage"

# No window manager runs under Xvfb: a press on an empty part of the stage
# gives the web view the keyboard, as a player's first click would.
# A key that comes before the press has given the keyboard is lost, and
# nothing outside shows when it has: Enter is pressed again only while the
# launcher has not logged a start within 3 s of the last press.
xdotool mousemove --window "$window" 720 450 click 1
launching() { grep -q "launch client" "$work/data/launcher.log" 2>/dev/null; }
press_enter() { xdotool key --clearmodifiers Return; wait_for 3 launching; }
wait_for 20 press_enter || fail "Enter did not start the client"
wait_for 20 test -f "$KELMORA_E2E_MARKER" || fail "the client did not start"
grep -q "started in $KELMORA_CLIENT_DIR" "$KELMORA_E2E_MARKER" || fail "client started elsewhere: $(cat "$KELMORA_E2E_MARKER")"

exited() { ! kill -0 "$launcher_pid" 2>/dev/null; }
wait_for 20 exited || fail "the launcher did not close after starting the client"
status=0
wait "$launcher_pid" || status=$?
launcher_pid=""
[ "$status" = 0 ] || fail "the launcher ended with status $status"
grep -q "launch client pid=" "$work/data/launcher.log" || fail "no launch line in the log"
echo "PASS: installed, started the client and closed with status 0; screenshots in $out"
