// A printf formatter for log lines. The C library's vsnprintf costs several
// hundred nanoseconds per line on the target, most of the price of a KwLog
// call; this one handles the conversions that log lines use (integers,
// characters, strings, pointers, with flags, width, precision and length
// modifiers) directly, formats each floating-point conversion with the C
// library, and hands anything unusual (positional arguments, wide
// characters, unknown conversions) to vsnprintf as a whole. The text it
// produces is the same as vsnprintf's. It never allocates.
#include "trace/TraceFormat.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct Out {
  char* p;
  char* end;  // the last byte, kept for the terminator
  void Put(char c) {
    if (p < end) *p++ = c;
  }
  void Put(const char* s, size_t n) {
    size_t room = size_t(end - p);
    if (n > room) n = room;
    if (n > 16) {
      memcpy(p, s, n);
      p += n;
    } else {
      // Short pieces: cheaper than a call into the library. A local
      // pointer: stores through char may alias `p` itself.
      char* d = p;
      for (char* stop = d + n; d < stop;) *d++ = *s++;
      p = d;
    }
  }
  void Pad(char c, int n) {
    char* d = p;
    while (n-- > 0 && d < end) *d++ = c;
    p = d;
  }
};

struct Conversion {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;
};

const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits of `value` backwards, ending at `end`; returns the first.
char* Digits(char* end, unsigned long long value, char conversion) {
  char* d = end;
  if (conversion == 'x' || conversion == 'X' || conversion == 'o') {
    const char* set = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned shift = conversion == 'o' ? 3 : 4, mask = conversion == 'o' ? 7 : 15;
    for (; value != 0; value >>= shift) *--d = set[value & mask];
    return d;
  }
  // 64-bit division is a library call on a 32-bit target: only for values
  // that need it.
  for (; value > 0xFFFFFFFFull; value /= 10) *--d = char('0' + value % 10);
  uint32_t v = uint32_t(value);
  for (; v >= 100; v /= 100) {
    d -= 2;
    memcpy(d, kDigitPairs + 2 * (v % 100), 2);
  }
  if (v >= 10) {
    d -= 2;
    memcpy(d, kDigitPairs + 2 * v, 2);
  } else if (v != 0) {
    *--d = char('0' + v);
  }
  return d;
}

// Integer conversions: sign, prefix, precision and padding as printf does.
void PutInteger(Out& out, const Conversion& s, unsigned long long value, bool negative, char conversion) {
  char buffer[32];
  char* end = buffer + sizeof(buffer);
  char* digits = Digits(end, value, conversion);
  int n = int(end - digits);
  bool isSigned = conversion == 'd';
  char sign = !isSigned ? 0 : negative ? '-' : s.plus ? '+' : s.space ? ' ' : 0;
  if (s.width == 0 && s.precision < 0 && sign == 0 && !s.alt && n > 0) {
    out.Put(digits, size_t(n));  // the common case: just the digits
    return;
  }
  int precision = s.precision < 0 ? 1 : s.precision;
  int zeros = precision > n ? precision - n : 0;
  if (conversion == 'o' && s.alt && zeros == 0 && (n == 0 || digits[0] != '0')) zeros = 1;
  const char* prefix = "";
  if (s.alt && value != 0) prefix = conversion == 'x' ? "0x" : conversion == 'X' ? "0X" : "";
  int length = (sign ? 1 : 0) + int(strlen(prefix)) + zeros + n;
  int pad = s.width > length ? s.width - length : 0;
  if (s.zero && !s.left && s.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  if (!s.left) out.Pad(' ', pad);
  if (sign) out.Put(sign);
  out.Put(prefix, strlen(prefix));
  out.Pad('0', zeros);
  out.Put(digits, size_t(n));
  if (s.left) out.Pad(' ', pad);
}

void PutText(Out& out, const Conversion& s, const char* text, size_t n) {
  int pad = s.width > int(n) ? s.width - int(n) : 0;
  if (!s.left) out.Pad(' ', pad);
  out.Put(text, n);
  if (s.left) out.Pad(' ', pad);
}

int ReadInt(const char*& p) {
  int value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value < 100000) value = value * 10 + (*p - '0');
    ++p;
  }
  return value;
}

}  // namespace

