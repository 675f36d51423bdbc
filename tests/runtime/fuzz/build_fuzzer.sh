#!/usr/bin/env bash
# Builds the libFuzzer binary of the PLC code image loader for i386 with clang:
#   bash tests/runtime/fuzz/build_fuzzer.sh build/fuzz
#   build/fuzz/runtime_image_fuzz -max_total_time=60 -max_len=65536 build/fuzz/image_corpus \
#     build/i386-asan/tests/runtime/images build/i386-asan/tests/runtime/images/broken
# The areas lie at the addresses of the sanitizer lane (above ASan's shadow),
# so its built images seed the corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
out="${1:-$root/build/fuzz}"
mkdir -p "$out/image_corpus"
clang++ -m32 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -D_FILE_OFFSET_BITS=64 -D_GNU_SOURCE \
  -DKW_SANITIZE=1 -DKW_RT_IMAGES=\"/nonexistent\" -DKW_RT_DATA=0x51000000 -DKW_RT_RET=0x51001000 \
  -DKW_RT_CODE=0x55000000 -DKW_RT_DEBUG=0x55010000 -DKW_RT_CODE_SIZE=0x10000 -DKW_RT_DATA_SIZE=0x1000 \
  -DKW_RT_RET_SIZE=0x1000 -DKW_RT_DEBUG_SIZE=0x1000 \
  -I"$root/include" -I"$root/runtime" -I"$root/common" -I"$root/tests/runtime" \
  "$root/tests/runtime/fuzz/image_fuzz.cpp" "$root/tests/runtime/fake_core.cpp" "$root"/runtime/*.cpp \
  "$root"/runtime/iec/*.cpp "$root"/common/*.cpp -lpthread -ldl -o "$out/runtime_image_fuzz"
