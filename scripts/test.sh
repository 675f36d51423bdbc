#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests of every lane.
# KW_LANES chooses the lanes (default: "i386 armhf i386-asan board"). The
# lane "board" boots an emulated armhf board with a real Linux kernel and runs the
# armhf build's system on its devices (tests/board/board_lane.py).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
lanes="${KW_LANES:-i386 armhf i386-asan board}"
i386_mode="$(cat /run/kw-i386-mode 2>/dev/null || echo native)"
failed=()
summary=()
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
for lane in $lanes; do
  if [ "$lane" = board ]; then
    echo "=== lane board: build (what the board runs, in build/armhf)"
    bash "$root/scripts/build.sh" board
    echo "=== lane board: test"
    log="$logs/board.log"
    rc=0
    # Its own limits bound every wait; this one bounds the whole lane.
    timeout -k 30 900 python3 "$root/tests/board/board_lane.py" --build "$root/build/armhf" 2>&1 | tee "$log" || rc=$?
    [ "${PIPESTATUS[0]}" = 0 ] || rc=1
    summary+=("lane board: $(grep -c '^board: ok ' "$log" || true) checks passed")
    if [ "$rc" != 0 ]; then failed+=(board); fi
    continue
  fi
  echo "=== lane $lane: build"
  bash "$root/scripts/build.sh" "$lane"
  echo "=== lane $lane: test"
  jobs="$(nproc)"
  # Emulated tests are slow and timing-sensitive: fewer at once, but never
  # fewer than two (most of a test's time is spent waiting).
  if [ "$lane" = armhf ] && [ "$jobs" -gt 4 ]; then jobs=$(( jobs / 2 )); fi
  if [ "$jobs" -lt 2 ]; then jobs=2; fi
  env_vars=(KW_TEST_LANE="$lane")
  if [ "$lane" = i386-asan ]; then
    leaks=1
    if [ "$i386_mode" = emulated ]; then
      # Under qemu-i386 the leak checker cannot stop the other threads and
      # spins at exit: everything else of both sanitizers still runs.
      leaks=0
      echo "lane i386-asan: leak checker off (i386 runs under qemu-i386, where it cannot work)"
    fi
    env_vars+=(ASAN_OPTIONS=detect_leaks=$leaks:abort_on_error=1:allocator_may_return_null=1
               UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  fi
  # Under user-mode emulation a test process now and then stops making
  # progress (the emulator's own locks around fork and thread wake-ups): a
  # test that runs into its time limit there gets one more run, and the lane
  # says which ones needed it. Natively a time-out fails at once.
  repeat=()
  if [ "$lane" = armhf ] || [ "$i386_mode" = emulated ]; then repeat=(--repeat after-timeout:2); fi
  log="$logs/$lane.log"
  rc=0
  env "${env_vars[@]}" ctest --test-dir "$root/build/$lane" --output-on-failure -j "$jobs" "${repeat[@]}" 2>&1 |
    tee "$log" || rc=$?
  [ "${PIPESTATUS[0]}" = 0 ] || rc=1
  total="$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)"
  skipped="$(grep -c '(Skipped)$' "$log" || true)"
  summary+=("lane $lane: ${total:-0} tests, $skipped skipped")
  timed_out="$(sed -n 's/.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*Timeout.*/\1/p' "$log" | sort -u | tr '\n' ' ')"
  if [ -n "$timed_out" ]; then summary+=("lane $lane: ran into the time limit and ran again: $timed_out"); fi
  if [ "$rc" != 0 ] || [ -z "$total" ] || [ "$total" = 0 ]; then failed+=("$lane"); fi
done
for line in "${summary[@]}"; do echo "$line"; done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED lanes: ${failed[*]}"
  exit 1
fi
echo "all lanes passed: $lanes"
