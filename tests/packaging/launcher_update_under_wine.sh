#!/usr/bin/env bash
# The self-update end to end under wine: the installed launcher 0.1.5,
# kelmora-cli publish-launcher on a newer built installer, then
# `run update_launcher` hands off to the installer through the PowerShell
# stand-in (which runs the hand-off script's steps), and the newer version is
# installed in place, after the hand-off checked its digest again; the
# installer then starts the new launcher.
# Usage: launcher_update_under_wine.sh PREFIX SOURCE_DIR CLI FAKE_TOOL INSTALLER NEWER_INSTALLER NEWER_PAYLOAD
set -euo pipefail
prefix=$1 source_dir=$2 cli=$3 fake_tool=$4 installer=$5 newer=$6 payload=$7
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine_prefix.sh"
wine_prefix_up "$prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/kelmora-wine-selfupdate-XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

local_app=$(unix_path "$(wine_env LOCALAPPDATA)")
install_dir="$local_app/Programs/KelmoraLauncher"
rm -rf "$install_dir" "$local_app/KelmoraLauncher"
"$WINE" reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KelmoraLauncher' /f >/dev/null 2>&1 || true

echo "== the launcher 0.1.5 is installed"
"$WINE" "$installer" /S </dev/null >/dev/null 2>&1 || fail "the 0.1.5 installer failed"
timeout 60 wineserver -w || fail "the 0.1.5 installer left something running"

# The CLI with the stand-in curl.exe and powershell.exe beside it.
mkdir -p "$work/bin" "$work/www" "$work/run/config"
cp "$cli" "$work/bin/kelmora-cli.exe"
cp "$fake_tool" "$work/bin/curl.exe"
cp "$fake_tool" "$work/bin/powershell.exe"
cli_run() { "$WINE" "$work/bin/kelmora-cli.exe" "$@" </dev/null; }

echo "== publish-launcher on the built 0.1.6 installer"
cli_run publish-launcher "$(win_path "$newer")" "$(win_path "$work/www")" --version 0.1.6
cat "$work/www/launcher/manifest.json"

python3 "$source_dir/tests/support/release_server.py" "$work/www" --lifetime 300 --port-file "$work/port" \
  --ignore-stdin --null-stdio &
server_pid=$!
for _ in $(seq 1 600); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")"
cat >"$work/run/config/environments.json" <<JSON
{"active": "wine", "environments": {"wine": {
  "siteUrl": "$url/", "loginEndpoint": "$url/login.php", "serverHost": "127.0.0.1",
  "loginPort": 7171, "gamePort": 7172, "protocol": 1511, "clientExecutable": "otclient.exe"}}}
JSON

echo "== update_launcher hands off to the installer"
cd "$work/run"
answer=$(KELMORA_FAKE_POWERSHELL_RUN_HANDOFF=1 KELMORA_FAKE_WHERE_LOG="$(win_path "$work/started")" \
  cli_run run update_launcher) || fail "update_launcher failed"
echo "$answer"
case "$answer" in *'"changed":true'*'"latestVersion":"0.1.6"'*) ;; *) fail "no hand-off: $answer" ;; esac
# The hand-off outlives the CLI: 900 ms, the installer, 2 s, the clean-up.
timeout 120 wineserver -w || fail "the hand-off did not finish"

cmp -s "$install_dir/kelmora-launcher.exe" "$payload" || fail "the 0.1.6 launcher was not installed"
version=$("$WINE" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KelmoraLauncher' /v DisplayVersion |
  tr -d '\r' | awk '$1 == "DisplayVersion" { print $3 }')
[ "$version" = 0.1.6 ] || fail "DisplayVersion is $version"
# The new launcher (the stand-in) was started by the installer.
grep -qi 'KelmoraLauncher\\kelmora-launcher.exe' "$work/started" || fail "no new launcher started"
[ -z "$(ls -A "$local_app/KelmoraLauncher/launcher-update" 2>/dev/null)" ] || fail "the run's folder is left"
echo "ok"
