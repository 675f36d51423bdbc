// The print functions, the aligned print into a rectangle, padding and the
// enumeration and repeated-character printers.
#include "HmiPrint.h"

#include <string.h>

#include <algorithm>

#include "HmiDraw.h"
#include "HmiFont.h"
#include "HmiUtf.h"
#include "HmiWindow.h"

namespace {
constexpr uint32_t kFieldChars = kHmiTextBuffer - 1;  // 249 characters of a padded field
constexpr uint32_t kRepeatedChars = 255;
constexpr const char* kNoEnumText = "#######################################";  // 39
constexpr uint32_t kModeDrawing = 2;
constexpr uint32_t kModeSelected = 3;
constexpr uint32_t kPadRight = 8;
constexpr uint32_t kPadCentre = 16;
constexpr uint32_t kPadLeft = 32;
constexpr uint32_t kNCharMasked = 0x1000;
// The two keep flags make HmiPrintInRect ignore its colour arguments, so the printers below pass 0
// for both and draw in the colours already set.
constexpr uint32_t kEnumFlags = kHmiPrintFill | kHmiPrintKeepForeground | kHmiPrintKeepBackground;

char g_field[kHmiTextBuffer];
char g_masked[kHmiTextBuffer];
char g_repeated[kRepeatedChars + 1];
HmiStringSource g_strings{};

}  // namespace

// The structure is copied, so the caller's own need not outlive the call. A null source clears
// both pointers, after which the two resource printers return 0.
void HmiSetStringSource(const HmiStringSource* source) { g_strings = source != nullptr ? *source : HmiStringSource{}; }

// Callers divide by the font width after this test, so the zero check must come first. The bottom
// limit is strict: on a screen 240 high with a font 16 high, y = 223 passes (239) and y = 224 is
// refused (240). Negative positions are not refused here.
bool HmiPrintRefused(int32_t x, int32_t y) {
  const HmiFont& f = *HmiGetCurrentFont();
  const int32_t w = HmiScreenWidth();
  const int32_t h = HmiScreenHeight();
  return f.id == 0 || f.width == 0 || f.height == 0 || x >= w || y >= h || y + f.height >= h;
}

uint32_t Video_PrintStr(const char* text, int32_t x, int32_t y) {
  if (text == nullptr || HmiPrintRefused(x, y)) return 0;
  // The refusal test has ensured x is left of the screen's right edge, so the quotient is not
  // negative. With a screen 320 wide, x = 300 and a font width of 8, 20 / 8 leaves 2 cells; a
  // partial cell is dropped.
  const int64_t cells = (int64_t{HmiScreenWidth()} - x) / HmiGetCurrentFont()->width;
  const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(cells, HmiUtf8Count(text)));
  HmiDrawText(text, x, y, n, 1);
  return n;
}

uint32_t Video_PrintResStr(uint32_t index, int32_t x, int32_t y) {
  // A source without a byName function counts as one that takes strings by index.
  if (g_strings.get == nullptr || (g_strings.byName != nullptr && g_strings.byName())) return 0;
  const char* text = g_strings.get(index);
  return text != nullptr ? Video_PrintStr(text, x, y) : 0;
}

uint32_t Video_PrintResStrByName(const char* name, int32_t x, int32_t y) {
  if (g_strings.get == nullptr || g_strings.byName == nullptr || !g_strings.byName()) return 0;
  // Both kinds of lookup share one function, so the name travels as an integer holding its
  // address. The mode test above keeps that address from being taken for an index.
  const char* text = g_strings.get(reinterpret_cast<uintptr_t>(name));
  return text != nullptr ? Video_PrintStr(text, x, y) : 0;
}

