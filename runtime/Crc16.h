// CRC-16/MODBUS (reflected polynomial 0xA001, no final XOR): the checksum of
// the target's layout that the programming environment compares.
#pragma once

#include <cstdint>

uint16_t Crc16Update(uint16_t crc, const void* data, uint32_t length);
// Feeds a 32-bit number in little-endian order.
uint16_t Crc16UpdateU32(uint16_t crc, uint32_t value);
