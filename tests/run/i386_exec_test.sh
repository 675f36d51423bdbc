#!/usr/bin/env bash
# i386_exec_test.sh I386_EXEC_SH: scripts/i386-exec.sh run by a normal user
# (uid 65534, no groups) on a machine that it has set up before: probing
# needs no root, so it asks for none, whether the mode file says the mode
# (the machine as it is) or is missing (an empty /run, as after a reboot
# while the machine's binfmt service registered qemu-i386 again). A `sudo`
# of its own in front of PATH records every call and refuses it.
# Needs root to change users and to give the second run an empty /run (a
# mount namespace of its own); exit 77 (skipped) otherwise, or where i386
# programs do not run here yet.
set -euo pipefail
script="${1:?usage: i386_exec_test.sh path/to/i386-exec.sh}"
mode_file=/run/kw-i386-mode
entry=/proc/sys/fs/binfmt_misc/qemu-i386

# shellcheck source=tests/run/run_test_lib.sh
source "$(dirname "$0")/run_test_lib.sh"
need_normal_user
if ! unshare -m true 2>/dev/null; then
  echo "skipped: needs a mount namespace of its own (unshare -m, as root)"
  exit 77
fi
# How i386 programs run here: under qemu-i386 where its entry is enabled.
machine=native
if grep -qx enabled "$entry" 2>/dev/null; then machine=emulated; fi
before="$(cat "$mode_file" 2>/dev/null || true)"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
cat >"$scratch/bin/sudo" <<SUDO
#!/bin/sh
echo "sudo \$*" >>"$scratch/sudo.calls"
echo "sudo: refused by the test" >&2
exit 1
SUDO
chmod 755 "$scratch" "$scratch/bin" "$scratch/bin/sudo"
touch "$scratch/sudo.calls"
chmod 666 "$scratch/sudo.calls"

out=""
fail() {
  echo "FAILED: $*"
  echo "--- output"
  echo "$out"
  exit 1
}
# as_user WHERE: the script as the normal user, on the machine's /run
# ("machine") or on an empty one ("empty-run"); sets out, says the mode.
as_user() {
  local rc=0 mode
  : >"$scratch/sudo.calls"
  if [ "$1" = machine ]; then
    out="$("${normal_user[@]}" env PATH="$scratch/bin:$PATH" HOME="$scratch" bash "$script" 2>&1)" || rc=$?
  else
    # shellcheck disable=SC2016
    out="$(unshare -m bash -c 'mount -t tmpfs -o mode=755 tmpfs /run && exec "$@"' _ \
      "${normal_user[@]}" env PATH="$scratch/bin:$PATH" HOME="$scratch" bash "$script" 2>&1)" || rc=$?
  fi
  [ ! -s "$scratch/sudo.calls" ] || fail "$1: it asked for root: $(cat "$scratch/sudo.calls")"
  [ "$rc" = 0 ] || fail "$1: it ended with status $rc"
  case "$out" in
    *"run natively"*) mode=native ;;
    *"under qemu-i386"*) mode=emulated ;;
    *) fail "$1: it did not say how i386 programs run" ;;
  esac
  [ "$mode" = "$machine" ] || fail "$1: it says $mode, the qemu-i386 entry says $machine"
}

as_user machine
[ "$(cat "$mode_file" 2>/dev/null || true)" = "$before" ] || fail "the mode file changed"
as_user empty-run
echo "i386-exec.sh as uid 65534: $machine, without sudo, with the mode file and without it"
