// Slot 2 of the IEC library: STRING and WSTRING functions.
//
// STRING is a NUL-terminated text of bytes, WSTRING of 16-bit units; lengths
// are counted up to the terminator, at most 65535 (LEN and WLEN count the
// whole text and give its length modulo 65536); positions are 1-based.
// Every argument is an integer (texts as 32-bit addresses). Functions that
// produce a text write it into the calling task's result buffer and return
// the buffer's address (0 when the caller has no buffer). A result holds at
// most 2047 characters or 1023 units and is cut to that.
//
// Any argument may point into the task's own buffer (the result of an earlier
// call). The first text argument is then worked on in place; any other
// overlap is copied aside first, so no argument is overwritten before it has
// been read.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "IecRows.h"

namespace {

using WChar = uint16_t;
using Addr = uint32_t;  // a PLC address: the library's integer form of a pointer

constexpr uint32_t kBufferBytes = 2048;
constexpr uint32_t kBufferCount = 3;
constexpr uint32_t kFree = 0xFFFFFFFFu;
constexpr uint32_t kMaxTextLen = 0xFFFF;
constexpr uint32_t kMaxFormatField = 2047;  // widest width or precision a format may ask for

// A task's result buffer: its owner (the task id, kFree when free) and the
// text. The text is aligned for the C library's block copies.
struct ResultBuffer {
  std::atomic<uint32_t> owner{kFree};
  alignas(16) char text[kBufferBytes] = {};
};
static_assert(offsetof(ResultBuffer, text) % 16 == 0);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

constinit ResultBuffer g_buffers[kBufferCount];
constinit std::atomic<IecTaskIdSource> g_taskIdSource{nullptr};

template <typename C>
constexpr uint32_t kCapacity = kBufferBytes / sizeof(C) - 1;  // 2047 characters or 1023 units

template <typename T>
T* Ptr(Addr a) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(a));
}
Addr ToAddr(const void* p) { return static_cast<Addr>(reinterpret_cast<uintptr_t>(p)); }

// The calling task's buffer: the one it owns, else the first free one, which
// it claims. NULL outside a PLC task and when all three belong to others.
ResultBuffer* TaskBuffer() {
  const IecTaskIdSource source = g_taskIdSource.load(std::memory_order_acquire);
  if (source == nullptr) return nullptr;
  const uint32_t task = source();
  if (task == kFree) return nullptr;
  for (ResultBuffer& b : g_buffers) {
    if (b.owner.load(std::memory_order_acquire) == task) return &b;
  }
  for (ResultBuffer& b : g_buffers) {
    uint32_t expected = kFree;
    if (b.owner.compare_exchange_strong(expected, task, std::memory_order_acq_rel)) return &b;
    if (expected == task) return &b;
  }
  return nullptr;
}

template <typename C>
C* Text(ResultBuffer* b) {
  return reinterpret_cast<C*>(b->text);
}

// Bytes [p, p + units) overlap the buffer's text.
template <typename C>
bool Overlaps(const ResultBuffer* b, const C* p, uint32_t units) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t end = start + units * sizeof(C);
  const uintptr_t bufStart = reinterpret_cast<uintptr_t>(b->text);
  return units != 0 && start < bufStart + kBufferBytes && end > bufStart;
}

// memchr rather than strnlen: it stops at the terminator all the same and is
// the faster routine in the C library of both lanes.
uint32_t LenUpTo(const char* s, uint32_t limit) {
  if (s == nullptr) return 0;
  limit = std::min(limit, kMaxTextLen);
  const void* end = std::memchr(s, 0, limit);
  return end ? static_cast<uint32_t>(static_cast<const char*>(end) - s) : limit;
}
uint32_t LenUpTo(const WChar* s, uint32_t limit) {
  if (s == nullptr) return 0;
  limit = std::min(limit, kMaxTextLen);
  uint32_t n = 0;
  while (n < limit && s[n] != 0) ++n;
  return n;
}
template <typename C>
uint32_t Len(const C* s) {
  return LenUpTo(s, kMaxTextLen);
}

// Copies src up to its terminator, at most `limit` characters, into dst
// (which it must not overlap); gives the number copied. The terminator is not
// written.
uint32_t CopyUpTo(char* dst, const char* src, uint32_t limit) {
  if (limit == 0) return 0;
  const void* end = memccpy(dst, src, 0, limit);
  return end ? static_cast<uint32_t>(static_cast<char*>(const_cast<void*>(end)) - dst) - 1 : limit;
}

