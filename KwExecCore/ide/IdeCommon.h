// Small helpers shared by the IDE server, its commands and the scan service:
// little-endian fields, millisecond sleeps and the attributes of their
// background threads.
#pragma once

#include <cstdint>

#include "KwGdb.h"
#include "kw_thread.h"

inline uint16_t IdeLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t IdeLe32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void IdePutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void IdePutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Sleeps, also through signals.
void IdeSleepMs(uint32_t ms);

// SCHED_OTHER, priority 0, 81920 bytes of stack, nice 0, the given CPU mask.
KwThreadOptions IdeThreadOptions(const char* name, bool detached, uint64_t cpuMask);

// A status-0 reply carrying one 32-bit little-endian number.
uint32_t IdeReplyU32(GdbConnection* connection, uint32_t value);
