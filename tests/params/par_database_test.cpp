/*
 * Checks how the parameter database finds a number, converts its value and controls access to it.
 * Most tests register a small table and then call KwGetParameter or KwSetParameter on it. The type
 * argument works both ways: 0 asks for the entry's own type and the call writes the resolved type
 * back, which is why tests reset it between calls. Code 0 means done, 1 unknown number, 2 unusable
 * type, 3 refused value, 4 no access and 10 a missing or too small buffer. Numbers found in no
 * table go to the fallbacks in order of registration.
 */
#include <cmath>
#include <cstring>
#include <string>

#include "par_fixture.h"
#include "system/SysTime.h"

namespace {

using partest::As;
using partest::ParFixture;

constexpr uint16_t kNum = 1000;

// Gives the bit pattern of a float with the upper 32 bits zero, so that it fits the 64-bit columns
// of the case tables; 1.5f becomes 0x3FC00000. The copy avoids reading a float through a pointer
// of another type.
uint64_t FloatBits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// One entry of any type over an 8-byte store.
struct OneEntry {
  // Aligned for the widest type, and larger than the 8 bytes that are filled, so the bytes behind
  // them are zero.
  alignas(8) uint8_t store[32] = {};
  // The second row stays zero; a first number of 0 ends a table.
  ParEntry table[2] = {};
  OneEntry(uint8_t type, uint64_t raw, uint8_t bit = 0) {
    // On a little-endian machine the low bytes come first, so a narrow entry sees the low part of
    // raw: a UINT entry reads 0x9C40 from 40000.
    memcpy(store, &raw, sizeof(raw));
    table[0] = ParEntry{kNum, 0, type, store, 1, bit, KW_PAR_READ | KW_PAR_WRITE, nullptr};
    KwParAddTable(table);
  }
};

// One read: an entry of entryType holding stored is asked for as want, where 0 means its own type.
// For rows with a nonzero code the columns after it are not checked.
struct ReadCase {
  const char* what;
  uint8_t entryType;
  uint64_t stored;
  uint8_t want;
  uint32_t code;
  uint8_t resolved;
  uint32_t length;
  uint64_t value;  // the low `length` bytes are compared
};

// Integers are taken as signed when converted, even from unsigned entries: UINT 40000 is 0x9C40,
// read as -25536, and gives 0xFFFF9C40 as DINT. A narrower target keeps the low bytes. REAL is cut
// towards zero, so -3.75 becomes -3, and NaN becomes 0.
TEST_F(ParFixture, ReadConversions) {
  const ReadCase cases[] = {
      {"UINT own", KW_PAR_UINT, 40000, 0, 0, KW_PAR_UINT, 2, 40000},
      {"UINT as UINT", KW_PAR_UINT, 40000, KW_PAR_UINT, 0, KW_PAR_UINT, 2, 40000},
      {"UINT as DINT reads signed", KW_PAR_UINT, 40000, KW_PAR_DINT, 0, KW_PAR_DINT, 4, 0xFFFF9C40u},
      {"UINT as LINT", KW_PAR_UINT, 40000, KW_PAR_LINT, 0, KW_PAR_LINT, 8, 0xFFFFFFFFFFFF9C40ull},
      {"UINT as REAL", KW_PAR_UINT, 40000, KW_PAR_REAL, 0, KW_PAR_REAL, 4, FloatBits(-25536.0f)},
      {"UINT as BOOL: low byte", KW_PAR_UINT, 40000, KW_PAR_BOOL, 0, KW_PAR_BOOL, 1, 0x40},
      {"INT -5 as DINT", KW_PAR_INT, 0xFFFB, KW_PAR_DINT, 0, KW_PAR_DINT, 4, 0xFFFFFFFBu},
      {"DINT -2 as UINT", KW_PAR_DINT, 0xFFFFFFFEu, KW_PAR_UINT, 0, KW_PAR_UINT, 2, 0xFFFE},
      {"UDINT max as LINT", KW_PAR_UDINT, 0xFFFFFFFFu, KW_PAR_LINT, 0, KW_PAR_LINT, 8, ~0ull},
      {"REAL 3.75 as DINT", KW_PAR_REAL, FloatBits(3.75f), KW_PAR_DINT, 0, KW_PAR_DINT, 4, 3},
      {"REAL -3.75 as INT", KW_PAR_REAL, FloatBits(-3.75f), KW_PAR_INT, 0, KW_PAR_INT, 2, 0xFFFD},
      {"REAL own", KW_PAR_REAL, FloatBits(1.5f), 0, 0, KW_PAR_REAL, 4, FloatBits(1.5f)},
      {"REAL NaN as DINT", KW_PAR_REAL, FloatBits(NAN), KW_PAR_DINT, 0, KW_PAR_DINT, 4, 0},
      {"LINT as DINT: low bytes", KW_PAR_LINT, 0x123456789ull, KW_PAR_DINT, 0, KW_PAR_DINT, 4, 0x23456789u},
      {"ULINT own", KW_PAR_ULINT, 0x8000000000000001ull, 0, 0, KW_PAR_ULINT, 8, 0x8000000000000001ull},
      {"BOOL own", KW_PAR_BOOL, 0x0008, 0, 0, KW_PAR_BOOL, 1, 1},
      {"BOOL clear", KW_PAR_BOOL, 0xFFF7, 0, 0, KW_PAR_BOOL, 1, 0},
      {"BOOL as DINT", KW_PAR_BOOL, 0x0008, KW_PAR_DINT, 0, KW_PAR_DINT, 4, 1},
      {"requested type 2", KW_PAR_UINT, 1, 2, 2, 2, 0, 0},
      {"requested type 13", KW_PAR_UINT, 1, 13, 2, 13, 0, 0},
      {"entry type 9", 9, 1, 0, 2, 0, 0, 0},
  };
  for (const ReadCase& c : cases) {
    // Empties the database. All cases use the same number and the first table registered wins, so
    // without this every case would find the first one's entry.
    KwParInit();
    // The bit number matters for BOOL entries: bit 3 is mask 0x0008, so a stored 0x0008 reads as 1
    // and 0xFFF7 as 0.
    OneEntry e(c.entryType, c.stored, 3);
    uint8_t type = c.want;
    uint8_t out[16];
    // The fill pattern shows whether the call writes too much: the byte right behind the value
    // must still be 0xAA.
    memset(out, 0xAA, sizeof(out));
    uint32_t length = 0xDEAD;
    ASSERT_EQ(KwGetParameter(0, kNum, 0, &type, out, sizeof(out), &length), c.code) << c.what;
    if (c.code != 0) continue;
    EXPECT_EQ(type, c.resolved) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
    uint64_t got = 0;
    memcpy(&got, out, c.length);
    // Keeps the low bytes of the expected value; length 2 gives 0xFFFF. Length 8 needs its own
    // branch because shifting a 64-bit value by 64 is undefined.
    uint64_t mask = c.length == 8 ? ~0ull : ((1ull << (8 * c.length)) - 1);
    EXPECT_EQ(got, c.value & mask) << c.what;
    EXPECT_EQ(out[c.length], 0xAA) << c.what << ": wrote past the value";
  }
}

TEST_F(ParFixture, ReadStringAndBuffers) {
  char text[16] = "abc";
  ParEntry table[] = {{kNum, 0, KW_PAR_STRING, text, 1, 0, KW_PAR_READ, nullptr},
                      {kNum + 1, 0, KW_PAR_UINT, text, 1, 0, KW_PAR_READ, nullptr},
                      {}};
  KwParAddTable(table);
  uint8_t type = 0;
  char out[8] = {};
  uint32_t length = 0;
  ASSERT_EQ(KwGetParameter(0, kNum, 0, &type, out, sizeof(out), &length), 0u);
  EXPECT_EQ(type, KW_PAR_STRING);
  // The length counts the characters without a terminator, so the text is compared by length and
  // not as a C string.
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::string(out, 3), "abc");

