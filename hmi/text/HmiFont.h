// Fonts: the font table, the current font, the two font data formats, the
// special edit keys, and the glyph renderer and width measurement.
//
// PLC code registers fonts compiled into its code (8-bit fonts and unicode
// fonts, read in place in PLC memory) and loads unicode fonts from ".vrk"
// files (HmiFontFile.h). A font is named by its id, the address of its data.
// Font data is checked whole at registration against the memory that holds
// it (the PLC memory area, or the file), so that drawing never reads past
// it; data that does not fit is refused.
//
// 8-bit font data: byte 2 glyph count N, byte 3 bands B, from byte 5 the
// glyphs of codes first..first+N-1, width x B column bytes each.
// Unicode font data (numbers big-endian): byte 0 type (0xFF proportional,
// 0xFD proportional with offset table, 0xFE fixed with offset table, other
// fixed), 1 width, 2 height, 3-4 glyph count N, 5 bands B, from 6 the N
// UTF-16 codes of the glyphs, then for 0xFD and 0xFE N 32-bit offsets of the
// glyphs from the start of the glyph data, then the glyph data. A
// proportional glyph is a width byte w and w x B column bytes, a fixed one
// width x B column bytes; columns run band by band (band 0 rows 0-7 left to
// right, then band 1 ...), bit 0 is the top row of its band.
//
// Threads: the current font, the table and the edit keys are shared by
// everything that draws and are serialised by the drawing lock; only
// Video_CalcStringWidthWithFont takes it itself (unless its caller holds it).
#pragma once

#include <stddef.h>
#include <stdint.h>

// One registered font; the current font is a copy of one (seven 32-bit
// words, which the on-screen keyboards save and restore whole).
struct HmiFont {
  uint32_t id;             // address of the font data; 0: no font
  uint8_t width;           // cell width (fixed fonts), and the width of a character cell of texts
  uint8_t height;          // cell height
  uint16_t glyphCount;     // N
  uint8_t bands;           // B: a glyph is B x 8 pixels high
  uint8_t unicode;         // 1 for unicode fonts
  uint8_t proportional;    // 1 when every glyph carries its own width
  uint8_t spaceWidth;      // advance of a space and of characters without a glyph
  uint16_t* codeMap;       // unicode fonts: 65536 glyph indexes, 0xFFFF for none
  uint32_t* glyphOffsets;  // proportional fonts without offset table: computed offsets
  uint8_t ownOffsets;      // 1 when the font data carries the offsets
  uint8_t firstCode;       // 8-bit fonts: code of glyph 0
  uint8_t reserved[2];
  const uint8_t* glyphData;  // start of the glyph data
};
static_assert(sizeof(HmiFont) == 28);
static_assert(offsetof(HmiFont, codeMap) == 12);
static_assert(offsetof(HmiFont, glyphData) == 24);

constexpr uint32_t kHmiFontTableSize = 255;  // a count of 255 means full
constexpr uint32_t kHmiFontEditKeys = 15;
constexpr uint16_t kHmiNoGlyph = 0xFFFF;

// Unicode font types (byte 0 of the data).
constexpr uint8_t kHmiFontProportional = 0xFF;
constexpr uint8_t kHmiFontProportionalTable = 0xFD;
constexpr uint8_t kHmiFontFixedTable = 0xFE;

extern "C" {
// Registers an 8-bit font: 1, or 0 when the table is full, data is NULL or
// the glyphs run past the PLC memory area that holds them.
uint32_t Video_AddFont(const uint8_t* data, uint32_t width, uint32_t height, uint32_t firstCode);
// Registers a unicode font (the two further arguments are not used): 1, or
// 0 when the table is full, data is NULL or the font runs past its PLC
// memory area.
uint32_t Video_AddFontUnicode(const uint8_t* data, uint32_t unused1, uint32_t unused2);
// 0 for id 0; 1 when id is the current font's; else selects the registered
// font of that id (1) or leaves the current font (0).
uint32_t Video_SetFont(uint32_t id);
// Width in pixels of the whole text in the font of that id (the current
// font when the id selects none); the current font is the same afterwards.
// Holds the drawing lock unless the calling thread holds it.
uint32_t Video_CalcStringWidthWithFont(const char* text, uint32_t id);
// Stores edit key `index` (0 to 14): 1, or 0 for an index above 14.
uint32_t Video_SetEditKey(uint32_t index, uint32_t code);
}

// Registers a unicode font whose data has `size` bytes (SIZE_MAX: not
// known): 1, or 0 when the table is full or the data does not fit `size`.
uint32_t HmiAddUnicodeFont(const uint8_t* data, size_t size);

HmiFont* HmiFindFont(uint32_t id);
HmiFont* HmiFindFontOrCurrent(uint32_t id);
uint32_t HmiSelectFont(uint32_t id);
HmiFont* HmiGetCurrentFont();
void HmiSetCurrentFont(const HmiFont& font);
uint32_t HmiFontCount();
uint8_t* HmiGetEditKeys();

// Forgets every font and the current font, freeing the code maps and
// computed offsets (the HMI's initialisation by the PLC program).
void HmiForgetFonts();

// Width of the first n characters (0: all) in the current font; with a
// nonzero limit the width of those that fit into `limit` pixels, their
// number in *fitting (0xFFFF when all fit in a proportional font).
uint32_t HmiTextWidth(const char* text, uint32_t n, uint32_t limit, uint16_t* fitting);
// Draws n characters with the current font, top-left cell corner at
// (x, y), in the drawing foreground; with `fill` the cells' clear pixels
// get the drawing background (the page image where it is transparent).
void HmiDrawText(const char* text, int32_t x, int32_t y, uint32_t n, uint8_t fill);
