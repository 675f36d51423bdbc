// Builds the keyboards: key tables, pictures and the font image.
#include "KeyboardDefinition.h"

#include <string.h>

#include <string>
#include <vector>

#include "KeyboardGlyphs.h"
#include "KwLittleEndian.h"

namespace {

constexpr uint32_t kPlate = 0x404850;
constexpr uint32_t kKeyFace = 0xD8DCE0;
constexpr uint32_t kKeyEdge = 0x202428;
constexpr uint32_t kSpecialFace = 0xA8C0D8;
constexpr uint32_t kLabel = 0x000000;
constexpr uint32_t kLineText = 0xFFFFFF;

// Pixel grid of the keys: a key of s columns is s x pitch - gap wide.
constexpr uint16_t kMargin = 4;
constexpr uint16_t kPitch = 20;
constexpr uint16_t kGap = 2;
constexpr uint16_t kKeypadPitch = 26;

struct Label {
  uint16_t code, upper;
  const char* text;       // label (lower case)
  const char* upperText;  // label in upper case (nullptr: the same)
  uint16_t span;          // columns
};

struct Board {
  uint16_t width = 0, height = 0;
  std::vector<KwKeyboardKey> keys;
  std::vector<std::string> labels, upperLabels;
  std::vector<uint32_t> lower, upper;  // bitmap records
};

void PutPixel(std::vector<uint32_t>& bitmap, uint32_t x, uint32_t y, uint32_t color) {
  const uint32_t w = bitmap[0], h = bitmap[1];
  if (x < w && y < h) bitmap[3 + y * w + x] = color;
}

void DrawText(std::vector<uint32_t>& bitmap, uint32_t x, uint32_t y, const std::string& text, uint32_t color) {
  for (char c : text) {
    if (const KbdGlyph* g = KbdFindGlyph(static_cast<uint8_t>(c)))
      for (uint32_t row = 0; row < kKbdGlyphRows; ++row)
        for (uint32_t col = 0; col < kKbdGlyphWidth; ++col)
          if (g->rows[row][col] == '#') PutPixel(bitmap, x + col, y + row, color);
    x += kKbdCellWidth;
  }
}

std::vector<uint32_t> Plate(uint16_t w, uint16_t h) {
  std::vector<uint32_t> bitmap = {w, h, 0};
  bitmap.resize(3 + size_t{w} * h, kPlate);
  return bitmap;
}

void DrawKey(std::vector<uint32_t>& bitmap, const KwKeyboardKey& k, const std::string& label) {
  const bool special = label.size() > 1 || k.code < ' ';
  for (uint32_t y = k.y; y < uint32_t{k.y} + k.height; ++y)
    for (uint32_t x = k.x; x < uint32_t{k.x} + k.width; ++x) {
      const bool edge = y == k.y || x == k.x || y + 1 == uint32_t{k.y} + k.height || x + 1 == uint32_t{k.x} + k.width;
      PutPixel(bitmap, x, y, edge ? kKeyEdge : special ? kSpecialFace : kKeyFace);
    }
  const uint32_t textWidth = static_cast<uint32_t>(label.size()) * kKbdCellWidth - 1;
  DrawText(bitmap, k.x + (k.width - textWidth) / 2, k.y + (k.height - kKbdGlyphRows) / 2, label, kLabel);
}

// Lays out rows of keys from (kMargin, top) on a grid of `pitch`.
void AddRows(Board& b, uint16_t top, uint16_t pitch, uint16_t keyHeight, const std::vector<std::vector<Label>>& rows) {
  for (size_t r = 0; r < rows.size(); ++r) {
    uint16_t col = 0;
    for (const Label& l : rows[r]) {
      const auto x = static_cast<uint16_t>(kMargin + col * pitch);
      const auto y = static_cast<uint16_t>(top + r * (keyHeight + kGap));
      b.keys.push_back(KwKeyboardKey{x, y, static_cast<uint16_t>(l.span * pitch - kGap), keyHeight, l.code, l.upper});
      b.labels.emplace_back(l.text);
      b.upperLabels.emplace_back(l.upperText != nullptr ? l.upperText : l.text);
      col = static_cast<uint16_t>(col + l.span);
    }
  }
}

void Paint(Board& b, bool withUpper) {
  b.lower = Plate(b.width, b.height);
  for (size_t i = 0; i < b.keys.size(); ++i) DrawKey(b.lower, b.keys[i], b.labels[i]);
  if (!withUpper) return;
  b.upper = Plate(b.width, b.height);
  for (size_t i = 0; i < b.keys.size(); ++i) DrawKey(b.upper, b.keys[i], b.upperLabels[i]);
}

Label Char(char c, uint16_t span = 1) {
  static char texts[128][2];
  const auto u = static_cast<uint8_t>(c) & 0x7F;
  texts[u][0] = static_cast<char>(u);
  const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  static char uppers[128][2];
  uppers[u][0] = upper;
  return Label{static_cast<uint8_t>(c), static_cast<uint8_t>(upper), texts[u], uppers[u], span};
}

std::vector<Label> Chars(const char* row) {
  std::vector<Label> labels;
  for (const char* p = row; *p != '\0'; ++p) labels.push_back(Char(*p));
  return labels;
}

Label Special(uint16_t code, const char* text, uint16_t span = 1) { return Label{code, code, text, nullptr, span}; }

// The font image: fixed glyphs of 6 x 8, one band; big-endian numbers.
std::vector<uint8_t> FontImage() {
  uint32_t n = 0;
  const KbdGlyph* glyphs = KbdGlyphs(&n);
  std::vector<uint8_t> font = {
      0x00, kKbdCellWidth, kKbdCellHeight, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 1};
  for (uint32_t i = 0; i < n; ++i) {
    font.push_back(static_cast<uint8_t>(glyphs[i].code >> 8));
    font.push_back(static_cast<uint8_t>(glyphs[i].code));
  }
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t col = 0; col < kKbdCellWidth; ++col) {
      uint8_t bits = 0;
      for (uint32_t row = 0; row < kKbdGlyphRows; ++row)
        if (col < kKbdGlyphWidth && glyphs[i].rows[row][col] == '#') bits = static_cast<uint8_t>(bits | 1u << row);
      font.push_back(bits);
    }
  return font;
}

