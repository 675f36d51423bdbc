// Builds the keyboards: key tables, pictures and the font image.
#include "KeyboardDefinition.h"

#include <linux/fb.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KeyboardGlyphs.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"
#include "kw_dev_framebuffer.h"

namespace {

constexpr uint32_t kPlate = 0x404850;
constexpr uint32_t kKeyFace = 0xD8DCE0;
constexpr uint32_t kKeyEdge = 0x202428;
constexpr uint32_t kSpecialFace = 0xA8C0D8;
constexpr uint32_t kLabel = 0x000000;
constexpr uint32_t kLineText = 0xFFFFFF;

// The keys lie on a grid of square cells of the key side, a key of s
// columns s cells wide; its face leaves a gap of kGap to its neighbours
// (the gap still belongs to the key's touch area).
constexpr uint16_t kMargin = 4;
constexpr uint16_t kGap = 2;
// Columns of the alphanumeric keyboard and rows of both keyboards.
constexpr uint16_t kAlphaColumns = 10;
constexpr uint16_t kRows = 5;
constexpr uint16_t kKeypadColumns = 3;
// The HMI draws a sunken border of this width around a display; a keypad
// line leaves this much room to the line above it.
constexpr uint16_t kDisplayBorder = 2;
constexpr uint16_t kLineGap = 2;
// Characters of the large font that the keypad's display must hold for the
// keyboards to take it, and the longest alphanumeric display.
constexpr uint32_t kLargeFontDisplayChars = 8;
constexpr uint16_t kAlphaDisplayChars = 34;
constexpr uint32_t kLargeScale = 2;
// No key smaller than this, however small the screen.
constexpr uint16_t kSmallestSide = 12;
// Pixels of a key's side that a label leaves free to be drawn twice as large.
constexpr uint32_t kLabelRoom = 8;
// A size in mm above this is no size (devices report 0 or all ones).
constexpr uint32_t kLargestMm = 10000;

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

void DrawText(std::vector<uint32_t>& bitmap, uint32_t x, uint32_t y, const std::string& text, uint32_t color,
              uint32_t scale) {
  for (char c : text) {
    if (const KbdGlyph* g = KbdFindGlyph(static_cast<uint8_t>(c)))
      for (uint32_t row = 0; row < kKbdGlyphRows * scale; ++row)
        for (uint32_t col = 0; col < kKbdGlyphWidth * scale; ++col)
          if (g->rows[row / scale][col / scale] == '#') PutPixel(bitmap, x + col, y + row, color);
    x += kKbdCellWidth * scale;
  }
}

std::vector<uint32_t> Plate(uint16_t w, uint16_t h) {
  std::vector<uint32_t> bitmap = {w, h, 0};
  bitmap.resize(3 + size_t{w} * h, kPlate);
  return bitmap;
}

// The key's face, inside its touch area by half the gap on every side.
void DrawKey(std::vector<uint32_t>& bitmap, const KwKeyboardKey& k, const std::string& label) {
  const bool special = label.size() > 1 || k.code < ' ';
  const uint32_t x1 = k.x + kGap / 2, y1 = k.y + kGap / 2;
  const uint32_t x2 = uint32_t{k.x} + k.width - kGap / 2, y2 = uint32_t{k.y} + k.height - kGap / 2;
  for (uint32_t y = y1; y < y2; ++y)
    for (uint32_t x = x1; x < x2; ++x) {
      const bool edge = y == y1 || x == x1 || y + 1 == y2 || x + 1 == x2;
      PutPixel(bitmap, x, y, edge ? kKeyEdge : special ? kSpecialFace : kKeyFace);
    }
  // Twice as large where that leaves room on the face.
  const uint32_t small = static_cast<uint32_t>(label.size()) * kKbdCellWidth - 1;
  const uint32_t scale = 2 * small + kLabelRoom <= k.width && 2 * kKbdGlyphRows + kLabelRoom <= k.height ? 2 : 1;
  const uint32_t textWidth = small * scale;
  DrawText(bitmap, k.x + (k.width - textWidth) / 2, k.y + (k.height - kKbdGlyphRows * scale) / 2, label, kLabel, scale);
}

// Lays out rows of keys from (left, top) on a grid of square cells of `side`.
void AddRows(Board& b, uint16_t left, uint16_t top, uint16_t side, const std::vector<std::vector<Label>>& rows) {
  for (size_t r = 0; r < rows.size(); ++r) {
    uint16_t col = 0;
    for (const Label& l : rows[r]) {
      const auto x = static_cast<uint16_t>(left + col * side);
      const auto y = static_cast<uint16_t>(top + r * side);
      b.keys.push_back(KwKeyboardKey{x, y, static_cast<uint16_t>(l.span * side), side, l.code, l.upper});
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

// The glyph's pixel at (col, row) of a cell of `cell`: the glyph scaled,
// one blank column and row around it.
bool CellPixel(const KbdGlyph& g, const KbdFontCell& cell, uint32_t col, uint32_t row) {
  if (col < 1 || row < 1 || col > kKbdGlyphWidth * cell.scale || row > kKbdGlyphRows * cell.scale) return false;
  return g.rows[(row - 1) / cell.scale][(col - 1) / cell.scale] == '#';
}

// The font image: fixed glyphs in cells of `cell`, in bands of eight rows;
// big-endian numbers. Per glyph, band by band, a byte per column whose bit k
// is row 8 x band + k.
std::vector<uint8_t> FontImage(const KbdFontCell& cell) {
  uint32_t n = 0;
  const KbdGlyph* glyphs = KbdGlyphs(&n);
  const uint32_t bands = (cell.height + 7) / 8;
  std::vector<uint8_t> font = {0x00,
                               static_cast<uint8_t>(cell.width),
                               static_cast<uint8_t>(cell.height),
                               static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n),
                               static_cast<uint8_t>(bands)};
  for (uint32_t i = 0; i < n; ++i) {
    font.push_back(static_cast<uint8_t>(glyphs[i].code >> 8));
    font.push_back(static_cast<uint8_t>(glyphs[i].code));
  }
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t band = 0; band < bands; ++band)
      for (uint32_t col = 0; col < cell.width; ++col) {
        uint8_t bits = 0;
        for (uint32_t k = 0; k < 8; ++k)
          if (CellPixel(glyphs[i], cell, col, 8 * band + k)) bits = static_cast<uint8_t>(bits | 1u << k);
        font.push_back(bits);
      }
  return font;
}

KbdFontCell CellOfScale(uint32_t scale) {
  return KbdFontCell{scale, kKbdGlyphWidth * scale + 2, kKbdGlyphRows * scale + 2};
}

// Where the keyboards' texts lie for a font cell: the displays inside their
// border, the keypad's two limit lines below its display, and the top of the
// keys below them.
struct TextPlaces {
  uint16_t displayX, displayY;
  uint16_t minY, maxY;
  uint16_t keypadTop, alphaTop;
};
TextPlaces PlacesFor(const KbdFontCell& cell) {
  TextPlaces p{};
  p.displayX = p.displayY = kMargin + kDisplayBorder;
  p.minY = static_cast<uint16_t>(p.displayY + cell.height + kDisplayBorder + kMargin);
  p.maxY = static_cast<uint16_t>(p.minY + cell.height + kLineGap);
  p.keypadTop = static_cast<uint16_t>(p.maxY + cell.height + kMargin);
  p.alphaTop = static_cast<uint16_t>(p.displayY + cell.height + kDisplayBorder + kMargin);
  return p;
}

uint16_t KeypadWidth(uint16_t side) { return static_cast<uint16_t>(2 * kMargin + kKeypadColumns * side); }

// Characters of `cell` between x and the keyboard's right margin (a display
// keeps its border inside the margin too).
uint16_t CharsFrom(uint16_t x, uint16_t width, uint16_t rightRoom, const KbdFontCell& cell) {
  return static_cast<uint16_t>(width > x + rightRoom ? (width - x - rightRoom) / cell.width : 0);
}

struct Keyboards {
  Board keypad, alpha, free;
  std::vector<uint8_t> font;
  HmiKeyboardDef def{};

  explicit Keyboards(uint16_t side) {
    const KbdFontCell cell = KbdFontCellFor(side);
    const TextPlaces at = PlacesFor(cell);
    // Keypad: display and the two limit lines above five rows of keys.
    keypad.width = KeypadWidth(side);
    keypad.height = static_cast<uint16_t>(at.keypadTop + kRows * side + kMargin);
    AddRows(keypad, kMargin, at.keypadTop, side,
            {Chars("789"),
             Chars("456"),
             Chars("123"),
             Chars("0.-"),
             {Special(kKbdDelete, "<"), Special(kKbdEscape, "Esc"), Special(kKbdEnter, "OK")}});
    Paint(keypad, false);

    // Alphanumeric keyboard: the display above five rows of ten columns.
    alpha.width = static_cast<uint16_t>(kAlphaColumns * side);
    alpha.height = static_cast<uint16_t>(at.alphaTop + kRows * side);
    std::vector<Label> third = Chars("asdfghjkl");
    third.push_back(Special(kKbdDelete, "<"));
    std::vector<Label> fourth = {Special(kKbdShift, "^")};
    for (const Label& l : Chars("zxcvbnm,.")) fourth.push_back(l);
    std::vector<Label> fifth = {Special(kKbdCapsLock, "Cap")};
    for (const Label& l : Chars("-/@")) fifth.push_back(l);
    fifth.push_back(Char(' ', 3));
    fifth.push_back(Special(kKbdEscape, "Esc"));
    fifth.push_back(Special(kKbdEnter, "OK", 2));
    AddRows(alpha, 0, at.alphaTop, side, {Chars("1234567890"), Chars("qwertyuiop"), third, fourth, fifth});
    Paint(alpha, true);

    // Free layout: the list editor's keys.
    free.width = static_cast<uint16_t>(2 * kMargin + 4 * side);
    free.height = static_cast<uint16_t>(2 * kMargin + side);
    AddRows(free, kMargin, kMargin, side,
            {{Special(kKbdUp, "Up"), Special(kKbdDown, "Dn"), Special(kKbdEnter, "OK"), Special(kKbdEscape, "Esc")}});
    Paint(free, false);

    font = FontImage(cell);

    HmiKeyboardDef& d = def;
    d.keypadDefined = 1;
    d.type2Width = d.keypadWidth = d.type3Width = d.type5Width = keypad.width;
    d.type2Height = d.keypadHeight = d.type3Height = d.type5Height = keypad.height;
    d.keypadPicture = AddressOf(keypad.lower.data());
    d.keypadKeys = AddressOf(keypad.keys.data());
    d.keypadKeyCount = static_cast<int32_t>(keypad.keys.size());
    const uint16_t keypadChars = CharsFrom(at.displayX, keypad.width, at.displayX, cell);
    d.keypadDisplayX = at.displayX;
    d.keypadDisplayY = at.displayY;
    d.keypadDisplayLength = static_cast<uint16_t>(keypadChars + 1);
    d.showMin = d.showMax = 1;
    const uint16_t lineChars = CharsFrom(at.displayX, keypad.width, kMargin, cell);
    d.minLine = KwKeypadLine{at.displayX, at.minY, lineChars, 0, kLineText, kPlate};
    d.maxLine = KwKeypadLine{at.displayX, at.maxY, lineChars, 0, kLineText, kPlate};

    d.alphaDefined = 1;
    d.alphaWidth = d.type7Width = alpha.width;
    d.alphaHeight = d.type7Height = alpha.height;
    d.alphaLowerPicture = AddressOf(alpha.lower.data());
    d.alphaUpperPicture = AddressOf(alpha.upper.data());
    d.alphaKeys = AddressOf(alpha.keys.data());
    d.alphaKeyCount = static_cast<int32_t>(alpha.keys.size());
    d.alphaDisplayX = at.displayX;
    d.alphaDisplayY = at.displayY;
    d.alphaDisplayLength =
        static_cast<uint16_t>(std::min(kAlphaDisplayChars, CharsFrom(at.displayX, alpha.width, at.displayX, cell)) + 1);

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

KbdScreen KbdScreenOfHmi() {
  KbdScreen screen;
  screen.xres = kKwFramebufferFileWidth;
  screen.yres = kKwFramebufferFileHeight;
  using HandleFn = int (*)();
  const auto handle = KwModFindFunctionAs<HandleFn>("sysHMI_GetFramebufferHandle");
  const int fd = handle != nullptr ? handle() : 0;
  fb_var_screeninfo info{};
  if (fd <= 0 || KwFramebuffer().getVarInfo(fd, &info) != 0 || info.xres == 0 || info.yres == 0) return screen;
  screen.xres = info.xres;
  screen.yres = info.yres;
  if (info.width > 0 && info.width <= kLargestMm && info.height > 0 && info.height <= kLargestMm) {
    screen.widthMm = info.width;
    screen.heightMm = info.height;
  }
  return screen;
}

KbdFontCell KbdFontCellFor(uint16_t side) {
  const KbdFontCell large = CellOfScale(kLargeScale);
  const uint16_t x = PlacesFor(large).displayX;
  return CharsFrom(x, KeypadWidth(side), x, large) >= kLargeFontDisplayChars ? large : CellOfScale(1);
}

uint16_t KbdKeySide(const KbdScreen& screen) {
  const double xres = screen.xres, yres = screen.yres;
  // Pixels per mm: the denser of the two directions, so that a key is
  // 9 mm wide and high; else those of a 7-inch panel.
  const double perMm = screen.widthMm != 0 && screen.heightMm != 0
                           ? std::max(xres / screen.widthMm, yres / screen.heightMm)
                           : sqrt(xres * xres + yres * yres) / kKbdAssumedDiagonalMm;
  const auto wanted = static_cast<uint32_t>(ceil(kKbdKeyMm * perMm - 1e-9));
  // Every keyboard within a square of the shorter side, with the texts above
  // the keys in the large font.
  const TextPlaces at = PlacesFor(CellOfScale(kLargeScale));
  const uint32_t shorter = std::min(screen.xres, screen.yres);
  const uint32_t room = std::min({shorter / kAlphaColumns, (shorter - std::min<uint32_t>(shorter, at.alphaTop)) / kRows,
                                  (shorter - std::min<uint32_t>(shorter, at.keypadTop + kMargin)) / kRows});
  return static_cast<uint16_t>(std::max<uint32_t>(kSmallestSide, std::min(wanted, room)));
}

HmiKeyboardDef* KbdDefinition(const KbdScreen& screen) {
  // One set of keyboards per key side, kept until the module is unloaded:
  // the HMI keeps the pointers of the definition it took.
  static std::mutex lock;
  static std::map<uint16_t, std::unique_ptr<Keyboards>> built;
  const uint16_t side = KbdKeySide(screen);
  std::lock_guard<std::mutex> hold(lock);
  std::unique_ptr<Keyboards>& keyboards = built[side];
  if (!keyboards) keyboards = std::make_unique<Keyboards>(side);
  return &keyboards->def;
}

HmiKeyboardDef* KbdDefinition() { return KbdDefinition(KbdScreenOfHmi()); }
