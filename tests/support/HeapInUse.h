// Bytes the allocator has handed out and not got back, for tests that
// check that repeated work keeps memory flat: the sanitizer's allocator
// when it replaces malloc, else the C library's counters.
#pragma once

#include <malloc.h>
#include <stddef.h>

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

// True when HeapInUse() counts to the byte (the sanitizer's allocator): the
// C library's counters also count the small blocks that its thread cache
// keeps after they were freed, so they suit only checks with a margin.
inline bool HeapInUseIsExact() { return __sanitizer_get_current_allocated_bytes != nullptr; }

inline size_t HeapInUse() {
  if (__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks and mapped large ones
}
