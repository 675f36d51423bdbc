// The font table, registration with its checks of the font data, the
// current font and the edit keys.
#include "HmiFont.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "HmiDrawLock.h"
#include "KwModuleSupport.h"

namespace {
// Offsets in the font data.
constexpr size_t kByteGlyphCount = 2;  // 8-bit fonts
constexpr size_t kByteBands = 3;
constexpr size_t kByteGlyphs = 5;
constexpr size_t kUniType = 0;  // unicode fonts
constexpr size_t kUniWidth = 1;
constexpr size_t kUniHeight = 2;
constexpr size_t kUniGlyphCount = 3;
constexpr size_t kUniBands = 5;
constexpr size_t kUniCodes = 6;
constexpr uint16_t kSpace = 0x20;
constexpr size_t kCodeMapUnits = 65536;

struct FontTable {
  HmiFont fonts[kHmiFontTableSize];
  uint32_t count = 0;
  HmiFont current{};
  uint8_t editKeys[kHmiFontEditKeys]{};
};
FontTable g_table;

// The size assertion on HmiFont holds only with 32-bit pointers, so the cast keeps the whole
// address.
uint32_t IdOf(const uint8_t* data) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)); }

uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The bytes that font data handed over in PLC memory may use: up to the
// end of its PLC memory area. Data outside every area (a module's own font,
// such as the on-screen keyboards') is the process's own and not bounded.
size_t PlcRoom(const uint8_t* data) {
  const uint32_t room = KwModPlcAreaRoom(data);
  return room != 0 ? room : SIZE_MAX;
}

// The end is computed in 64 bits because a 32-bit sum could wrap: a table offset of 0xFFFFFFFF
// plus the glyph start would otherwise look small and pass.
bool Fits(uint64_t end, size_t size) { return end <= size; }

// Also right for a font that owns neither array or only the code map, since both pointers start as
// nullptr.
void FreeFont(HmiFont& f) {
  free(f.codeMap);
  free(f.glyphOffsets);
  f.codeMap = nullptr;
  f.glyphOffsets = nullptr;
}

// Checks every glyph of a unicode font against `size` and computes the
// offsets of a proportional font without table. false when a glyph runs
// past the data.
bool CheckGlyphs(HmiFont& f, const uint8_t* data, uint8_t type, size_t glyphStart, size_t size, int spaceGlyph) {
  const uint64_t bands = f.bands;
  const uint32_t n = f.glyphCount;
  const uint8_t* d = data + glyphStart;
  if (type == kHmiFontProportional) {
    // The extra element keeps the request above zero bytes for a font without glyphs; malloc(0)
    // may return nullptr, which would be taken for a failure here.
    f.glyphOffsets = static_cast<uint32_t*>(malloc((size_t{n} + 1) * sizeof(uint32_t)));
    if (f.glyphOffsets == nullptr) return false;
    uint64_t offset = 0;
    for (uint32_t g = 0; g < n; ++g) {
      // The width byte must lie inside the data before it is read; only then can the glyph's full
      // length be checked.
      if (!Fits(glyphStart + offset + 1, size)) return false;
      const uint8_t w = d[offset];
      if (!Fits(glyphStart + offset + 1 + w * bands, size)) return false;
      f.glyphOffsets[g] = static_cast<uint32_t>(offset);
      if (static_cast<int>(g) == spaceGlyph) f.spaceWidth = w;
      // Glyphs follow each other without gaps: with 2 bands and widths 5 and 3 the first takes 11
      // bytes, so the offsets are 0 and 11 and the data ends at 18.
      offset += w * bands + 1;
    }
    return true;
  }
  if (f.ownOffsets) {
    const uint8_t* table = data + kUniCodes + 2 * size_t{n};
    for (uint32_t g = 0; g < n; ++g) {
      // Each offset comes from the font data itself, so every glyph is checked on its own; they
      // may lie in any order or overlap.
      const uint64_t at = glyphStart + uint64_t{Be32(table + 4 * size_t{g})};
      if (f.proportional) {
        // The first test guards the read of the width byte in the second.
        if (!Fits(at + 1, size) || !Fits(at + 1 + data[at] * bands, size)) return false;
      } else if (!Fits(at + f.width * bands, size)) {
        return false;
      }
    }
    return true;
  }
  return Fits(glyphStart + uint64_t{n} * f.width * bands, size);
}

bool TableFull() { return g_table.count >= kHmiFontTableSize; }

void LogRefused(const char* function, const uint8_t* data) {
  KwModLog(kKwLogModError, "!! %s: font data at %p runs past its memory, font refused", function,
           static_cast<const void*>(data));
}
}  // namespace

uint32_t Video_AddFont(const uint8_t* data, uint32_t width, uint32_t height, uint32_t firstCode) {
  if (TableFull() || data == nullptr) return 0;
  const size_t size = PlcRoom(data);
  // The header test comes first so that the count and band bytes are read only when present. The
  // width is masked as it is stored below: width 8, 2 bands and 96 glyphs need 5 + 1536 = 1541
  // bytes.
  if (!Fits(kByteGlyphs, size) ||
      !Fits(kByteGlyphs + uint64_t{data[kByteGlyphCount]} * (width & 0xFF) * data[kByteBands], size)) {
    LogRefused("Video_AddFont", data);
    return 0;
  }
  HmiFont f{};
  f.id = IdOf(data);
  f.width = static_cast<uint8_t>(width);
  f.height = static_cast<uint8_t>(height);
  f.glyphCount = data[kByteGlyphCount];
  f.bands = data[kByteBands];
  f.spaceWidth = f.width;
  f.firstCode = static_cast<uint8_t>(firstCode);
  f.glyphData = data + kByteGlyphs;
  g_table.fonts[g_table.count++] = f;
  return 1;
}

