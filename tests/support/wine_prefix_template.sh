#!/bin/sh
# Boots the wine prefix the installer and display tests copy
# (wine_fresh_prefix.sh), once per build tree: wine_prefix_template.sh TEMPLATE.
# TEMPLATE.ready marks it complete; the prefix's own wine server has ended
# by then, so copies take consistent registry files.
set -eu
template=$1
[ -f "$template.ready" ] && [ -f "$template/system.reg" ] && { echo "wine prefix template ready"; exit 0; }
rm -rf "$template" "$template.home" "$template.ready"
mkdir -p "$template" "$template.home"
export WINEPREFIX="$template" WINEDEBUG=-all HOME="$template.home"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY KELMORA_WINE_SERVER_UP
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
start=$(date +%s)
"$wine" wineboot -i </dev/null >/dev/null 2>&1 || true
timeout 120 wineserver -w </dev/null >/dev/null 2>&1 ||
  { echo "the wine server of $template did not end" >&2; exit 1; }
[ -f "$template/system.reg" ] || { echo "wineboot made no prefix in $template" >&2; exit 1; }
: >"$template.ready"
echo "wine prefix template booted in $(($(date +%s) - start)) s"
