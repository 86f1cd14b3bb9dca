#!/bin/sh
# kelmora-launcher.exe under wine and Xvfb, without a WebView2 runtime.
#   loader:  the stand-in WebView2Loader.dll beside the launcher;
#   runtime: no loader DLL, the stand-in runtime client DLL in a runtime
#            version folder registered for this user as EdgeUpdate does;
#   none:    neither: the missing-runtime dialog, then 101.
# With a stand-in, the window shows 300 x 300 and centred, the stand-in checks
# what it is handed, the environment's failure closes the window, a dialog
# tells the player, and the program ends with 101 and the shell's error. Skips
# (77) without Xvfb or xdotool.
# usage: launcher_with_fake_webview2.sh MODE PREFIX LAUNCHER_EXE FAKE_DLL
set -u
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is missing (apt packages xvfb, xdotool)"; exit 77; }
done
. "$(dirname "$0")/../support/xvfb.sh"
mode=$1
prefix=$2
work=$(mktemp -d)
cp "$3" "$work/kelmora-launcher.exe"

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
# A prefix of its own: its desktop lives on this test's display. Under the
# suite it is a fresh copy of the run's template.
. "$(dirname "$0")/../support/wine_fresh_prefix.sh"
if [ -n "${KELMORA_WINE_PREFIX_TEMPLATE:-}" ]; then
  wine_fresh_prefix "$prefix" "$KELMORA_WINE_PREFIX_TEMPLATE" || exit 1
fi
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  "$wine" wineboot -i </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
fi

runtime_id='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
runtime_key="HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\$runtime_id"
runtime_root="$prefix/drive_c/kelmora-fake-webview2"
cleanup() {
  "$wine" reg delete "$runtime_key" /f </dev/null >/dev/null 2>&1 || true
  wineserver -k </dev/null >/dev/null 2>&1 || true
  xvfb_stop
  rm -rf "$work" "$runtime_root"
}
trap cleanup EXIT
"$wine" reg delete "$runtime_key" /f </dev/null >/dev/null 2>&1 || true
rm -rf "$runtime_root"

case "$mode" in
  loader)
    cp "$4" "$work/WebView2Loader.dll"
    expected="error while running Kelmora Launcher: Failed to create the WebView2 environment: HRESULT 0x80004004"
    ;;
  runtime)
    version=120.0.2210.91
    mkdir -p "$runtime_root/Application/$version/EBWebView/x64"
    cp "$4" "$runtime_root/Application/$version/EBWebView/x64/EmbeddedBrowserWebView.dll"
    "$wine" reg add "$runtime_key" /v pv /d "$version" /f </dev/null >/dev/null 2>&1
    "$wine" reg add "$runtime_key" /v location /d 'C:\kelmora-fake-webview2\Application' /f </dev/null >/dev/null 2>&1
    expected="error while running Kelmora Launcher: Failed to create the WebView2 environment: HRESULT 0x800704C7"
    ;;
  none)
    expected="error while running Kelmora Launcher: WebView2 runtime not found: no installed version for this machine or user"
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac

# The registry edits above started wine's desktop off this test's display:
# end it, so the launcher's desktop is Xvfb's.
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -w </dev/null >/dev/null 2>&1 || true

cat >"$work/run.sh" <<'RUN'
#!/bin/sh
# Inside Xvfb: start the launcher, note its window's geometry and the screen's;
# a dialog is answered with Enter.
"$WINE" "$WORK/kelmora-launcher.exe" </dev/null >"$WORK/out" 2>"$WORK/err" &
pid=$!
for i in $(seq 1 60); do
  window=$(xdotool search --name '^Kelmora Launcher$' 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.5
done
[ -n "$window" ] && xdotool getwindowgeometry --shell "$window" >"$WORK/geometry"
xdotool getdisplaygeometry --shell >"$WORK/screen"
# Every failure to start ends in a dialog of that title, which is not the
# 300 x 300 launcher window: note it and answer it with Enter.
for i in $(seq 1 120); do
  kill -0 $pid 2>/dev/null || break
  for id in $(xdotool search --name '^Kelmora Launcher$' 2>/dev/null); do
    size=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=' | tr '\n' ' ')
    [ "$size" = "WIDTH=300 HEIGHT=300 " ] && continue
    [ -n "$size" ] || continue
    : >"$WORK/dialog"
    # A press before the dialog takes keys is lost; the loop presses again.
    xdotool windowfocus "$id" key Return 2>/dev/null
  done
  sleep 0.5
done
wait $pid
echo $? >"$WORK/status"
RUN
chmod +x "$work/run.sh"
xvfb_start "$work/display" 1280x1024x24 || exit 1
MODE="$mode" WINE="$wine" WORK="$work" timeout 240 "$work/run.sh"
status=$(cat "$work/status" 2>/dev/null || echo none)

# Text-mode stderr of a Windows program ends its lines with CR LF.
if [ "$status" != 101 ] || ! tr -d '\r' <"$work/err" | grep -qxF "$expected"; then
  echo "exit status $status; standard error:"
  cat "$work/err"
  exit 1
fi

[ -f "$work/dialog" ] || { echo "no dialog told the player"; exit 1; }
. "$work/geometry" 2>/dev/null || { echo "no launcher window or dialog was seen"; exit 1; }
# The dialog comes before any window; its size is the system's.
[ "$mode" = none ] && exit 0
# 96 dpi under Xvfb: 300 logical pixels are 300 device pixels, centred on the
# 1280 x 1024 screen (wine's work area is the whole screen).
if [ "$WIDTH" != 300 ] || [ "$HEIGHT" != 300 ] || [ "$X" != 490 ] || [ "$Y" != 362 ]; then
  echo "window at $X,$Y size ${WIDTH}x$HEIGHT; expected 490,362 size 300x300"
  exit 1
fi