// ---- Building a result from pieces of the arguments ----

template <typename C>
struct Piece {
  const C* p;
  uint32_t n;
  bool ofFirst;  // a piece of the first text argument
};

// Writes the pieces one after the other into the buffer, cut to capacity,
// and terminates the result. When the first argument is the buffer itself,
// its pieces are moved in place (from the last piece back, so that no piece
// is overwritten before it has moved); any other overlap with the buffer is
// assembled in a copy first.
template <typename C, size_t N>
Addr Compose(ResultBuffer* b, const C* first, const Piece<C> (&pieces)[N]) {
  C* dst = Text<C>(b);
  uint32_t at[N];
  uint32_t len[N];
  uint32_t total = 0;
  bool inPlace = true;
  bool overlap = false;
  uint32_t firstEnd = 0;  // end (in units from dst) of the last in-place piece seen
  for (size_t i = 0; i < N; ++i) {
    len[i] = std::min(pieces[i].n, kCapacity<C> - total);
    at[i] = total;
    total += len[i];
    if (len[i] != 0 && at[i] < firstEnd) inPlace = false;  // would overwrite an earlier piece before it moves
    if (!Overlaps(b, pieces[i].p, len[i])) continue;
    overlap = true;
    if (first != dst || !pieces[i].ofFirst) {
      inPlace = false;
      continue;
    }
    firstEnd = static_cast<uint32_t>(pieces[i].p - dst) + len[i];
  }
  if (!overlap) {
    // memmove, not memcpy: the compiler inlines a bounded memcpy as a slow
    // string instruction on x86; both reach the same library routine.
    for (size_t i = 0; i < N; ++i) {
      if (len[i] != 0) std::memmove(dst + at[i], pieces[i].p, len[i] * sizeof(C));
    }
  } else if (inPlace) {
    for (size_t i = N; i-- > 0;) {
      if (len[i] != 0 && pieces[i].p != dst + at[i]) std::memmove(dst + at[i], pieces[i].p, len[i] * sizeof(C));
    }
  } else {
    C copy[kCapacity<C>];
    for (size_t i = 0; i < N; ++i) {
      if (len[i] != 0) std::memcpy(copy + at[i], pieces[i].p, len[i] * sizeof(C));
    }
    std::memcpy(dst, copy, total * sizeof(C));
  }
  dst[total] = 0;
  return ToAddr(dst);
}

template <typename C>
Addr Empty(ResultBuffer* b) {
  Text<C>(b)[0] = 0;
  return ToAddr(b->text);
}

// A 16-bit length or position argument.
uint32_t U16(uint32_t v) { return v & 0xFFFF; }

// ---- Assignment, comparison, length ----

// ST_STRING, ST_STRING_SAFE (kTerminate) and ST_WSTRING_SAFE: copy at most
// `size` characters, pad with terminators; returns the source.
template <typename C, bool kTerminate>
Addr Assign(Addr source, Addr destination, uint32_t size) {
  const C* src = Ptr<const C>(source);
  C* dst = Ptr<C>(destination);
  if (src == nullptr || dst == nullptr || size == 0) return source;
  uint32_t n = 0;
  if constexpr (sizeof(C) == 1) {
    const void* end = std::memchr(src, 0, size);
    n = end ? static_cast<uint32_t>(static_cast<const char*>(end) - src) : size;
  } else {
    while (n < size && src[n] != 0) ++n;
  }
  std::memmove(dst, src, n * sizeof(C));
  std::fill(dst + n, dst + size, C{0});
  if (kTerminate) dst[size - 1] = 0;
  return source;
}

// The comparisons, on unsigned characters or units in the manner of strcmp;
// 255 when either text is NULL.
enum class Relation { Eq, Ne, Le, Lt, Ge, Gt };

template <typename C, Relation R>
uint32_t Relate(Addr a, Addr b) {
  const C* x = Ptr<const C>(a);
  const C* y = Ptr<const C>(b);
  if (x == nullptr || y == nullptr) return 255;
  int c = 0;
  if constexpr (sizeof(C) == 1) {
    c = std::strcmp(x, y);
  } else {
    for (; *x == *y && *x != 0; ++x, ++y) {
    }
    c = *x == *y ? 0 : (*x < *y ? -1 : 1);
  }
  switch (R) {
    case Relation::Eq: return c == 0;
    case Relation::Ne: return c != 0;
    case Relation::Le: return c <= 0;
    case Relation::Lt: return c < 0;
    case Relation::Ge: return c >= 0;
    case Relation::Gt: return c > 0;
  }
  return 0;
}