void TraceFormatV(char* text, size_t size, const char* format, va_list args) {
  if (size == 0) return;
  if (format == nullptr) {
    text[0] = 0;
    return;
  }
  int savedErrno = errno;
  va_list whole;
  va_copy(whole, args);
  Out out{text, text + size - 1};
  const char* p = format;
  bool fallback = false;
  while (*p != 0 && !fallback) {
    if (*p != '%') {
      const char* start = p;
      p = strchrnul(p, '%');
      out.Put(start, size_t(p - start));
      continue;
    }
    ++p;
    Conversion s;
    for (;; ++p) {
      if (*p == '-')
        s.left = true;
      else if (*p == '+')
        s.plus = true;
      else if (*p == ' ')
        s.space = true;
      else if (*p == '#')
        s.alt = true;
      else if (*p == '0')
        s.zero = true;
      else
        break;
    }
    if (*p == '*') {
      ++p;
      s.width = va_arg(args, int);
      if (s.width < 0) {
        s.left = true;
        s.width = s.width == -2147483647 - 1 ? 2147483647 : -s.width;
      }
    } else {
      s.width = ReadInt(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        s.precision = va_arg(args, int);
        if (s.precision < 0) s.precision = -1;
      } else {
        s.precision = ReadInt(p);
      }
    }
    // Widths past any record: let the C library do what it does with them.
    if (*p == '$' || s.width > 4096 || s.precision > 4096) {
      fallback = true;
      break;
    }
    int length = 0;  // 1 h, 2 hh, 3 l, 4 ll, 5 size/ptrdiff, 6 long double
    if (*p == 'h') {
      length = p[1] == 'h' ? 2 : 1;
      p += length;
    } else if (*p == 'l') {
      length = p[1] == 'l' ? 4 : 3;
      p += length - 2;
    } else if (*p == 'j' || *p == 'q') {
      length = 4;
      ++p;
    } else if (*p == 'z' || *p == 't') {
      length = 5;
      ++p;
    } else if (*p == 'L') {
      length = 6;
      ++p;
    }
    char c = *p;
    // "%Ld" is "%lld"; a zero flag on text pads as the C library decides.
    if (length == 6 && strchr("diouxX", c) != nullptr) length = 4;
    if (c == 0 || (s.zero && (c == 's' || c == 'c' || c == 'p' || c == '%' || c == 'm'))) {
      fallback = true;
      break;
    }
    ++p;
    switch (c) {
      case 'd':
      case 'i': {
        long long v;
        if (length == 4)
          v = va_arg(args, long long);
        else if (length == 3)
          v = va_arg(args, long);
        else if (length == 5)
          v = va_arg(args, ptrdiff_t);
        else
          v = va_arg(args, int);
        if (length == 1) v = short(v);
        if (length == 2) v = (signed char)v;
        bool negative = v < 0;
        PutInteger(out, s, negative ? 0ULL - (unsigned long long)v : (unsigned long long)v, negative, 'd');
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long v;
        if (length == 4)
          v = va_arg(args, unsigned long long);
        else if (length == 3)
          v = va_arg(args, unsigned long);
        else if (length == 5)
          v = va_arg(args, size_t);
        else
          v = va_arg(args, unsigned int);
        if (length == 1) v = (unsigned short)v;
        if (length == 2) v = (unsigned char)v;
        PutInteger(out, s, v, false, c);
        break;
      }
      case 'c':
        if (length == 3) {
          fallback = true;
          break;
        }
        {
          char ch = char(va_arg(args, int));
          PutText(out, s, &ch, 1);
        }
        break;
      case 's': {
        if (length == 3) {
          fallback = true;
          break;
        }
        const char* str = va_arg(args, const char*);
        if (str == nullptr) str = s.precision < 0 || s.precision >= 6 ? "(null)" : "";
        size_t n = s.precision < 0 ? strlen(str) : strnlen(str, size_t(s.precision));
        PutText(out, s, str, n);
        break;
      }
      case 'p': {
        void* ptr = va_arg(args, void*);
        if (ptr == nullptr) {
          Conversion t = s;
          t.precision = -1;
          PutText(out, t, "(nil)", 5);
        } else {
          Conversion t = s;
          t.alt = true;
          PutInteger(out, t, (unsigned long long)(uintptr_t)ptr, false, 'x');
        }
        break;
      }
      case 'm': {
        char buffer[128];
        const char* msg = strerror_r(savedErrno, buffer, sizeof(buffer));
        size_t n = s.precision < 0 ? strlen(msg) : strnlen(msg, size_t(s.precision));
        PutText(out, s, msg, n);
        break;
      }
      case '%': out.Put('%'); break;
      case 'n':
        // Writes through a pointer: never from a log line.
        (void)va_arg(args, void*);
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        // One conversion through the C library: rebuild its conversion text.
        char conversion[48];
        int n = snprintf(conversion, sizeof(conversion), "%%%s%s%s%s%s%d", s.left ? "-" : "", s.plus ? "+" : "",
                         s.space ? " " : "", s.alt ? "#" : "", s.zero ? "0" : "", s.width);
        if (s.precision >= 0) n += snprintf(conversion + n, sizeof(conversion) - size_t(n), ".%d", s.precision);
        if (length == 6) conversion[n++] = 'L';
        conversion[n++] = c;
        conversion[n] = 0;
        size_t room = size_t(out.end - out.p) + 1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int written = length == 6 ? snprintf(out.p, room, conversion, va_arg(args, long double))
                                  : snprintf(out.p, room, conversion, va_arg(args, double));
#pragma GCC diagnostic pop
        if (written > 0) out.p += size_t(written) < room ? size_t(written) : room - 1;
        break;
      }
      default: fallback = true; break;
    }
  }
  if (fallback) {
    // On a bad conversion the library may report an error after writing a part.
    if (vsnprintf(text, size, format, whole) < 0) text[size - 1] = 0;
  } else {
    *out.p = 0;
  }
  va_end(whole);
}
