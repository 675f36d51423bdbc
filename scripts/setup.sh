#!/usr/bin/env bash
# Installs every Debian package that the two build lanes need. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail

PACKAGES=(
  cmake make ninja-build pkg-config
  clang-format
  googletest
  g++-i686-linux-gnu
  g++-arm-linux-gnueabihf
  qemu-user
  libc6:i386 libstdc++6:i386 libgcc-s1:i386
  libasan8:i386 libubsan1:i386 libc6-dbg:i386
  libpugixml-dev:i386 libpugixml1v5:i386
  libts-dev:i386
  libpng-dev:i386
  libc6:armhf libstdc++6:armhf libgcc-s1:armhf
  libpugixml-dev:armhf libpugixml1v5:armhf
  libts-dev:armhf
  libpng-dev:armhf
  iproute2 util-linux procps python3
  python3-pyftpdlib
  rt-tests
  qemu-system-arm
)

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

need_arch() {
  dpkg --print-foreign-architectures | grep -qx "$1" || { $SUDO dpkg --add-architecture "$1"; echo added; }
}

added=""
for a in i386 armhf; do
  if [ -n "$(need_arch "$a")" ]; then added=1; fi
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ] || [ -n "$added" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
fi

# i386 programs: some kernels run them natively, others refuse them ("Exec
# format error"). There, qemu's user-mode emulator is registered for i386 ELF
# files through binfmt_misc, so every i386 program (tests, the host, the
# trace tool, their child processes) runs unchanged.
bash "$(dirname "$0")/i386-exec.sh"
