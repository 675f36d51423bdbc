#include "config/XMLConfigValues.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

// The system is 32-bit only: the C library's long is the 32-bit number of
// the configuration.
static_assert(sizeof(long) == 4, "the configuration reads 32-bit numbers");

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether a conversion that started at `start` and ended at `end` read the
// whole text: something was read and only blanks follow.
bool Whole(const char* start, const char* end) { return end != start && *SkipBlanks(end) == '\0'; }

}  // namespace

uint32_t KwXmlReadUnsigned(const char* text, bool* wellFormed) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = strtoul(text, &end, 0);
  *wellFormed = errno == 0 && Whole(text, end) && *SkipBlanks(text) != '-';
  return static_cast<uint32_t>(v);
}

int32_t KwXmlReadDecimal(const char* text, bool* wellFormed) {
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text, &end, 10);
  *wellFormed = errno == 0 && Whole(text, end);
  return static_cast<int32_t>(v);
}

bool KwXmlReadHexMask(const char* text, uint64_t* value, bool* wellFormed) {
  const char* p = SkipBlanks(text);
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  if (!IsHexDigit(*p)) {
    *wellFormed = false;
    return false;
  }
  char* end = nullptr;
  errno = 0;
  *value = strtoull(p, &end, 16);
  *wellFormed = errno == 0 && Whole(p, end);
  return true;
}

double KwXmlReadReal(const char* text, bool* wellFormed) {
  char* end = nullptr;
  errno = 0;
  const double v = strtod(text, &end);
  *wellFormed = errno == 0 && Whole(text, end) && std::isfinite(v);
  return v;
}
