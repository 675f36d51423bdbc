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
  "$root/tests/ide/fuzz/frame_fuzz.cpp" "$root/KwExecCore/ide/GdbServer.cpp" "$root/KwExecCore/ide/GdbCommands.cpp" \
  "$root/KwExecCore/ide/IdeRuntimeAccess.cpp" "$root/KwExecCore/ide/IdeCommon.cpp" "$root/KwExecCore/KwLog.cpp" "$root/common/kw_crc32.cpp" \
  "$root/common/kw_thread.cpp" -lpthread -o "$out/ide_frame_fuzz"
