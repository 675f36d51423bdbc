#!/usr/bin/env bash
# Builds the libFuzzer binary of the symbol table reader for i386 with clang:
#   bash tests/plugins/tags/fuzz/build_fuzzer.sh build/fuzz
#   build/fuzz/symbol_table_fuzz -max_total_time=60 build/fuzz/symtab_corpus tests/plugins/tags/fuzz/corpus
set -euo pipefail
root="$(cd "$(dirname "$0")/../../../.." && pwd)"
out="${1:-$root/build/fuzz}"
mkdir -p "$out/symtab_corpus"
clang++ -m32 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -D_FILE_OFFSET_BITS=64 -D_GNU_SOURCE \
  -I"$root/include" -I"$root/plugins/KwSymbols" \
  "$root/tests/plugins/tags/fuzz/symbol_table_fuzz.cpp" "$root/plugins/KwSymbols/KwSymbolTable.cpp" \
  -o "$out/symbol_table_fuzz"
