#!/usr/bin/env bash
# The Linux setup as a player runs it, in a private HOME under Xvfb: install
# (program, menu entry that validates and names it, icons), the installed
# launcher's window (screenshot), the self-update to a published 0.1.6 setup
# through update_launcher, the hand-off and "/S" with the new launcher seen
# starting, then the uninstaller, which leaves only the client and data.
# First, a system that lacks a library the program needs gets nothing.
# Usage: linux_installer.sh SOURCE_DIR OUT_DIR CLI SETUP SETUP_0.1.6 PAYLOAD_0.1.6 NEEDS_ABSENT_LIBRARY
set -euo pipefail
source_dir=$1 out=$2 cli=$3 setup=$4 newer=$5 payload=$6 needs_absent=$7
for tool in Xvfb xdotool import identify desktop-file-validate python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
. "$source_dir/tests/support/xvfb.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
# wait_for SECONDS COMMAND...: polls the condition every 0.1 s.
wait_for() {
  local tries=$(($1 * 10)); shift
  until "$@"; do tries=$((tries - 1)); [ "$tries" -gt 0 ] || return 1; sleep 0.1; done
}

work=$(mktemp -d /tmp/kelmora-linux-setup-XXXXXX)
server_pid= launcher_pid=
cleanup() {
  [ -z "$launcher_pid" ] || kill "$launcher_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  xvfb_stop
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out" "$work/home" "$work/run/config" "$work/www"
export HOME=$work/home
unset XDG_DATA_HOME
data=$HOME/.local/share
root=$data/KelmoraLauncher
app=$root/app

echo "== a missing library: named, nothing installed"
cp -r "$(dirname "$payload")" "$work/nolibs"
cp "$needs_absent" "$work/nolibs/kelmora-launcher"
status=0
(cd "$work/nolibs" && sh ./setup.sh /S) >"$work/nolibs.out" 2>&1 || status=$?
[ "$status" = 2 ] || { cat "$work/nolibs.out"; fail "the setup ended with $status, not 2"; }
grep -q "libkelmora_absent_library.so" "$work/nolibs.out" || { cat "$work/nolibs.out"; fail "the missing library is not named"; }
[ ! -e "$data" ] || fail "a setup that refused left $(find "$data" | head -3)"

echo "== install"
sh "$setup" /S >"$work/setup.out" 2>&1 || { cat "$work/setup.out"; fail "the setup failed"; }
[ -x "$app/kelmora-launcher" ] || fail "no program in $app"
[ -x "$app/uninstall.sh" ] || fail "no uninstaller"
entry=$data/applications/kelmora-launcher.desktop
desktop-file-validate "$entry" || fail "the menu entry does not validate"
grep -qx "Exec=\"$app/kelmora-launcher\"" "$entry" || fail "the menu entry runs something else: $(grep Exec "$entry")"
for size in 16 24 32 48 64 128 256; do
  [ -s "$data/icons/hicolor/${size}x${size}/apps/kelmora-launcher.png" ] || fail "no ${size}px icon"
done

echo "== the installed launcher shows its window"
xvfb_start "$work/display" 1280x800x24 || fail "Xvfb did not start"
cat >"$work/run/config/environments.json" <<JSON
{"active": "t", "environments": {"t": {
  "siteUrl": "http://127.0.0.1:9/", "loginEndpoint": "http://127.0.0.1:9/login.php", "serverHost": "127.0.0.1",
  "loginPort": 7171, "gamePort": 7172, "protocol": 1511, "clientExecutable": "otclient"}}}
JSON
(cd "$work/run" && WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 exec "$app/kelmora-launcher") \
  >"$work/launcher.out" 2>&1 &
launcher_pid=$!
window=
find_window() { window=$(xdotool search --name '^Kelmora Launcher$' 2>/dev/null | head -1); [ -n "$window" ]; }
wait_for 60 find_window || { cat "$work/launcher.out"; fail "the installed launcher showed no window"; }
# The shot is taken once the window shows more than one colour.
painted() { import -window "$window" "$work/probe.ppm" 2>/dev/null && [ "$(identify -format %k "$work/probe.ppm")" -gt 1 ]; }
wait_for 60 painted || fail "the installed launcher's window stayed blank"
convert "$work/probe.ppm" "$out/installed-launcher.png" 2>/dev/null || true
kill "$launcher_pid"; wait "$launcher_pid" 2>/dev/null || true; launcher_pid=
xvfb_stop

echo "== self-update to 0.1.6"
"$cli" publish-launcher "$newer" "$work/www" --version 0.1.6 >/dev/null || fail "publish-launcher refused the .run"
[ -f "$work/www/launcher/manifest-linux.json" ] || fail "no Linux manifest"
python3 "$source_dir/tests/support/release_server.py" "$work/www" --lifetime 300 --port-file "$work/port" \
  --ignore-stdin --null-stdio &
server_pid=$!
wait_for 60 test -s "$work/port" || fail "the server did not start"
url="http://127.0.0.1:$(cat "$work/port")"
sed -i "s|http://127.0.0.1:9/|$url/|g" "$work/run/config/environments.json"
answer=$(cd "$work/run" && KELMORA_FAKE_WHERE_LOG="$work/started" "$cli" run update_launcher </dev/null) ||
  fail "update_launcher failed: $answer"
case "$answer" in *'"changed":true'*'"latestVersion":"0.1.6"'*) ;; *) fail "no hand-off: $answer" ;; esac
# The hand-off waits 900 ms, checks the digest, runs the setup with /S; the
# setup starts the new launcher.
wait_for 60 test -s "$work/started" || fail "no launcher started after the upgrade"
cmp -s "$app/kelmora-launcher" "$payload" || fail "the 0.1.6 launcher was not installed"
IFS=$'\t' read -r started_as started_file <"$work/started"
[ "$started_as" = "$app/kelmora-launcher" ] || fail "started $started_as"
cmp -s "$started_file" "$payload" || fail "the program started is not the new one: $started_file"
[ "$(ls -d "$root"/app-* | wc -l)" = 1 ] || fail "old versions left: $(ls -d "$root"/app-*)"
wait_for 30 sh -c '[ -z "$(ls -A "$1" 2>/dev/null)" ]' - "$root/launcher-update" || fail "the run's folder is left"

echo "== uninstall"
mkdir -p "$root/client"
echo client >"$root/client/otclient"
"$app/uninstall.sh" >/dev/null || fail "the uninstaller failed"
[ "$(cat "$root/client/otclient")" = client ] || fail "the client is gone"
left=$(cd "$HOME" && find . -name 'kelmora-launcher*' -o -name 'app*' -o -name applications -o -name icons)
[ -z "$left" ] || fail "left behind: $left"
echo "ok"
