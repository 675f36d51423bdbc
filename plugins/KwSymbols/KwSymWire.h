// The look-up of a tag over the IDE link: one command that the symbol server
// adds to the IDE server's command tables. Values travel with the IDE's own
// memory commands "m" (read) and "M" (write) at the address that the look-up
// names. All numbers little-endian.
//
// Request payload: "symL", uint16 area (runtime), the tag name (1 to
// KWSYM_WIRE_NAME_MAX bytes, no NUL).
// Reply (status 0): uint8 result (KWSYM_OK, KWSYM_E_NOT_FOUND,
// KWSYM_E_NO_SYMBOLS or KWSYM_E_ARGUMENT); with KWSYM_OK follow uint32
// address, uint32 size, uint8 flags (bit 0: read-only), uint8 length of the
// type name and the type name (no NUL).
#pragma once

#include <stdint.h>

constexpr char kKwSymLookupCommand[] = "symL";
constexpr uint32_t kKwSymLookupCommandLength = 4;
constexpr uint32_t KWSYM_WIRE_NAME_MAX = 259;
constexpr uint8_t kKwSymWireReadOnly = 0x01;
// Result byte, address, size, flags, type length.
constexpr uint32_t kKwSymWireFoundHead = 11;