uint32_t Video_PrintNChar(const char* text, uint32_t mode, int32_t x, int32_t y, uint32_t n, uint32_t flags) {
  // Only the low 8 bits count: 300 becomes 44 and 256 becomes 0. Values from 250 to 255 are then
  // cut to 249 below.
  n &= 0xFF;
  if (HmiGetForeground() == kHmiTransparent) return n;
  const uint32_t chars = std::min(n, kFieldChars);
  const uint32_t taken = text != nullptr ? HmiUtf8CopyChars(g_field, sizeof(g_field), text, chars) : 0;
  // With a null text the field is still padded, so an alignment flag blanks it with spaces.
  if (text == nullptr) g_field[0] = '\0';
  if (mode != kModeDrawing && mode != kModeSelected) return 0;
  uint32_t colors[4];
  HmiGetColors(colors);
  // Entries 2 and 3 are the selected pair, 0 and 1 the drawing pair. There must be no return
  // between here and the restore after the print, or later output would keep the selected colours.
  if (mode == kModeSelected) HmiSetDrawColors(colors[2], colors[3]);
  if (flags & kNCharMasked) {
    // g_field is the target of the masking, so its source has to be a copy. Masking runs before
    // the padding, which keeps the added spaces out of it.
    char copy[kHmiTextBuffer];
    memcpy(copy, g_field, sizeof(copy));
    HmiMaskText(copy, g_field, sizeof(g_field));
  }
  HmiPadText(g_field, sizeof(g_field), chars, flags);
  Video_PrintStr(g_field, x, y);
  if (mode == kModeSelected) HmiSetDrawColors(colors[0], colors[1]);
  return taken;
}

// Padding is counted in characters, but the buffer limit in bytes. A text already n characters or
// longer gets no spaces and is not cut to n.
char* HmiPadText(char* text, uint32_t size, uint32_t n, uint32_t flags) {
  if (size == 0) return text;
  n = std::min(n, kFieldChars);
  const uint32_t have = HmiUtf8Count(text);
  const uint32_t pad = n > have ? n - have : 0;
  uint32_t before = 0;
  uint32_t after = 0;
  if (flags & kPadRight) {
    before = pad;
  } else if (flags & kPadCentre) {
    // An odd space goes behind the text: "abc" in 10 characters has 7 to add, 3 before and 4
    // after.
    before = pad / 2, after = pad - pad / 2;
  } else if (flags & kPadLeft) {
    after = pad;
  } else {
    text[0] = '\0';
    return text;
  }
  // Spaces, the text's whole characters, spaces, within the buffer: the
  // text first, the spaces as far as they fit around it.
  char body[kHmiTextBuffer * 5];
  const uint32_t room = std::min<uint32_t>(size, sizeof(body)) - 1;
  HmiUtf8CopyChars(body, room + 1, text, kHmiNoByteLimit);
  const auto length = static_cast<uint32_t>(strlen(body));
  // The text has priority, then the spaces before it, then those after. Three 2-byte characters
  // centred to 8 in a 10-byte buffer want 2 and 3 spaces; 9 usable bytes less 6 leave 3, so 2 go
  // before and 1 after.
  before = std::min(before, room - length);
  after = std::min(after, room - length - before);
  char padded[sizeof(body)];
  memset(padded, ' ', before);
  memcpy(padded + before, body, length);
  memset(padded + before + length, ' ', after);
  const uint32_t used = before + length + after;
  padded[used] = '\0';
  memcpy(text, padded, used + 1);
  return text;
}

void HmiCopyText(char* target, uint32_t size, const char* source, uint32_t n) {
  if (size == 0) return;
  // One byte of size is kept for the NUL. Without a size limit, n alone bounds the copy and the
  // target needs n + 1 bytes.
  const uint32_t limit = size == kHmiNoByteLimit ? n : std::min(n, size - 1);
  uint32_t i = 0;
  for (; i < limit && source[i] != '\0'; ++i) target[i] = source[i];
  target[i] = '\0';
}

