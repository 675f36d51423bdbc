// Pixel surfaces and the display rotation.
//
// A surface (`HmiSurface`) is a logical width x height of 32-bit stored
// pixels (HmiColor.h). Its pixels lie in physical order for the rotation in
// effect, the same for every surface, so that a copy between two surfaces is
// a straight physical copy. A surface is created and freed by the HMI; its
// owner is whoever created it. The screen surface (HmiWindow.h) is the one
// surface whose pixels are not the HMI's own but the mapped framebuffer.
//
// Rotation mapping of logical pixel (x, y) of a W x H surface to physical
// column px, row py of rows of PW pixels:
//   0: (x, y), PW = W          90: (y, W-1-x), PW = H
//   180: (W-1-x, H-1-y), PW = W   270: (H-1-y, x), PW = H
//
// Threads: the rotation is set by the window set-up while nothing draws;
// everything else is called by whoever draws (serialised by the drawing lock
// of the drawing layer).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct HmiSurface {
  uint16_t width;    // logical width in pixels
  uint16_t height;   // logical height in pixels
  uint32_t* pixels;  // width x height stored pixels, physical order; nullptr when empty
};
static_assert(sizeof(void*) == 4, "32-bit targets only");
static_assert(sizeof(HmiSurface) == 8);
static_assert(offsetof(HmiSurface, height) == 2);
static_assert(offsetof(HmiSurface, pixels) == 4);

// A new surface; the pixels are not initialised. A surface of zero pixels
// has no pixel memory. nullptr (with a log line) when the memory cannot be
// had or the size does not fit the address space.
HmiSurface* HmiCreateSurface(uint16_t width, uint16_t height);
// Frees the pixels and the record; nullptr is ignored.
void HmiDestroySurface(HmiSurface* surface);

// The rotation in effect: 0, 90, 180 or 270; any other value is kept as 0.
void HmiSetRotation(uint32_t degrees);
uint32_t HmiGetRotation();
// 90, 180 and 270 as they are, every other value 0.
constexpr uint32_t HmiNormalRotation(uint32_t degrees) {
  return degrees == 90 || degrees == 180 || degrees == 270 ? degrees : 0;
}

// Physical row length (PW) of `s` under `rotation`.
inline uint32_t HmiPhysicalRowLength(const HmiSurface& s, uint32_t rotation) {
  return rotation == 90 || rotation == 270 ? s.height : s.width;
}
// Index into s.pixels of logical pixel (x, y), which must lie on the surface.
inline uint32_t HmiPixelIndex(const HmiSurface& s, uint32_t rotation, uint32_t x, uint32_t y) {
  const uint32_t w = s.width;
  const uint32_t h = s.height;
  switch (rotation) {
    case 90: return (w - 1 - x) * h + y;
    case 180: return (h - 1 - y) * w + (w - 1 - x);
    case 270: return x * h + (h - 1 - y);
    default: return y * w + x;
  }
}

// Maps logical rectangle in = (x1, y1, x2, y2) of surface `s` to the
// physical one (px1, py1, px2, py2) under the rotation in effect.
void HmiRectToPhysical(const int32_t in[4], int32_t out[4], const HmiSurface* s);
// The same under a given rotation.
void HmiRectToPhysicalAt(const int32_t in[4], int32_t out[4], const HmiSurface* s, uint32_t rotation);
