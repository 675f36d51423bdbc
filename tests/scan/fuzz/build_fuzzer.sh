#!/usr/bin/env bash
# Builds the libFuzzer binary of the scan service's datagram handling for i386
# with clang, linked with the whole core as the replay is:
#   bash tests/scan/fuzz/build_fuzzer.sh build/fuzz
#   build/fuzz/scan_datagram_fuzz -max_total_time=60 build/fuzz/scan_corpus tests/scan/fuzz/corpus
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
out="${1:-$root/build/fuzz}"
mkdir -p "$out/scan_corpus"
clang++ -m32 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -D_FILE_OFFSET_BITS=64 -D_GNU_SOURCE \
  -I"$root/include" -I"$root/KwExecCore" -I"$root/common" \
  "$root/tests/scan/fuzz/datagram_fuzz.cpp" $(find "$root/KwExecCore" -name '*.cpp' | sort) "$root"/common/*.cpp \
  -lpugixml -l:libatomic.a -lpthread -ldl -lrt -o "$out/scan_datagram_fuzz"
