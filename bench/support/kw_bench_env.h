// Tells a benchmark whether it runs on the processor itself or under qemu's
// user-mode emulator (the i386 lane on kernels without 32-bit support, the
// armhf lane on anything but an ARM board). Emulated figures say nothing
// about the target's speed: only ratios against a reference measured in the
// same run, under the same emulator, may be compared.
#pragma once

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>

// True under qemu's user-mode emulator, which does not implement
// process_vm_readv; the kernel itself always lets a process read itself.
inline bool KwBenchEmulated() {
  char from[4] = "abc";
  char to[4] = {};
  iovec local{to, sizeof(to)};
  iovec remote{from, sizeof(from)};
  return syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0) != static_cast<long>(sizeof(to));
}

// The first line of every benchmark's output.
inline void KwBenchPrintExecution(FILE* out = stdout) {
  if (KwBenchEmulated()) {
    fprintf(out,
            "execution: emulated (qemu user mode) - absolute figures are not comparable with native runs; "
            "compare only the ratios against the reference measured in this run\n");
  } else {
    fprintf(out, "execution: native\n");
  }
}
