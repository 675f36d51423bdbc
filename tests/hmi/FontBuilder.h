// Fonts for HMI tests, built in code: glyphs drawn as rows of text ('#' a
// set pixel, anything else clear), encoded into the 8-bit and unicode font
// formats and wrapped into a ".vrk" font file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct TestGlyph {
  uint16_t code;                  // UTF-16 code unit (unicode fonts)
  std::vector<std::string> rows;  // top row first; the glyph is as wide as its first row
};

// The column bytes of a glyph of `width` columns and `bands` bands: band by
// band, column by column, bit k = row 8 x band + k.
inline std::vector<uint8_t> GlyphColumns(const TestGlyph& g, uint32_t width, uint32_t bands) {
  std::vector<uint8_t> bytes;
  for (uint32_t b = 0; b < bands; ++b)
    for (uint32_t c = 0; c < width; ++c) {
      uint8_t byte = 0;
      for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t row = 8 * b + k;
        if (row < g.rows.size() && c < g.rows[row].size() && g.rows[row][c] == '#') byte |= 1u << k;
      }
      bytes.push_back(byte);
    }
  return bytes;
}

inline uint32_t GlyphWidth(const TestGlyph& g) { return g.rows.empty() ? 0 : static_cast<uint32_t>(g.rows[0].size()); }

// A unicode font of the given type (0xFF, 0xFD, 0xFE or a fixed type such
// as 0); fixed types take `width` columns of every glyph.
inline std::vector<uint8_t> UnicodeFont(uint8_t type, uint8_t width, uint8_t height, uint8_t bands,
                                        const std::vector<TestGlyph>& glyphs) {
  const bool proportional = type == 0xFF || type == 0xFD;
  const bool table = type == 0xFD || type == 0xFE;
  const auto n = static_cast<uint16_t>(glyphs.size());
  std::vector<uint8_t> font = {type, width, height, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), bands};
  for (const TestGlyph& g : glyphs) {
    font.push_back(static_cast<uint8_t>(g.code >> 8));
    font.push_back(static_cast<uint8_t>(g.code));
  }
  std::vector<uint8_t> data;
  std::vector<uint32_t> offsets;
  for (const TestGlyph& g : glyphs) {
    offsets.push_back(static_cast<uint32_t>(data.size()));
    const uint32_t w = proportional ? GlyphWidth(g) : width;
    if (proportional) data.push_back(static_cast<uint8_t>(w));
    const std::vector<uint8_t> columns = GlyphColumns(g, w, bands);
    data.insert(data.end(), columns.begin(), columns.end());
  }
  if (table)
    for (uint32_t o : offsets)
      for (int shift = 24; shift >= 0; shift -= 8) font.push_back(static_cast<uint8_t>(o >> shift));
  font.insert(font.end(), data.begin(), data.end());
  return font;
}

// An 8-bit font: glyph i is the character firstCode + i, `width` columns.
inline std::vector<uint8_t> ByteFont(uint8_t width, uint8_t bands, const std::vector<TestGlyph>& glyphs) {
  std::vector<uint8_t> font = {0, 0, static_cast<uint8_t>(glyphs.size()), bands, 0};
  for (const TestGlyph& g : glyphs) {
    const std::vector<uint8_t> columns = GlyphColumns(g, width, bands);
    font.insert(font.end(), columns.begin(), columns.end());
  }
  return font;
}

// A ".vrk" font file around unicode font data: 0, 0, 1, five bytes that
// are not read, the name field's length and the name, then the font.
inline std::vector<uint8_t> FontFile(const std::vector<uint8_t>& font, const std::string& name = "test") {
  const uint8_t head[] = {0, 0, 1, 'K', 'W', 'F', 'N', 'T', static_cast<uint8_t>(name.size())};
  std::vector<uint8_t> file;
  file.reserve(sizeof(head) + name.size() + font.size());
  file.insert(file.end(), head, head + sizeof(head));
  file.insert(file.end(), name.begin(), name.end());
  file.insert(file.end(), font.begin(), font.end());
  return file;
}

// Three glyphs of a small proportional font, 8 rows high: 'A' 3 columns, 'B'
// 4, a space 2.
inline std::vector<TestGlyph> SmallGlyphs() {
  return {
      {'A', {".#.", "#.#", "#.#", "###", "#.#", "#.#", "...", "..."}},
      {'B', {"###.", "#..#", "###.", "#..#", "#..#", "###.", "....", "...."}},
      {' ', {"..", "..", "..", "..", "..", "..", "..", ".."}},
  };
}
