/*
 * Maps a block of physical registers into the process and passes single-word accesses through a
 * replaceable table. The expected order is open, map, access, release, with the caller keeping
 * descriptor, address and size together in the mapping structure.
 */
#include "kw_dev_gpiomem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "kw_paths.h"

// As a signed 32-bit offset, 0xFE200000 would turn negative.
static_assert(sizeof(off_t) == 8, "the register block lies above 2 GiB on newer chips: 64-bit file offsets");

namespace {
// The volatile qualifier makes each call a real load, neither cached nor merged.
uint32_t ProductionRead(const volatile uint32_t* reg) { return *reg; }
void ProductionWrite(volatile uint32_t* reg, uint32_t value) { *reg = value; }

constexpr KwGpioRegOps kProductionOps = {ProductionRead, ProductionWrite};
KwGpioRegOps g_ops = kProductionOps;
}  // namespace

int KwGpioMemOpen() { return open(KwPathGet(KwPath::Mem), O_RDWR | O_SYNC | O_CLOEXEC); }

volatile uint32_t* KwGpioMemMap(int fd, uint64_t base, size_t size) {
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(base));
  return block == MAP_FAILED ? nullptr : static_cast<volatile uint32_t*>(block);
}

void KwGpioMemRelease(KwGpioMemMapping* mapping) {
  // Each resource is tested separately, so a half-built mapping can be released, and clearing it
  // afterwards makes a second release do nothing.
  if (mapping->registers != nullptr) munmap(const_cast<uint32_t*>(mapping->registers), mapping->size);
  if (mapping->fd >= 0) close(mapping->fd);
  *mapping = KwGpioMemMapping{};
}

void KwGpioRegSetOps(const KwGpioRegOps* ops) { g_ops = ops != nullptr ? *ops : kProductionOps; }

uint32_t KwGpioRegRead(const volatile uint32_t* reg) { return g_ops.read(reg); }
void KwGpioRegWrite(volatile uint32_t* reg, uint32_t value) { g_ops.write(reg, value); }
