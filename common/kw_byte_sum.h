// The sum of a run of bytes, as the frame and image checksums use it: four
// bytes per step in two 16-bit lanes, which is several times faster than a
// byte loop on the ARM board and many times faster under an emulator.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

inline uint32_t KwByteSum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  // Each step adds at most 2 * 255 to a 16-bit lane: 128 steps fit.
  while (n >= 4) {
    size_t steps = n / 4 < 128 ? n / 4 : 128;
    n -= steps * 4;
    uint32_t lanes = 0;
    for (; steps > 0; --steps, p += 4) {
      uint32_t w;
      memcpy(&w, p, 4);
      lanes += (w & 0x00FF00FFu) + ((w >> 8) & 0x00FF00FFu);
    }
    sum += (lanes & 0xFFFFu) + (lanes >> 16);
  }
  for (; n > 0; --n) sum += *p++;
  return sum;
}
