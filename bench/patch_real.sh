#!/usr/bin/env bash
# Patches on real release pairs and for a player three releases behind.
#
# Real pairs: for each Debian package named, its main-suite version and its
# security update (apt-cache madison), fetched with apt-get download and
# unpacked with dpkg-deb -x, are published as two client releases, the
# second with --previous the first. The bytes a player downloads for the
# changed files (the smaller of our two patch kinds, or the whole file
# where there is none; the zstd kind alone beside it) are compared with the best total of bsdiff, xdelta3 -9 (on the bytes as they
# are, -D -R) and
# zstd -19 --long --patch-from over the same files (goal <= 1.10x); publish
# time and peak memory are printed beside them. A package that cannot be
# fetched is skipped with a message.
#
# Three behind: a chain of 4 synthetic releases, each changing a few bytes in
# a different file (one file changes every time); release 4 is published with
# --previous 1, 2 and 3. What a player on release 1 downloads (the patch from
# their file, or the whole file) against direct zstd -19 --long --patch-from
# patches from release 1's files (goal <= 1.2x).
#
# Usage: bench/patch_real.sh
# Env:   PATCH_PACKAGES (default "libssl3 openssh-client"), KELMORA_CLI, KELMORA_BENCH_DIR
set -euo pipefail

source "$(dirname "$0")/lib/common.sh"
work="${KELMORA_BENCH_DIR:-$root/build/bench}/patch-real"
packages="${PATCH_PACKAGES:-libssl3 openssh-client}"

bench_require "patch bench" zstd bsdiff xdelta3 "$bench_python" /usr/bin/time
rm -rf "$work" && mkdir -p "$work"

# tool_bytes OLD_DIR NEW_DIR LIST: each tool's total over the changed files in LIST.
tool_bytes() {
  local old=$1 new=$2 list=$3 b=0 x=0 z=0 rel o n
  while IFS= read -r rel; do
    o="$old/$rel" n="$new/$rel"
    bsdiff "$o" "$n" "$work/t.bsdiff" && b=$((b + $(stat -c %s "$work/t.bsdiff")))
    xdelta3 -9 -D -R -f -e -s "$o" "$n" "$work/t.xd3" && x=$((x + $(stat -c %s "$work/t.xd3")))
    zstd -q -f -19 --long --single-thread --patch-from="$o" "$n" -o "$work/t.zst" 2>/dev/null &&
      z=$((z + $(stat -c %s "$work/t.zst")))
  done <"$list"
  echo "$b $x $z"
}

# ours RELEASE_DIR FROM_DIR LIST [KINDS]: bytes a player holding FROM_DIR's
# files downloads for LIST, by the smallest patch of KINDS (default both).
ours() {
  "$bench_python" - "$1/client-release-manifest.json" "$2" "$3" "${4:-patches bsdiffPatches}" <<'PY'
import hashlib, json, sys
manifest, base, listed, kinds = sys.argv[1:5]
files = {f["path"]: f for f in json.load(open(manifest))["filesManifest"]}
total = 0
for rel in open(listed).read().split("\n"):
    if not rel:
        continue
    have = hashlib.sha256(open(f"{base}/{rel}", "rb").read()).hexdigest()
    entry = files[rel]
    sizes = [p["size"] for k in kinds.split() for p in entry.get(k, []) if p["fromSha256"].lower() == have]
    total += min(sizes) if sizes else entry["size"]
print(total)
PY
}

# changed OLD NEW: regular files in both trees whose bytes differ.
changed() {
  (cd "$2" && find . -type f -printf '%P\n' | sort) | while IFS= read -r rel; do
    if [ -f "$1/$rel" ] && ! cmp -s "$1/$rel" "$2/$rel"; then echo "$rel"; fi
  done
}

