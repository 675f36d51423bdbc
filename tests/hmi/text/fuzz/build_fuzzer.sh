#!/usr/bin/env bash
# Builds the libFuzzer binary of the font file loader for i386 with clang:
#   bash tests/hmi/text/fuzz/build_fuzzer.sh build/fuzz
#   build/fuzz/hmi_font_fuzz -max_total_time=60 -max_len=4096 build/fuzz/font_corpus tests/hmi/text/fuzz/corpus
set -euo pipefail
root="$(cd "$(dirname "$0")/../../../.." && pwd)"
out="${1:-$root/build/fuzz}"
mkdir -p "$out/font_corpus"
clang++ -m32 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -D_FILE_OFFSET_BITS=64 -D_GNU_SOURCE \
  -I"$root/include" -I"$root/common" -I"$root/common/platform" -I"$root/common/module" \
  -I"$root/hmi/display" -I"$root/hmi/draw" -I"$root/hmi/text" \
  "$root/tests/hmi/text/fuzz/font_fuzz.cpp" "$root"/hmi/display/*.cpp "$root"/hmi/draw/*.cpp "$root"/hmi/text/*.cpp \
  "$root"/common/module/*.cpp "$root"/common/platform/*.cpp "$root"/common/*.cpp \
  -lpugixml -l:libatomic.a -lpthread -ldl -lrt -o "$out/hmi_font_fuzz"
