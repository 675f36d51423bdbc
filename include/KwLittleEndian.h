// Little-endian fields at any alignment, read and written byte by byte.
// Records that cross a deliverable or process boundary, or that PLC code
// reads, are little-endian and often unaligned: use these, never a cast.
#pragma once

#include <stdint.h>

inline uint16_t LeGet16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LeGet32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LeGet64(const uint8_t* p) {
  return static_cast<uint64_t>(LeGet32(p)) | (static_cast<uint64_t>(LeGet32(p + 4)) << 32);
}
inline void LePut16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void LePut32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void LePut64(uint8_t* p, uint64_t v) {
  LePut32(p, static_cast<uint32_t>(v));
  LePut32(p + 4, static_cast<uint32_t>(v >> 32));
}
// The 32-bit address of a pointer, as records and the wire carry it.
inline uint32_t AddressOf(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
