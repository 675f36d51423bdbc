// Whether this program runs on the processor itself or under qemu's
// user-mode emulator (the i386 lane on kernels without 32-bit support, the
// armhf lane anywhere but on an ARM board). Benchmarks say it, because
// emulated figures tell nothing of the target's speed; a few tests need it
// where the emulator itself falls short.
#pragma once

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

// True under qemu's user-mode emulator, which does not implement
// process_vm_readv; the kernel itself always lets a process read itself.
inline bool KwRunsUnderEmulation() {
  char from[4] = "abc";
  char to[4] = {};
  iovec local{to, sizeof(to)};
  iovec remote{from, sizeof(from)};
  return syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0) != static_cast<long>(sizeof(to));
}
