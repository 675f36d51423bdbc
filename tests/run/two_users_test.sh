#!/usr/bin/env bash
# two_users_test.sh RUN_SH: the one-system lock between two users (root and
# a normal user, uid 65534 without groups) meets them as it meets two runs of
# one user: the second is refused and the refusal names the running one,
# whoever made the lock file and whatever umask it was made with.
# The holders are stand-ins that take the lock and record themselves with
# scripts/run-checks.sh as run.sh does, in a sticky directory of the test's
# own like /tmp; the last step runs run.sh itself (in an IPC namespace of its
# own, so that its lock is the test's) as the second user.
# Needs root to change users; exit 77 (skipped) otherwise.
set -euo pipefail
run_sh="${1:?usage: two_users_test.sh path/to/run.sh}"
checks="$(cd "$(dirname "$run_sh")" && pwd)/run-checks.sh"

# shellcheck source=tests/run/run_test_lib.sh
source "$(dirname "$0")/run_test_lib.sh"
need_normal_user
in_own_ipc_namespace "$0" "$@"

scratch="$(mktemp -d)"
chmod 1777 "$scratch"
lock="$scratch/kw-system.1.lock"
holder_pid=""
stop_holder() {
  if [ -n "$holder_pid" ]; then
    kill "$holder_pid" 2>/dev/null || true
    wait "$holder_pid" 2>/dev/null || true
  fi
  holder_pid=""
}
ns_lock="/tmp/kw-system.$(readlink /proc/self/ns/ipc | tr -dc 0-9).lock"
finish() {
  stop_holder
  rm -rf "$scratch"
  rm -f "$ns_lock" "$ns_lock".[0-9]*  # this namespace's own
}
trap finish EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# as USER COMMAND...: root or the normal user (setpriv runs the command in
# its own process).
as() {
  local user="$1"
  shift
  if [ "$user" = root ]; then exec "$@"; else exec "${normal_user[@]}" "$@"; fi
}

# hold USER UMASK [LOCK]: a run of USER (with that umask) that takes the lock,
# records itself as run.sh does and keeps the lock until it is stopped.
hold() {
  local user="$1" mask="$2" path="${3:-$lock}"
  rm -f "$scratch/taken"
  # shellcheck disable=SC2016
  (as "$user" bash -c 'umask "$3"; source "$1"; kw_take_system_lock "$2" || exit 1
    kw_record_system_holder "$2" "run.sh pid $$, working directory /tmp/kwrun.T$$, checkout /x"
    : >"$4/taken"; exec sleep 600' _ "$checks" "$path" "$mask" "$scratch") 2>"$scratch/hold.err" &
  holder_pid=$!
  wait_for 20 test -e "$scratch/taken" || fail "$user (umask $mask) could not take the lock: $(cat "$scratch/hold.err")"
}

# second USER: another run, of USER, is refused and names the holder.
second() {
  local user="$1" rc=0 out
  # shellcheck disable=SC2016
  out="$( (as "$user" bash -c 'source "$1"; kw_take_system_lock "$2"' _ "$checks" "$lock") 2>&1)" || rc=$?
  [ "$rc" = 1 ] || fail "a run of $user beside the holder $holder_pid was not refused (status $rc): $out"
  grep -qF "a system already runs on this machine: run.sh pid $holder_pid, working directory /tmp/kwrun.T$holder_pid" \
    <<<"$out" || fail "the refusal of $user does not name the holder $holder_pid: $out"
  echo "$out"
}

# One user twice, and each user beside the other, in both orders of who
# made the lock file; root's runs with umask 077.
hold user 022
second user >/dev/null
second root >/dev/null
stop_holder
hold root 077
out="$(second user)"
grep -qF "sudo kill -TERM $holder_pid" <<<"$out" || fail "the user is not told that root's run needs sudo: $out"
second root >/dev/null
stop_holder
rm -f "$lock" "$lock".[0-9]*
hold root 077
stop_holder
hold user 022
second root >/dev/null
out="$(second user)"
grep -qF "sudo" <<<"$out" && fail "the user is told to use sudo for its own run: $out"
stop_holder

# A lock file that the user cannot read (an older run.sh's, made by root
# with umask 077): the user is told how to get rid of it.
rm -f "$lock" "$lock".[0-9]*
(umask 077 && : >"$lock")
rc=0
# shellcheck disable=SC2016
out="$( (as user bash -c 'source "$1"; kw_take_system_lock "$2"' _ "$checks" "$lock") 2>&1)" || rc=$?
[ "$rc" = 1 ] || fail "an unreadable lock file was not refused (status $rc): $out"
grep -qF "sudo rm $lock" <<<"$out" || fail "the refusal does not say how to remove the lock file: $out"

# run.sh itself, as the user, beside a run of root's on the machine's lock.
rm -f "$ns_lock" "$ns_lock".[0-9]*
hold root 077 "$ns_lock"
rc=0
out="$( (as user env KW_SCREEN=file timeout 60 bash "$run_sh") 2>&1 </dev/null)" || rc=$?
[ "$rc" = 1 ] || fail "run.sh of the user beside root's was not refused (status $rc): $out"
grep -qF "a system already runs on this machine: run.sh pid $holder_pid," <<<"$out" ||
  fail "run.sh's refusal does not name root's run $holder_pid: $out"
echo "one-system lock: root and a normal user refuse each other and name the holder"
