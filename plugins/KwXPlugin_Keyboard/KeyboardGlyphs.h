// The glyphs of the keyboards' font and key labels: 5 x 7 pixels, drawn for
// this module. A glyph is seven rows of five characters, '#' a set pixel.
#pragma once

#include <stdint.h>

struct KbdGlyph {
  uint16_t code;
  const char* rows[7];
};

// Every glyph of the font, in ascending code order.
const KbdGlyph* KbdGlyphs(uint32_t* count);
// The glyph of `code`, nullptr when the font has none.
const KbdGlyph* KbdFindGlyph(uint16_t code);

constexpr uint32_t kKbdGlyphWidth = 5;
constexpr uint32_t kKbdGlyphRows = 7;
// The advance of a key label's glyph (labels are drawn into the pictures).
constexpr uint32_t kKbdCellWidth = 6;
