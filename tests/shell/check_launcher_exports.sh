#!/usr/bin/env bash
# The launcher must not export its copies of inline and template functions:
# WebKit calls its own copies through the PLT, and an exported copy of ours
# would stand in for them (under the sanitizers our checks then run on
# WebKit's objects, which carry no type information).
#   check_launcher_exports.sh LAUNCHER
set -euo pipefail
launcher="$1"
command -v nm >/dev/null || { echo "SKIP: nm is missing"; exit 77; }

# Weak definitions of C++ functions are those copies ("W" in nm's listing).
exported="$(nm -D --defined-only "$launcher" | awk '$2 == "W" && $3 ~ /^_Z/ { print $3 }')"
if [ -n "$exported" ]; then
  echo "FAIL: the launcher exports $(printf '%s\n' "$exported" | wc -l) inline or template functions, e.g.:"
  printf '%s\n' "$exported" | head -5 || true
  exit 1
fi
echo "PASS: no inline or template function is exported"