  // Too small or missing: 10, with the needed length reported.
  type = KW_PAR_LINT;
  // The size needed follows from the type asked for, not from the entry: a 2-byte UINT read as
  // LINT needs 8 bytes, and 4 are offered.
  EXPECT_EQ(KwGetParameter(0, kNum + 1, 0, &type, out, 4, &length), 10u);
  EXPECT_EQ(length, 8u);
  type = 0;
  EXPECT_EQ(KwGetParameter(0, kNum + 1, 0, &type, nullptr, 0, &length), 10u);
  type = 0;
  // The text needs three bytes. With room for two the read is refused instead of cutting the text.
  EXPECT_EQ(KwGetParameter(0, kNum, 0, &type, out, 2, &length), 10u);
}

// One write: value, of type given and size bytes long, goes into an entry that holds before. The
// columns after and length are checked for refused writes as well.
struct WriteCase {
  const char* what;
  uint8_t entryType;
  uint64_t before;
  uint8_t given;
  uint64_t value;  // raw bytes of the given value
  uint32_t size;
  uint32_t code;
  uint64_t after;  // the store's first 8 bytes
  uint32_t length;
};

// Preset for the length. It survives only in the rows where the given type itself is invalid,
// since no length can be worked out for it.
constexpr uint32_t kUntouched = 0xDEAD;

