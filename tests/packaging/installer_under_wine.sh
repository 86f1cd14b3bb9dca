#!/usr/bin/env bash
# The built installer under wine, in a prefix of its own: /S installs per
# user with the launcher, the shortcuts and the uninstall entry, and starts
# nothing; /S of a newer version upgrades in place and starts the new
# launcher (a stand-in that notes where it was started); the uninstaller removes
# what the installers added and leaves the player's data folder alone. An
# upgrade while one installed file is held open by another program changes
# nothing: every installed file keeps its old bytes.
# LAUNCHER_EXE is the launcher as the installer carries it; FAKE_TOOL holds a
# file open (tests/support/fake_tools).
# Usage: installer_under_wine.sh PREFIX INSTALLER LAUNCHER_EXE NEWER_INSTALLER NEWER_PAYLOAD RELEASE_KEY LOADER_DLL FAKE_TOOL
set -euo pipefail
prefix=$1 installer=$2 launcher=$3 newer=$4 payload=$5 key=$6 loader=$7 fake=$8
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine_prefix.sh"
wine_prefix_up "$prefix"

fail() { echo "FAIL: $*" >&2; exit 1; }
# Each step waits for every process of the prefix: a launcher started by the
# installer would keep the wait going (it shows a dialog without a runtime).
run_to_end() {
  "$WINE" "$@" </dev/null >/dev/null 2>&1 || fail "$* ended with $?"
  timeout 60 wineserver -w || fail "something kept running after $*"
}
reg_value() {  # reg_value NAME: the value of the uninstall entry, or empty
  "$WINE" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KelmoraLauncher' /v "$1" 2>/dev/null |
    tr -d '\r' | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^  /, ""); print }'
}

local_app=$(unix_path "$(wine_env LOCALAPPDATA)")
install_dir="$local_app/Programs/KelmoraLauncher"
data_dir="$local_app/KelmoraLauncher"
start_menu=$(unix_path "$(wine_env APPDATA)")/Microsoft/Windows/Start\ Menu/Programs
desktop=$(unix_path "$(wine_env USERPROFILE)")/Desktop
rm -rf "$install_dir" "$data_dir"
# The player's data: a client and the log.
mkdir -p "$data_dir/client"
printf 'MZ client\n' >"$data_dir/client/otclient.exe"
printf '[1] started\n' >"$data_dir/launcher.log"

echo "== the installer carries the launcher's version"
strings -el "$installer" | awk 'prev == "ProductVersion" && $0 == "0.1.5" { found = 1 } { prev = $0 }
  END { exit !found }' || fail "no ProductVersion 0.1.5 in the installer's version resource"

echo "== /S installs for this user"
run_to_end "$installer" /S
[ -f "$install_dir/kelmora-launcher.exe" ] || fail "no launcher in $install_dir"
cmp -s "$install_dir/kelmora-launcher.exe" "$launcher" || fail "the installed launcher is not the built one"
[ -f "$install_dir/uninstall.exe" ] || fail "no uninstaller"
[ -f "$start_menu/Kelmora Launcher.lnk" ] || fail "no Start-menu shortcut"
[ -f "$desktop/Kelmora Launcher.lnk" ] || fail "no desktop shortcut"
[ "$(reg_value DisplayName)" = "Kelmora Launcher" ] || fail "DisplayName: $(reg_value DisplayName)"
[ "$(reg_value DisplayVersion)" = "0.1.5" ] || fail "DisplayVersion: $(reg_value DisplayVersion)"
[ "$(reg_value Publisher)" = "Kelmora" ] || fail "Publisher: $(reg_value Publisher)"
case "$(reg_value DisplayIcon)" in *'\Programs\KelmoraLauncher\kelmora-launcher.exe",0') ;; *) fail "DisplayIcon: $(reg_value DisplayIcon)" ;; esac
case "$(reg_value UninstallString)" in *'\Programs\KelmoraLauncher\uninstall.exe"') ;; *) fail "UninstallString: $(reg_value UninstallString)" ;; esac
size=$(reg_value EstimatedSize)
[ -n "$size" ] && [ $((size)) -gt 100 ] || fail "EstimatedSize: $size"
ls "$install_dir" | grep -E '\.(new|old)$' && fail "staging files left behind"

