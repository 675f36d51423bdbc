#!/usr/bin/env bash
# i386_exec_test.sh I386_EXEC_SH: scripts/i386-exec.sh run by a normal user
# (uid 65534, no groups) on a machine that it has set up before: nothing
# needs root, so it asks for none. A `sudo` of its own in front of PATH
# records every call and refuses it. Needs root to change users; exit 77
# (skipped) where this machine's mode is not recorded yet.
set -euo pipefail
script="${1:?usage: i386_exec_test.sh path/to/i386-exec.sh}"
mode_file=/run/kw-i386-mode

# shellcheck source=tests/run/run_test_lib.sh
source "$(dirname "$0")/run_test_lib.sh"
need_normal_user
before="$(cat "$mode_file" 2>/dev/null || true)"
if [ -z "$before" ] && [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
  echo "skipped: the emulator is registered but $mode_file says nothing (setup.sh has not run since)"
  exit 77
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
cat >"$scratch/bin/sudo" <<EOF
#!/bin/sh
echo "sudo \$*" >>"$scratch/sudo.calls"
echo "sudo: refused by the test" >&2
exit 1
EOF
chmod 755 "$scratch" "$scratch/bin" "$scratch/bin/sudo"
touch "$scratch/sudo.calls"
chmod 666 "$scratch/sudo.calls"

rc=0
out="$("${normal_user[@]}" env PATH="$scratch/bin:$PATH" HOME="$scratch" \
  bash "$script" 2>&1)" || rc=$?
fail() {
  echo "FAILED: $*"
  echo "--- output"
  echo "$out"
  exit 1
}
[ ! -s "$scratch/sudo.calls" ] || fail "it asked for root: $(cat "$scratch/sudo.calls")"
[ "$rc" = 0 ] || fail "it ended with status $rc"
case "$out" in
  *"run natively"*) mode=native ;;
  *"under qemu-i386"*) mode=emulated ;;
  *) fail "it did not say how i386 programs run" ;;
esac
[ "$mode" = "${before:-native}" ] || fail "it says $mode, the mode file says ${before:-nothing}"
[ "$(cat "$mode_file" 2>/dev/null || true)" = "$before" ] || fail "the mode file changed"
echo "i386-exec.sh as uid 65534: $mode, without sudo"