// A REAL is cut towards zero and must fit the integer range used on the way: 3.0e9 into INT is
// refused, while -2^31 fits and leaves its low 16 bits, 0. Integers are sign-extended or cut
// without an error, so 0x12345 into INT stores 0x2345. A BOOL value is accepted by BOOL entries
// and refused by the INT, DINT and REAL ones.
TEST_F(ParFixture, WriteConversions) {
  const WriteCase cases[] = {
      {"REAL 3.9 into INT", KW_PAR_INT, 0, KW_PAR_REAL, FloatBits(3.9f), 4, 0, 3, 4},
      {"REAL 3.0e9 into INT", KW_PAR_INT, 7, KW_PAR_REAL, FloatBits(3.0e9f), 4, 3, 7, 4},
      {"REAL -2^31 into INT", KW_PAR_INT, 7, KW_PAR_REAL, FloatBits(-2147483648.0f), 4, 0, 0, 4},
      {"REAL NaN into DINT", KW_PAR_DINT, 7, KW_PAR_REAL, FloatBits(NAN), 4, 3, 7, 4},
      {"REAL -3.9 into UDINT", KW_PAR_UDINT, 0, KW_PAR_REAL, FloatBits(-3.9f), 4, 0, 0xFFFFFFFDu, 4},
      {"DINT into INT: low 16 bits", KW_PAR_INT, 0, KW_PAR_DINT, 0x12345, 4, 0, 0x2345, 4},
      {"BOOL into INT", KW_PAR_INT, 7, KW_PAR_BOOL, 1, 1, 3, 7, 1},
      {"UINT into DINT sign-extends", KW_PAR_DINT, 0, KW_PAR_UINT, 40000, 2, 0, 0xFFFF9C40u, 2},
      {"LINT into DINT: low 32 bits", KW_PAR_DINT, 0, KW_PAR_LINT, 0x100000005ull, 8, 0, 5, 8},
      {"BOOL into DINT", KW_PAR_DINT, 7, KW_PAR_BOOL, 1, 1, 3, 7, 1},
      {"INT -2 into REAL", KW_PAR_REAL, 0, KW_PAR_INT, 0xFFFE, 2, 0, FloatBits(-2.0f), 2},
      {"UDINT max into REAL reads signed", KW_PAR_REAL, 0, KW_PAR_UDINT, 0xFFFFFFFFu, 4, 0, FloatBits(-1.0f), 4},
      {"BOOL into REAL", KW_PAR_REAL, 7, KW_PAR_BOOL, 1, 1, 3, 7, 1},
      {"REAL -1.5 into LINT", KW_PAR_LINT, 0, KW_PAR_REAL, FloatBits(-1.5f), 4, 0, ~0ull, 4},
      {"DINT -7 into ULINT", KW_PAR_ULINT, 0, KW_PAR_DINT, 0xFFFFFFF9u, 4, 0, 0xFFFFFFFFFFFFFFF9ull, 4},
      {"ULINT into LINT", KW_PAR_LINT, 0, KW_PAR_ULINT, 0x8000000000000001ull, 8, 0, 0x8000000000000001ull, 8},
      {"REAL 1e30 into LINT", KW_PAR_LINT, 7, KW_PAR_REAL, FloatBits(1e30f), 4, 3, 7, 4},
      {"INT 0 clears BOOL bit 4", KW_PAR_BOOL, 0xFFFF, KW_PAR_INT, 0, 2, 0, 0xFFEF, 2},
      {"REAL 0.5 sets BOOL bit 4", KW_PAR_BOOL, 0x0100, KW_PAR_REAL, FloatBits(0.5f), 4, 0, 0x0110, 4},
      {"BOOL sets BOOL", KW_PAR_BOOL, 0, KW_PAR_BOOL, 1, 1, 0, 0x0010, 1},
      {"own type", KW_PAR_UINT, 0, 0, 0xBEEF, 2, 0, 0xBEEF, 2},
      {"value shorter than its type", KW_PAR_DINT, 7, KW_PAR_DINT, 5, 2, 10, 7, 4},
      {"given type 2", KW_PAR_DINT, 7, 2, 5, 4, 3, 7, kUntouched},
      {"given type 13", KW_PAR_DINT, 7, 13, 5, 4, 3, 7, kUntouched},
      {"entry type 10", 10, 7, KW_PAR_DINT, 5, 4, 2, 7, 4},
      {"INT into STRING entry", KW_PAR_STRING, 0x6162, KW_PAR_INT, 5, 2, 3, 0x6162, 2},
  };
  for (const WriteCase& c : cases) {
    KwParInit();
    // Bit 4 is mask 0x0010. Writing a BOOL changes that bit alone: 0xFFFF becomes 0xFFEF, and
    // 0x0100 becomes 0x0110.
    OneEntry e(c.entryType, c.before, 4);
    uint8_t type = c.given;
    uint32_t length = kUntouched;
    // The call reads the value's first bytes, so on a little-endian machine a size of 2 passes the
    // low 16 bits. A DINT given with only 2 bytes is refused with code 10.
    ASSERT_EQ(KwSetParameter(0, kNum, 0, &type, &c.value, c.size, &length, 0), c.code) << c.what;
    // For a refused write, after equals before: the store must not be changed in part.
    EXPECT_EQ(As<uint64_t>(e.store), c.after) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
    if (c.given == 0) {
      EXPECT_EQ(type, c.entryType) << c.what;
    }
  }
}

