#!/usr/bin/env bash
# Package extraction side by side: kelmora-cli extract against bsdtar -xf and
# unzip -q on the same generated release (thousands of files), once as
# Deflate and once as Zstandard (unzip has no Zstandard). Prints hyperfine's
# times, ratios to kelmora, and each tool's peak memory (/usr/bin/time -v).
#
# Usage: bench/extract.sh     (env: FILES=4000 TOTAL_MIB=200 RUNS=5
#                              KELMORA_CLI=build/kelmora-cli BENCH_DIR=...
#                              OUT_BASE=/dev/shm)
# The tools write to OUT_BASE, a RAM file system by default, so that disk
# write-back (the same for every tool, and noisy on a shared machine) does
# not drown the tools' own work; OUT_BASE=/tmp measures with the disk.
set -euo pipefail

source "$(dirname "$0")/lib/common.sh"
files=${FILES:-4000}
total_mib=${TOTAL_MIB:-200}
runs=${RUNS:-5}
work=${BENCH_DIR:-/tmp/kelmora-bench-extract-$files-$total_mib}

bench_require extract.sh hyperfine bsdtar unzip python3 /usr/bin/time

if [ ! -f "$work/zstd.zip" ]; then
  echo "generating a release of $files files, about $total_mib MiB, in $work"
  rm -rf "$work"
  mkdir -p "$work"
  python3 "$root/bench/extract_make_release.py" "$work" "$files" "$total_mib"
fi
out="${OUT_BASE:-/dev/shm}/kelmora-bench-extract-out"

check_same() {
  if ! diff -r "$out" "$work/client" >/dev/null; then
    echo "extract.sh: $1 gave different files" >&2
    exit 1
  fi
}

peak_kib() {
  rm -rf "$out"
  mkdir -p "$out"
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

for codec in deflate zstd; do
  pkg="$work/$codec.zip"
  echo
  echo "== $codec: $(du -h "$pkg" | cut -f1) package, $files files, $(du -sh "$work/client" | cut -f1) unpacked"
  commands=(-n kelmora "'$cli' extract '$pkg' '$out' --replace"
            -n bsdtar "mkdir -p '$out' && bsdtar -xf '$pkg' -C '$out'")
  [ "$codec" = deflate ] && commands+=(-n unzip "unzip -q '$pkg' -d '$out'")
  hyperfine --style basic --runs "$runs" --warmup 1 --prepare "rm -rf '$out'; sync" \
    --export-json "$work/$codec.json" "${commands[@]}"

  # Each tool's output must be the release itself.
  rm -rf "$out"; "$cli" extract "$pkg" "$out"; check_same kelmora
  rm -rf "$out"; mkdir -p "$out"; bsdtar -xf "$pkg" -C "$out"; check_same bsdtar

  python3 - "$work/$codec.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
base = results["kelmora"]["mean"]
for name, r in results.items():
    print(f"  {name:8s} mean {r['mean']:.3f} s  (min {r['min']:.3f})  {r['mean'] / base:.2f} x kelmora")
PY
  for peer in bsdtar unzip; do
    [ "$codec" = zstd ] && [ "$peer" = unzip ] && continue
    goal="-"
    [ "$codec" = deflate ] && [ "$peer" = bsdtar ] && goal="<= 0.8"
    bench_summary "extract $codec, $files files / $peer" "$(python3 -c "import json,sys; r={x['command']: x['mean'] for x in json.load(open(sys.argv[1]))['results']}; print(f\"{r['kelmora'] / r[sys.argv[2]]:.2f}\")" "$work/$codec.json" "$peer")" "$goal"
  done
  echo "  peak memory: kelmora $(peak_kib "$cli" extract "$pkg" "$out") KiB," \
       "bsdtar $(peak_kib bsdtar -xf "$pkg" -C "$out") KiB" \
       "$([ "$codec" = deflate ] && echo ", unzip $(peak_kib unzip -q "$pkg" -d "$out") KiB")"
done
rm -rf "$out"
