// The GPIO register block, mapped from the physical memory device
// (KwPath::Mem, "/dev/mem") at the block's bus address. Offsets are 64-bit,
// so the 0xFE200000 block of the newer chips maps on 32-bit systems too.
// Tests point the path at a sparse regular file of base + 8 KiB and map that.
//
// Register reads and writes go through the ops table: production reads and
// stores the mapped words directly; tests record every access where the
// order of the stores matters (tests/support/FakeGpioRegisters.h). The ops
// table is set once before the code under test runs.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct KwGpioMemMapping {
  int fd = -1;
  volatile uint32_t* registers = nullptr;  // the block's first word
  size_t size = 0;
};

// Opens the device read-write and synchronous; the descriptor, or -1 with
// errno set.
int KwGpioMemOpen();
// Maps `size` bytes at `base` of the open device, read-write and shared. The
// block's address, or nullptr with errno set (the descriptor stays open).
volatile uint32_t* KwGpioMemMap(int fd, uint64_t base, size_t size);
// Unmaps the block and closes the descriptor; the mapping is cleared.
void KwGpioMemRelease(KwGpioMemMapping* mapping);

struct KwGpioRegOps {
  uint32_t (*read)(const volatile uint32_t* reg);
  void (*write)(volatile uint32_t* reg, uint32_t value);
};
// Copies the operations; nullptr restores the production ones.
void KwGpioRegSetOps(const KwGpioRegOps* ops);

uint32_t KwGpioRegRead(const volatile uint32_t* reg);
void KwGpioRegWrite(volatile uint32_t* reg, uint32_t value);
