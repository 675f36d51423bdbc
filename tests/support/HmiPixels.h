// Pictures of HMI surfaces for the pixel harness (PixelHarness.h): a
// surface as the logical picture it shows under the rotation in effect,
// and stored pixels (0x00BBGGRR) turned back into colours.
#pragma once

#include "HmiColor.h"
#include "HmiSurface.h"
#include "PixelHarness.h"

inline PixelImage SurfaceImage(const HmiSurface& s) {
  PixelImage image(s.width, s.height);
  const uint32_t rotation = HmiGetRotation();
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) image.At(x, y) = HmiColorOfPixel(s.pixels[HmiPixelIndex(s, rotation, x, y)]);
  return image;
}
