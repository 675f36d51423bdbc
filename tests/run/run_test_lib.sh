# shellcheck shell=bash
# Helpers of the run script's tests, sourced by them.

# in_own_ipc_namespace SCRIPT ARGS...: runs the calling test script again in
# an IPC namespace of its own (and returns there); exits 77 (skipped) where
# none can be made.
in_own_ipc_namespace() {
  [ "${KW_RUN_TEST_INSIDE:-}" = 1 ] && return 0
  if ! unshare -i true 2>/dev/null; then
    echo "skipped: needs an IPC namespace of its own (unshare -i, as root)"
    exit 77
  fi
  KW_RUN_TEST_INSIDE=1 exec unshare -i bash "$@"
}

# wait_for SECONDS COMMAND...: until the command succeeds, at most that long.
wait_for() {
  local limit=$(($1 * 10))
  shift
  for _ in $(seq "$limit"); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# The normal user of the tests, a command prefix: uid 65534, no groups
# (setpriv runs the command in its own process).
normal_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# Skips (exit 77) unless this test may run commands as the normal user.
need_normal_user() {
  if [ "$(id -u)" != 0 ] || ! "${normal_user[@]}" true 2>/dev/null; then
    echo "skipped: needs root to run commands as another user"
    exit 77
  fi
}

# stop_run_sh PID: ends a run.sh that the test started, as SIGTERM does,
# and after 30 s its whole process group.
stop_run_sh() {
  local pid="$1"
  if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then return 0; fi
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- -"$pid" 2>/dev/null || true
}

# ctrl_c_run_sh PID: Ctrl-C to a run.sh that the test started in a process
# group of its own, as a terminal sends it; it must end within 120 s with
# status 0.
ctrl_c_run_sh() {
  local pid="$1" rc=0
  kill -INT -- -"$pid"
  run_sh_ended() { ! kill -0 "$pid" 2>/dev/null; }
  wait_for 120 run_sh_ended || fail "run.sh (pid $pid) did not end after Ctrl-C"
  wait "$pid" || rc=$?
  [ "$rc" = 0 ] || fail "run.sh (pid $pid) ended with status $rc after Ctrl-C"
}

# fail MESSAGE: says so, shows every log of $scratch and ends the test.
fail() {
  echo "FAILED: $*"
  # shellcheck disable=SC2154 # the test's own directory
  for f in "$scratch"/*.log; do
    echo "--- $f"
    cat "$f"
  done
  exit 1
}
