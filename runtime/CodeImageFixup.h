// Fixup words of the code image's link section: the place to patch is in
// bits 0 to 23, with bits 29 and 30 on top as bits 24 and 25 (a reach of
// 64 MiB); bits 24 to 28 must be zero; bit 31 is ignored.
#pragma once

#include <cstdint>

inline bool FixupBitsBad(uint32_t word) { return (word & 0x1F000000u) != 0; }
inline uint32_t FixupPlace(uint32_t word) { return (word & 0xFFFFFFu) | ((word >> 5) & 0x3000000u); }