work=$(mktemp -d /tmp/kelmora-installer-XXXXXX)
holder=""
cleanup() {
  : >"$work/release"
  [ -z "$holder" ] || wait "$holder" || true
  rm -rf "$work"
}
trap cleanup EXIT
started_log=$work/started.log
: >"$started_log"
# hold FILE: the fake tool keeps FILE open, sharing reading only, until
# $work/release exists; returns once it is held.
hold() {
  rm -f "$work/held" "$work/release"
  KELMORA_FAKE_HOLD=$(win_path "$1") KELMORA_FAKE_HOLD_READY=$(win_path "$work/held") \
    KELMORA_FAKE_HOLD_UNTIL=$(win_path "$work/release") "$WINE" "$fake" </dev/null >/dev/null 2>&1 &
  holder=$!
  for _ in $(seq 600); do [ -f "$work/held" ] && return 0; kill -0 "$holder" 2>/dev/null || break; sleep 0.1; done
  fail "could not hold $1 open"
}
release() {
  : >"$work/release"
  wait "$holder" || fail "the file holder ended with $?"
  holder=""
  timeout 60 wineserver -w || fail "something kept running after the holder"
}
# Bytes of every file in the install folder, by name.
snapshot() { (cd "$install_dir" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

echo "== an upgrade while a file is held open changes nothing"
# Wine must refuse to rename a file held without delete sharing, or this
# shows nothing.
printf 'probe\n' >"$work/probe"
hold "$work/probe"
if "$WINE" cmd /c move "$(win_path "$work/probe")" "$(win_path "$work/probe2")" </dev/null >/dev/null 2>&1 &&
  [ -e "$work/probe2" ]; then
  fail "wine renamed a file held open without delete sharing"
fi
release
before=$(snapshot)
# The uninstaller is swapped last: the launcher is replaced (and a release key
# and a loader added) before the swap fails, and all of that must be undone.
hold "$install_dir/uninstall.exe"
status=0
KELMORA_FAKE_WHERE_LOG=$(win_path "$started_log") "$WINE" "$newer" /S </dev/null >/dev/null 2>&1 || status=$?
release
[ "$status" = 2 ] || fail "the upgrade over a held file ended with status $status, not 2"
[ "$(snapshot)" = "$before" ] || fail "the install changed: $(diff <(echo "$before") <(snapshot))"
[ "$(reg_value DisplayVersion)" = "0.1.5" ] || fail "DisplayVersion after the failed upgrade: $(reg_value DisplayVersion)"
[ ! -s "$started_log" ] || fail "the failed upgrade started a launcher: $(cat "$started_log")"

echo "== /S of a newer version upgrades in place and starts the new launcher"
rm "$desktop/Kelmora Launcher.lnk"
KELMORA_FAKE_WHERE_LOG=$(win_path "$started_log") run_to_end "$newer" /S
grep -qi 'KelmoraLauncher\\kelmora-launcher.exe' "$started_log" || fail "the upgrade started no launcher: $(cat "$started_log")"
cmp -s "$install_dir/kelmora-launcher.exe" "$payload" || fail "the launcher was not replaced"
cmp -s "$install_dir/release-key.pub" "$key" || fail "no release-key.pub beside the launcher"
cmp -s "$install_dir/WebView2Loader.dll" "$loader" || fail "no WebView2Loader.dll beside the launcher"
[ "$(reg_value DisplayVersion)" = "0.1.6" ] || fail "DisplayVersion after the upgrade: $(reg_value DisplayVersion)"
[ -f "$start_menu/Kelmora Launcher.lnk" ] || fail "no Start-menu shortcut after the upgrade"
[ ! -e "$desktop/Kelmora Launcher.lnk" ] || fail "the upgrade brought back a removed desktop shortcut"
ls "$install_dir" | grep -E '\.(new|old)$' && fail "staging files left behind"
[ "$(ls "$local_app/Programs")" = KelmoraLauncher ] || fail "a second install folder: $(ls "$local_app/Programs")"

echo "== the uninstaller removes what was installed"
run_to_end "$install_dir/uninstall.exe" /S
[ ! -e "$install_dir" ] || fail "install folder left: $(ls -A "$install_dir")"
[ ! -e "$start_menu/Kelmora Launcher.lnk" ] || fail "Start-menu shortcut left"
[ -z "$(reg_value DisplayName)" ] || fail "uninstall entry left"
[ -f "$data_dir/client/otclient.exe" ] && [ -f "$data_dir/launcher.log" ] || fail "the player's data folder was touched"
echo "ok"
