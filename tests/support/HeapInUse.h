// Bytes the allocator has handed out and not got back, for tests that
// check that repeated work keeps memory flat: the sanitizer's allocator
// when it replaces malloc, else the C library's counters.
#pragma once

#include <malloc.h>
#include <stddef.h>

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

inline size_t HeapInUse() {
  if (__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks and mapped large ones
}
