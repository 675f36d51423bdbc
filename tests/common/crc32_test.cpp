/*
 * Checks the CRC-32 functions against well-known values and against a bit-by-bit calculation done
 * here, both for whole buffers and for buffers fed in two pieces.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kw_crc32.h"

namespace {

// The register starts as all ones and is inverted at the end, so empty input gives ~0xFFFFFFFF =
// 0, as in the first known value.
uint32_t BitwiseCrc(const std::vector<uint8_t>& data) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
  }
  return ~c;
}

TEST(Crc32, KnownValues) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& c : cases) EXPECT_EQ(KwCrc32(c.text, strlen(c.text)), c.crc) << '"' << c.text << '"';
}

TEST(Crc32, UpdatesInPiecesEqualOneCrcAtEveryAlignment) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(1000);
  for (auto& b : data) b = uint8_t(rng());
  const uint32_t whole = BitwiseCrc(data);
  for (size_t offset = 0; offset < 8; ++offset) {
    std::vector<uint8_t> tail(data.begin() + offset, data.end());
    EXPECT_EQ(KwCrc32(tail.data(), tail.size()), BitwiseCrc(tail));
  }
  // The first call's result is passed on as it stands. Splits 0 and 1000 make one piece empty,
  // which must leave the CRC unchanged.
  for (size_t split : {0u, 1u, 3u, 4u, 7u, 500u, 999u, 1000u}) {
    uint32_t crc = KwCrc32Update(0, data.data(), split);
    crc = KwCrc32Update(crc, data.data() + split, data.size() - split);
    EXPECT_EQ(crc, whole) << "split at " << split;
  }
}

}  // namespace
