// The 16-byte parameter table row of the parameter database, as the run-time
// module declares its parameters 65030 to 65040. A private mirror of the
// contract's row layout; the table is handed to the core as ParEntry*.
#pragma once

#include <cstddef>
#include <cstdint>

struct RtParEntry {
  uint16_t first;  // number of the first parameter; 0 ends the table
  uint8_t reserved;
  uint8_t type;    // stored type
  void* data;      // address of the stored value
  uint16_t count;  // consecutive parameters covered
  uint8_t bit;     // bit of a single BOOL parameter
  uint8_t access;  // bit 0 readable, bit 1 writable
  void (*notify)(uint32_t phase, uint16_t number, uint32_t index);
};
static_assert(sizeof(void*) == 4, "32-bit targets only");
static_assert(sizeof(RtParEntry) == 16);
static_assert(offsetof(RtParEntry, type) == 3);
static_assert(offsetof(RtParEntry, data) == 4);
static_assert(offsetof(RtParEntry, count) == 8);
static_assert(offsetof(RtParEntry, bit) == 10);
static_assert(offsetof(RtParEntry, access) == 11);
static_assert(offsetof(RtParEntry, notify) == 12);

enum : uint8_t {
  kRtParUint = 4,
  kRtParUdint = 6,
  kRtParRead = 1,
  kRtParWrite = 2,
};
