#!/usr/bin/env bash
# one_system_test.sh RUN_SH: scripts/run.sh as a user starts it, twice.
# - The IDE port asked for is taken: the banner names the port that the host
#   says it took.
# - A second run.sh while the first runs is refused, names the first one and
#   leaves it running.
# - After Ctrl-C (SIGINT to its whole process group, as a terminal sends it)
#   the first one ends with status 0 and is gone with its working directory
#   and its shared memory, and nothing it started still holds the
#   one-system lock.
# Runs in an IPC namespace of its own (a system on this machine keeps its
# trace area and status block); exit 77 (skipped) where none can be made.
set -euo pipefail
run_sh="${1:?usage: one_system_test.sh path/to/run.sh}"

# shellcheck source=tests/run/run_test_helpers.sh
source "$(dirname "$0")/run_test_helpers.sh"
kw_own_ipc_namespace "$@"

scratch="$(mktemp -d)"
first_pid=""
finish() {
  stop_run_sh "$first_pid"
  [ -z "${blocker_pid:-}" ] || kill "$blocker_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap finish EXIT

# A port that is taken: the host has to move on to another one.
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("0.0.0.0", 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
time.sleep(3600)
' >"$scratch/blocker.port" &
blocker_pid=$!
wait_for 30 test -s "$scratch/blocker.port" || fail "no port to block"
taken_port="$(cat "$scratch/blocker.port")"

# The first system: its own process group, as in a terminal, and SIGINT not
# ignored (a background job of a script starts with it ignored).
KW_IDE_PORT="$taken_port" setsid env --default-signal=INT bash "$run_sh" >"$scratch/first.log" 2>&1 </dev/null &
first_pid=$!
running() { grep -q '^kwhost: system running' "$scratch/first.log" && grep -q '^  IDE server: ' "$scratch/first.log"; }
wait_for 480 running || fail "the first run.sh shows no running host and banner"

host_port="$(sed -n 's/^kwhost: system running; IDE port \([0-9]*\);.*/\1/p' "$scratch/first.log")"
banner_port="$(sed -n 's/^  IDE server: .* TCP port \([0-9]*\).*/\1/p' "$scratch/first.log")"
workdir="$(sed -n 's/^Running the system in //p' "$scratch/first.log")"
[ -n "$host_port" ] || fail "the host said no port"
[ "$host_port" != "$taken_port" ] || fail "the host took the port $taken_port that is in use"
[ "$banner_port" = "$host_port" ] || fail "the banner says port $banner_port, the host took $host_port"
[ -d "$workdir" ] || fail "no working directory $workdir"

# The second one is refused at once, names the first, and the first runs on.
rc=0
timeout 120 bash "$run_sh" >"$scratch/second.log" 2>&1 </dev/null || rc=$?
[ "$rc" != 0 ] && [ "$rc" != 124 ] || fail "the second run.sh was not refused (exit status $rc)"
grep -q "already runs" "$scratch/second.log" || fail "the refusal does not say that a system runs"
grep -q "pid $first_pid," "$scratch/second.log" || fail "the refusal does not name the first run.sh's pid $first_pid"
grep -qF "working directory $workdir" "$scratch/second.log" || fail "the refusal does not name $workdir"
kill -0 "$first_pid" 2>/dev/null || fail "the first run.sh ended with the second"
[ -d "$workdir" ] || fail "the second run.sh removed the first one's working directory"

# Ctrl-C: the first one ends with status 0, removes its working directory
# and the host's shared memory, and whatever it started is gone with it:
# nothing holds the lock.
ctrl_c_run_sh "$first_pid"
first_pid=""
[ ! -e "$workdir" ] || fail "the working directory $workdir is left behind"
[ -z "$(ipcs -m | awk 'NR > 3 && NF')" ] || fail "shared memory is left behind: $(ipcs -m)"
lock="/tmp/kw-system.$(readlink /proc/self/ns/ipc | tr -dc 0-9).lock"
flock -n "$lock" true || fail "the one-system lock $lock is still held after the system ended"
rm -f "$lock"  # this namespace's own
echo "run.sh: port $host_port (asked for $taken_port), a second run.sh refused, the first stopped cleanly by Ctrl-C"
