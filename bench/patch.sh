#!/usr/bin/env bash
# Binary patches: a small change in one large file (a few bytes overwritten,
# 100 bytes inserted), published with --previous. Two figures, in bytes, not
# times:
#   - what kelmora-cli run update_client downloads with the patch, against
#     the same update from a release published without --previous (the whole
#     file), counted by the tests' release server;
#   - our patch's size (the smaller of our zstd and bsdiff kinds, as the
#     launcher picks) against `zstd -19 --long --patch-from` on the same pair
#     (the goal: within 5%), with bsdiff's and xdelta3's beside it;
#   - the peak memory of kelmora-cli run update_client while it applies the
#     patch, against the file's size plus 64 MiB. Files above 48 MiB get no
#     zstd patch, only a bsdiff one where publish can make it.
# Also the times of kelmora-cli publish with and without --previous, and of
# zstd --patch-from alone.
#
# Usage: bench/patch.sh [MIB]   (default 32)
# Env:   KELMORA_CLI (default build/kelmora-cli), KELMORA_BENCH_DIR (default build/bench)
set -euo pipefail

source "$(dirname "$0")/lib/common.sh"
mib="${1:-32}"
work="${KELMORA_BENCH_DIR:-$root/build/bench}/patch-$mib"
level=19  # the level kelmora-cli publish makes patches at

bench_require "patch bench" zstd bsdiff xdelta3 curl cmp "$bench_python" /usr/bin/time
# The python server counts the bytes it sends.
export KELMORA_BENCH_SERVER=python
trap bench_stop_server EXIT
rm -rf "$work" && mkdir -p "$work"

echo "creating a client with a $mib MiB file and a release changing a few bytes of it"
"$bench_python" "$root/bench/patch_make_files.py" "$work/clients" "$mib"
"$cli" publish "$work/clients/v1" "$work/release1" --version 1 >/dev/null
t0=$EPOCHREALTIME
"$cli" publish "$work/clients/v2" "$work/release2" --version 2 --previous "$work/release1" >/dev/null
t1=$EPOCHREALTIME
"$cli" publish "$work/clients/v2" "$work/release2-whole" --version 2 >/dev/null
t4=$EPOCHREALTIME
t2=$EPOCHREALTIME
zstd -q -f -$level --long --single-thread --patch-from="$work/clients/v1/data/large.bin" "$work/clients/v2/data/large.bin" \
  -o "$work/zstd.patch" 2>/dev/null
t3=$EPOCHREALTIME
bsdiff "$work/clients/v1/data/large.bin" "$work/clients/v2/data/large.bin" "$work/bsdiff.patch"
xdelta3 -9 -D -R -f -e -s "$work/clients/v1/data/large.bin" "$work/clients/v2/data/large.bin" "$work/xdelta3.patch"