TEST_F(ParFixture, WriteStringAndMissingValue) {
  char text[16];
  // Filled with 'x' so that the end of the text can come only from the terminator the write adds.
  memset(text, 'x', sizeof(text));
  ParEntry table[] = {{kNum, 0, KW_PAR_STRING, text, 1, 0, KW_PAR_WRITE, nullptr}, {}};
  KwParAddTable(table);
  uint8_t type = 0;
  uint32_t length = 0;
  // Five bytes of a longer text: only they are copied, then the terminator.
  ASSERT_EQ(KwSetParameter(0, kNum, 0, &type, "hello world", 5, &length, 0), 0u);
  EXPECT_EQ(type, KW_PAR_STRING);
  EXPECT_EQ(length, 5u);
  EXPECT_STREQ(text, "hello");
  type = KW_PAR_STRING;
  EXPECT_EQ(KwSetParameter(0, kNum, 0, &type, nullptr, 0, &length, 0), 10u);
}

TEST_F(ParFixture, AccessAndNotify) {
  static std::vector<std::pair<uint32_t, uint16_t>> calls;
  calls.clear();
  static uint16_t value = 5;
  // The first argument tells the moment: 0 before a read, 1 after a write. The lambda captures
  // nothing, so it can serve as a plain function pointer, and calls and value have to be static
  // for it.
  auto notify = [](uint32_t phase, uint16_t number, uint32_t) {
    calls.emplace_back(phase, number);
    if (phase == 0) value = 42;  // the owner refreshes before a read
  };
  ParEntry table[] = {{kNum, 0, KW_PAR_UINT, &value, 1, 0, KW_PAR_READ | KW_PAR_WRITE, notify},
                      {kNum + 1, 0, KW_PAR_UINT, &value, 1, 0, KW_PAR_READ, notify},
                      {kNum + 2, 0, KW_PAR_UINT, &value, 1, 0, KW_PAR_WRITE, notify},
                      {}};
  KwParAddTable(table);
  uint8_t type = 0;
  uint16_t out = 0;
  uint32_t length = 0;
  ASSERT_EQ(KwGetParameter(0, kNum, 0, &type, &out, sizeof(out), &length), 0u);
  // 42 and not 5, so the notification ran before the value was copied out.
  EXPECT_EQ(out, 42);
  uint16_t in = 7;
  type = 0;
  ASSERT_EQ(KwSetParameter(0, kNum, 0, &type, &in, 2, &length, 0), 0u);
  EXPECT_EQ(value, 7);
  // A refused write does not notify.
  type = KW_PAR_BOOL;
  EXPECT_EQ(KwSetParameter(0, kNum, 0, &type, &in, 1, &length, 0), 3u);
  type = 0;
  EXPECT_EQ(KwSetParameter(0, kNum + 1, 0, &type, &in, 2, &length, 0), 4u);
  type = 0;
  EXPECT_EQ(KwGetParameter(0, kNum + 2, 0, &type, &out, sizeof(out), &length), 4u);
  // Two calls in all: the accesses refused with code 3 or 4 did not reach the owner.
  std::vector<std::pair<uint32_t, uint16_t>> expected = {{0, kNum}, {1, kNum}};
  EXPECT_EQ(calls, expected);
}

