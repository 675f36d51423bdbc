#!/usr/bin/env bash
# The I/O cycle's wake-up lateness while the HMI sample runs, against the
# same machine idle: bench/iocycle's io_cycle_bench runs first on the idle
# machine, then again while scripts/run.sh runs the HMI sample on its file
# framebuffer (the page drawn every 100 ms, the counter and the I/O task of
# the sample's own system). Both runs print whether they ran natively or
# under emulation; under emulation only the two runs side by side mean
# something.
#
#   bench/hmi/io_cycle_with_hmi.sh [samples per block, default 20000] [runs, default 3] [cpu, default 0]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
samples="${1:-20000}"
runs="${2:-3}"
cpu="${3:-0}"
bash "$root/scripts/setup.sh" test >/dev/null
bash "$root/scripts/build.sh" i386 >/dev/null
bench="$root/build/i386/bench/iocycle/io_cycle_bench"

echo "=== the I/O cycle on an idle machine"
"$bench" "$samples" "$runs" "$cpu"

log="$(mktemp /tmp/kw_hmi_bench.XXXXXX)"
run_pid=""
finish() {
  if [ -n "$run_pid" ]; then
    kill -TERM "$run_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$run_pid" 2>/dev/null || true
  fi
  rm -f "$log"
}
trap finish EXIT
KW_SCREEN=file KW_IDE_PORT="${KW_IDE_PORT:-5600}" setsid bash "$root/scripts/run.sh" >"$log" 2>&1 &
run_pid=$!
# The sample runs once the host's scheduler reports its start.
for _ in $(seq 1 600); do
  grep -qE "Scheduler is running|System has been started" "$log" && break
  kill -0 "$run_pid" 2>/dev/null || { cat "$log" >&2; echo "the HMI sample did not start" >&2; exit 1; }
  sleep 0.1
done
grep -qE "Scheduler is running|System has been started" "$log" || { cat "$log" >&2; echo "the HMI sample did not start within 60 s" >&2; exit 1; }
echo "=== the I/O cycle while the HMI sample runs"
"$bench" "$samples" "$runs" "$cpu"
