#!/bin/sh
# Builds every fuzz target with clang's libFuzzer and sanitizers (not part of
# the default build). Each target is one fuzz/*_fuzz.cpp; they all link one
# archive of the launcher's OS-neutral and POSIX sources, built here with the
# same instrumentation, and the vendored zstd decoder (instrumented too, so
# that patch and ZIP fuzzing are guided inside it). Every optional codec is
# on, so the ZIP targets reach bzip2, XZ/LZMA and zstd.
# Usage: fuzz/build.sh [OUT_DIR]   (default build-fuzz/; every object is
# compiled each time, through ccache when present, so a second build is quick)
# Needs clang-16 and libclang-rt-16-dev (apt-get install clang-16
# libclang-rt-16-dev; the test suite does not, so set-up leaves them out):
# clang 14 cannot compile libstdc++ 12's std::expected (conditionally
# trivial destructors came in clang 16),
# and clang 16 still reports concepts as incomplete, which hides <expected>,
# hence the macro below.
# Run one target for N minutes: see README.md, "Fuzzing".
# Without clang-16: FUZZ_STANDALONE=1 builds the same targets with g++ and
# fuzz/standalone_main.cpp (runs files given on the command line, no fuzzing
# engine), still under AddressSanitizer and UBSan. The asan preset builds
# these runners itself and runs every corpus through them (ctest -R fuzz_corpus).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-fuzz"}
jobs=${FUZZ_JOBS:-2}
rm -rf "$out/obj"
mkdir -p "$out/obj"
launcher=""
command -v ccache >/dev/null && launcher=ccache
codecs="-DKELMORA_VERSION=\"0.0-fuzz\" -DKELMORA_WITH_BZIP2=1 -DKELMORA_WITH_LZMA=1 -DKELMORA_WITH_ZSTD=1 -DKELMORA_WITH_ZSTD_ENCODER=0 -DKELMORA_WITH_DIVSUFSORT=0 -DKELMORA_WITH_BROTLI=1"
if [ -n "${FUZZ_STANDALONE:-}" ]; then
  cxx=${CXX_FUZZ:-g++}
  cc=${CC_FUZZ:-gcc}
  flags="-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  cxxflags="-std=c++23"
  lib_flags="$flags"
  main="$root/fuzz/standalone_main.cpp"
else
  cxx=${CXX_FUZZ:-clang++-16}
  cc=${CC_FUZZ:-clang-16}
  command -v "$cxx" >/dev/null || {
    echo "fuzz/build.sh: $cxx is missing: apt-get install clang-16 libclang-rt-16-dev (or FUZZ_STANDALONE=1)" >&2
    exit 1
  }
  flags="-O1 -g -fsanitize=address,undefined -fno-omit-frame-pointer"
  cxxflags="-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined"
  # The library objects get coverage but no main; targets link libFuzzer's.
  lib_flags="$flags -fsanitize=fuzzer-no-link"
  main=""
fi
zstd="$root/third_party/zstd/lib"
brotli_flags=$(pkg-config --cflags --libs libbrotlidec)

# The sources the readers live in, with what they reach at link time. The
# shell's window and web view, the CLI's and launcher's mains stay out.
sources=$(
  cd "$root" && ls \
    src/core/*.cpp src/platform/*.cpp src/platform/posix/*.cpp src/environment/*.cpp \
    src/transfer/*.cpp src/transfer/zip/*.cpp src/trust/*.cpp src/client_update/*.cpp src/selfupdate/*.cpp \
    src/actions/*.cpp \
    src/app/access_list.cpp src/app/application_description.cpp \
    src/app/command_bodies.cpp src/app/command_handler.cpp src/app/command_json.cpp \
    src/app/bsdiff_records.cpp src/app/release_bsdiff_writer.cpp \
    src/app/release_patch_writer.cpp src/app/release_publish*.cpp \
    src/app/release_zip_writer.cpp \
    src/shell/bridge_message.cpp src/shell/bridge_script.cpp src/shell/byte_range.cpp \
    src/shell/page_response.cpp src/shell/web_message.cpp src/shell/window_geometry.cpp
)
zstd_sources="common/debug.c common/entropy_common.c common/error_private.c common/fse_decompress.c
  common/xxhash.c common/zstd_common.c decompress/huf_decompress.c decompress/zstd_ddict.c
  decompress/zstd_decompress.c decompress/zstd_decompress_block.c"

# One line per object to build: "<compiler kind> <source> <object>".
plan="$out/obj/plan"
: >"$plan"
for source in $sources; do
  object="$out/obj/$(echo "$source" | tr / _).o"
  echo "cxx $root/$source $object" >>"$plan"
done
for source in $zstd_sources; do
  object="$out/obj/zstd_$(echo "$source" | tr / _).o"
  echo "cc $zstd/$source $object" >>"$plan"
done
export cxx cc launcher lib_flags cxxflags codecs root zstd
# shellcheck disable=SC2016
xargs -P "$jobs" -L 1 sh -c '
  if [ "$0" = cxx ]; then
    # shellcheck disable=SC2086
    $launcher $cxx $cxxflags $lib_flags $codecs -I"$root/src" -I"$zstd" -c "$1" -o "$2"
  else
    # shellcheck disable=SC2086
    $launcher $cc -std=c99 $lib_flags -DZSTD_DISABLE_ASM=1 -I"$zstd" -I"$zstd/common" -c "$1" -o "$2"
  fi || exit 255' <"$plan"
rm -f "$out/libkelmora_fuzz.a"
ar rcs "$out/libkelmora_fuzz.a" "$out"/obj/*.o

for harness in "$root"/fuzz/*_fuzz.cpp; do
  name=$(basename "$harness" .cpp)
  if [ -n "$main" ]; then
    link="$flags"
  else
    link="$flags -fsanitize=fuzzer"
  fi
  # shellcheck disable=SC2086
  $launcher $cxx $cxxflags $link $codecs -I"$root/src" -I"$zstd" -I"$root/fuzz" "$harness" $main \
    "$out/libkelmora_fuzz.a" -lcurl -lcrypto -lz -lbz2 -llzma $brotli_flags -pthread -o "$out/$name"
  echo "built $out/$name"
done