// LEN and WLEN: the whole text up to its terminator, taken as a 16-bit number.
uint32_t FullLength(const char* s) { return static_cast<uint32_t>(strlen(s)); }
uint32_t FullLength(const WChar* s) {
  uint32_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}
template <typename C>
uint32_t Length(Addr s) {
  const C* text = Ptr<const C>(s);
  return text != nullptr ? U16(FullLength(text)) : 0;
}

// ---- The IEC text functions ----

template <typename C>
Addr Left(Addr in, uint32_t l) {
  ResultBuffer* b = TaskBuffer();
  if (b == nullptr) return 0;
  const C* s = Ptr<const C>(in);
  const uint32_t n = LenUpTo(s, std::min(U16(l), kCapacity<C>));
  return Compose<C>(b, s, {Piece<C>{s, n, true}});
}

template <typename C>
Addr Right(Addr in, uint32_t l) {
  ResultBuffer* b = TaskBuffer();
  if (b == nullptr) return 0;
  const C* s = Ptr<const C>(in);
  const uint32_t len = Len(s);
  const uint32_t n = std::min(U16(l), len);
  return Compose<C>(b, s, {Piece<C>{s + (len - n), n, true}});
}

template <typename C>
Addr Mid(Addr in, uint32_t l, uint32_t p) {
  ResultBuffer* b = TaskBuffer();
  if (b == nullptr) return 0;
  const C* s = Ptr<const C>(in);
  l = U16(l);
  p = U16(p);
  if (p == 0) return Compose<C>(b, s, {Piece<C>{s, LenUpTo(s, kCapacity<C>), true}});
  if (s == nullptr) return Empty<C>(b);
  const uint32_t n = std::min({l, kCapacity<C>, kMaxTextLen - (p - 1)});
  if constexpr (sizeof(C) == 1) {
    // Apart from the buffer: the text must reach P, then the range is copied
    // as it is measured.
    if (!Overlaps(b, s, (p - 1) + n)) {
      if (LenUpTo(s, p - 1) < p - 1) return Empty<C>(b);
      char* dst = Text<char>(b);
      dst[CopyUpTo(dst, s + (p - 1), n)] = 0;
      return ToAddr(dst);
    }
  }
  // Only the characters up to the end of the range are needed.
  const uint32_t len = LenUpTo(s, (p - 1) + std::min(l, kCapacity<C>));
  if (p > len) return Empty<C>(b);
  return Compose<C>(b, s, {Piece<C>{s + (p - 1), std::min(l, len - (p - 1)), true}});
}

template <typename C>
Addr Concat(Addr in1, Addr in2) {
  ResultBuffer* b = TaskBuffer();
  if (b == nullptr) return 0;
  const C* s1 = Ptr<const C>(in1);
  const C* s2 = Ptr<const C>(in2);
  if (s1 == nullptr || s2 == nullptr) return Empty<C>(b);
  if constexpr (sizeof(C) == 1) {
    // Neither text can reach into the buffer: each is copied as it is
    // measured.
    if (!Overlaps(b, s1, kCapacity<C>) && !Overlaps(b, s2, kCapacity<C>)) {
      char* dst = Text<char>(b);
      const uint32_t len1 = CopyUpTo(dst, s1, kCapacity<C>);
      const uint32_t len2 = CopyUpTo(dst + len1, s2, kCapacity<C> - len1);
      dst[len1 + len2] = 0;
      return ToAddr(dst);
    }
  }
  const uint32_t len1 = LenUpTo(s1, kCapacity<C>);
  const uint32_t len2 = LenUpTo(s2, kCapacity<C> - len1);
  return Compose<C>(b, s1, {Piece<C>{s1, len1, true}, Piece<C>{s2, len2, false}});
}

