#!/usr/bin/env bash
# Client update benchmarks, side by side with peer tools (ratios, not seconds:
# these machines are noisy):
#  1. whole-package install over loopback (kelmora-cli run update_client on an
#     empty install) of a client of PACKAGE_FILES files against curl -o of the
#     manifest and the package + openssl dgst -sha256 + bsdtar -xf;
#  2. an up-to-date run over 20,000 installed files (no fetch needed)
#     against curl of the manifest + find -printf '%s'; the in-process plan
#     alone against find; repair (every file hashed) against
#     find | xargs -P$(nproc) openssl dgst -sha256;
#  3. peak memory (maximum resident set) during that package install.
#
# Usage: bench/update.sh [PACKAGE_MIB] [FILES]   (defaults 213 and 20000)
# Env:   PACKAGE_FILES (files of the packaged client, default 20000),
#        KELMORA_CLI (default build/kelmora-cli), KELMORA_BENCH_DIR (default build/bench),
#        KELMORA_BENCH_SERVER (nginx, the default, or python),
#        KELMORA_BENCH_RUNS (default 3), KELMORA_CORE_LIB (default: the CLI's build's src/libkelmora_core.a)
set -euo pipefail

source "$(dirname "$0")/lib/common.sh"
work="${KELMORA_BENCH_DIR:-$root/build/bench}/update"
runs="${KELMORA_BENCH_RUNS:-3}"
package_mib="${1:-213}"
package_files="${PACKAGE_FILES:-20000}"
small_files="${2:-20000}"
bench_require "update bench" hyperfine curl openssl bsdtar find g++ "$bench_python" /usr/bin/time

mkdir -p "$work"
trap bench_stop_server EXIT

ratio() { "$bench_python" -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }
mean_of() { "$bench_python" -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]['mean'])" "$1" "$2"; }

# --- 1 and 3: whole package (KELMORA_BENCH_ONLY=check skips it) ------------
ours=skipped pipeline=skipped peak_kib=0
if [ "${KELMORA_BENCH_ONLY:-}" != check ]; then
big="$work/big"
if [ ! -f "$big/release/client-release-manifest.json" ] || [ "$(cat "$big/size" 2>/dev/null)" != "$package_mib $package_files" ]; then
  echo "creating a ${package_mib} MiB client of ${package_files} files and publishing it"
  rm -rf "$big" && mkdir -p "$big"
  # Text-like, binary-like and incompressible files, most small, a few large.
  "$bench_python" "$root/bench/extract_make_release.py" "$big" "$((package_files - 1))" "$package_mib" --client-only
  echo "bench client" >"$big/client/otclient"
  "$cli" publish "$big/client" "$big/release" --version bench
  echo "$package_mib $package_files" >"$big/size"
fi
bench_serve "$big/release" "$work/server"
bench_environment "$big/run"
package_url="http://127.0.0.1:$port/client-release.zip"
manifest_url="http://127.0.0.1:$port/client-release-manifest.json"
sha="$(sed -n 's/.*"packageSha256": "\([0-9a-f]*\)".*/\1/p' "$big/release/client-release-manifest.json")"

(
  cd "$big/run"
  export KELMORA_CLIENT_DIR="$big/run/data/client"
  hyperfine --runs "$runs" --export-json "$work/package.json" \
    --prepare "rm -rf '$big/run/data' '$big/pipe'" \
    -n "kelmora-cli run update_client" "'$cli' run update_client" \
    -n "curl -o + openssl dgst + bsdtar -xf" \
    "mkdir -p '$big/pipe/x' && curl -s -o '$big/pipe/m.json' '$manifest_url' && curl -s -o '$big/pipe/p.zip' '$package_url' && openssl dgst -sha256 '$big/pipe/p.zip' | grep -q '$sha' && bsdtar -xf '$big/pipe/p.zip' -C '$big/pipe/x'"
  rm -rf "$big/run/data"
  /usr/bin/time -v "$cli" run update_client 2>"$work/package-time.txt" >/dev/null
)
ours="$(mean_of "$work/package.json" 0)"
pipeline="$(mean_of "$work/package.json" 1)"
peak_kib="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/package-time.txt")"
fi

# --- 2: the check over many installed files ---------------------------------
many="$work/many"
if [ ! -f "$many/release/client-release-manifest.json" ] || [ "$(cat "$many/count" 2>/dev/null)" != "$small_files" ]; then
  echo "creating a client of $small_files files and publishing it"
  rm -rf "$many" && mkdir -p "$many/client"
  "$bench_python" - "$many/client" "$small_files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
