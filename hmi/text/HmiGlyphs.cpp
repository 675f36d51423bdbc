// The glyph renderer and the width measurement of texts.
#include <string.h>

#include "HmiDraw.h"
#include "HmiFont.h"
#include "HmiUtf.h"

namespace {
constexpr uint16_t kSpace = 0x20;

// A glyph to draw: its columns and width, or none (drawn as a space).
struct Glyph {
  const uint8_t* columns = nullptr;
  uint32_t width = 0;
};

// The glyph of code unit u in unicode font f.
Glyph UnicodeGlyph(const HmiFont& f, uint16_t u) {
  Glyph g;
  if (u == kSpace || f.codeMap == nullptr) return g;
  const uint16_t index = f.codeMap[u];
  if (index == kHmiNoGlyph || index >= f.glyphCount) return g;
  const uint8_t* at;
  if (f.ownOffsets) {
    const uint8_t* table = f.glyphData - 4 * size_t{f.glyphCount};
    const uint8_t* p = table + 4 * size_t{index};
    at = f.glyphData + (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
  } else if (f.proportional) {
    at = f.glyphData + f.glyphOffsets[index];
  } else {
    at = f.glyphData + size_t{index} * f.width * f.bands;
  }
  if (f.proportional) {
    g.width = at[0];
    g.columns = at + 1;
  } else {
    g.width = f.width;
    g.columns = at;
  }
  return g;
}

// The advance of code unit u: its glyph's width, or the space width.
uint32_t Advance(const HmiFont& f, uint16_t u) {
  const Glyph g = UnicodeGlyph(f, u);
  return g.columns != nullptr ? g.width : f.spaceWidth;
}

// Draws a glyph's columns at (x, y): set bits in the foreground, clear bits
// with the background (or the page image) when `fill` is set.
void DrawGlyph(const HmiFont& f, const Glyph& g, int32_t x, int32_t y, bool fill) {
  const uint32_t foreground = HmiGetForegroundPixel();
  const uint32_t background = HmiGetBackgroundPixel();
  const bool restore = HmiGetBackground() == kHmiTransparent;
  const uint8_t* column = g.columns;
  for (uint32_t band = 0; band < f.bands; ++band) {
    for (uint32_t c = 0; c < g.width; ++c, ++column) {
      const uint8_t bits = *column;
      const int32_t px = x + static_cast<int32_t>(c);
      for (int k = 0; k < 8; ++k) {
        const int32_t py = y + static_cast<int32_t>(8 * band) + k;
        if (bits >> k & 1) {
          HmiPutPixel(px, py, foreground);
        } else if (fill && restore) {
          HmiRestoreRect(px, py, px, py);
        } else if (fill) {
          HmiPutPixel(px, py, background);
        }
      }
    }
  }
}

// A cell without glyph: filled with the background when `fill` is set.
void SkipCell(const HmiFont& f, int32_t x, int32_t y, uint32_t advance, bool fill) {
  if (fill && advance > 0) HmiFillRect(x, y, x + static_cast<int32_t>(advance) - 1, y + f.height - 1);
}

// The text as UTF-16 in the work buffer, at most n characters (0: all):
// the number of units, 0 when there is nothing (or no memory).
uint32_t ToUnits(const char* text, uint32_t n, const uint16_t** units) {
  const char* end = n == 0 ? text + strlen(text) : HmiUtf8At(text, n);
  const uint32_t bytes = static_cast<uint32_t>(end - text);
  // No character takes more UTF-16 units than UTF-8 bytes.
  uint16_t* buffer = HmiWorkBuffer16(bytes);
  if (buffer == nullptr) return 0;
  uint32_t count = HmiUtf8ToUtf16(text, buffer, bytes);
  // Conversion ran to the NUL or further than n characters' bytes: keep
  // only the units of those bytes.
  uint32_t units16 = 0;
  for (const char* p = text; p < end && units16 < count;) {
    const uint32_t length = HmiUtf8Length(static_cast<uint8_t>(*p));
    units16 += length == 4 ? 2 : 1;
    p += length;
  }
  if (units16 < count) count = units16;
  *units = buffer;
  return count;
}
}  // namespace

void HmiDrawText(const char* text, int32_t x, int32_t y, uint32_t n, uint8_t fill) {
  const HmiFont& f = *HmiGetCurrentFont();
  if (text == nullptr || f.id == 0 || n == 0 || HmiGetForeground() == kHmiTransparent) return;
  if (f.unicode) {
    const uint16_t* units;
    const uint32_t count = ToUnits(text, n, &units);
    for (uint32_t i = 0; i < count; ++i) {
      const Glyph g = UnicodeGlyph(f, units[i]);
      if (g.columns == nullptr) {
        SkipCell(f, x, y, f.spaceWidth, fill);
        x += f.spaceWidth;
        continue;
      }
      DrawGlyph(f, g, x, y, fill);
      x += static_cast<int32_t>(g.width);
    }
    return;
  }
  for (uint32_t i = 0; i < n && text[i] != '\0'; ++i, x += f.width) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == kSpace) {
      SkipCell(f, x, y, f.width, fill);
    } else if (c >= f.firstCode && c - f.firstCode < f.glyphCount) {
      DrawGlyph(f, Glyph{f.glyphData + static_cast<size_t>(c - f.firstCode) * f.width * f.bands, f.width}, x, y, fill);
    }
  }
}

uint32_t HmiTextWidth(const char* text, uint32_t n, uint32_t limit, uint16_t* fitting) {
  const HmiFont& f = *HmiGetCurrentFont();
  if (text == nullptr || f.id == 0 || f.width == 0) return 0;
  if (f.proportional) {
    const uint16_t* units;
    const uint32_t count = ToUnits(text, n, &units);
    uint32_t width = 0;
    for (uint32_t i = 0; i < count && units[i] != 0; ++i) {
      const uint32_t advance = Advance(f, units[i]);
      if (limit != 0 && width + advance > limit) {
        if (fitting != nullptr) *fitting = static_cast<uint16_t>(i);
        return width;
      }
      width += advance;
    }
    if (limit != 0 && fitting != nullptr) *fitting = 0xFFFF;
    return width;
  }
  const uint32_t chars = f.unicode ? HmiUtf8Count(text) : static_cast<uint32_t>(strlen(text));
  if (n == 0 || n > chars) n = chars;
  if (limit == 0) return f.width * n;
  const uint32_t fit = limit / f.width;
  if (fitting != nullptr) *fitting = static_cast<uint16_t>(fit > 0xFFFF ? 0xFFFF : fit);
  return f.width * (n < fit ? n : fit);
}
