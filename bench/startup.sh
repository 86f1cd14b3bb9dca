#!/usr/bin/env bash
# Start-up cost of kelmora-launcher: time from process start to the page's
# load event, against a minimal WebKitGTK program showing the same page from
# page/ (goal: within 1.2 times). Runs under its own Xvfb.
#
# The yardstick loads the page over loopback HTTP (Python's http.server,
# which sends each file with its content type): the page names its files by absolute paths
# ("/assets/..."), which under file:// point at the file system's root, so
# a file:// load would show the document without its script, style sheet,
# images and intro video, and the load event would come early.
#
# usage: bench/startup.sh [RUNS]   (after the README's build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/common.sh
runs="${1:-7}"
launcher="$PWD/build/kelmora-launcher"
minimal="$PWD/build/bench/startup-minimal"
[ -x "$launcher" ] || { echo "build kelmora-launcher first" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run missing (apt package xvfb)" >&2; exit 1; }

mkdir -p build/bench
if [ ! -x "$minimal" ] || [ bench/startup_minimal.cpp -nt "$minimal" ]; then
  c++ -std=c++23 -O2 bench/startup_minimal.cpp -o "$minimal" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
fi

if [ -z "${KELMORA_BENCH_INNER:-}" ]; then
  exec env KELMORA_BENCH_INNER=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
work="$(mktemp -d)"
page_server=""
stop_page_server() {
  if [ -n "$page_server" ]; then kill "$page_server" 2>/dev/null || true; fi
}
trap 'stop_page_server; rm -rf "$work"' EXIT
export HOME="$work" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"

port=""
for candidate in $(shuf -i 20000-60000 -n 20); do
  "$bench_python" -m http.server --bind 127.0.0.1 --directory "$PWD/page" "$candidate" >/dev/null 2>&1 &
  page_server=$!
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$candidate/index.html" && { port=$candidate; break; }
    kill -0 "$page_server" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] && break
  kill "$page_server" 2>/dev/null || true
  page_server=""
done
[ -n "$port" ] || { echo "no loopback server for the page" >&2; exit 1; }

# Prints microseconds from start to the load event of one run of "$@".
measure() {
  local log="$work/run.log" start pid loaded=""
  : > "$log"
  start=$(date +%s%6N)
  "$@" 2> "$log" &
  pid=$!
  for _ in $(seq 1 300); do
    loaded=$(sed -n 's/.*page loaded at \([0-9]*\) us.*/\1/p' "$log" | head -1)
    [ -n "$loaded" ] && break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$loaded" ] || { echo "no load event from $1" >&2; cat "$log" >&2; exit 1; }
  echo $((loaded - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

page_uri="http://127.0.0.1:$port/index.html"
: > "$work/launcher.txt"
: > "$work/minimal.txt"
# Warm-up of both, then alternate so load on the machine hits both alike.
KELMORA_TRACE_STARTUP=1 measure "$launcher" > /dev/null
measure "$minimal" "$page_uri" > /dev/null
for _ in $(seq 1 "$runs"); do
  KELMORA_TRACE_STARTUP=1 measure "$launcher" >> "$work/launcher.txt"
  measure "$minimal" "$page_uri" >> "$work/minimal.txt"
done
l=$(median < "$work/launcher.txt")
m=$(median < "$work/minimal.txt")
awk -v l="$l" -v m="$m" -v n="$runs" 'BEGIN {
  print "start to load event, median of " n " runs:"
  printf "  kelmora-launcher   %8.1f ms\n", l / 1000
  printf "  minimal WebKitGTK  %8.1f ms\n", m / 1000
  printf "  ratio              %8.2f (goal <= 1.20)\n", l / m
}'
bench_summary "start-up to the page's load event / minimal WebKitGTK" "$(awk -v l="$l" -v m="$m" 'BEGIN { printf "%.2f", l / m }')" "<= 1.20"