# bytes_for RELEASE NAME: installs v1, then counts what updating to RELEASE downloads.
bytes_for() {
  bench_serve "$work/release1" "$work/server"
  bench_environment "$work/run"
  rm -rf "$work/run/data"
  (cd "$work/run" && KELMORA_CLIENT_DIR="$work/run/data/client" "$cli" run update_client >/dev/null 2>"$work/run.txt") ||
    { cat "$work/run.txt" >&2; exit 1; }
  bench_serve "$1" "$work/server"
  bench_environment "$work/run"
  curl -s "http://127.0.0.1:$port/__clear" >/dev/null
  local answer
  answer="$(cd "$work/run" && KELMORA_CLIENT_DIR="$work/run/data/client" /usr/bin/time -f %M -o "$work/peak-$2.txt" \
    "$cli" run update_client 2>"$work/run.txt")" ||
    { cat "$work/run.txt" >&2; exit 1; }
  case "$answer" in *"incremental aplicada"*) ;; *) echo "patch bench: not a file-by-file update: $answer" >&2; exit 1 ;; esac
  cmp -s "$work/run/data/client/data/large.bin" "$work/clients/v2/data/large.bin" ||
    { echo "patch bench: the updated file differs from the release" >&2; exit 1; }
  curl -s "http://127.0.0.1:$port/__bytes"
}
patched=$(bytes_for "$work/release2" patched)
whole=$(bytes_for "$work/release2-whole" whole)
peak_kib=$(cat "$work/peak-patched.txt")
# Our patch of each kind (0 where publish kept none), the smaller one first.
read -r ours ours_zstd ours_bsdiff < <("$bench_python" -c 'import json,sys; m=json.load(open(sys.argv[1]))
f = next(f for f in m["filesManifest"] if f["path"] == "data/large.bin")
z, b = (min((p["size"] for p in f.get(k, [])), default=0) for k in ("patches", "bsdiffPatches"))
print(min(s for s in (z, b) if s), z, b)' "$work/release2/client-release-manifest.json")
theirs=$(stat -c %s "$work/zstd.patch")
bsdiff_bytes=$(stat -c %s "$work/bsdiff.patch")
xdelta3_bytes=$(stat -c %s "$work/xdelta3.patch")

"$bench_python" - "$mib" "$patched" "$whole" "$ours" "$theirs" "$t0" "$t1" "$t2" "$t3" "$t4" "$peak_kib" \
  "$ours_zstd" "$ours_bsdiff" "$bsdiff_bytes" "$xdelta3_bytes" <<'PY' | tee "$work/ratios.txt"
import sys
mib, patched, whole, ours, theirs = (int(x) for x in sys.argv[1:6])
t0, t1, t2, t3, t4 = (float(x) for x in sys.argv[6:11])
peak_mib = int(sys.argv[11]) / 1024
ours_zstd, ours_bsdiff, bsdiff, xdelta3 = (int(x) for x in sys.argv[12:16])
publish_s, plain_s, zstd_s = t1 - t0, t4 - t1, t3 - t2
print()
print(f"small change in a {mib} MiB file:")
print(f"  downloaded with the patch       {patched:12d} bytes")
print(f"  downloaded without (whole file) {whole:12d} bytes")
print(f"  ratio patched/whole             {patched / whole:12.5f}")
print(f"  our patch (smaller kind)        {ours:12d} bytes")
print(f"    our zstd kind                 {ours_zstd:12d} bytes")
print(f"    our bsdiff kind               {ours_bsdiff:12d} bytes (0: none kept)")
print(f"  zstd -19 --long --patch-from    {theirs:12d} bytes")
print(f"  bsdiff                          {bsdiff:12d} bytes")
print(f"  xdelta3 -9                      {xdelta3:12d} bytes")
print(f"  ratio ours/zstd                 {ours / theirs:12.3f}")
print(f"  ratio ours/best tool            {ours / min(theirs, bsdiff, xdelta3):12.3f}")
print(f"  publish --previous              {publish_s:12.2f} s")
print(f"  publish without --previous      {plain_s:12.2f} s")
print(f"  zstd --patch-from (one file)    {zstd_s:12.2f} s")
print(f"  peak while patching             {peak_mib:12.1f} MiB")
print(f"  ratio peak/(file + 64 MiB)      {peak_mib / (mib + 64):12.3f}")
PY
ratio_bytes="$(sed -n 's/.*ratio patched\/whole *\([0-9.]*\).*/\1/p' "$work/ratios.txt")"
ratio_size="$(sed -n 's/.*ratio ours\/zstd *\([0-9.]*\).*/\1/p' "$work/ratios.txt")"
bench_summary "patch: bytes downloaded, small change in a $mib MiB file / whole file" "$ratio_bytes" "< 0.01"
bench_summary "patch: patch size / zstd -$level --long --patch-from, same pair (bytes)" "$ratio_size" "<= 1.05x"
ratio_peak="$(sed -n 's/.*ratio peak\/(file + 64 MiB) *\([0-9.]*\).*/\1/p' "$work/ratios.txt")"
bench_summary "patch: peak memory applying a $mib MiB patch / (file + 64 MiB)" "$ratio_peak" "<= 1.0"