uint32_t HmiAddUnicodeFont(const uint8_t* data, size_t size) {
  if (TableFull() || data == nullptr) return 0;
  if (!Fits(kUniCodes, size)) return 0;
  const uint8_t type = data[kUniType];
  HmiFont f{};
  f.id = IdOf(data);
  f.width = data[kUniWidth];
  f.height = data[kUniHeight];
  f.glyphCount = static_cast<uint16_t>(Be16(data + kUniGlyphCount));
  f.bands = data[kUniBands];
  f.unicode = 1;
  f.proportional = type == kHmiFontProportional || type == kHmiFontProportionalTable;
  f.ownOffsets = type == kHmiFontProportionalTable || type == kHmiFontFixedTable;
  f.spaceWidth = f.width;
  const uint32_t n = f.glyphCount;
  // The code list takes 2 bytes per glyph and an offset table 4 more: 100 glyphs start at byte 206
  // without a table and at 606 with one.
  const size_t glyphStart = kUniCodes + 2 * size_t{n} + (f.ownOffsets ? 4 * size_t{n} : 0);
  if (!Fits(glyphStart, size)) return 0;
  f.glyphData = data + glyphStart;

  f.codeMap = static_cast<uint16_t*>(malloc(kCodeMapUnits * sizeof(uint16_t)));
  if (f.codeMap == nullptr) return 0;
  // Filling with 0xFF bytes sets every 16-bit entry to kHmiNoGlyph.
  memset(f.codeMap, 0xFF, kCodeMapUnits * sizeof(uint16_t));
  int spaceGlyph = -1;
  for (uint32_t g = 0; g < n; ++g) {
    const uint32_t code = Be16(data + kUniCodes + 2 * size_t{g});
    // A 16-bit code cannot index past the 65536 entries. When a code is listed twice, the later
    // glyph wins.
    f.codeMap[code] = static_cast<uint16_t>(g);
    if (code == kSpace) spaceGlyph = static_cast<int>(g);
  }
  // A failed check may leave a partly filled offset array, so both arrays are released before the
  // font is given up.
  if (!CheckGlyphs(f, data, type, glyphStart, size, spaceGlyph)) {
    FreeFont(f);
    return 0;
  }
  // The table entry now owns the code map and the computed offsets; the font data stays with the
  // caller and must outlive the entry.
  g_table.fonts[g_table.count++] = f;
  return 1;
}

uint32_t Video_AddFontUnicode(const uint8_t* data, uint32_t, uint32_t) {
  // Tested here as well so that a full table or NULL data returns quietly instead of being logged
  // as data past its memory.
  if (TableFull() || data == nullptr) return 0;
  if (HmiAddUnicodeFont(data, PlcRoom(data)) == 0) {
    LogRefused("Video_AddFontUnicode", data);
    return 0;
  }
  return 1;
}

// The first match wins, so a second registration of the same data is not reached by id. The
// pointer leads into the table itself and is stale after HmiForgetFonts.
HmiFont* HmiFindFont(uint32_t id) {
  for (uint32_t i = 0; i < g_table.count; ++i)
    if (g_table.fonts[i].id == id) return &g_table.fonts[i];
  return nullptr;
}

// Prefers the current copy, which can differ from its table entry after HmiSetCurrentFont. While
// no font is selected, id 0 yields the empty current font, not nullptr.
HmiFont* HmiFindFontOrCurrent(uint32_t id) { return g_table.current.id == id ? &g_table.current : HmiFindFont(id); }

uint32_t HmiSelectFont(uint32_t id) {
  const HmiFont* f = HmiFindFont(id);
  if (f == nullptr) return 0;
  // A shallow copy: the code map and offsets still belong to the table entry, so the current font
  // must never be freed itself.
  g_table.current = *f;
  return 1;
}

uint32_t Video_SetFont(uint32_t id) {
  // Needed before the comparison: with no font selected the current id is 0 too, and id 0 would be
  // reported as success.
  if (id == 0) return 0;
  if (id == g_table.current.id) return 1;
  return HmiSelectFont(id);
}

HmiFont* HmiGetCurrentFont() { return &g_table.current; }
void HmiSetCurrentFont(const HmiFont& font) { g_table.current = font; }
uint32_t HmiFontCount() { return g_table.count; }
uint8_t* HmiGetEditKeys() { return g_table.editKeys; }

uint32_t Video_SetEditKey(uint32_t index, uint32_t code) {
  if (index >= kHmiFontEditKeys) return 0;
  g_table.editKeys[index] = static_cast<uint8_t>(code);
  return 1;
}

void HmiForgetFonts() {
  for (uint32_t i = 0; i < g_table.count; ++i) FreeFont(g_table.fonts[i]);
  g_table.count = 0;
  // The current font is a copy of a table entry: its code map is gone too.
  g_table.current = HmiFont{};
}

uint32_t Video_CalcStringWidthWithFont(const char* text, uint32_t id) {
  const bool lock = !HmiDrawLockHeld();
  if (lock) HmiDrawLock();
  // Saved and restored as a whole inside the lock, so that other drawing tasks never see the
  // temporary font. Video_SetFont's result is ignored: an unknown id measures with the current
  // font.
  const HmiFont saved = g_table.current;
  Video_SetFont(id);
  const uint32_t width = text != nullptr ? HmiTextWidth(text, 0, 0, nullptr) : 0;
  g_table.current = saved;
  if (lock) HmiDrawUnlock();
  return width;
}
