#!/usr/bin/env bash
# Builds the libFuzzer binary of the IDE frame decoder for i386 with clang:
#   bash tests/ide/fuzz/build_fuzzer.sh build/fuzz
#   build/fuzz/ide_frame_fuzz -max_total_time=60 build/fuzz/corpus tests/ide/fuzz/corpus
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
out="${1:-$root/build/fuzz}"
mkdir -p "$out/corpus"
clang++ -m32 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -D_FILE_OFFSET_BITS=64 -D_GNU_SOURCE \
  -I"$root/include" -I"$root/KwExecCore" -I"$root/common" \
  "$root/tests/ide/fuzz/frame_fuzz.cpp" $(find "$root/KwExecCore" -name '*.cpp' | sort) "$root"/common/*.cpp \
  -lpugixml -l:libatomic.a -lpthread -ldl -lrt -o "$out/ide_frame_fuzz"