report="$work/report.txt"
: >"$report"
for package in $packages; do
  mapfile -t versions < <(apt-cache madison "$package" 2>/dev/null |
    awk -F'|' '$3 ~ /-security/ { print "s" $2 } $3 ~ /debian [a-z]+\/main/ && $3 !~ /-updates/ { print "m" $2 }' | tr -d ' ')
  main="" security=""
  for v in "${versions[@]}"; do
    case "$v" in m*) [ -z "$main" ] && main="${v#m}" ;; s*) [ -z "$security" ] && security="${v#s}" ;; esac
  done
  if [ -z "$main" ] || [ -z "$security" ] || [ "$main" = "$security" ]; then
    echo "patch bench: skipping $package: no main-suite and security versions to compare" | tee -a "$report"
    continue
  fi
  old="$main" new="$security"
  dpkg --compare-versions "$old" gt "$new" && { old="$security" new="$main"; }
  dir="$work/$package"
  mkdir -p "$dir/debs"
  if ! (cd "$dir/debs" && apt-get download "$package=$old" "$package=$new" >/dev/null 2>&1); then
    echo "patch bench: skipping $package: apt-get download $old / $new failed (no mirror?)" | tee -a "$report"
    continue
  fi
  for v in old new; do
    version="${!v}"
    mkdir -p "$dir/$v"
    dpkg-deb -x "$dir/debs/${package}_"*"${version#*:}_"*.deb "$dir/$v"
  done
  "$cli" publish "$dir/old" "$dir/r1" --version "$old" >/dev/null
  /usr/bin/time -f '%e %M' -o "$dir/time.txt" "$cli" publish "$dir/new" "$dir/r2" --version "$new" --previous "$dir/r1" >/dev/null
  read -r seconds kib <"$dir/time.txt"
  changed "$dir/old" "$dir/new" >"$dir/changed.txt"
  read -r b x z < <(tool_bytes "$dir/old" "$dir/new" "$dir/changed.txt")
  mine=$(ours "$dir/r2" "$dir/old" "$dir/changed.txt")
  mine_zstd=$(ours "$dir/r2" "$dir/old" "$dir/changed.txt" patches)
  whole=$(cd "$dir/new" && xargs -a "$dir/changed.txt" -d '\n' stat -c %s | paste -sd+ | bc)
  "$bench_python" - "$package $old -> $new" "$(wc -l <"$dir/changed.txt")" "$whole" "$mine" "$b" "$x" "$z" "$seconds" "$kib" \
    "$mine_zstd" <<'PY' | tee -a "$report"
import sys
name, files, whole, mine, b, x, z, seconds, kib, mine_zstd = sys.argv[1:11]
whole, mine, b, x, z, mine_zstd = (int(v) for v in (whole, mine, b, x, z, mine_zstd))
best = min(b, x, z)
print(f"{name}: {files} changed files, {whole} bytes whole")
print(f"  ours (smaller kind per file)  {mine:12d} bytes")
print(f"  ours, zstd kind only          {mine_zstd:12d} bytes")
print(f"  bsdiff                        {b:12d} bytes")
print(f"  xdelta3 -9                    {x:12d} bytes")
print(f"  zstd -19 --long --patch-from  {z:12d} bytes")
print(f"  ratio ours/best               {mine / best:12.3f}")
print(f"  publish --previous            {float(seconds):12.1f} s, peak {int(kib) // 1024} MiB")
PY
  ratio=$(sed -n 's/.*ratio ours\/best *\([0-9.]*\).*/\1/p' "$report" | tail -1)
  bench_summary "patch: bytes, $package main vs security / best tool" "$ratio" "<= 1.10x"
done

echo "three releases behind: a chain of 4 releases"
chain="$work/chain"
"$bench_python" - "$chain" <<'PY'
import os, random, sys
out = sys.argv[1]
rng = random.Random(4)
def content(n):
    # Half random blocks, half repeated records, like game data.
    parts = []
    for _ in range(n // 4096):
        if rng.random() < 0.5:
            parts.append(rng.randbytes(4096))
        else:
            rec = b"item %08d weight=%d\n" % (rng.randrange(10**8), rng.randrange(1000))
            parts.append((rec * 200)[:4096])
    return bytearray(b"".join(parts))
files = {f"data/f{i}.bin": content(2 << 20) for i in range(6)}
for release in range(1, 5):
    if release > 1:
        for name in ("data/f0.bin", f"data/f{release - 1}.bin"):
            at = rng.randrange(len(files[name]) - 64)
            files[name][at:at + 8] = rng.randbytes(8)
            files[name][at + 32:at + 32] = rng.randbytes(40)
    for name, data in files.items():
        path = os.path.join(out, f"v{release}", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "wb").write(data)
PY
for r in 1 2 3; do
  prev=()
  for p in $(seq 1 $((r - 1))); do prev+=(--previous "$chain/r$p"); done
  "$cli" publish "$chain/v$r" "$chain/r$r" --version "$r" "${prev[@]}" >/dev/null
done
/usr/bin/time -f '%e %M' -o "$chain/time.txt" "$cli" publish "$chain/v4" "$chain/r4" --version 4 \
  --previous "$chain/r1" --previous "$chain/r2" --previous "$chain/r3" >/dev/null
read -r seconds kib <"$chain/time.txt"
changed "$chain/v1" "$chain/v4" >"$chain/changed.txt"
read -r _ _ direct < <(tool_bytes "$chain/v1" "$chain/v4" "$chain/changed.txt")
behind=$(ours "$chain/r4" "$chain/v1" "$chain/changed.txt")
ratio=$("$bench_python" -c "print(f'{$behind / $direct:.3f}')")
{
  echo "  player 3 behind downloads     $(printf '%12d' "$behind") bytes ($(wc -l <"$chain/changed.txt") files)"
  echo "  direct zstd -19 patches       $(printf '%12d' "$direct") bytes"
  echo "  ratio                         $(printf '%12s' "$ratio")"
  echo "  publish with 3 --previous     $(printf '%12s' "$seconds") s, peak $((kib / 1024)) MiB"
} | tee -a "$report"
bench_summary "patch: bytes 3 releases behind / direct zstd -19 patches" "$ratio" "<= 1.2x"
