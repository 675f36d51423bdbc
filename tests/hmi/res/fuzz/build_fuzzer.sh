#!/usr/bin/env bash
# Builds the libFuzzer binaries of the bitmap file and language decoders for
# i386 with clang:
#   bash tests/hmi/res/fuzz/build_fuzzer.sh build/fuzz
#   build/fuzz/hmi_bitmap_fuzz -max_total_time=60 -max_len=4096 build/fuzz/bitmap_corpus tests/hmi/res/fuzz/bitmap_corpus
#   build/fuzz/hmi_lexres_fuzz -max_total_time=60 -max_len=4096 build/fuzz/lexres_corpus tests/hmi/res/fuzz/lexres_corpus
set -euo pipefail
root="$(cd "$(dirname "$0")/../../../.." && pwd)"
out="${1:-$root/build/fuzz}"
for target in bitmap lexres; do
  mkdir -p "$out/${target}_corpus"
  clang++ -m32 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -D_FILE_OFFSET_BITS=64 -D_GNU_SOURCE \
    -I"$root/include" -I"$root/common" -I"$root/common/platform" -I"$root/common/module" \
    -I"$root/hmi/display" -I"$root/hmi/draw" -I"$root/hmi/text" -I"$root/hmi/res" \
    "$root/tests/hmi/res/fuzz/${target}_fuzz.cpp" "$root"/hmi/display/*.cpp "$root"/hmi/draw/*.cpp \
    "$root"/hmi/text/*.cpp "$root"/hmi/res/*.cpp \
    "$root"/common/module/*.cpp "$root"/common/platform/*.cpp "$root"/common/*.cpp \
    -lpugixml -l:libatomic.a -lpthread -ldl -lrt -o "$out/hmi_${target}_fuzz"
done
