#!/usr/bin/env bash
# Builds the libFuzzer binary of the FTP client's reply reading for i386 with
# clang:
#   bash tests/plugins/ftp/fuzz/build_fuzzer.sh build/fuzz
#   build/fuzz/ftp_reply_fuzz -max_total_time=60 build/fuzz/ftp_corpus tests/plugins/ftp/fuzz/corpus
set -euo pipefail
root="$(cd "$(dirname "$0")/../../../.." && pwd)"
out="${1:-$root/build/fuzz}"
mkdir -p "$out/ftp_corpus"
plugin="$root/plugins/KwXPlugin_FTPClient"
clang++ -m32 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -D_FILE_OFFSET_BITS=64 -D_GNU_SOURCE \
  -I"$plugin" "$root/tests/plugins/ftp/fuzz/reply_fuzz.cpp" \
  "$plugin/FtpClient.cpp" "$plugin/FtpSocket.cpp" "$plugin/FtpTransfer.cpp" \
  -lpthread -o "$out/ftp_reply_fuzz"
