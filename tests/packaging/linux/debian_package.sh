#!/usr/bin/env bash
# The Debian package from the default build: its files, the menu entry and
# AppStream data through their validators, real dependencies, and a launcher
# installed from it that leaves its update to the package manager.
# Usage: debian_package.sh BUILD_DIR CLI
set -euo pipefail
build=$1 cli=$2
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/kelmora-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/kelmora-launcher_*.deb)
dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/files"
for file in ./usr/bin/kelmora-launcher ./usr/share/applications/kelmora-launcher.desktop \
    ./usr/share/metainfo/io.kelmora.Launcher.metainfo.xml ./usr/share/icons/hicolor/256x256/apps/kelmora-launcher.png \
    ./usr/share/icons/hicolor/16x16/apps/kelmora-launcher.png ./usr/share/kelmora-launcher/package-managed; do
  grep -qx "$file" "$work/files" || fail "$file is not in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in *libwebkit2gtk-4.1*libc6*|*libc6*libwebkit2gtk-4.1*) ;; *) fail "dependencies not computed: $depends" ;; esac

dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/kelmora-launcher.desktop" || fail "the menu entry does not validate"
grep -qx 'Exec=kelmora-launcher' "$work/root/usr/share/applications/kelmora-launcher.desktop" || fail "the menu entry runs something else"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/io.kelmora.Launcher.metainfo.xml" ||
  fail "the AppStream data does not validate"

# A program in the package's bin folder refuses to update itself, whatever
# the site offers, and logs why (the CLI shares the launcher's update code).
cp "$cli" "$work/root/usr/bin/kelmora-cli"
mkdir -p "$work/run/config" "$work/data"
cat >"$work/run/config/environments.json" <<JSON
{"active": "t", "environments": {"t": {
  "siteUrl": "http://127.0.0.1:9/", "loginEndpoint": "http://127.0.0.1:9/login.php", "serverHost": "127.0.0.1",
  "loginPort": 7171, "gamePort": 7172, "protocol": 1511, "clientExecutable": "otclient"}}}
JSON
answer=$(cd "$work/run" && XDG_DATA_HOME="$work/data" "$work/root/usr/bin/kelmora-cli" run update_launcher </dev/null) ||
  fail "update_launcher failed: $answer"
case "$answer" in *'"changed":false'*'gerenciador de pacotes'*) ;; *) fail "the packaged launcher would update itself: $answer" ;; esac
grep -q 'launcher update skipped: installed by the package manager' "$work/data/KelmoraLauncher/launcher.log" ||
  fail "the log does not say why: $(cat "$work/data/KelmoraLauncher/launcher.log" 2>/dev/null)"
echo "ok"
