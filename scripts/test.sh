#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests of every lane.
# KW_LANES chooses the lanes (default: "i386 armhf i386-asan").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
lanes="${KW_LANES:-i386 armhf i386-asan}"
failed=()
for lane in $lanes; do
  echo "=== lane $lane: build"
  bash "$root/scripts/build.sh" "$lane"
  echo "=== lane $lane: test"
  jobs="$(nproc)"
  # Emulated tests are slow and timing-sensitive: fewer at once.
  if [ "$lane" = armhf ]; then jobs=$(( jobs > 2 ? jobs / 2 : 1 )); fi
  env_vars=()
  if [ "$lane" = i386-asan ]; then
    env_vars=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  fi
  if ! env "${env_vars[@]}" ctest --test-dir "$root/build/$lane" --output-on-failure -j "$jobs"; then
    failed+=("$lane")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED lanes: ${failed[*]}"
  exit 1
fi
echo "all lanes passed: $lanes"
