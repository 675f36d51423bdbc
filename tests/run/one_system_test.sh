#!/usr/bin/env bash
# one_system_test.sh RUN_SH: scripts/run.sh as a user starts it, twice.
# - The IDE port asked for is taken: the banner names the port that the host
#   says it took, and, as the run has an IPC namespace of its own, the
#   nsenter command into the host's namespace that reads its trace area.
# - A second run.sh while the first runs is refused, names the first one and
#   leaves it running.
# - After Ctrl-C (SIGINT to its whole process group, as a terminal sends it)
#   the first one ends with status 0 and is gone with its working directory
#   and its shared memory, and nothing it started still holds the
#   one-system lock.
# - After kill -KILL of a run.sh, what it started still holds the lock: the
#   next run.sh names those processes and says how to stop them and remove
#   the working directory; done as it says (the host last, after its output
#   has lost its reader), nothing is left behind.
# Runs in an IPC namespace of its own (a system on this machine keeps its
# trace area and status block); exit 77 (skipped) where none can be made.
set -euo pipefail
run_sh="${1:?usage: one_system_test.sh path/to/run.sh}"
# shellcheck source=tests/run/run_test_lib.sh
source "$(dirname "$0")/run_test_lib.sh"
in_own_ipc_namespace "$0" "$@"

scratch="$(mktemp -d)"
first_pid=""
killed_pid=""
killed_workdir=""
finish() {
  if [ -n "$killed_pid" ]; then kill -KILL -- -"$killed_pid" 2>/dev/null || true; fi
  case "$killed_workdir" in /tmp/kwrun.*) rm -rf "$killed_workdir" ;; esac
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

# In its own IPC namespace the banner gives the command that reads the trace
# area from another terminal: nsenter into the host's namespace; it reads
# the run's records.
reader="$(sed -n 's/^ *\(\(sudo \)\{0,1\}nsenter -t [0-9]* -i .*HyTracePrint KWEXEC\)$/\1/p' "$scratch/first.log")"
[ -n "$reader" ] || fail "the banner gives no nsenter command for the trace area"
reader_pid="$(sed 's/.*nsenter -t \([0-9]*\) .*/\1/' <<<"$reader")"
tr '\0' ' ' <"/proc/$reader_pid/cmdline" | grep -q "bin/kwhost " || fail "the banner's pid $reader_pid is not the host"
read -ra reader_argv <<<"${reader#sudo }"
"${reader_argv[@]::${#reader_argv[@]}-1}" -f "$scratch/trace.txt" KWEXEC >"$scratch/reader.log" 2>&1 ||
  fail "the banner's trace command failed"
grep -q "PLC loaded into memory" "$scratch/trace.txt" || fail "the banner's trace command read no record of the run"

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

# kill -KILL of run.sh alone: the host, the relay of its output and the
# touch tool stay and keep the lock.
setsid env --default-signal=INT bash "$run_sh" >"$scratch/killed.log" 2>&1 </dev/null &
killed_pid=$!
killed_running() { grep -q '^  IDE server: ' "$scratch/killed.log"; }
wait_for 480 killed_running || fail "the run.sh to be killed shows no banner"
killed_workdir="$(sed -n 's/^Running the system in //p' "$scratch/killed.log")"
kill -KILL "$killed_pid"
wait "$killed_pid" 2>/dev/null || true
rc=0
timeout 120 bash "$run_sh" >"$scratch/advice.log" 2>&1 </dev/null || rc=$?
[ "$rc" = 1 ] || fail "the run.sh after a killed one was not refused (exit status $rc)"
held="$(sed -n 's/^  held by pid \([0-9]*\) .*/\1/p' "$scratch/advice.log")"
host="$(sed -n 's/^  held by pid \([0-9]*\) .*kwhost.*/\1/p' "$scratch/advice.log")"
[ -n "$host" ] || fail "the refusal does not name the host among what holds the lock"
grep -qF "kill -TERM each of them, then remove its working directory: rm -rf $killed_workdir" \
  "$scratch/advice.log" || fail "the refusal does not say how to stop the killed run's system and remove $killed_workdir"
# As it says: kill -TERM each of them (the host last), then rm -rf.
for pid in $held; do
  if [ "$pid" != "$host" ]; then kill -TERM "$pid" 2>/dev/null || true; fi
done
kill -TERM "$host"
all_gone() {
  for pid in $held; do if kill -0 "$pid" 2>/dev/null; then return 1; fi; done
}
wait_for 120 all_gone || fail "processes of the killed run.sh are still running after kill -TERM: $held"
rm -rf "$killed_workdir"
killed_pid=""
[ -z "$(ipcs -m | awk 'NR > 3 && NF')" ] || fail "shared memory is left behind after kill -TERM: $(ipcs -m)"
flock -n "$lock" true || fail "the one-system lock $lock is still held after the advice was followed"

rm -f "$lock" "$lock".[0-9]*  # this namespace's own
echo "run.sh: port $host_port (asked for $taken_port), a second run.sh refused, the first stopped cleanly by Ctrl-C;" \
  "a killed run.sh's system stopped as the refusal says"
