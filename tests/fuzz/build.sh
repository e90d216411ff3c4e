#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-16 into build/fuzz/ and, with a number of seconds,
# runs each that long:  tests/fuzz/build.sh [seconds]
# Not part of the normal build or CI (needs clang-16 and libclang-rt-16-dev). Crashes a run
# finds belong in the unit tests as small regression cases.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/fuzz
mkdir -p "$out"
flags=(-std=c++2b -D__cpp_concepts=202002L -fsanitize=fuzzer,address,undefined -Wno-macro-redefined -g -O1 -Isrc)
pkg() { pkg-config --cflags --libs "$@"; }
crypto=$(pkg-config --libs libcrypto)
base=(src/base/files.cpp src/base/text.cpp src/base/log.cpp src/base/sha256.cpp src/base/sha256_openssl.cpp
  src/platform/system/posix_files.cpp
  src/base/hex.cpp src/platform/system/posix_clock.cpp src/platform/system/names.cpp)

build() {
  local name=$1; shift
  echo "building $name"
  clang++-16 "${flags[@]}" "$@" -o "$out/$name"
}

build state_file_fuzz tests/fuzz/state_file_fuzz.cpp src/core/state_file.cpp src/base/base64.cpp \
  src/platform/linux.cpp "${base[@]}" $(pkg libsecret-1 libsodium) $crypto
build text_codes_fuzz tests/fuzz/text_codes_fuzz.cpp src/base/base64.cpp src/base/hex.cpp $(pkg libsodium)
build manifest_fuzz tests/fuzz/manifest_fuzz.cpp src/release/manifest.cpp src/base/json_members.cpp
build byte_range_fuzz tests/fuzz/byte_range_fuzz.cpp src/store/http/byte_range.cpp src/store/http/entity_tag.cpp
build unzip_fuzz tests/fuzz/unzip_fuzz.cpp src/core/install/unzip.cpp src/core/install/zip_view.cpp \
  src/core/install/write_pool.cpp src/base/zip_writer.cpp \
  src/core/quote.cpp src/core/install/archive_links.cpp "${base[@]}" $(pkg libzip zlib) $crypto
build part_record_fuzz tests/fuzz/part_record_fuzz.cpp src/core/store_client/part_record.cpp \
  src/base/json_members.cpp
build offline_library_fuzz tests/fuzz/offline_library_fuzz.cpp src/core/offline_library.cpp \
  src/base/json_members.cpp "${base[@]}" $crypto
build zip_size_fuzz tests/fuzz/zip_size_fuzz.cpp src/store/shop/zip_size.cpp "${base[@]}" $(pkg libzip) $crypto

seconds=${1:-}
if [ -n "$seconds" ]; then
  for name in state_file_fuzz text_codes_fuzz manifest_fuzz byte_range_fuzz unzip_fuzz zip_size_fuzz \
    part_record_fuzz offline_library_fuzz; do
    mkdir -p "$out/corpus-$name"
    "$out/$name" -max_total_time="$seconds" -timeout=10 "$out/corpus-$name"
  done
fi
