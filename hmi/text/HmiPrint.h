// Text output: the PLC's print functions, the aligned print into a
// rectangle that every control uses, and the formatting of integers and
// REAL values into fixed character fields.
//
// Number format word (HmiNumberFormat): bit 0 "+" in front of values that
// are not negative, bit 1 leading zeros, bit 3 right-aligned, bit 4 centred
// (bit 3 clear), bit 6 REAL decimals chosen from the space, bit 10 and 11
// hexadecimal in lower and upper case (integers), bit 12 masked, bits 24-26
// decimals (0 to 7), bits 27-31 field width in characters (0: as many as
// fit).
//
// Alignment code (0 to 8): column = code mod 3 (left, centre, right), row =
// code / 3 (top, middle, bottom). Print flags: 1 fill around the glyphs
// with the background, 2 keep the drawing foreground, 4 keep the drawing
// background, 8 mask the text.
//
// Print functions refuse (0) a position at or beyond the screen's right or
// bottom edge and a text whose cell would reach the last row; numbers that
// do not fit their field show a row of "#" (or spaces), never a cut number.
//
// Threads: everything here uses shared text buffers and the current font;
// callers hold the drawing lock.
#pragma once

#include <stdint.h>

// Bits of the number format word.
constexpr uint32_t kHmiFmtPlus = 1u << 0;
constexpr uint32_t kHmiFmtZeros = 1u << 1;
constexpr uint32_t kHmiFmtRight = 1u << 3;
constexpr uint32_t kHmiFmtCentre = 1u << 4;
constexpr uint32_t kHmiFmtAutoDecimals = 1u << 6;
constexpr uint32_t kHmiFmtHexLower = 1u << 10;
constexpr uint32_t kHmiFmtHexUpper = 1u << 11;
constexpr uint32_t kHmiFmtMasked = 1u << 12;
constexpr uint32_t HmiFmtDecimals(uint32_t format) { return format >> 24 & 7; }
constexpr uint32_t HmiFmtWidth(uint32_t format) { return format >> 27; }
// The alignment code of a format: top right (bit 3), top centre (bit 4) or
// top left.
constexpr uint32_t HmiFmtAlignment(uint32_t format) {
  return format & kHmiFmtRight ? 2 : format & kHmiFmtCentre ? 1 : 0;
}
constexpr uint32_t HmiNumberFormat(uint32_t flags, uint32_t decimals, uint32_t width) {
  return flags | (decimals & 7) << 24 | (width & 31) << 27;
}

// Print flags of HmiPrintInRect.
constexpr uint32_t kHmiPrintFill = 1;
constexpr uint32_t kHmiPrintKeepForeground = 2;
constexpr uint32_t kHmiPrintKeepBackground = 4;
constexpr uint32_t kHmiPrintMask = 8;

// The text buffers' size: at most 249 characters of a padded field, and
// the size of the text that the number printers copy out.
constexpr uint32_t kHmiTextBuffer = 250;

// An enumeration: values and their texts (the language resources fill it).
struct HmiEnum {
  uint32_t identifier;  // identifier byte of the block form
  uint16_t count;
  int32_t* values;
  char** texts;
  char* name;  // file form only
};

// Where the language strings come from (the language resources set it):
// whether strings are taken by name, and the string of an index or of a
// name (nullptr when there is none). Without it nothing is found.
struct HmiStringSource {
  bool (*byName)();
  const char* (*get)(uintptr_t indexOrName);
};
void HmiSetStringSource(const HmiStringSource* source);

extern "C" {
// Prints the text at (x, y) with cell fill: the number of characters
// printed (as many cells of the font's width as fit on the screen), 0 when
// refused.
uint32_t Video_PrintStr(const char* text, int32_t x, int32_t y);
// Video_PrintStr of the language string of that index; 0 when strings are
// taken by name or there is none.
uint32_t Video_PrintResStr(uint32_t index, int32_t x, int32_t y);
// Video_PrintStr of the language string of that name (the name itself when
// there is none); 0 when strings are taken by index.
uint32_t Video_PrintResStrByName(const char* name, int32_t x, int32_t y);
// Prints the first n characters (at most 249) in a field of n cells padded
// by the flags (8 right, 16 centred, 32 left-aligned, none: nothing shown,
// 0x1000 masked); mode 2 in the drawing colours, 3 in the selected colours
// of the current colour set. The number of characters taken from the text,
// 0 for another mode, n when the foreground is transparent.
uint32_t Video_PrintNChar(const char* text, uint32_t mode, int32_t x, int32_t y, uint32_t n, uint32_t flags);
}

// Prints the text aligned in the rectangle, in font `font` (0: the current
// one): 1, or 0 when there is no font, the font is higher than the
// rectangle or the rectangle is inverted.
uint32_t HmiPrintInRect(const char* text, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t font,
                        uint32_t background, uint32_t foreground, uint32_t alignment, uint32_t flags);
// The text of `value` in the enumeration, aligned by format bits 3 and 4;
// without one a row of 39 "#" cut to the field, and 0.
uint32_t HmiPrintEnum(const HmiEnum* enumeration, int32_t value, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      uint32_t format);
// n (at most 255) copies of the character, left-aligned.
uint32_t HmiPrintRepeated(uint32_t n, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t character);
// Formats and prints an integer (unsigned when `isUnsigned`) in the
// rectangle: the number of characters printed, 0 on refusal or overflow.
// The text goes to `out` (kHmiTextBuffer bytes) too when it is not nullptr.
uint32_t HmiPrintInteger(int32_t value, char* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t hash,
                         uint32_t format, uint8_t isUnsigned);
// The same for a REAL value.
uint32_t HmiPrintReal(char* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t hash, uint32_t format,
                      float value);

// Pads the text in its buffer of `size` bytes to n characters (n at most
// 249) by flags 8, 16 or 32 as Video_PrintNChar; without them the text
// becomes empty. Never writes more than size bytes.
char* HmiPadText(char* text, uint32_t size, uint32_t n, uint32_t flags);
// Digits with d implied decimals to their decimal text ("5", 2: "0.05"),
// in their buffer of `size` bytes.
void HmiInsertDecimalPoint(char* digits, uint32_t size, uint32_t d);
// The inverse for an edited text ("12.3", 2: "1230"; "1.234", 2: "123"),
// in its buffer of `size` bytes.
void HmiRemoveDecimalPoint(char* text, uint32_t size, uint32_t d);
// Copies at most n bytes and at most size - 1 (kHmiNoByteLimit: no size
// limit), stopping at the source's NUL, and NUL-terminates.
void HmiCopyText(char* target, uint32_t size, const char* source, uint32_t n);

// The screen test of the print functions: true when a print at (x, y) in
// the current font is refused (no font, a width or height of 0, x or y
// beyond the screen, or y + height reaching the screen's height).
bool HmiPrintRefused(int32_t x, int32_t y);
