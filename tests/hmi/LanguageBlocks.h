// The enumerations block of the language resources as PLC code holds it,
// for the tests that load enumerations from PLC memory.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct EnumEntry {
  int32_t value;
  std::string text;
};
// An enumerations block: per enumeration its identifier, its entries (the
// values little-endian and unaligned) and the end mark; the block's end.
inline std::vector<uint8_t> EnumsBlock(const std::vector<std::pair<uint8_t, std::vector<EnumEntry>>>& enums) {
  std::vector<uint8_t> b;
  for (const auto& [id, entries] : enums) {
    b.push_back(id);
    for (const EnumEntry& e : entries) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(e.value) >> (8 * i)));
      b.insert(b.end(), e.text.begin(), e.text.end());
      b.push_back(0);
    }
    b.insert(b.end(), 8, 0xCD);
  }
  b.insert(b.end(), 4, 0xCD);
  return b;
}
