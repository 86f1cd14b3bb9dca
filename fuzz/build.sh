#!/bin/sh
# Builds the ZIP reader fuzz target with clang's libFuzzer and sanitizers
# (not part of the default build). Usage: fuzz/build.sh [OUT_DIR]
# Needs clang-16 and libclang-rt-16-dev: clang 14 cannot compile libstdc++
# 12's std::expected (conditionally trivial destructors came in clang 16),
# and clang 16 still reports concepts as incomplete, which hides <expected>,
# hence the macro below.
# Run: OUT_DIR/zip_reader_fuzz fuzz/corpus/zip_reader -max_total_time=300
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-fuzz"}
mkdir -p "$out"
cxx=${CXX_FUZZ:-clang++-16}
zstd_flags=$(pkg-config --cflags --libs libzstd)
# shellcheck disable=SC2086
"$cxx" -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer \
  -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined \
  -I"$root/src" \
  "$root/fuzz/zip_reader_fuzz.cpp" \
  "$root"/src/transfer/zip/*.cpp \
  "$root/src/core/utf8.cpp" \
  "$root/src/platform/posix/filesystem.cpp" "$root/src/platform/posix/os_error.cpp" \
  -lz -lbz2 -llzma $zstd_flags \
  -o "$out/zip_reader_fuzz"
echo "built $out/zip_reader_fuzz"
