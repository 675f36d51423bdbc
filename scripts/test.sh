#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests of every lane.
# KW_LANES chooses the lanes (default: "i386-asan armhf board i386"). The
# lane "board" boots an emulated armhf board with a real Linux kernel and runs the
# armhf build's system on its devices (tests/board/board_lane.py).
#
# The lanes form a pipeline: while one lane's tests run, the next lane builds
# at the lowest CPU priority, so it takes only the time the tests leave idle
# (most of a test's time is spent waiting). Each lane's test output is shown
# once its tests have ended. The board lane runs beside the others: it needs
# one CPU of its own and only the armhf build.
# The lane "pi" (not among the default lanes) runs the run command in a
# Debian 12 armhf root under emulation (tests/pi/pi_lane.py); it builds
# there, nothing here.
#
# KW_TEST_LOAD=N runs N busy processes at normal priority beside the tests for
# the whole run, as a busy machine would: no test may depend on an idle one.
# The builds then run at normal priority too.
#
# KW_I386_SKIPPED_ONLY=1 (for a small machine whose kernel does not run i386
# programs) makes the plain i386 lane build everything but the test programs
# and run only the tests that the i386-asan lane, which ran before it, had to
# skip; all other i386 tests ran there, with the sanitizers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" test
lanes="${KW_LANES:-i386-asan armhf board i386}"
# i386-exec.sh records the mode; where a normal user could not, an enabled
# qemu-i386 entry says that i386 programs run under it.
i386_mode="$(cat /run/kw-i386-mode 2>/dev/null || true)"
if [ -z "$i386_mode" ]; then
  i386_mode=native
  if grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null; then i386_mode=emulated; fi
fi
failed=()
summary=()
logs="$(mktemp -d)"
declare -A pids=()  # the lanes whose tests run, with their background jobs
running_lane=""     # the lane of the pipeline whose tests run
load_pids=()        # the busy processes of KW_TEST_LOAD
cleanup() {
  for pid in "${pids[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$logs"
}
trap cleanup EXIT
# Each busy process also ends by itself once this script has gone.
for _ in $(seq "${KW_TEST_LOAD:-0}"); do
  ( while kill -0 $$ 2>/dev/null; do :; done ) &
  load_pids+=($!)
done
if [ ${#load_pids[@]} -gt 0 ]; then echo "KW_TEST_LOAD: ${#load_pids[@]} busy processes beside the tests"; fi
# Background jobs get their own process group, so that the clean-up reaches
# every test they started.
set -m

reduced_i386=0
if [ "${KW_I386_SKIPPED_ONLY:-}" = 1 ]; then
  case " $lanes " in *" i386-asan "*" i386 "*) reduced_i386=1 ;; esac
fi
only_tests=""  # the reduced i386 lane's tests, as a ctest pattern

# Finds the tests that the i386-asan lane skipped and the programs that hold
# them: sets only_tests and skipped_programs.
skipped_programs=""
asan_skipped() {
  local names
  names="$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$logs/i386-asan.log" | sed 's/[.[\*^$]/\\&/g' |
    paste -sd'|')"
  [ -n "$names" ] || return 0
  only_tests="^($names)\$"
  skipped_programs="$(ctest --test-dir "$root/build/i386-asan" -N -V -R "$only_tests" |
    sed -n 's/.*Test command: \([^ ]*\).*/\1/p' | xargs -r -n1 basename | sort -u | paste -sd' ')"
}

# A lane builds beside the tests of the lane before it at the lowest CPU
# priority; with KW_TEST_LOAD, whose busy processes would leave such a build
# no CPU at all, it competes at normal priority like everything else.
build_nice=19
if [ "${KW_TEST_LOAD:-0}" -gt 0 ]; then build_nice=0; fi

build_lane() {
  local lane="$1"
  echo "=== lane $lane: build"
  if [ "$lane" = pi ]; then return 0; fi
  if [ "$lane" = i386 ] && [ "$reduced_i386" = 1 ]; then
    finish_lane i386-asan
    asan_skipped
    echo "lane i386 (KW_I386_SKIPPED_ONLY=1): everything but the test programs is built, and only the tests" \
      "that lane i386-asan skipped run here (${skipped_programs:-none})"
    KW_BUILD_TARGETS="kw_without_test_programs $skipped_programs" nice -n "$build_nice" bash "$root/scripts/build.sh" "$lane"
    return
  fi
  nice -n "$build_nice" bash "$root/scripts/build.sh" "$lane"
}

