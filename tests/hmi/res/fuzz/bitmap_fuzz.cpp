// Fuzz target of the bitmap file decoder: the input is the whole ".vrk"
// file as read from the bitmap directory. A bitmap that loads is drawn by
// its file's kind and by the other kind (as a record in memory would be),
// partly off the surface, aligned into a rectangle and erased with and
// without the transparent background; then the lists are freed.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>

#include "HmiBitmap.h"
#include "HmiDraw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HmiSurface* page = [] {
    HmiSurface* s = HmiCreateSurface(16, 12);
    memset(s->pixels, 0, 16 * 12 * sizeof(uint32_t));
    HmiSurface* target = HmiCreateSurface(16, 12);
    memset(target->pixels, 0x40, 16 * 12 * sizeof(uint32_t));
    HmiSetTarget(target);
    HmiSetPageImage(s);
    return s;
  }();
  (void)page;
  auto* buffer = static_cast<uint8_t*>(malloc(size + 1));
  if (buffer == nullptr) return 0;
  if (size > 0) memcpy(buffer, data, size);
  buffer[size] = 0;
  const void* bitmap = HmiAddBitmapFile(buffer, size, "fuzz");
  if (bitmap != nullptr) {
    for (uint32_t depth = 0; depth < 2; ++depth) {
      Video_SetBitmapsOnTgt(depth == 0);
      Video_SetUseBitmapsColorDepth(depth);
      HmiDrawBitmap(bitmap, -3, -2);
      HmiDrawBitmap(bitmap, 10, 7);
      HmiDrawBitmapAligned(bitmap, 2, 2, 13, 9, size % 10);
      HmiSetBackground(0x123456);
      HmiEraseBitmap(bitmap, 1, 1);
      HmiSetBackground(kHmiTransparent);
      HmiEraseBitmap(bitmap, -1, 4);
    }
  }
  HmiFreeBitmapLists(1);
  return 0;
}
