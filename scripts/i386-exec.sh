#!/usr/bin/env bash
# Makes sure this machine runs i386 programs, natively or under qemu-i386
# through binfmt_misc, and prints one line saying which. Safe to run again.
#
# KW_I386_FORCE_EMULATION=1 registers the emulator even where the kernel runs
# i386 programs itself (to measure the emulated way on such a machine);
# KW_I386_FORCE_EMULATION=0 takes a forced registration back.
#
# It asks for root (sudo, for a normal user) only for what changes the
# machine: installing or registering the emulator. A normal user who may
# not write the mode file leaves it: where it is missing the test command
# takes the mode from the qemu-i386 entry, and where it names the other mode
# this script says so.
set -euo pipefail
binfmt=/proc/sys/fs/binfmt_misc
entry="$binfmt/qemu-i386"
marker=/run/kw-i386-emulation   # "needed" or "forced"; gone at reboot, as the entry
mode_file=/run/kw-i386-mode     # "native" or "emulated", for the test and bench scripts; none: native
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

probe_dir="$(mktemp -d)"
trap 'rm -rf "$probe_dir"' EXIT
# The probe answers 42 on the kernel itself and 43 under qemu's user-mode
# emulator, which does not implement process_vm_readv.
cat > "$probe_dir/probe.c" <<'C'
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
int main(void) {
  char from[4] = "abc", to[4];
  struct iovec local = {to, 4}, remote = {from, 4};
  return syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0) == 4 ? 42 : 43;
}
C
i686-linux-gnu-gcc -o "$probe_dir/probe" "$probe_dir/probe.c"

probe() {
  local rc=0
  "$probe_dir/probe" >/dev/null 2>&1 || rc=$?
  echo "$rc"
}

register() {
  # The run command's setup installs the emulator only on a machine that needs it.
  if [ ! -x /usr/bin/qemu-i386 ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends qemu-user
  fi
  if [ ! -e "$binfmt/register" ]; then $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"; fi
  if [ -e "$entry" ]; then
    echo 1 | $SUDO tee "$entry" >/dev/null
  else
    # 32-bit little-endian x86 ELF executables and shared objects; F opens
    # the emulator now, so the entry works inside namespaces as well.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
      | $SUDO tee "$binfmt/register" >/dev/null
  fi
  echo "$1" | $SUDO tee "$marker" >/dev/null
}

case "${KW_I386_FORCE_EMULATION:-}" in
  1) register forced ;;
  0)
    if [ "$(cat "$marker" 2>/dev/null)" = forced ] && [ -e "$entry" ]; then
      echo -1 | $SUDO tee "$entry" >/dev/null
      $SUDO rm -f "$marker"
    fi ;;
esac

rc="$(probe)"
if [ "$rc" != 42 ] && [ "$rc" != 43 ]; then
  register needed
  rc="$(probe)"
fi
# The mode file is written only when it does not say the mode already (a
# missing one says native). Probing needs no root, so neither does this: /run
# is emptied at boot while the machine's binfmt service may register
# qemu-i386 again, and a password prompt here would stop a normal user's run.
write_mode() {
  local now
  now="$(cat "$mode_file" 2>/dev/null || true)"
  if [ "$now" = "$1" ] || { [ -z "$now" ] && [ "$1" = native ]; }; then return 0; fi
  if [ -z "$SUDO" ] || { [ -w "$(dirname "$mode_file")" ] && { [ ! -e "$mode_file" ] || [ -w "$mode_file" ]; }; }; then
    echo "$1" >"$mode_file"
  elif [ -n "$now" ]; then
    echo "i386-exec.sh: $mode_file says \"$now\" (for the test command), not $1; root corrects it:" \
      "sudo bash scripts/i386-exec.sh" >&2
  fi
}

case "$rc" in
  42) write_mode native
      echo "i386 programs run natively" ;;
  43) write_mode emulated
      echo "i386 programs run under qemu-i386 (binfmt_misc): slower, without the leak checker" ;;
  *) echo "i386 programs cannot run here: the kernel refuses them and qemu-i386 could not be registered" >&2
     exit 1 ;;
esac