uint32_t HmiPrintInRect(const char* text, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t font,
                        uint32_t background, uint32_t foreground, uint32_t alignment, uint32_t flags) {
  // A copy of the font, not the pointer, because Video_SetFont changes the current font and the
  // saved one must be put back on each way out.
  const HmiFont saved = *HmiGetCurrentFont();
  if (font != 0) Video_SetFont(font);
  const HmiFont& f = *HmiGetCurrentFont();
  const int64_t width = int64_t{x2} - x1 + 1;
  const int64_t height = int64_t{y2} - y1 + 1;
  if (text == nullptr || f.id == 0 || f.width == 0 || width <= 0 || f.height > height) {
    HmiSetCurrentFont(saved);
    return 0;
  }
  // Masking comes before counting and measuring, so that the alignment fits the text really drawn.
  if (flags & kHmiPrintMask) {
    HmiMaskText(text, g_masked, sizeof(g_masked));
    text = g_masked;
  }
  const uint32_t n = HmiUtf8Count(text);
  uint16_t fitting = 0;
  // The width covers only the characters that fit. In a rectangle 100 wide with a fixed font of
  // width 8, fitting is 12 and a text of 5 characters measures 40. A proportional text that fits
  // whole sets fitting to 0xFFFF, so the minimum below picks n.
  const uint32_t w = HmiTextWidth(text, 0, static_cast<uint32_t>(width), &fitting);
  const uint32_t oldForeground = HmiGetForeground();
  const uint32_t oldBackground = HmiGetBackground();
  if (!(flags & kHmiPrintKeepForeground)) HmiSetForeground(foreground);
  if (!(flags & kHmiPrintKeepBackground)) HmiSetBackground(background);

  // Neither remainder is negative: the measured width stays within the rectangle and a higher font
  // was refused above.
  const int32_t free = static_cast<int32_t>(width - w);
  const int32_t vfree = static_cast<int32_t>(height - f.height);
  int32_t left = 0, right = free, top = 0, bottom = vfree;
  // Code 5, for example, is column 2 (right) and row 1 (middle). Codes above 8 keep the top left
  // defaults.
  if (alignment <= 8) {
    switch (alignment % 3) {
      case 1: left = free / 2, right = free - free / 2; break;
      case 2: left = free, right = 0; break;
      default: break;
    }
    switch (alignment / 3) {
      case 1: top = vfree / 2, bottom = vfree / 2; break;
      case 2: top = vfree, bottom = 0; break;
      default: break;
    }
  }
  const uint32_t count = std::min<uint32_t>(n, fitting);
  // These strips clear what the glyph cells do not cover, so an old longer text disappears. For an
  // empty text, the left or right strips together span the whole rectangle.
  if (flags & kHmiPrintFill) {
    if (left > 0) HmiFillRect(x1, y1, x1 + left - 1, y2);
    if (right > 0) HmiFillRect(x2 - right + 1, y1, x2, y2);
    if (top > 0) HmiFillRect(x1, y1, x2, y1 + top - 1);
    if (bottom > 0) HmiFillRect(x1, y2 - bottom + 1, x2, y2);
  }
  HmiDrawText(text, x1 + left, y1 + top, count, flags & kHmiPrintFill ? 1 : 0);

  if (font != 0) HmiSetCurrentFont(saved);
  if (!(flags & kHmiPrintKeepForeground)) HmiSetForeground(oldForeground);
  if (!(flags & kHmiPrintKeepBackground)) HmiSetBackground(oldBackground);
  return 1;
}

uint32_t HmiPrintEnum(const HmiEnum* enumeration, int32_t value, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      uint32_t format) {
  const uint32_t alignment = HmiFmtAlignment(format);
  if (enumeration != nullptr && enumeration->values != nullptr && enumeration->texts != nullptr) {
    for (uint32_t i = 0; i < enumeration->count; ++i) {
      if (enumeration->values[i] != value) continue;
      // The first entry with the value decides; if its text is null, later duplicates are not
      // tried and the "#" row is shown.
      if (enumeration->texts[i] == nullptr) break;
      return HmiPrintInRect(enumeration->texts[i], x1, y1, x2, y2, 0, 0, 0, alignment, kEnumFlags);
    }
  }
  HmiPrintInRect(kNoEnumText, x1, y1, x2, y2, 0, 0, 0, alignment, kEnumFlags);
  return 0;
}

// A count of 0 gives an empty text, which still clears the rectangle through the fill flag.
// HmiPrintInRect cuts a row that is too long.
uint32_t HmiPrintRepeated(uint32_t n, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t character) {
  n = std::min(n, kRepeatedChars);
  memset(g_repeated, character, n);
  g_repeated[n] = '\0';
  return HmiPrintInRect(g_repeated, x1, y1, x2, y2, 0, 0, 0, 0, kEnumFlags);
}
