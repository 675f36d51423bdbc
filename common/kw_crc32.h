#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of IEEE 802.3: reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF. KwCrc32Update continues a CRC returned earlier
// (start with 0), so a sequence of updates equals one CRC over all bytes.
uint32_t KwCrc32Update(uint32_t crc, const void* data, size_t length);
inline uint32_t KwCrc32(const void* data, size_t length) { return KwCrc32Update(0, data, length); }
