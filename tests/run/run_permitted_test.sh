#!/usr/bin/env bash
# run_permitted_test.sh RUN_SH: whether a user may run the system, decided by
# scripts/run-checks.sh before run.sh sets up or builds anything.
# - A table of cases: root, or a normal user (uid 65534, no groups, no
#   real-time priority limit) with the console a character device (what a
#   Pi's /dev/tty1 is; /dev/null stands in for it) or a regular file, on the
#   Pi's lane (real-time scheduling needed) or a PC's. The refusals are the
#   kernel's own: the user's chrt is refused. Each refusal names every way
#   to run: sudo, and without root the file screen (KW_SCREEN=file) with, on
#   the Pi's lane, a real-time priority limit.
# - run.sh itself, as that user with KW_SCREEN=device: refused with the
#   message before it takes the one-system lock, installs or builds.
# Needs root to change users; exit 77 (skipped) otherwise.
set -euo pipefail
run_sh="${1:?usage: run_permitted_test.sh path/to/run.sh}"
checks="$(dirname "$run_sh")/run-checks.sh"

# shellcheck source=tests/run/run_test_lib.sh
source "$(dirname "$0")/run_test_lib.sh"
need_normal_user
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
: >"$scratch/console"
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# A real-time priority limit of 0, as a normal user logs in with.
prlimit --rtprio=0:0 --pid $$

# as USER COMMAND...: root or the normal user.
as() {
  local user="$1"
  shift
  if [ "$user" = root ]; then "$@"; else "${normal_user[@]}" "$@"; fi
}

# user lane screen console | expected: ok, or the texts that the refusal holds
# (separated by ";").
cases=(
  "root armhf device /dev/null|ok"
  "user i386 file $scratch/console|ok"
  "user i386 device $scratch/console|ok"
  "user i386 device /dev/null|console /dev/null (VT_SETMODE, KDSETMODE);sudo bash scripts/run.sh;KW_SCREEN=file bash scripts/run.sh"
  "user armhf file $scratch/console|real-time scheduling (SCHED_RR up to priority 60);sudo bash scripts/run.sh;\"nobody - rtprio 61\" in /etc/security/limits.d/"
  "user armhf device /dev/null|console /dev/null;real-time scheduling;sudo bash scripts/run.sh;KW_SCREEN=file bash scripts/run.sh;\"nobody - rtprio 61\" in /etc/security/limits.d/"
)
for c in "${cases[@]}"; do
  read -r user lane screen console <<<"${c%%|*}"
  expected="${c#*|}"
  rc=0
  # shellcheck disable=SC2016
  out="$(as "$user" bash -c 'source "$1"; kw_run_permitted "$2" "$3" "$4"' _ "$checks" "$lane" "$screen" "$console" \
    2>&1)" || rc=$?
  if [ "$expected" = ok ]; then
    [ "$rc" = 0 ] && [ -z "$out" ] || fail "$user on $lane with the $screen $console was refused: $out"
    continue
  fi
  [ "$rc" = 1 ] || fail "$user on $lane with the $screen $console was not refused (status $rc)"
  IFS=';' read -r -a texts <<<"$expected"
  for t in "${texts[@]}"; do
    grep -qF -- "$t" <<<"$out" || fail "$user on $lane with the $screen $console: no \"$t\" in: $out"
  done
  # A PC's lane runs without the limit: it is offered on the Pi's only.
  if [ "$lane" = i386 ] && grep -qF rtprio <<<"$out"; then
    fail "$user on $lane with the $screen $console is offered an rtprio limit: $out"
  fi
done

# run.sh as the normal user on a machine with a console: the message, at
# once, before it installs or builds anything.
rc=0
out="$(as user env KW_SCREEN=device KW_PATH_CONSOLE=/dev/null timeout 60 bash "$run_sh" 2>&1 </dev/null)" || rc=$?
[ "$rc" = 1 ] || fail "run.sh as a normal user with a console ended with status $rc, not 1: $out"
grep -qF "cannot run the system on this machine" <<<"$out" || fail "run.sh gives no reason: $out"
grep -qF "sudo bash scripts/run.sh" <<<"$out" || fail "run.sh does not say what to do: $out"
[ "$(wc -l <<<"$out")" -le 5 ] || fail "run.sh did more than refuse: $out"

[ "$failures" = 0 ] || exit 1
echo "run permissions: ${#cases[@]} cases, and run.sh refuses a normal user before it builds"
