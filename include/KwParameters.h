// Numbered parameters: the tables that modules hand to the core and the
// core's read and write entry points. A table is an array of ParEntry rows
// ended by a row whose `first` is 0; it stays its module's and must remain
// valid while the core runs. The layout crosses the module boundary (32-bit,
// little-endian).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Stored and requested types. 0 as a requested type means the entry's own.
enum {
  KW_PAR_BOOL = 1,
  KW_PAR_INT = 3,
  KW_PAR_UINT = 4,
  KW_PAR_DINT = 5,
  KW_PAR_UDINT = 6,
  KW_PAR_REAL = 7,
  KW_PAR_STRING = 8,
  KW_PAR_LINT = 11,
  KW_PAR_ULINT = 12,
};

// Access bits of an entry.
enum { KW_PAR_READ = 1, KW_PAR_WRITE = 2 };

// Result codes of KwGetParameter / KwSetParameter and of the fallbacks.
enum {
  KW_PAR_OK = 0,
  KW_PAR_UNKNOWN = 1,         // no table covers the number, no fallback answered
  KW_PAR_BAD_ENTRY_TYPE = 2,  // the entry's stored type is not valid
  KW_PAR_BAD_TYPE = 3,        // write: given type invalid / not storable / REAL out of range
  KW_PAR_NO_ACCESS = 4,       // not readable / not writable
  KW_PAR_BAD_BUFFER = 10,     // read: output missing or too small; write: value missing or short
};

// Notify function of an entry: phase 0 before a read, phase 1 after a write.
// Runs on the caller's thread.
typedef void (*KwParNotifyFn)(uint32_t phase, uint16_t number, uint32_t index);

typedef struct ParEntry {
  uint16_t first;    // first parameter number of the entry; 0 ends the table
  uint8_t reserved;  // 0
  uint8_t type;      // stored type (KW_PAR_*)
  void* data;        // stored value (of the first element)
  uint16_t count;    // parameters first .. first + count - 1
  uint8_t bit;       // bit of a single BOOL parameter (count 1)
  uint8_t access;    // KW_PAR_READ | KW_PAR_WRITE
  KwParNotifyFn notify;
} ParEntry;

#ifdef __cplusplus
static_assert(sizeof(void*) == 4, "ParEntry carries 32-bit addresses");
static_assert(sizeof(ParEntry) == 16);
static_assert(offsetof(ParEntry, first) == 0);
static_assert(offsetof(ParEntry, reserved) == 2);
static_assert(offsetof(ParEntry, type) == 3);
static_assert(offsetof(ParEntry, data) == 4);
static_assert(offsetof(ParEntry, count) == 8);
static_assert(offsetof(ParEntry, bit) == 10);
static_assert(offsetof(ParEntry, access) == 11);
static_assert(offsetof(ParEntry, notify) == 12);
#endif

// Fallbacks (the modules' KwReadParameter / KwWriteParameter exports) take
// the same arguments as KwGetParameter / KwSetParameter; 1 = not theirs.
typedef uint32_t (*KwParReadFn)(uint32_t context, uint16_t number, uint32_t index, uint8_t* type, void* out,
                                uint32_t outSize, uint32_t* length);
typedef uint32_t (*KwParWriteFn)(uint32_t context, uint16_t number, uint32_t index, uint8_t* type, const void* value,
                                 uint32_t size, uint32_t* length, uint32_t origin);

// Origins of a write, handed to the write fallbacks.
enum { KW_PAR_ORIGIN_IDE = 2, KW_PAR_ORIGIN_HMI = 5 };

// The IDE heartbeat number: a read with index 0 marks the IDE present.
enum { KW_PAR_IDE_HEARTBEAT = 65002 };

#ifdef __cplusplus
}
#endif