# Runs one lane's tests; their output goes to $logs/<lane>.log.
test_lane() {
  local lane="$1" log="$logs/$1.log"
  if [ "$lane" = board ]; then
    # Its own limits bound every wait; this one bounds the whole lane.
    timeout -k 30 900 python3 "$root/tests/board/board_lane.py" --build "$root/build/armhf" >"$log" 2>&1
    return
  fi
  if [ "$lane" = pi ]; then
    timeout -k 30 5400 python3 "$root/tests/pi/pi_lane.py" >"$log" 2>&1
    return
  fi
  local jobs
  jobs="$(nproc)"
  # Emulated tests are slow and timing-sensitive: fewer at once, but never
  # fewer than two (most of a test's time is spent waiting).
  if [ "$lane" = armhf ] && [ "$jobs" -gt 4 ]; then jobs=$(( jobs / 2 )); fi
  if [ "$jobs" -lt 2 ]; then jobs=2; fi
  local env_vars=(KW_TEST_LANE="$lane")
  if [ "$lane" = i386-asan ]; then
    local leaks=1
    if [ "$i386_mode" = emulated ]; then
      # Under qemu-i386 the leak checker cannot stop the other threads and
      # spins at exit: everything else of both sanitizers still runs.
      leaks=0
      echo "lane i386-asan: leak checker off (i386 runs under qemu-i386, where it cannot work)" >"$log"
    fi
    env_vars+=(ASAN_OPTIONS=detect_leaks=$leaks:abort_on_error=1:allocator_may_return_null=1
               UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  fi
  # Under user-mode emulation a test process now and then stops making
  # progress (the emulator's own locks around fork and thread wake-ups): a
  # test that runs into its time limit there gets one more run, and the lane
  # says which ones needed it. Natively a time-out fails at once.
  local repeat=()
  if [ "$lane" = armhf ] || [ "$i386_mode" = emulated ]; then repeat=(--repeat after-timeout:2); fi
  local only=()
  if [ "$lane" = i386 ] && [ "$reduced_i386" = 1 ]; then
    if [ -z "$only_tests" ]; then
      echo "lane i386: lane i386-asan skipped no test, so none runs here" >"$log"
      return 0
    fi
    only=(-R "$only_tests")
  fi
  env "${env_vars[@]}" ctest --test-dir "$root/build/$lane" --output-on-failure -j "$jobs" "${repeat[@]}" \
    "${only[@]}" >>"$log" 2>&1
}

start_lane() {
  echo "=== lane $1: test (output follows when it ends)"
  ( rc=0; test_lane "$1" || rc=$?; echo "$rc" >"$logs/$1.rc" ) &
  pids[$1]=$!
}

# Waits for a lane's tests, shows their output and sums them up.
finish_lane() {
  local lane="$1" log="$logs/$1.log"
  [ -n "${pids[$lane]:-}" ] || return 0
  wait "${pids[$lane]}" || true
  unset "pids[$lane]"
  echo "=== lane $lane: test output"
  cat "$log"
  local rc
  rc="$(cat "$logs/$lane.rc" 2>/dev/null || echo 1)"
  if [ "$lane" = board ] || [ "$lane" = pi ]; then
    summary+=("lane $lane: $(grep -c "^$lane: ok " "$log" || true) checks passed")
    if [ "$rc" != 0 ]; then failed+=("$lane"); fi
    return 0
  fi
  if [ "$lane" = i386 ] && [ "$reduced_i386" = 1 ] && [ -z "$only_tests" ]; then
    summary+=("lane i386: built; its tests ran in lane i386-asan")
    if [ "$rc" != 0 ]; then failed+=("$lane"); fi
    return 0
  fi
  local total skipped timed_out
  total="$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)"
  skipped="$(grep -c '(Skipped)$' "$log" || true)"
  local what="${total:-0} tests, $skipped skipped"
  if [ "$lane" = i386 ] && [ "$reduced_i386" = 1 ]; then what+=" (only those that lane i386-asan skipped)"; fi
  summary+=("lane $lane: $what")
  timed_out="$(sed -n 's/.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*Timeout.*/\1/p' "$log" | sort -u | tr '\n' ' ')"
  if [ -n "$timed_out" ]; then summary+=("lane $lane: ran into the time limit and ran again: $timed_out"); fi
  local failed_tests
  failed_tests="$(sed -n '/The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' "$log" | tr '\n' ' ')"
  if [ -n "$failed_tests" ]; then summary+=("lane $lane: failed: $failed_tests"); fi
  if [ "$rc" != 0 ] || [ -z "$total" ] || [ "$total" = 0 ]; then failed+=("$lane"); fi
}

for lane in $lanes; do
  built=1
  build_lane "$lane" || built=0
  if [ "$lane" = board ]; then
    if [ "$built" = 1 ]; then start_lane board; else failed+=("board (build)"); fi
    continue
  fi
  [ -z "$running_lane" ] || finish_lane "$running_lane"
  running_lane=""
  if [ "$built" = 1 ]; then
    start_lane "$lane"
    running_lane="$lane"
  else
    echo "=== lane $lane: the build failed, its tests do not run"
    failed+=("$lane (build)")
  fi
done
[ -z "$running_lane" ] || finish_lane "$running_lane"
finish_lane board
for line in "${summary[@]}"; do echo "$line"; done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED lanes: ${failed[*]}"
  exit 1
fi
echo "all lanes passed: $lanes"
