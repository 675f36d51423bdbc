#!/usr/bin/env bash
# Configures and builds one lane: scripts/build.sh i386|armhf|i386-asan|fuzz|board
# The build directory is build/<lane>. The fuzz lane (clang, not run by the
# tests) builds only the libFuzzer programs of the fuzz targets. The board
# lane builds only what the emulated board runs, in the armhf lane's build.
# KW_BUILD_TARGETS, when set, names the targets to build instead of all.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lane="${1:?usage: build.sh i386|armhf|i386-asan|fuzz|board}"
extra=()
targets=()
case "$lane" in
  i386) toolchain=i386 ;;
  armhf) toolchain=armhf ;;
  i386-asan) toolchain=i386; extra+=(-DKW_SANITIZE=ON -DKW_BUILD_BENCH=OFF) ;;
  fuzz) toolchain=i386-clang; extra+=(-DKW_SANITIZE=ON -DKW_FUZZERS=ON -DKW_BUILD_BENCH=OFF); targets+=(--target kw_fuzzers) ;;
  board) toolchain=armhf; lane=armhf
    targets+=(--target kwhost KwExecCore KwXRt_Linux_ARM_HMI_RASPPI4 KwXPlugin_Keyboard KwXPlugin_Serial
              KwXPlugin_DateTime KwXPlugin_Oscilla KwXPlugin_RASPPI KwXPlugin_FTPClient KwXPlugin_Video_Linux_V4L2) ;;
  *) echo "unknown lane: $lane" >&2; exit 2 ;;
esac
if [ -n "${KW_BUILD_TARGETS:-}" ]; then
  read -r -a named <<<"$KW_BUILD_TARGETS"
  targets=(--target "${named[@]}")
fi
build="$root/build/$lane"
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$toolchain.cmake" "${extra[@]}"
fi
cmake --build "$build" -j "${KW_JOBS:-$(nproc)}" "${targets[@]}"