template <typename C>
Addr Insert(Addr in1, Addr in2, uint32_t p) {
  ResultBuffer* b = TaskBuffer();
  if (b == nullptr) return 0;
  const C* s1 = Ptr<const C>(in1);
  const C* s2 = Ptr<const C>(in2);
  p = U16(p);
  const uint32_t len1 = Len(s1);
  const uint32_t len2 = Len(s2);
  if (p > len1 || len2 == 0) return Compose<C>(b, s1, {Piece<C>{s1, len1, true}});
  return Compose<C>(b, s1, {Piece<C>{s1, p, true}, Piece<C>{s2, len2, false}, Piece<C>{s1 + p, len1 - p, true}});
}

template <typename C>
Addr Delete(Addr in, uint32_t l, uint32_t p) {
  ResultBuffer* b = TaskBuffer();
  if (b == nullptr) return 0;
  const C* s = Ptr<const C>(in);
  l = U16(l);
  p = U16(p);
  const uint32_t len = Len(s);
  if (p == 0 || l == 0 || p > len) return Compose<C>(b, s, {Piece<C>{s, len, true}});
  const uint32_t keep = p - 1;
  if (keep + l >= len) return Compose<C>(b, s, {Piece<C>{s, keep, true}});
  return Compose<C>(b, s, {Piece<C>{s, keep, true}, Piece<C>{s + keep + l, len - keep - l, true}});
}

template <typename C>
Addr Replace(Addr in1, Addr in2, uint32_t l, uint32_t p) {
  ResultBuffer* b = TaskBuffer();
  if (b == nullptr) return 0;
  const C* s1 = Ptr<const C>(in1);
  const C* s2 = Ptr<const C>(in2);
  l = U16(l);
  p = U16(p);
  const uint32_t len1 = Len(s1);
  if (p < 1 || p > len1 || l == 0) return Compose<C>(b, s1, {Piece<C>{s1, len1, true}});
  const uint32_t keep = p - 1;
  const uint32_t resume = std::min(keep + l, len1);
  return Compose<C>(
      b, s1, {Piece<C>{s1, keep, true}, Piece<C>{s2, Len(s2), false}, Piece<C>{s1 + resume, len1 - resume, true}});
}

// The first occurrence of needle[0, n) in hay[0, len): its offset, or len.
uint32_t Search(const char* hay, uint32_t len, const char* needle, uint32_t n) {
  const void* hit = memmem(hay, len, needle, n);
  return hit ? static_cast<uint32_t>(static_cast<const char*>(hit) - hay) : len;
}
uint32_t Search(const WChar* hay, uint32_t len, const WChar* needle, uint32_t n) {
  if (n > len) return len;
  const WChar* end = hay + (len - n) + 1;
  for (const WChar* at = hay; (at = std::find(at, end, needle[0])) != end; ++at) {
    if (std::memcmp(at, needle, n * sizeof(WChar)) == 0) return static_cast<uint32_t>(at - hay);
  }
  return len;
}

// The searched text is measured only as far as the search gets: blocks of
// growing size are checked for the terminator and searched in turn, each
// search reaching back into the previous block by the needle's length less
// one, so that an occurrence across the boundary is found.
constexpr uint32_t kFindFirstBlock = 2048;  // a text that fits a result takes one round

template <typename C>
uint32_t Find(Addr in1, Addr in2) {
  const C* s1 = Ptr<const C>(in1);
  const C* s2 = Ptr<const C>(in2);
  const uint32_t len2 = Len(s2);
  if (s1 == nullptr || len2 == 0) return 0;
  uint32_t known = 0;  // units of s1 known to come before its terminator
  for (uint32_t block = kFindFirstBlock;; block = std::min(block * 2, kMaxTextLen)) {
    const uint32_t want = std::min(block, kMaxTextLen - known);
    const uint32_t got = LenUpTo(s1 + known, want);
    const uint32_t from = known > len2 - 1 ? known - (len2 - 1) : 0;
    known += got;
    if (known >= len2 && got != 0) {
      const uint32_t at = Search(s1 + from, known - from, s2, len2);
      if (at != known - from) return from + at + 1;
    }
    if (got < want || known == kMaxTextLen) return 0;
  }
}

// ---- STRING <-> WSTRING ----

char NarrowUnit(uint32_t u) { return u < 128 ? static_cast<char>(u) : '?'; }

