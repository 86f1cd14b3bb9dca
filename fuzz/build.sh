#!/bin/sh
# Builds the fuzz targets with clang's libFuzzer and sanitizers (not part of
# the default build): the ZIP reader and the JSON record readers.
# Usage: fuzz/build.sh [OUT_DIR]
# Needs clang-16 and libclang-rt-16-dev (apt-get install clang-16
# libclang-rt-16-dev; the test suite does not, so set-up leaves them out):
# clang 14 cannot compile libstdc++ 12's std::expected (conditionally
# trivial destructors came in clang 16),
# and clang 16 still reports concepts as incomplete, which hides <expected>,
# hence the macro below.
# Run: OUT_DIR/zip_reader_fuzz fuzz/corpus/zip_reader -max_total_time=300
#      OUT_DIR/json_record_fuzz -dict=fuzz/json.dict fuzz/corpus/json_records -max_total_time=300
# Without clang-16: FUZZ_STANDALONE=1 builds the same targets with g++ and
# fuzz/standalone_main.cpp (runs files given on the command line, no fuzzing
# engine), still under AddressSanitizer and UBSan.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-fuzz"}
mkdir -p "$out"
if [ -n "${FUZZ_STANDALONE:-}" ]; then
  cxx=${CXX_FUZZ:-g++}
  set -- -std=c++23 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined \
    -fno-omit-frame-pointer "$root/fuzz/standalone_main.cpp"
else
  cxx=${CXX_FUZZ:-clang++-16}
  command -v "$cxx" >/dev/null || {
    echo "fuzz/build.sh: $cxx is missing: apt-get install clang-16 libclang-rt-16-dev (or FUZZ_STANDALONE=1)" >&2
    exit 1
  }
  set -- -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer \
    -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined
fi
zstd_flags=$(pkg-config --cflags --libs libzstd)
posix="$root/src/platform/posix"

# shellcheck disable=SC2086
"$cxx" "$@" -I"$root/src" \
  "$root/fuzz/zip_reader_fuzz.cpp" \
  "$root"/src/transfer/zip/*.cpp \
  "$root/src/core/utf8.cpp" \
  "$posix/filesystem.cpp" "$posix/os_error.cpp" "$posix/path_text.cpp" \
  -lz -lbz2 -llzma $zstd_flags \
  -o "$out/zip_reader_fuzz"
echo "built $out/zip_reader_fuzz"

# The readers live beside code that touches the OS (install folder, config
# search list); those sources come along but the target never calls them.
"$cxx" "$@" -I"$root/src" \
  "$root/fuzz/json_record_fuzz.cpp" \
  "$root/src/client_update/manifest_files.cpp" "$root/src/client_update/manifest_stream.cpp" \
  "$root/src/client_update/manifest_path.cpp" \
  "$root/src/selfupdate/launcher_manifest.cpp" \
  "$root/src/environment/launcher_config.cpp" "$root/src/environment/install_location.cpp" \
  "$root"/src/core/*.cpp \
  "$posix/filesystem.cpp" "$posix/os_error.cpp" "$posix/path_text.cpp" \
  "$posix/user_folders.cpp" "$posix/environment_variables.cpp" "$posix/lexical_path.cpp" \
  "$root/src/platform/file_contents.cpp" "$root/src/platform/file_kinds.cpp" \
  -o "$out/json_record_fuzz"
echo "built $out/json_record_fuzz"
