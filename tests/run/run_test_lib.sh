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
