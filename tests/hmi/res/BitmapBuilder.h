// Bitmap records and bitmap files built in code for the resource tests.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <vector>

#include "KwLittleEndian.h"

namespace bmp {

constexpr uint32_t kKeyOn = 1u << 31;
constexpr uint32_t kAlphaOn = 1u << 30;
constexpr uint32_t kMagenta = 0xFF00FF;

inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  LePut32(&b[b.size() - 4], v);
}

// A kind-1 record: w x h words 0xRRGGBB.
inline std::vector<uint8_t> Kind1(uint32_t w, uint32_t h, uint32_t keyWord, const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> b;
  Put32(b, w);
  Put32(b, h);
  Put32(b, keyWord);
  for (uint32_t p : pixels) Put32(b, p);
  return b;
}

// A kind-2 record of a pixel format with its pixel bytes as they are.
inline std::vector<uint8_t> Kind2(uint32_t w, uint32_t h, uint32_t keyWord, uint8_t format,
                                  const std::vector<uint8_t>& pixelBytes) {
  std::vector<uint8_t> b;
  Put32(b, w);
  Put32(b, h);
  Put32(b, keyWord);
  b.push_back(format);
  b.insert(b.end(), 3, 0xEE);  // not read
  b.insert(b.end(), pixelBytes.begin(), pixelBytes.end());
  return b;
}

// A kind-2 record of 24-bit pixels 0xAARRGGBB.
inline std::vector<uint8_t> Kind2Argb(uint32_t w, uint32_t h, uint32_t keyWord, const std::vector<uint32_t>& argb) {
  std::vector<uint8_t> bytes;
  for (uint32_t p : argb) Put32(bytes, p);
  return Kind2(w, h, keyWord, 24, bytes);
}

// A bitmap file with the header of `kind` in front of the record.
inline std::vector<uint8_t> WithHeader(uint8_t kind, const std::vector<uint8_t>& record) {
  std::vector<uint8_t> b{0, 0, 0, 0, 1, kind, 9, 9, 9, 9, 9, 9};
  b.insert(b.end(), record.begin(), record.end());
  return b;
}

}  // namespace bmp