// One entry covers 20 numbers, packed 16 bits to a word. Offset 17 is word 17 / 16 = 1 and bit 17
// % 16 = 1, so the write sets words[1] to 0x0002.
TEST_F(ParFixture, BoolArrayAddressing) {
  uint16_t words[2] = {0, 0};
  ParEntry table[] = {{kNum, 0, KW_PAR_BOOL, words, 20, 0, KW_PAR_READ | KW_PAR_WRITE, nullptr}, {}};
  KwParAddTable(table);
  uint8_t type = 0;
  uint8_t one = 1;
  uint32_t length = 0;
  ASSERT_EQ(KwSetParameter(0, kNum + 17, 0, &type, &one, 1, &length, 0), 0u);
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[1], 0x0002);
  uint8_t out = 0;
  type = 0;
  ASSERT_EQ(KwGetParameter(0, kNum + 17, 0, &type, &out, 1, &length), 0u);
  EXPECT_EQ(out, 1);
  // The type still holds BOOL from the read before, which is the entry's own type.
  ASSERT_EQ(KwGetParameter(0, kNum + 16, 0, &type, &out, 1, &length), 0u);
  EXPECT_EQ(out, 0);
  // Past the entry's count: unknown.
  EXPECT_EQ(KwGetParameter(0, kNum + 20, 0, &type, &out, 1, &length), 1u);
}

TEST_F(ParFixture, FirstRegisteredTableWinsAndTableLimit) {
  static uint16_t a[3] = {1, 10, 11};
  static uint16_t b = 2;
  // Covers the numbers 1000 to 1002, so 1001 lies in both tables.
  ParEntry first[] = {{kNum, 0, KW_PAR_UINT, a, 3, 0, KW_PAR_READ, nullptr}, {}};
  ParEntry second[] = {{kNum + 1, 0, KW_PAR_UINT, &b, 1, 0, KW_PAR_READ, nullptr}, {}};
  ASSERT_EQ(KwParAddTable(first), 1u);
  ASSERT_EQ(KwParAddTable(second), 1u);
  uint8_t type = 0;
  uint16_t out = 0;
  uint32_t length = 0;
  ASSERT_EQ(KwGetParameter(0, kNum + 1, 0, &type, &out, 2, &length), 0u);
  EXPECT_EQ(out, 10);  // element 1 of the first table, not the second table's value

  // 40 tables in all; the 41st is refused and its numbers stay unknown.
  static ParEntry filler[38][2];
  // These 38 and the two tables above fill all 40 places, using the numbers 2000 to 2037.
  for (int i = 0; i < 38; ++i) {
    filler[i][0] = ParEntry{static_cast<uint16_t>(2000 + i), 0, KW_PAR_UINT, a, 1, 0, KW_PAR_READ, nullptr};
    ASSERT_EQ(KwParAddTable(filler[i]), 1u) << i;
  }
  ParEntry extra[] = {{3000, 0, KW_PAR_UINT, &b, 1, 0, KW_PAR_READ, nullptr}, {}};
  EXPECT_EQ(KwParAddTable(extra), 0u);
  EXPECT_EQ(KwGetParameter(0, 3000, 0, &type, &out, 2, &length), 1u);
  // The last table accepted is still found after one was refused.
  EXPECT_EQ(KwGetParameter(0, 2037, 0, &type, &out, 2, &length), 0u);
}

