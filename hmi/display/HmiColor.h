// HMI colours and stored pixels.
//
// An HMI colour is 0xRRGGBB in every interface (the top byte is free for the
// callers' flags; bitmaps keep theirs there). 0x7FFFFF00 is the transparent
// colour: as a background the page image shows through, as a foreground a
// line shows the page image. A surface holds stored pixels: red and blue
// exchanged, the top byte dropped (0x00BBGGRR).
#pragma once

#include <stdint.h>

constexpr uint32_t kHmiTransparent = 0x7FFFFF00;

// The stored pixel of colour `c`.
constexpr uint32_t HmiStoredPixel(uint32_t c) { return (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu); }
// The colour 0xRRGGBB of stored pixel `p` (the exchange is its own inverse).
constexpr uint32_t HmiColorOfPixel(uint32_t p) { return HmiStoredPixel(p); }