// Narrows src into the buffer, cut to 2047 characters; works in place when
// src is the buffer itself (a unit is read before its byte is written).
Addr NarrowInto(ResultBuffer* b, const WChar* src) {
  const uint32_t n = LenUpTo(src, kCapacity<char>);
  char* dst = Text<char>(b);
  WChar copy[kCapacity<char>];
  if (static_cast<const void*>(src) != dst && Overlaps(b, src, n)) {
    std::memcpy(copy, src, n * sizeof(WChar));
    src = copy;
  }
  for (uint32_t i = 0; i < n; ++i) dst[i] = NarrowUnit(src[i]);
  dst[n] = 0;
  return ToAddr(dst);
}

// Widens src into the buffer, cut to 1023 units; works in place from the end.
Addr WidenInto(ResultBuffer* b, const char* src, uint32_t n) {
  n = std::min(n, kCapacity<WChar>);
  WChar* dst = Text<WChar>(b);
  char copy[kCapacity<WChar>];
  if (static_cast<const void*>(src) != dst && Overlaps(b, src, n)) {
    std::memcpy(copy, src, n);
    src = copy;
  }
  dst[n] = 0;
  for (uint32_t i = n; i-- > 0;) dst[i] = static_cast<unsigned char>(NarrowUnit(static_cast<unsigned char>(src[i])));
  return ToAddr(dst);
}

// ---- Number to text ----

enum class Conversion { Int32, Int64, Double };

// A checked format and its conversion character.
struct Format {
  const char* text = nullptr;
  char conversion = 0;
};

// A format is used only when it holds exactly one conversion and that one
// suits the value: no "%%", no "*" (which would read another argument), no
// positional argument, no "%n" or "%s", and no width or precision beyond
// what a result can hold. Returns the conversion character, or 0.
char CheckFormat(const char* f, Conversion kind) {
  const char* pct = std::strchr(f, '%');
  if (pct == nullptr || std::strchr(pct + 1, '%') != nullptr) return 0;
  const char* c = pct + 1;
  while (*c != 0 && std::strchr("-+ #0'", *c) != nullptr) ++c;
  auto number = [&c]() {
    uint32_t v = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
      v = v * 10 + static_cast<uint32_t>(*c - '0');
      if (v > kMaxFormatField) return false;
    }
    return true;
  };
  if (!number()) return 0;
  if (*c == '.') {
    ++c;
    if (!number()) return 0;
  }
  const char* mod = c;
  while (*c != 0 && std::strchr("hlLqjzt", *c) != nullptr) ++c;
  const std::string_view length(mod, static_cast<size_t>(c - mod));
  const char conv = *c;
  if (conv == 0) return 0;
  bool suits = false;
  switch (kind) {
    case Conversion::Int32:
      suits = conv == 'c' ? length.empty()
                          : std::strchr("diouxX", conv) != nullptr &&
                                (length.empty() || length == "h" || length == "hh" || length == "l");
      break;
    case Conversion::Int64:
      suits = std::strchr("diouxX", conv) != nullptr && (length == "ll" || length == "j" || length == "q");
      break;
    case Conversion::Double:
      suits = std::strchr("fFeEgGaA", conv) != nullptr && (length.empty() || length == "l");
      break;
  }
  return suits ? conv : 0;
}

Format DefaultFormat(Conversion kind, uint32_t type) {
  switch (kind) {
    case Conversion::Int32:
      if (type == 1 || type == 2 || type == 5 || type == 9) return {"%d", 'd'};
      if (type == 3 || type == 6 || type == 10) return {"%u", 'u'};
      if (type == 4 || type == 7 || type == 11) return {"%X", 'X'};
      break;
    case Conversion::Int64:
      if (type == 12) return {"%lld", 'd'};
      if (type == 13) return {"%llu", 'u'};
      if (type == 14) return {"%llX", 'X'};
      break;
    case Conversion::Double:
      if (type == 15) return {"%g", 'g'};
      if (type == 16) return {"%.13g", 'g'};
      break;
  }
  return {};
}

// The given format when it suits, the type's default when none is given;
// no text (an empty result) otherwise.
Format ChooseFormat(const char* given, Conversion kind, uint32_t type) {
  if (given == nullptr || given[0] == 0) return DefaultFormat(kind, type & 0xFF);
  const char conv = CheckFormat(given, kind);
  if (conv == 0) return {};
  return {given, conv};
}

