/*
 * Works bit by bit without a table; chaining calls gives the same CRC as one call over the joined
 * bytes.
 */
#include "Crc16.h"

#include "KwLittleEndian.h"

// A zero length returns crc unchanged and never reads data.
uint16_t Crc16Update(uint16_t crc, const void* data, uint32_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < length; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

uint16_t Crc16UpdateU32(uint16_t crc, uint32_t value) {
  uint8_t bytes[4];
  LePut32(bytes, value);
  return Crc16Update(crc, bytes, 4);
}