struct Keyboards {
  Board keypad, alpha, free;
  std::vector<uint8_t> font;
  KwKeyboardDef def{};

  Keyboards() {
    // Keypad: display and the two limit lines above five rows of keys.
    keypad.width = kMargin + 3 * kKeypadPitch;
    keypad.height = 38 + 5 * (18 + kGap) + kGap;
    AddRows(keypad, 38, kKeypadPitch, 18,
            {Chars("789"),
             Chars("456"),
             Chars("123"),
             Chars("0.-"),
             {Special(kKbdDelete, "<"), Special(kKbdEscape, "Esc"), Special(kKbdEnter, "OK")}});
    Paint(keypad, false);

    // Alphanumeric keyboard: the display above five rows of keys.
    alpha.width = kMargin + 11 * kPitch;
    alpha.height = 18 + 5 * (18 + kGap) + kGap;
    std::vector<Label> third = Chars("asdfghjkl.");
    third.push_back(Special(kKbdEnter, "OK"));
    std::vector<Label> second = Chars("qwertyuiop");
    second.push_back(Special(kKbdDelete, "<"));
    std::vector<Label> fourth = {Special(kKbdShift, "^")};
    for (const Label& l : Chars("zxcvbnm,/@")) fourth.push_back(l);
    AddRows(alpha, 18, kPitch, 18,
            {Chars("1234567890-"),
             second,
             third,
             fourth,
             {Special(kKbdCapsLock, "Cap", 2), Char(' ', 7), Special(kKbdEscape, "Esc", 2)}});
    Paint(alpha, true);

    // Free layout: the list editor's keys.
    free.width = kMargin + 4 * kKeypadPitch;
    free.height = kMargin + 18 + kGap;
    AddRows(free, kMargin, kKeypadPitch, 18,
            {{Special(kKbdUp, "Up"), Special(kKbdDown, "Dn"), Special(kKbdEnter, "OK"), Special(kKbdEscape, "Esc")}});
    Paint(free, false);

    font = FontImage();

    KwKeyboardDef& d = def;
    d.keypadDefined = 1;
    d.type2Width = d.keypadWidth = d.type3Width = d.type5Width = keypad.width;
    d.type2Height = d.keypadHeight = d.type3Height = d.type5Height = keypad.height;
    d.keypadPicture = AddressOf(keypad.lower.data());
    d.keypadKeys = AddressOf(keypad.keys.data());
    d.keypadKeyCount = static_cast<int32_t>(keypad.keys.size());
    d.keypadDisplayX = kMargin;
    d.keypadDisplayY = kMargin;
    d.keypadDisplayLength = 13;
    d.showMin = d.showMax = 1;
    d.minLine = KwKeypadLine{kMargin, 16, 13, 0, kLineText, kPlate};
    d.maxLine = KwKeypadLine{kMargin, 26, 13, 0, kLineText, kPlate};

    d.alphaDefined = 1;
    d.alphaWidth = d.type7Width = alpha.width;
    d.alphaHeight = d.type7Height = alpha.height;
    d.alphaLowerPicture = AddressOf(alpha.lower.data());
    d.alphaUpperPicture = AddressOf(alpha.upper.data());
    d.alphaKeys = AddressOf(alpha.keys.data());
    d.alphaKeyCount = static_cast<int32_t>(alpha.keys.size());
    d.alphaDisplayX = kMargin;
    d.alphaDisplayY = kMargin;
    d.alphaDisplayLength = 35;

    d.freeDefined = 1;
    d.freeWidth = free.width;
    d.freeHeight = free.height;
    d.freePicture = AddressOf(free.lower.data());
    d.freeKeys = AddressOf(free.keys.data());
    d.freeKeyCount = static_cast<int32_t>(free.keys.size());

    d.font = AddressOf(font.data());
  }
};

}  // namespace

KwKeyboardDef* KbdDefinition() {
  static Keyboards keyboards;
  return &keyboards.def;
}