// Formats one value into out[0..size) by a checked format; out is left empty
// on any failure.
void FormatValue(char* out, size_t size, Format f, Conversion kind, uint64_t bits) {
  const bool isSigned = f.conversion == 'd' || f.conversion == 'i' || f.conversion == 'c';
  int r = -1;
  switch (kind) {
    case Conversion::Int32:
      r = isSigned ? std::snprintf(out, size, f.text, static_cast<int32_t>(bits))
                   : std::snprintf(out, size, f.text, static_cast<uint32_t>(bits));
      break;
    case Conversion::Int64:
      r = isSigned ? std::snprintf(out, size, f.text, static_cast<long long>(bits))
                   : std::snprintf(out, size, f.text, static_cast<unsigned long long>(bits));
      break;
    case Conversion::Double: r = std::snprintf(out, size, f.text, std::bit_cast<double>(bits)); break;
  }
  if (r < 0) out[0] = 0;
}

Addr ToStringText(Conversion kind, uint64_t bits, uint32_t type, Addr format) {
  ResultBuffer* b = TaskBuffer();
  if (b == nullptr) return 0;
  const char* given = Ptr<const char>(format);
  char copy[kBufferBytes];
  const uint32_t n = LenUpTo(given, kCapacity<char>);
  if (Overlaps(b, given, n + 1)) {
    std::memcpy(copy, given, n);
    copy[n] = 0;
    given = copy;
  }
  const Format f = ChooseFormat(given, kind, type);
  if (f.text == nullptr) return Empty<char>(b);
  FormatValue(b->text, kBufferBytes, f, kind, bits);
  return ToAddr(b->text);
}

// The WSTRING forms narrow their format to at most 10 characters and format
// into at most `width` characters before widening.
Addr ToWStringText(Conversion kind, uint64_t bits, uint32_t type, Addr format, size_t width) {
  ResultBuffer* b = TaskBuffer();
  if (b == nullptr) return 0;
  const WChar* wf = Ptr<const WChar>(format);
  char narrowed[11];
  const uint32_t n = LenUpTo(wf, 10);
  for (uint32_t i = 0; i < n; ++i) narrowed[i] = NarrowUnit(wf[i]);
  narrowed[n] = 0;
  const Format f = ChooseFormat(narrowed, kind, type);
  char text[40] = "";
  if (f.text != nullptr) FormatValue(text, std::min(width + 1, sizeof text), f, kind, bits);
  return WidenInto(b, text, static_cast<uint32_t>(std::strlen(text)));
}

// ---- Text to number ----

// The unsigned parsers' base: by a prefix at the very start of the text.
const char* BasePrefix(const char* s, int* base) {
  if (std::strncmp(s, "16#", 3) == 0) return *base = 16, s + 3;
  if (std::strncmp(s, "2#", 2) == 0) return *base = 2, s + 2;
  if (std::strncmp(s, "8#", 2) == 0) return *base = 8, s + 2;
  if (std::strncmp(s, "0x", 2) == 0) return *base = 16, s + 2;
  return *base = 10, s;
}

// Decimal, optional sign and leading white space; the whole text must be
// read and the value lie in [lo, hi]. 0 otherwise.
int64_t ParseSigned(const char* s, int64_t lo, int64_t hi) {
  if (s == nullptr) return 0;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (*end != 0 || errno == ERANGE || v < lo || v > hi) return 0;
  return v;
}

// With the base prefixes; no "-" anywhere; the whole text read; at most max.
uint64_t ParseUnsigned(const char* s, uint64_t max) {
  if (s == nullptr || std::strchr(s, '-') != nullptr) return 0;
  int base = 10;
  const char* digits = BasePrefix(s, &base);
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(digits, &end, base);
  if (*end != 0 || errno == ERANGE || v > max) return 0;
  return v;
}

// strtod; 0.0 unless the whole text is read and the value does not overflow.
double ParseDouble(const char* s) {
  if (s == nullptr) return 0.0;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  if (*end != 0 || (errno == ERANGE && std::isinf(v))) return 0.0;
  return v;
}

uint32_t StringToInt(const char* s, uint32_t type) {
  switch (type & 0xFF) {
    case 2: return static_cast<uint32_t>(ParseSigned(s, -128, 127));
    case 5: return static_cast<uint32_t>(ParseSigned(s, -32768, 32767));
    case 9: return static_cast<uint32_t>(ParseSigned(s, INT32_MIN, INT32_MAX));
    default: return 0;
  }
}

