#include "config/XMLConfigValues.h"

#include <cmath>
#include <cstdlib>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Reads digits of `base` from p; false when there is none or one overflows `max`.
bool ReadDigits(const char*& p, unsigned base, uint64_t max, uint64_t* value, const char** reason) {
  uint64_t v = 0;
  const char* start = p;
  while (DigitValue(*p) < static_cast<int>(base)) {
    v = v * base + static_cast<unsigned>(DigitValue(*p));
    if (v > max) {
      *reason = "out of range";
      return false;
    }
    ++p;
  }
  if (p == start) {
    *reason = "not a number";
    return false;
  }
  *value = v;
  return true;
}

bool AtEnd(const char* p, const char** reason) {
  if (*SkipBlanks(p) != '\0') {
    *reason = "not a number";
    return false;
  }
  return true;
}

}  // namespace

bool KwXmlReadUnsigned(const char* text, uint32_t max, uint32_t* value, const char** reason) {
  const char* p = SkipBlanks(text);
  if (*p == '-') {
    *reason = "negative value";
    return false;
  }
  if (*p == '+') ++p;
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint64_t v = 0;
  if (!ReadDigits(p, base, max, &v, reason) || !AtEnd(p, reason)) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool KwXmlReadDecimal(const char* text, int32_t min, int32_t max, int32_t* value, const char** reason) {
  const char* p = SkipBlanks(text);
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint64_t limit = negative ? static_cast<uint64_t>(-static_cast<int64_t>(min)) : static_cast<uint64_t>(max);
  if (negative && min >= 0) {
    *reason = "negative value";
    return false;
  }
  uint64_t v = 0;
  if (!ReadDigits(p, 10, limit, &v, reason) || !AtEnd(p, reason)) return false;
  int64_t signedValue = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  if (signedValue < min) {
    *reason = "out of range";
    return false;
  }
  *value = static_cast<int32_t>(signedValue);
  return true;
}

KwXmlMask KwXmlReadHexMask(const char* text, uint64_t* value, const char** reason) {
  const char* p = SkipBlanks(text);
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  if (DigitValue(*p) >= 16) {
    *reason = "no hexadecimal digits";
    return KwXmlMask::NoDigits;
  }
  uint64_t v = 0;
  int digits = 0;
  for (; DigitValue(*p) < 16; ++p) {
    if (v != 0 || DigitValue(*p) != 0) ++digits;
    if (digits > 16) {
      *reason = "more than 64 bits";
      return KwXmlMask::Invalid;
    }
    v = (v << 4) | static_cast<unsigned>(DigitValue(*p));
  }
  if (!AtEnd(p, reason)) return KwXmlMask::Invalid;
  *value = v;
  return KwXmlMask::Read;
}

bool KwXmlReadReal(const char* text, double* value, const char** reason) {
  char* end = nullptr;
  double v = strtod(text, &end);
  if (end == text || !AtEnd(end, reason)) {
    *reason = "not a number";
    return false;
  }
  if (!std::isfinite(v)) {
    *reason = "not a finite number";
    return false;
  }
  *value = v;
  return true;
}
