#!/usr/bin/env bash
# Configures and builds one lane: scripts/build.sh i386|armhf|i386-asan|fuzz|board
# The build directory is build/<lane>. The fuzz lane (clang, not run by the
# tests) builds only the libFuzzer programs of the fuzz targets. The board
# lane builds only what the emulated board runs, in the armhf lane's build.
# KW_BUILD_TARGETS, when set, names the targets to build instead of all.
# KW_BUILD_TESTS=OFF (scripts/run.sh) configures a new build directory without
# the test programs and the benchmarks, so without GoogleTest; a directory
# that has them keeps them. Otherwise (the tests) a directory configured
# without them is configured again with them: the product's objects, built
# with the same flags either way, are kept.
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
tests="${KW_BUILD_TESTS:-ON}"
case "$tests" in
  ON | OFF) ;;
  *) echo "KW_BUILD_TESTS must be ON or OFF, not $tests" >&2; exit 2 ;;
esac
# A configure that never finished (interrupted, or failed) leaves a cache but
# no build files, and what it cached may be wrong: start afresh there.
if [ -f "$build/CMakeCache.txt" ] && [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
configure=()
if [ ! -f "$build/CMakeCache.txt" ]; then
  configure=(-DKW_BUILD_TESTS="$tests" -DKW_BUILD_BENCH="$tests")
elif [ "$tests" = ON ] && grep -qx 'KW_BUILD_TESTS:BOOL=OFF' "$build/CMakeCache.txt"; then
  configure=(-DKW_BUILD_TESTS=ON -DKW_BUILD_BENCH=ON)
fi
if [ ${#configure[@]} -gt 0 ]; then
  # The lane's own options come last and win (no benchmarks under the sanitizers).
  cmake -S "$root" -B "$build" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$toolchain.cmake" "${configure[@]}" "${extra[@]}"
fi
cmake --build "$build" -j "${KW_JOBS:-$(nproc)}" "${targets[@]}"
