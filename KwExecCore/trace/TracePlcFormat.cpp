// sysTraceLog: the log line of PLC code. Its format text comes from the PLC
// program, so it is checked before printf sees it: a conversion that would
// read an argument that was not passed, or read memory through one, must
// never run.
#include <cstdio>
#include <cstring>

#include "trace/KwLog.h"
#include "trace/TraceArea.h"

namespace {

// Longest format text taken from PLC memory (a record holds 238 characters).
constexpr size_t kMaxPlcFormat = 1023;
// Widths and precisions above this make the line longer than any record.
constexpr unsigned kMaxFieldWidth = 255;

unsigned ReadNumber(const char*& p) {
  unsigned value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value <= kMaxFieldWidth) value = value * 10 + unsigned(*p - '0');
    ++p;
  }
  return value;
}

// True when every conversion is %%, or one of d i o u x X c with flags,
// width, precision and the length modifiers h, hh or l (32 bits here), and
// at most two of them take an argument.
bool PlcFormatIsSafe(const char* format) {
  int arguments = 0;
  for (const char* p = format; *p != 0; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != 0 && strchr("-+ #0", *p) != nullptr) ++p;
    if (ReadNumber(p) > kMaxFieldWidth) return false;
    if (*p == '.') {
      ++p;
      if (ReadNumber(p) > kMaxFieldWidth) return false;
    }
    if (*p == 'h') {
      ++p;
      if (*p == 'h') ++p;
    } else if (*p == 'l') {
      ++p;
    }
    if (*p == 0 || strchr("diouxXc", *p) == nullptr) return false;
    if (++arguments > 2) return false;
  }
  return true;
}

}  // namespace

void TraceFormatPlc(char* text, uint32_t size, const char* format, uint32_t a, uint32_t b) {
  if (text == nullptr || size == 0) return;
  char copy[kMaxPlcFormat + 1];
  size_t n = format ? strnlen(format, kMaxPlcFormat) : 0;
  if (n) memcpy(copy, format, n);
  copy[n] = 0;
  if (!PlcFormatIsSafe(copy)) {
    size_t m = n < size - 1 ? n : size - 1;
    memcpy(text, copy, m);
    text[m] = 0;
    return;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(text, size, copy, a, b);
#pragma GCC diagnostic pop
}

extern "C" uint32_t sysTraceLog(uint32_t level, const char* format, uint32_t a, uint32_t b) {
  char text[kTraceMaxTextChars];
  TraceFormatPlc(text, sizeof(text), format, a, b);
  KwLog(level, "%s", text);
  return 1;
}
