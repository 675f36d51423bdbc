#!/usr/bin/env bash
# Installs the Debian packages that the calling command needs on this machine.
# Safe to run again: it only calls apt-get when something is missing.
#
#   scripts/setup.sh [run|test]        (default: run)
#
# run (scripts/run.sh): what building and running the system on this machine
#   takes. On a Pi (Debian architecture armhf) the native compiler, CMake,
#   Ninja, Python and the libraries of the armhf lane; nothing else. On a PC
#   (amd64) the i386 lane: the i386 cross compiler, the :i386 libraries and
#   Python; qemu's user-mode emulator only where the kernel does not run i386
#   programs itself.
# test (scripts/test.sh, .ci/run): adds what the tests and development need:
#   on a PC every lane (the armhf cross compiler and :armhf libraries, the
#   sanitizers' libraries), GoogleTest, libpng, qemu, clang-format, rt-tests,
#   an FTP server and the emulated board.
#
# KW_SETUP_PRINT=1 installs nothing and prints, as its last line, the packages
# of the command (space-separated); KW_SETUP_ARCH=armhf|amd64 names the
# machine's architecture instead of this one's, so that any machine can list,
# and ask apt about, the packages of a Pi.
set -euo pipefail
command="${1:-run}"
case "$command" in
  run | test) ;;
  *) echo "usage: setup.sh [run|test]" >&2; exit 2 ;;
esac
arch="${KW_SETUP_ARCH:-$(dpkg --print-architecture)}"

foreign=()  # the foreign architectures the packages need (multiarch)
case "$arch" in
  armhf)
    # gcc and g++ give the compiler under the name the armhf toolchain file
    # uses as well (arm-linux-gnueabihf-gcc, -g++), binutils the
    # arm-linux-gnueabihf-objcopy and -nm of the image builder.
    PACKAGES=(gcc g++ binutils cmake ninja-build python3 util-linux libpugixml-dev libts-dev)
    if [ "$command" = test ]; then
      PACKAGES+=(make pkg-config googletest libpng-dev clang-format iproute2 procps python3-pyftpdlib rt-tests)
    fi
    ;;
  amd64)
    foreign=(i386)
    PACKAGES=(
      cmake ninja-build python3 util-linux
      g++-i686-linux-gnu
      libc6:i386 libstdc++6:i386 libgcc-s1:i386
      libpugixml-dev:i386 libpugixml1v5:i386
      libts-dev:i386
    )
    if [ "$command" = test ]; then
      foreign+=(armhf)
      PACKAGES+=(
        make pkg-config
        clang-format
        googletest
        g++-arm-linux-gnueabihf
        qemu-user
        libasan8:i386 libubsan1:i386 libc6-dbg:i386
        libpng-dev:i386
        libc6:armhf libstdc++6:armhf libgcc-s1:armhf
        libpugixml-dev:armhf libpugixml1v5:armhf
        libts-dev:armhf
        libpng-dev:armhf
        iproute2 procps
        python3-pyftpdlib
        rt-tests
        qemu-system-arm
      )
    fi
    ;;
  *)
    echo "setup.sh: no packages for the architecture $arch: the system runs on a Pi with a 32-bit OS" \
      "(armhf) and is developed on a PC (amd64)" >&2
    exit 1 ;;
esac

if [ "${KW_SETUP_PRINT:-}" = 1 ]; then
  echo "${PACKAGES[*]}"
  exit 0
fi
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  echo "setup.sh: KW_SETUP_ARCH=$arch installs nothing on this $(dpkg --print-architecture) machine;" \
    "use it with KW_SETUP_PRINT=1" >&2
  exit 2
fi

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

added=""
for a in "${foreign[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$a"; then
    $SUDO dpkg --add-architecture "$a"
    added=1
  fi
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

# i386 programs on a PC: some kernels run them natively, others refuse them
# ("Exec format error"). There, qemu's user-mode emulator is registered for
# i386 ELF files through binfmt_misc, so every i386 program (tests, the host,
# the trace tool, their child processes) runs unchanged. i386-exec.sh
# installs the emulator if the kernel needs it and it is missing.
if [ "$arch" = amd64 ]; then
  bash "$(dirname "$0")/i386-exec.sh"
fi
