// Integers and REAL values formatted into fixed character fields, and the
// decimal point of values with implied decimals.
//
// REAL values are rounded in single precision and their digits are taken
// from that one stored value, so that every lane, compiler and floating-point
// unit prints the same digits (the x87 unit keeps more precision between the
// steps until a value is stored).

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "HmiFont.h"
#include "HmiPrint.h"
#include "HmiUtf.h"
#include "HmiWindow.h"
#include "kw_float_int.h"

namespace {
constexpr uint32_t kMaxSpaces = 20;  // spaces in front of a field of fixed width
constexpr uint32_t kMaxZeros = 39;   // leading zeros of a REAL
constexpr uint32_t kPrintFlags = kHmiPrintFill | kHmiPrintKeepForeground | kHmiPrintKeepBackground;

char g_number[256];

// `value` rounded to single precision: a value that lives in an x87 register
// is rounded only when it is stored.
float Stored(float value) {
  volatile float stored = value;
  return stored;
}

// The characters that fit the field: the rectangle's and the screen's, in
// cells of the font's width, cut to 8 bits.
uint32_t Fit(int32_t x1, int32_t x2) {
  const int64_t fw = HmiGetCurrentFont()->width;
  const int64_t inRect = (int64_t{x2} - x1 + 1) / fw;
  const int64_t onScreen = (int64_t{HmiScreenWidth()} - x1) / fw;
  const int64_t fit = std::min(inRect, onScreen);
  return fit > 0 ? static_cast<uint32_t>(fit) & 0xFF : 0;
}

uint32_t Digits(uint32_t v) {
  uint32_t n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

uint32_t Pow10(int32_t d) {
  uint32_t p = 1;
  for (int32_t i = 0; i < d; ++i) p *= 10;
  return p;
}

// Prints the finished text: copied out when asked, in the rectangle.
uint32_t Show(const char* text, char* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t format) {
  if (out != nullptr) HmiCopyText(out, kHmiTextBuffer, text, kHmiNoByteLimit);
  const uint32_t flags = format & kHmiFmtMasked ? kPrintFlags | kHmiPrintMask : kPrintFlags;
  HmiPrintInRect(text, x1, y1, x2, y2, 0, 0, 0, HmiFmtAlignment(format), flags);
  return HmiUtf8Count(text);
}

// A field that does not fit: fit "#" (or spaces) and 0; the row goes to
// `out` when it is not nullptr (hexadecimal fields only).
uint32_t Overflow(uint32_t fit, uint8_t hash, int32_t x1, int32_t y1, int32_t x2, int32_t y2, char* out) {
  HmiPrintRepeated(fit, x1, y1, x2, y2, hash ? '#' : ' ');
  if (out != nullptr) {
    char row[256];
    memset(row, hash ? '#' : ' ', fit);
    row[fit] = '\0';
    HmiCopyText(out, kHmiTextBuffer, row, kHmiNoByteLimit);
  }
  return 0;
}

// Puts `c` in front of the text in g_number.
void Prepend(char c) {
  const size_t length = strlen(g_number);
  if (length + 1 >= sizeof(g_number)) return;
  memmove(g_number + 1, g_number, length + 1);
  g_number[0] = c;
}
}  // namespace

void HmiInsertDecimalPoint(char* digits, uint32_t size, uint32_t d) {
  if (d == 0 || size == 0) return;
  char result[128];
  size_t used = 0;
  const char* p = digits;
  if (*p == '-') result[used++] = *p++;
  const size_t n = strnlen(p, 64);
  if (n > d) {
    memcpy(result + used, p, n - d);
    used += n - d;
    p += n - d;
  } else {
    result[used++] = '0';
  }
  result[used++] = '.';
  for (size_t i = n; i < d; ++i) result[used++] = '0';
  const size_t rest = std::min<size_t>(n, d);
  memcpy(result + used, p, rest);
  used += rest;
  result[used] = '\0';
  HmiCopyText(digits, size, result, kHmiNoByteLimit);
}

void HmiRemoveDecimalPoint(char* text, uint32_t size, uint32_t d) {
  if (size == 0) return;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  char result[128];
  size_t used = 0;
  if (*p == '-') result[used++] = *p++;
  const char* point = strchr(p, '.');
  if (point == nullptr) {
    for (; *p != '\0' && used < sizeof(result) - 1; ++p) result[used++] = *p;
    for (uint32_t i = 0; i < d && used < sizeof(result) - 1; ++i) result[used++] = '0';
  } else {
    const size_t start = used;
    for (const char* q = p; q < point && used < sizeof(result) - 1; ++q) {
      if (used == start && *q == '0') continue;  // leading zeros
      result[used++] = *q;
    }
    const char* decimals = point + 1;
    for (uint32_t i = 0; i < d && used < sizeof(result) - 1; ++i) {
      const char c = *decimals != '\0' ? *decimals++ : '0';
      if (used == start && c == '0') continue;
      result[used++] = c;
    }
    if (used == start && used < sizeof(result) - 1) result[used++] = '0';
  }
  result[used] = '\0';
  HmiCopyText(text, size, result, kHmiNoByteLimit);
}

uint32_t HmiPrintInteger(int32_t value, char* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t hash,
                         uint32_t format, uint8_t isUnsigned) {
  if (HmiPrintRefused(x1, y1)) return 0;
  const uint32_t fit = Fit(x1, x2);
  const uint32_t width = HmiFmtWidth(format);
  const auto u = static_cast<uint32_t>(value);
  if (format & (kHmiFmtHexLower | kHmiFmtHexUpper)) {
    uint32_t n = width != 0 ? std::min(width, fit) : fit;
    if (n < 8) {
      if (u > (n == 0 ? 0 : (1u << (4 * n)) - 1)) return Overflow(fit, hash, x1, y1, x2, y2, out);
    } else {
      n = 8;
    }
    const bool upper = format & kHmiFmtHexUpper;
    if (format & kHmiFmtZeros) {
      snprintf(g_number, sizeof(g_number), upper ? "%0*X" : "%0*x", static_cast<int>(n), u);
    } else {
      snprintf(g_number, sizeof(g_number), upper ? "%X" : "%x", u);
    }
    return Show(g_number, out, x1, y1, x2, y2, format);
  }

  const uint32_t field = width != 0 && width <= fit ? width : fit;
  const uint32_t d = HmiFmtDecimals(format);
  const bool negative = !isUnsigned && value < 0;
  const bool plus = format & kHmiFmtPlus;
  const int32_t digits = static_cast<int32_t>(field) - (negative || plus ? 1 : 0) - (d != 0 ? 1 : 0);
  if (digits <= 9) {
    const int64_t limit = Pow10(std::max(digits, 0));
    const bool over = isUnsigned ? u >= limit : (value >= limit || value <= -limit);
    if (over) return Overflow(fit, hash, x1, y1, x2, y2, nullptr);
  }
  const char* form = isUnsigned ? "%u" : "%d";
  if (format & kHmiFmtZeros) {
    snprintf(g_number, sizeof(g_number), isUnsigned ? "%0*u" : "%0*d", static_cast<int>(field) - (d != 0 ? 1 : 0),
             value);
    HmiInsertDecimalPoint(g_number, sizeof(g_number), d);
    if (plus && !negative) g_number[0] = '+';
  } else if (width != 0) {
    snprintf(g_number, sizeof(g_number), form, value);
    HmiInsertDecimalPoint(g_number, sizeof(g_number), d);
    if (plus && !negative) Prepend('+');
    const uint32_t length = static_cast<uint32_t>(strlen(g_number));
    const uint32_t spaces = std::min(field > length ? field - length : 0, kMaxSpaces);
    for (uint32_t i = 0; i < spaces; ++i) Prepend(' ');
  } else {
    snprintf(g_number, sizeof(g_number), form, value);
    HmiInsertDecimalPoint(g_number, sizeof(g_number), d);
    if (plus && (isUnsigned ? u != 0 : value > 0)) Prepend('+');
  }
  if (strlen(g_number) > fit) return Overflow(fit, hash, x1, y1, x2, y2, nullptr);
  return Show(g_number, out, x1, y1, x2, y2, format);
}

uint32_t HmiPrintReal(char* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t hash, uint32_t format,
                      float value) {
  if (HmiPrintRefused(x1, y1)) return 0;
  const uint32_t fit = Fit(x1, x2);
  const bool plus = format & kHmiFmtPlus;
  int32_t d;
  if (format & kHmiFmtAutoDecimals) {
    const auto digits = static_cast<int32_t>(Digits(KwFloatToInteger<uint32_t>(fabsf(value))));
    d = static_cast<int32_t>(fit) - digits - (value < 0 || plus ? 2 : 1);
    d = std::clamp(d, 0, 7);
  } else {
    d = static_cast<int32_t>(HmiFmtDecimals(format));
  }
  // Rounded by 0.45 units of the last decimal, not 0.5.
  const float half = Stored(0.45f / static_cast<float>(Pow10(d)));
  const float rounded = Stored(value < 0 ? value - half : value + half);
  const bool negative = rounded < 0;
  const float r = fabsf(rounded);
  const uint32_t whole = KwFloatToInteger<uint32_t>(r);
  const uint32_t t = Digits(whole) + (d != 0 ? static_cast<uint32_t>(d) + 1 : 0);
  const uint32_t width = std::min(fit, HmiFmtWidth(format));
  const uint32_t sign = negative || plus ? 1 : 0;
  if (!((width == 0 || t <= width) && t + sign <= fit)) return Overflow(fit, hash, x1, y1, x2, y2, nullptr);

  char number[64];
  if (d != 0) {
    // The fraction of a float has at most 24 significant bits and the scale
    // at most 24 (10^7), so the product is exact in double precision: the
    // digits are the fraction's own, truncated.
    const uint32_t scale = Pow10(d);
    const double fraction = (double{r} - trunc(double{r})) * scale;
    const uint32_t decimals = std::min(KwFloatToInteger<uint32_t>(fraction), scale - 1);
    snprintf(number, sizeof(number), "%u.%0*u", whole, d, decimals);
  } else {
    snprintf(number, sizeof(number), "%u", whole);
  }
  const char signChar = negative ? '-' : plus ? '+' : '\0';
  if (format & kHmiFmtZeros) {
    const uint32_t field = width != 0 && width < fit ? width : fit;
    const uint32_t zeros = std::min(field > t ? field - t : 0, kMaxZeros);
    memset(g_number, '0', zeros);
    g_number[zeros] = '\0';
    // The sign takes the first zero; without a zero it stands in front, so
    // that a negative value never shows as a positive one.
    if (signChar != '\0' && zeros > 0) {
      g_number[0] = signChar;
    } else if (signChar != '\0') {
      g_number[0] = signChar, g_number[1] = '\0';
    }
  } else {
    g_number[0] = signChar;
    g_number[1] = '\0';
  }
  strncat(g_number, number, sizeof(g_number) - strlen(g_number) - 1);
  return Show(g_number, out, x1, y1, x2, y2, format);
}