uint32_t StringToUint(const char* s, uint32_t type) {
  switch (type & 0xFF) {
    case 3:
    case 4: return static_cast<uint32_t>(ParseUnsigned(s, 255));
    case 6:
    case 7: return static_cast<uint32_t>(ParseUnsigned(s, 65535));
    case 10:
    case 11: return static_cast<uint32_t>(ParseUnsigned(s, UINT32_MAX));
    default: return 0;
  }
}

uint32_t StringToReal(const char* s, uint32_t type) {
  type &= 0xFF;
  if (type != 15 && type != 16) return 0;
  const double v = ParseDouble(s);
  if (type == 15 && std::fabs(v) > static_cast<double>(FLT_MAX)) return 0;
  return std::bit_cast<uint32_t>(static_cast<float>(v));
}

// ---- Number and text conversions of the rows ----

Addr IntToString(uint32_t v, uint32_t type, Addr f) { return ToStringText(Conversion::Int32, v, type, f); }
Addr Int64ToString(uint64_t v, uint32_t type, Addr f) { return ToStringText(Conversion::Int64, v, type, f); }
// REAL values are formatted widened to double.
uint64_t Widened(uint32_t real) { return std::bit_cast<uint64_t>(static_cast<double>(std::bit_cast<float>(real))); }
Addr RealToString(uint32_t v, uint32_t type, Addr f) { return ToStringText(Conversion::Double, Widened(v), type, f); }
Addr LrealToString(uint64_t v) { return ToStringText(Conversion::Double, v, 16, 0); }
Addr IntToWString(uint32_t v, uint32_t type, Addr f) { return ToWStringText(Conversion::Int32, v, type, f, 19); }
Addr Int64ToWString(uint64_t v, uint32_t type, Addr f) { return ToWStringText(Conversion::Int64, v, type, f, 39); }
Addr RealToWString(uint32_t v, uint32_t type, Addr f) {
  return ToWStringText(Conversion::Double, Widened(v), type, f, 39);
}
Addr LrealToWString(uint64_t v) { return ToWStringText(Conversion::Double, v, 16, 0, 39); }

// The text argument of a text-to-number row: a STRING as it is; a WSTRING
// narrowed into the task's buffer, which serves as scratch space (NULL, read
// as 0, without a buffer). The unsigned forms refuse a WSTRING with a "-"
// unit anywhere, also beyond the part that is narrowed.
template <typename C>
const char* NumberText(Addr in, bool unsignedForm) {
  if constexpr (sizeof(C) == 1) {
    return Ptr<const char>(in);
  } else {
    ResultBuffer* b = TaskBuffer();
    const WChar* s = Ptr<const WChar>(in);
    if (b == nullptr || s == nullptr) return nullptr;
    if (unsignedForm) {
      const uint32_t len = Len(s);
      if (std::find(s, s + len, WChar{'-'}) != s + len) return nullptr;
    }
    NarrowInto(b, s);
    return b->text;
  }
}

template <typename C>
uint32_t ToInt(Addr s, uint32_t type) {
  return StringToInt(NumberText<C>(s, false), type);
}
template <typename C>
uint32_t ToUint(Addr s, uint32_t type) {
  return StringToUint(NumberText<C>(s, true), type);
}
template <typename C>
uint32_t ToReal(Addr s, uint32_t type) {
  return StringToReal(NumberText<C>(s, false), type);
}
template <typename C>
uint64_t ToLint(Addr s) {
  return static_cast<uint64_t>(ParseSigned(NumberText<C>(s, false), INT64_MIN, INT64_MAX));
}
template <typename C>
uint64_t ToUlint(Addr s) {
  return ParseUnsigned(NumberText<C>(s, true), UINT64_MAX);
}
uint64_t StringToLreal(Addr s) { return std::bit_cast<uint64_t>(ParseDouble(Ptr<const char>(s))); }
uint64_t WStringToLreal(Addr s, uint32_t type) {
  const char* text = NumberText<WChar>(s, false);
  return (type & 0xFF) == 16 ? std::bit_cast<uint64_t>(ParseDouble(text)) : 0;
}

Addr StringToWString(Addr s) {
  ResultBuffer* b = TaskBuffer();
  if (b == nullptr) return 0;
  const char* text = Ptr<const char>(s);
  return WidenInto(b, text, LenUpTo(text, kCapacity<WChar>));
}
Addr WStringToString(Addr s) {
  ResultBuffer* b = TaskBuffer();
  if (b == nullptr) return 0;
  return NarrowInto(b, Ptr<const WChar>(s));
}

}  // namespace

