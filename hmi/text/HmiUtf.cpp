/*
 * Steps through NUL-terminated UTF-8 by lead byte to count, index, copy and mask characters, and
 * converts to and from UTF-16. Stepping is lenient: a stray or malformed byte still counts as a
 * character, so these functions get through any text. The converters are strict and stop at the
 * first bad sequence, keeping what was converted before it. The UTF-16 work buffer is the one
 * piece of shared state; the other functions touch only their arguments.
 */
#include "HmiUtf.h"

#include <stdlib.h>
#include <string.h>

namespace {
uint16_t* g_work = nullptr;
// Capacity in units, including the one for the terminating 0.
uint32_t g_workUnits = 0;

// Bytes of the character at `p` that lie before the text's NUL (at most its
// length by the lead byte).
uint32_t PresentLength(const char* p) {
  const uint32_t length = HmiUtf8Length(static_cast<uint8_t>(*p));
  // Starts at 1 without testing *p, so callers must check for the NUL first; in return each step
  // advances by at least one byte.
  uint32_t k = 1;
  while (k < length && p[k] != '\0') ++k;
  return k;
}

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Decodes the character at `p`; false when it is cut short, malformed,
// overlong, a surrogate or above U+10FFFF.
bool Decode(const char* p, uint32_t* code, uint32_t* length) {
  const auto* s = reinterpret_cast<const uint8_t*>(p);
  const uint8_t lead = s[0];
  uint32_t n;
  uint32_t c;
  // Smallest value that needs n bytes; a lower result is an overlong form. C1 81 decodes to 0x41,
  // below 0x80, and is refused.
  uint32_t least;
  if (lead < 0x80) {
    n = 1, c = lead, least = 0;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return false;
  }
  for (uint32_t k = 1; k < n; ++k) {
    if (!IsContinuation(s[k])) return false;  // also the NUL of a cut text
    c = c << 6 | (s[k] & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  *code = c;
  *length = n;
  return true;
}
}  // namespace

uint32_t HmiUtf8Length(uint8_t lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

uint32_t HmiUtf8Count(const char* text) {
  if (text == nullptr) return 0;
  uint32_t n = 0;
  for (const char* p = text; *p != '\0'; p += PresentLength(p)) ++n;
  return n;
}

const char* HmiUtf8At(const char* text, uint32_t i) {
  const char* p = text;
  for (; i > 0 && *p != '\0'; --i) p += PresentLength(p);
  return p;
}

char* HmiUtf8At(char* text, uint32_t i) { return const_cast<char*>(HmiUtf8At(static_cast<const char*>(text), i)); }

void HmiUtf8SetAt(char* text, uint32_t i, uint8_t byte) {
  char* p = HmiUtf8At(text, i);
  if (*p != '\0') *p = static_cast<char>(byte);
}

uint32_t HmiUtf8CopyChars(char* target, uint32_t byteLimit, const char* source, uint32_t n) {
  if (byteLimit == 0) return 0;
  const uint32_t room = byteLimit == kHmiNoByteLimit ? kHmiNoByteLimit : byteLimit - 1;
  uint32_t used = 0;
  uint32_t copied = 0;
  for (const char* p = source; copied < n && *p != '\0'; ++copied) {
    const uint32_t length = PresentLength(p);
    // `used` never exceeds `room`, so the subtraction cannot wrap. A character that does not fit
    // whole ends the copy.
    if (length > room - used) break;
    memcpy(target + used, p, length);
    used += length;
    p += length;
  }
  target[used] = '\0';
  return copied;
}

uint32_t HmiMaskText(const char* text, char* target, uint32_t size) {
  if (size == 0) return 0;
  uint32_t n = 0;
  for (const char* p = text; *p != '\0' && n + 1 < size; p += PresentLength(p)) target[n++] = *p == ' ' ? ' ' : '*';
  target[n] = '\0';
  return n;
}

uint32_t HmiUtf8ToUtf16(const char* text, uint16_t* units, uint32_t n) {
  uint32_t out = 0;
  const char* p = text;
  while (*p != '\0' && out < n) {
    uint32_t code;
    uint32_t length;
    if (!Decode(p, &code, &length)) break;
    if (code >= 0x10000) {
      // A surrogate pair is written whole or not at all.
      if (n - out < 2) break;
      code -= 0x10000;
      // U+1F600 leaves 0xF600, which gives 0xD83D and then 0xDE00.
      units[out++] = static_cast<uint16_t>(0xD800 | code >> 10);
      units[out++] = static_cast<uint16_t>(0xDC00 | (code & 0x3FF));
    } else {
      units[out++] = static_cast<uint16_t>(code);
    }
    p += length;
  }
  units[out] = 0;
  return out;
}

uint32_t HmiUtf16ToUtf8(const uint16_t* units, uint32_t n, char* target, uint32_t size) {
  if (size == 0) return 0;
  uint32_t used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t code = units[i];
    if (code >= 0xDC00 && code <= 0xDFFF) break;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 >= n || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) break;
      code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    uint8_t bytes[4];
    uint32_t length;
    if (code < 0x80) {
      bytes[0] = static_cast<uint8_t>(code), length = 1;
    } else if (code < 0x800) {
      bytes[0] = static_cast<uint8_t>(0xC0 | code >> 6), length = 2;
    } else if (code < 0x10000) {
      bytes[0] = static_cast<uint8_t>(0xE0 | code >> 12), length = 3;
    } else {
      bytes[0] = static_cast<uint8_t>(0xF0 | code >> 18), length = 4;
    }
    // Each following byte takes six bits, highest first: U+20AC becomes E2, 82, AC.
    for (uint32_t k = 1; k < length; ++k) bytes[k] = static_cast<uint8_t>(0x80 | (code >> 6 * (length - 1 - k) & 0x3F));
    if (length > size - 1 - used) break;
    memcpy(target + used, bytes, length);
    used += length;
  }
  target[used] = '\0';
  return used;
}

uint16_t* HmiWorkBuffer16(uint32_t n) {
  // n itself must be below the capacity, as n + 1 units are promised. Growing may move the block,
  // so a pointer from an earlier call is then invalid.
  if (n >= g_workUnits) {
    // Keeps the byte size below 2^31 and n + 1 from wrapping.
    if (n >= 0x7FFFFFFF / sizeof(uint16_t)) return nullptr;
    auto* grown = static_cast<uint16_t*>(realloc(g_work, (size_t{n} + 1) * sizeof(uint16_t)));
    // A failed realloc leaves the old block valid and still held by g_work.
    if (grown == nullptr) return nullptr;
    g_work = grown;
    g_workUnits = n + 1;
  }
  return g_work;
}

void HmiFreeWorkBuffer16() {
  free(g_work);
  // With both values reset, the next request allocates afresh.
  g_work = nullptr;
  g_workUnits = 0;
}
