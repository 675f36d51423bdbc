// Fuzz target of the font file loader: the input is the whole ".vrk" file
// as read from the font directory. A font that registers is selected, its
// first characters are measured and drawn (partly off the surface, with
// cell fill) so that every glyph lookup runs, and everything is unloaded.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>

#include "HmiDraw.h"
#include "HmiFont.h"
#include "HmiFontFile.h"
#include "HmiUtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HmiSurface* surface = [] {
    HmiSurface* s = HmiCreateSurface(32, 16);
    memset(s->pixels, 0, 32 * 16 * sizeof(uint32_t));
    HmiSetTarget(s);
    HmiSetDrawColors(0xFFFFFF, 0x000080);
    return s;
  }();
  (void)surface;
  auto* buffer = static_cast<uint8_t*>(malloc(size + 1));
  if (buffer == nullptr) return 0;
  memcpy(buffer, data, size);
  buffer[size] = 0;
  const uint32_t id = HmiAddFontFile(buffer, size, "fuzz");
  if (id != 0 && Video_SetFont(id) == 1) {
    // The font's own first codes, then a space and a code it may lack.
    const HmiFont* f = HmiGetCurrentFont();
    const auto* codes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(id)) + 6;
    uint16_t units[10];
    uint32_t n = 0;
    for (; n < 8 && n < f->glyphCount; ++n) units[n] = static_cast<uint16_t>(codes[2 * n] << 8 | codes[2 * n + 1]);
    units[n++] = ' ';
    units[n++] = 0x4E2D;
    char text[64];
    HmiUtf16ToUtf8(units, n, text, sizeof(text));
    uint16_t fitting;
    HmiTextWidth(text, 0, 20, &fitting);
    HmiDrawText(text, -2, -3, HmiUtf8Count(text), 1);
  }
  HmiFreeFonts();
  return 0;
}
