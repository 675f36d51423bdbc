/*
 * Allocates and frees pixel surfaces and holds the one display rotation that decides how logical
 * rectangles map to physical ones. HmiRectToPhysical reads that rotation once and passes it on to
 * HmiRectToPhysicalAt, which works from its arguments alone.
 */
#include "HmiSurface.h"

#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <new>

#include "KwModuleSupport.h"

namespace {
std::atomic<uint32_t> g_rotation{0};
// Larger pixel buffers cannot be addressed by a 32-bit process.
constexpr uint64_t kMaxPixelBytes = 0x7FFFFFFF;
}  // namespace

HmiSurface* HmiCreateSurface(uint16_t width, uint16_t height) {
  // Computed in 64 bits because 65535 x 65535 pixels of 4 bytes would overflow 32.
  const uint64_t bytes = uint64_t{width} * height * sizeof(uint32_t);
  HmiSurface* s = new (std::nothrow) HmiSurface{width, height, nullptr};
  if (s != nullptr && bytes > 0) {
    if (bytes <= kMaxPixelBytes) s->pixels = static_cast<uint32_t*>(malloc(static_cast<size_t>(bytes)));
    // Reached only for a size above zero, so null pixels mean failure here, while an empty surface
    // keeps them as its normal state.
    if (s->pixels == nullptr) {
      delete s;
      s = nullptr;
    }
  }
  if (s == nullptr) KwModLog(kKwLogModError, "!! HMI: no memory for a surface of %u x %u pixels", width, height);
  return s;
}

void HmiDestroySurface(HmiSurface* surface) {
  if (surface == nullptr) return;
  free(surface->pixels);
  delete surface;
}

void HmiSetRotation(uint32_t degrees) { g_rotation.store(HmiNormalRotation(degrees), std::memory_order_relaxed); }
uint32_t HmiGetRotation() { return g_rotation.load(std::memory_order_relaxed); }

void HmiRectToPhysical(const int32_t in[4], int32_t out[4], const HmiSurface* s) {
  HmiRectToPhysicalAt(in, out, s, HmiGetRotation());
}

void HmiRectToPhysicalAt(const int32_t in[4], int32_t out[4], const HmiSurface* s, uint32_t rotation) {
  // Copied out before anything is written, so in and out may be the same array.
  const int32_t x1 = in[0], y1 = in[1], x2 = in[2], y2 = in[3];
  const int32_t w = s != nullptr ? s->width : 0;
  const int32_t h = s != nullptr ? s->height : 0;
  int32_t r[4];
  switch (rotation) {
    // The x corners swap so that the result stays ordered: with w = 800, x 10 to 19 becomes rows
    // 780 to 789.
    case 90: r[0] = y1, r[1] = w - 1 - x2, r[2] = y2, r[3] = w - 1 - x1; break;
    case 180: r[0] = w - 1 - x2, r[1] = h - 1 - y2, r[2] = w - 1 - x1, r[3] = h - 1 - y1; break;
    case 270: r[0] = h - 1 - y2, r[1] = x1, r[2] = h - 1 - y1, r[3] = x2; break;
    default: r[0] = x1, r[1] = y1, r[2] = x2, r[3] = y2; break;
  }
  for (int i = 0; i < 4; ++i) out[i] = r[i];
}