void IecSetTaskIdSource(IecTaskIdSource source) { g_taskIdSource.store(source, std::memory_order_release); }

void IecReleaseStringBuffers() {
  for (ResultBuffer& b : g_buffers) b.owner.store(kFree, std::memory_order_release);
}

const IecFunctionRow kIecStringRows[kIecStringRowCount] = {
    IEC_ROW("ST_STRING", Assign<char, false>),
    IEC_ROW("EQ_STRING", Relate<char, Relation::Eq>),
    IEC_ROW("NE_STRING", Relate<char, Relation::Ne>),
    IEC_ROW("LE_STRING", Relate<char, Relation::Le>),
    IEC_ROW("LT_STRING", Relate<char, Relation::Lt>),
    IEC_ROW("GE_STRING", Relate<char, Relation::Ge>),
    IEC_ROW("GT_STRING", Relate<char, Relation::Gt>),
    IEC_ROW("LEN", Length<char>),
    IEC_ROW("LEFT", Left<char>),
    IEC_ROW("RIGHT", Right<char>),
    IEC_ROW("MID", Mid<char>),
    IEC_ROW("CONCAT", Concat<char>),
    IEC_ROW("INSERT", Insert<char>),
    IEC_ROW("DELETE", Delete<char>),
    IEC_ROW("REPLACE", Replace<char>),
    IEC_ROW("FIND", Find<char>),
    IEC_ROW("INT_TO_STRING", IntToString),
    IEC_ROW("REAL_TO_STRING", RealToString),
    IEC_ROW("LREAL_TO_STRING", LrealToString),
    IEC_ROW("STRING_TO_INT", ToInt<char>),
    IEC_ROW("STRING_TO_UINT", ToUint<char>),
    IEC_ROW("STRING_TO_REAL", ToReal<char>),
    IEC_ROW("STRING_TO_LREAL", StringToLreal),
    IEC_ROW("ST_STRING_SAFE", Assign<char, true>),
    IEC_ROW("INT64_TO_STRING", Int64ToString),
    IEC_ROW("STRING_TO_LINT", ToLint<char>),
    IEC_ROW("STRING_TO_ULINT", ToUlint<char>),
    IEC_ROW("ST_WSTRING_SAFE", Assign<WChar, true>),
    IEC_ROW("WLEN", Length<WChar>),
    IEC_ROW("WCONCAT", Concat<WChar>),
    IEC_ROW("WLEFT", Left<WChar>),
    IEC_ROW("WRIGHT", Right<WChar>),
    IEC_ROW("WMID", Mid<WChar>),
    IEC_ROW("WINSERT", Insert<WChar>),
    IEC_ROW("WDELETE", Delete<WChar>),
    IEC_ROW("WREPLACE", Replace<WChar>),
    IEC_ROW("WFIND", Find<WChar>),
    IEC_ROW("INT_TO_WSTRING", IntToWString),
    IEC_ROW("WSTRING_TO_INT", ToInt<WChar>),
    IEC_ROW("WSTRING_TO_UINT", ToUint<WChar>),
    IEC_ROW("WSTRING_TO_REAL", ToReal<WChar>),
    IEC_ROW("WSTRING_TO_LREAL", WStringToLreal),
    IEC_ROW("REAL_TO_WSTRING", RealToWString),
    IEC_ROW("LREAL_TO_WSTRING", LrealToWString),
    IEC_ROW("STRING_TO_WSTRING", StringToWString),
    IEC_ROW("WSTRING_TO_STRING", WStringToString),
    IEC_ROW("EQ_WSTRING", Relate<WChar, Relation::Eq>),
    IEC_ROW("NE_WSTRING", Relate<WChar, Relation::Ne>),
    IEC_ROW("LE_WSTRING", Relate<WChar, Relation::Le>),
    IEC_ROW("LT_WSTRING", Relate<WChar, Relation::Lt>),
    IEC_ROW("GE_WSTRING", Relate<WChar, Relation::Ge>),
    IEC_ROW("GT_WSTRING", Relate<WChar, Relation::Gt>),
    IEC_ROW("INT64_TO_WSTRING", Int64ToWString),
    IEC_ROW("WSTRING_TO_LINT", ToLint<WChar>),
    IEC_ROW("WSTRING_TO_ULINT", ToUlint<WChar>),
};