// Fallbacks record their calls and answer from a small script.
std::vector<std::string> g_fallbackCalls;
// Returning 1 means "not mine" and passes the number on to the next fallback; 500 is answered
// here, so ReadB does not see it.
uint32_t ReadA(uint32_t ctx, uint16_t n, uint32_t, uint8_t*, void*, uint32_t, uint32_t*) {
  g_fallbackCalls.push_back("A" + std::to_string(n));
  return n == 500 ? 0 : 1;
}
// Any code other than 1 ends the search, even an error: the 4 for 501 is what the caller gets.
uint32_t ReadB(uint32_t, uint16_t n, uint32_t, uint8_t*, void*, uint32_t, uint32_t*) {
  g_fallbackCalls.push_back("B" + std::to_string(n));
  return n == 501 ? 4 : 1;
}
// Also notes context, index and origin, to show that the database passes them through unchanged.
uint32_t WriteA(uint32_t ctx, uint16_t n, uint32_t index, uint8_t*, const void*, uint32_t, uint32_t*, uint32_t origin) {
  g_fallbackCalls.push_back("W" + std::to_string(n) + "/" + std::to_string(ctx) + "/" + std::to_string(index) + "/" +
                            std::to_string(origin));
  return 1;
}

TEST_F(ParFixture, FallbacksInRegistrationOrder) {
  g_fallbackCalls.clear();
  // A null function is refused and takes no place; the count at the end relies on that.
  EXPECT_EQ(KwParAddReadFallback(nullptr), 0u);
  ASSERT_EQ(KwParAddReadFallback(ReadA), 1u);
  ASSERT_EQ(KwParAddReadFallback(ReadB), 1u);
  ASSERT_EQ(KwParAddWriteFallback(WriteA), 1u);
  uint8_t type = 0;
  uint8_t out[8];
  uint32_t length = 0;
  EXPECT_EQ(KwGetParameter(0, 500, 0, &type, out, 8, &length), 0u);
  EXPECT_EQ(KwGetParameter(0, 501, 0, &type, out, 8, &length), 4u);
  EXPECT_EQ(KwGetParameter(0, 502, 0, &type, out, 8, &length), 1u);
  EXPECT_EQ(KwSetParameter(9, 503, 4, &type, out, 8, &length, KW_PAR_ORIGIN_HMI), 1u);
  // No table holds these numbers, so they all reach the fallbacks. "W503/9/4/5" is number 503,
  // context 9, index 4 and the HMI origin, 5.
  std::vector<std::string> expected = {"A500", "A501", "B501", "A502", "B502", "W503/9/4/5"};
  EXPECT_EQ(g_fallbackCalls, expected);

  // Two are registered already, so 38 more fill the 40 places and the next one is refused.
  for (int i = 2; i < 40; ++i) ASSERT_EQ(KwParAddReadFallback(ReadB), 1u);
  EXPECT_EQ(KwParAddReadFallback(ReadB), 0u);
}

// Reading the heartbeat number at index 0 marks the IDE as present, although the read itself
// answers 1 like any unknown number. The flag then falls back to 0 when no heartbeat has come for
// a while.
TEST_F(ParFixture, IdeHeartbeat) {
  EXPECT_EQ(KwGetIdeHeartbeat(), 0);
  uint8_t type = 0;
  uint8_t out[8];
  uint32_t length = 0;
  // Index 1 is no heartbeat.
  EXPECT_EQ(KwGetParameter(0, KW_PAR_IDE_HEARTBEAT, 1, &type, out, 8, &length), 1u);
  EXPECT_EQ(KwGetIdeHeartbeat(), 0);
  uint32_t before = GetTime_ms();
  EXPECT_EQ(KwGetParameter(0, KW_PAR_IDE_HEARTBEAT, 0, &type, out, 8, &length), 1u);
  EXPECT_EQ(KwGetIdeHeartbeat(), 1);
  // This time may lie before the heartbeat. A plain unsigned difference would wrap to a huge age
  // and clear the flag at once.
  KwParCheckIdeHeartbeat(before);  // taken before the heartbeat: still fresh
  EXPECT_EQ(KwGetIdeHeartbeat(), 1);
  KwParCheckIdeHeartbeat(GetTime_ms() + 1000);
  EXPECT_EQ(KwGetIdeHeartbeat(), 1);
  // After about 1000 ms the flag still stands and after 2100 ms it is gone, so the limit lies
  // between the two.
  KwParCheckIdeHeartbeat(GetTime_ms() + 2100);
  EXPECT_EQ(KwGetIdeHeartbeat(), 0);
}

}  // namespace