open(os.path.join(root, "otclient"), "w").write("bench client\n")
for i in range(count):
    d = os.path.join(root, "data", f"d{i // 500}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"f{i}.txt"), "w") as f:
        f.write(f"file {i}\n" * (1 + i % 7))
PY
  "$cli" publish "$many/client" "$many/release" --version many
  echo "$small_files" >"$many/count"
fi
bench_serve "$many/release" "$work/server"
bench_environment "$many/run"
export KELMORA_CLIENT_DIR="$many/run/data/client"
(cd "$many/run" && rm -rf data && "$cli" run update_client >/dev/null)

checker="$work/update_check"
# The core library of the same build as the CLI under test.
core_lib="${KELMORA_CORE_LIB:-$(dirname "$cli")/src/libkelmora_core.a}"
if [ ! -x "$checker" ] || [ "$root/bench/update_check.cpp" -nt "$checker" ] || [ "$core_lib" -nt "$checker" ]; then
  g++ -std=c++23 -O2 -I"$root/src" "$root/bench/update_check.cpp" "$core_lib" \
    -lcurl -lcrypto -lz -lbz2 -llzma -lzstd -lpthread -o "$checker"
fi
# A record of another version with the same files: the check runs and every
# file is vouched for by the record (no hashing), as after a release bump.
sed -i 's/"clientVersion": "many"/"clientVersion": "older"/' "$KELMORA_CLIENT_DIR/.kelmora-manifest.json"
read -r check_ms planned < <("$checker" "$many/release/client-release-manifest.json" 10)
[ "$planned" = 0 ] || { echo "update bench: the check planned $planned files" >&2; exit 1; }
hyperfine --runs 10 --export-json "$work/find.json" -N "find '$KELMORA_CLIENT_DIR' -printf '%s\n'" >/dev/null 2>&1 ||
  hyperfine --runs 10 --export-json "$work/find.json" "find '$KELMORA_CLIENT_DIR' -printf '%s\n' >/dev/null" >/dev/null
find_s="$(mean_of "$work/find.json" 0)"
# The figure a player waits for: a whole up-to-date run (process start,
# lock, configuration, manifest fetch, record, plan) against fetching the
# manifest and listing the sizes; and repair, which hashes every file,
# against openssl on every core.
manifest_url="http://127.0.0.1:$port/client-release-manifest.json"
# The first command starts each run from the record of the older version,
# so it checks every file (as after a release bump); the second keeps the
# record of the same version, where the run stops at the record.
older="sed -i 's/\"clientVersion\": \"many\"/\"clientVersion\": \"older\"/' '$KELMORA_CLIENT_DIR/.kelmora-manifest.json'"
hyperfine --runs "$runs" --export-json "$work/check-cli.json" \
  --prepare "$older" --prepare true --prepare true --prepare true --prepare true \
  -n "kelmora-cli run update_client (up to date)" "cd '$many/run' && '$cli' run update_client >/dev/null" \
  -n "kelmora-cli run update_client (record of the same version)" "cd '$many/run' && '$cli' run update_client >/dev/null" \
  -n "curl manifest + find -printf '%s'" \
  "curl -s -o '$work/peer-manifest.json' '$manifest_url' && find '$KELMORA_CLIENT_DIR' -printf '%s\n' >/dev/null" \
  -n "kelmora-cli repair" "cd '$many/run' && '$cli' repair >/dev/null" \
  -n "xargs -P$(nproc) openssl dgst -sha256" \
  "find '$KELMORA_CLIENT_DIR' -type f -print0 | xargs -0 -P$(nproc) -n 5000 openssl dgst -sha256 >/dev/null" >/dev/null
check_cli="$(mean_of "$work/check-cli.json" 0)"
same_version="$(mean_of "$work/check-cli.json" 1)"
check_peer="$(mean_of "$work/check-cli.json" 2)"
repair_s="$(mean_of "$work/check-cli.json" 3)"
repair_peer="$(mean_of "$work/check-cli.json" 4)"

echo
echo "whole-package install, ${package_mib} MiB, ${package_files} files, over loopback:"
echo "  kelmora-cli run update_client  ${ours} s  (includes the manifest fetch)"
echo "  curl + openssl dgst + bsdtar   ${pipeline} s"
[ "$ours" = skipped ] || echo "  ratio ours/pipeline            $(ratio "$ours" "$pipeline")  (goal: 0.5 or below)"
echo "peak memory of that update:      $((peak_kib / 1024)) MiB  (goal: below 32 MiB)"
echo "up-to-date check of ${small_files} installed files:"
echo "  kelmora-cli run update_client  ${check_cli} s  (the whole run, manifest fetch included)"
echo "  curl manifest + find -printf   ${check_peer} s"
echo "  ratio run/curl+find            $(ratio "$check_cli" "$check_peer")  (goal: 1.2 or below)"
echo "  same version (stops at record) ${same_version} s, ratio $(ratio "$same_version" "$check_peer")"
echo "  in-process plan only           ${check_ms} ms  (manifest and record read, plan; no process, lock or fetch)"
echo "  find -printf '%s'              $("$bench_python" -c "print(f'{float(\"$find_s\") * 1000:.2f}')") ms"
echo "  ratio plan/find                $(ratio "$check_ms" "$("$bench_python" -c "print(float(\"$find_s\") * 1000)")")"
echo "repair of ${small_files} installed files (every file hashed):"
echo "  kelmora-cli repair             ${repair_s} s"
echo "  xargs -P$(nproc) openssl dgst      ${repair_peer} s"
echo "  ratio repair/openssl           $(ratio "$repair_s" "$repair_peer")  (goal: 1.1 or below)"

[ "$ours" = skipped ] || {
  bench_summary "whole-package install, ${package_mib} MiB ${package_files} files / curl+openssl+bsdtar" "$(ratio "$ours" "$pipeline")" "<= 0.5x"
  bench_summary "peak memory of that update, MiB (not a ratio)" "$((peak_kib / 1024))" "< 32"
}
bench_summary "up-to-date run, ${small_files} files / curl manifest + find -printf" \
  "$(ratio "$check_cli" "$check_peer")" "<= 1.2x"
bench_summary "up-to-date run, record of the same version / curl manifest + find" \
  "$(ratio "$same_version" "$check_peer")" "-"
bench_summary "in-process plan only, ${small_files} files / find -printf" \
  "$(ratio "$check_ms" "$("$bench_python" -c "print(float(\"$find_s\") * 1000)")")" "-"
bench_summary "repair, ${small_files} files / xargs -P$(nproc) openssl dgst -sha256" \
  "$(ratio "$repair_s" "$repair_peer")" "<= 1.1x"
