# Shared by the wine scripts of this folder: a prefix of the test's own, with
# a private HOME (wine links the user's folders to HOME's) and no menu
# entries written to the host.
# wine_prefix_up PREFIX: sets WINE, WINEPREFIX and makes the prefix: a fresh
# copy of KELMORA_WINE_PREFIX_TEMPLATE when set (the suite's fixture), else
# booted once and kept.
. "$(dirname "${BASH_SOURCE:-$0}")/../support/wine_fresh_prefix.sh"
wine_prefix_up() {
  export WINEPREFIX=$1 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export HOME="$WINEPREFIX.home"
  unset DISPLAY
  WINE=$(command -v wine64 || true)
  [ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
  if [ -n "${KELMORA_WINE_PREFIX_TEMPLATE:-}" ]; then
    wine_fresh_prefix "$WINEPREFIX" "$KELMORA_WINE_PREFIX_TEMPLATE" || exit 1
  fi
  mkdir -p "$HOME"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$WINE" wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
  fi
}
# wine_env NAME: a Windows environment variable of the prefix.
wine_env() { "$WINE" cmd /c echo "%$1%" </dev/null 2>/dev/null | tr -d '\r'; }
# unix_path WINDOWS_PATH
unix_path() { winepath -u "$1" 2>/dev/null | sed 's:/$::'; }
# win_path UNIX_PATH
win_path() { printf 'Z:%s' "${1//\//\\}"; }
