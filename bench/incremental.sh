#!/usr/bin/env bash
# Incremental client update over loopback, side by side with curl: an
# installed client of FILES files (about TOTAL_MIB in all) and a new release
# that changes CHANGED of them, removes one and adds one. kelmora-cli run
# update_client takes the file-by-file road (check, fetch, verify, replace,
# record); the peers only fetch: curl -s -o once per file (a shell loop) for
# the changed files, and one curl (-K with url/output pairs) for the release
# manifest and then all changed files, the row whose goal is <= 1.0x.
# hyperfine's --prepare puts the old install back before every run.
#
# Usage: bench/incremental.sh [FILES] [TOTAL_MIB] [CHANGED]   (defaults 2000 300 200)
# Env:   KELMORA_CLI (default build/kelmora-cli), KELMORA_BENCH_DIR (default build/bench),
#        KELMORA_BENCH_SERVER (nginx, the default, or python),
#        KELMORA_BENCH_RUNS (default 5)
set -euo pipefail

source "$(dirname "$0")/lib/common.sh"
files="${1:-2000}"
total_mib="${2:-300}"
changed="${3:-200}"
# One folder per size, so that bench/run and a full-size run keep their data.
work="${KELMORA_BENCH_DIR:-$root/build/bench}/incremental-$files-$total_mib-$changed"
runs="${KELMORA_BENCH_RUNS:-5}"

bench_require "incremental bench" hyperfine curl diff "$bench_python"
trap bench_stop_server EXIT
mkdir -p "$work"

installed="$work/installed"
key="$files $total_mib $changed"
if [ "$(cat "$work/key" 2>/dev/null)" != "$key" ] || [ ! -f "$installed/.kelmora-manifest.json" ]; then
  echo "creating a client of $files files (~$total_mib MiB) and a release changing $changed of them"
  rm -rf "$work" && mkdir -p "$work"
  "$bench_python" "$root/bench/incremental_make_releases.py" "$work/clients" "$files" "$total_mib" "$changed"
  "$cli" publish "$work/clients/v1" "$work/release1" --version 1 >/dev/null
  "$cli" publish "$work/clients/v2" "$work/release2" --version 2 >/dev/null
  # The old install is made by the CLI itself, record included, as a player has it.
  bench_serve "$work/release1" "$work/server"
  bench_environment "$work/run"
  (cd "$work/run" && KELMORA_CLIENT_DIR="$installed" "$cli" run update_client >/dev/null 2>"$work/install.txt") ||
    { cat "$work/install.txt" >&2; exit 1; }
  mv "$work/clients/changed.txt" "$work/changed.txt"
  rm -rf "$work/release1" "$work/clients"
  echo "$key" >"$work/key"
fi

bench_serve "$work/release2" "$work/server"
bench_environment "$work/run"
base="http://127.0.0.1:$port/client-files"
mkdir -p "$work/peer"
: >"$work/curl-each.txt"
: >"$work/curl-all.config"
printf 'url = "%s"\noutput = "%s"\n' "http://127.0.0.1:$port/client-release-manifest.json" "$work/peer/manifest.json" \
  >>"$work/curl-all.config"
n=0
while read -r path; do
  n=$((n + 1))
  echo "$base/$path $work/peer/$n" >>"$work/curl-each.txt"
  printf 'url = "%s"\noutput = "%s"\n' "$base/$path" "$work/peer/$n" >>"$work/curl-all.config"
done <"$work/changed.txt"
fetched=$n

export KELMORA_CLIENT_DIR="$work/run/data/client"
# The copy is written out before each run: its hundreds of MiB of dirty pages
# would otherwise be written during the run that follows, charged to
# whichever tool flushes.
restore="rm -rf '$work/run/data' '$work/peer' && mkdir -p '$work/run/data' '$work/peer' && cp -a '$installed' '$KELMORA_CLIENT_DIR' && sync"
each="while read -r url out; do curl -s -o \"\$out\" \"\$url\"; done <'$work/curl-each.txt'"

# Once outside the timing: the update must take the file-by-file road and end
# with the new release's files, and the peers must fetch real files.
bash -c "$restore"
answer="$(cd "$work/run" && "$cli" run update_client 2>"$work/check-run.txt")" || { cat "$work/check-run.txt" >&2; exit 1; }
case "$answer" in
  *"incremental aplicada: $fetched "*) ;;
  *) echo "incremental bench: not the file-by-file update of $fetched files: $answer" >&2; exit 1 ;;
esac
diff -rq -x .kelmora-manifest.json "$KELMORA_CLIENT_DIR" "$work/release2/client-files" >/dev/null ||
  { echo "incremental bench: the updated client differs from the release" >&2; exit 1; }
bash -c "$restore" && bash -c "$each"
n=0
while read -r path; do
  n=$((n + 1))
  cmp -s "$work/peer/$n" "$work/release2/client-files/$path" || { echo "incremental bench: curl did not fetch $path" >&2; exit 1; }
done <"$work/changed.txt"

hyperfine --style basic --runs "$runs" --prepare "$restore" --export-json "$work/incremental.json" \
  -n "kelmora-cli run update_client" "cd '$work/run' && '$cli' run update_client >/dev/null" \
  -n "curl -s -o, one per file" "$each" \
  -n "one curl -K, manifest and all files" "curl -s -K '$work/curl-all.config'"

"$bench_python" - "$work/incremental.json" "$fetched" "$files" <<'PY' | tee "$work/ratios.txt"
import json, sys
r = [x["mean"] for x in json.load(open(sys.argv[1]))["results"]]
fetched, files = sys.argv[2], sys.argv[3]
ours, each, single = r
print()
print(f"incremental update of {fetched} files in a client of {files}:")
print(f"  kelmora-cli run update_client  {ours:7.3f} s")
print(f"  curl -s -o, one per file       {each:7.3f} s")
print(f"  one curl, manifest + files     {single:7.3f} s")
print(f"  ratio ours/curl per file       {ours / each:7.2f} ")
print(f"  ratio ours/single curl         {ours / single:7.2f}")
PY
ratio_each="$(sed -n 's/.*ratio ours\/curl per file *\([0-9.]*\).*/\1/p' "$work/ratios.txt")"
ratio_single="$(sed -n 's/.*ratio ours\/single curl *\([0-9.]*\).*/\1/p' "$work/ratios.txt")"
bench_summary "incremental update, $fetched of $files files / curl per file" "$ratio_each" "-"
bench_summary "incremental update, $fetched of $files files / one curl (manifest + files)" "$ratio_single" "<= 1.0x"
