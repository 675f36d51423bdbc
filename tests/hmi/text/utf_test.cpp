// UTF-8 stepping, copying and masking, and the UTF-8/UTF-16 conversions.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "HmiUtf.h"

namespace {

// "a", "é" (2 bytes), "€" (3 bytes), "𝄞" U+1D11E (4 bytes).
constexpr const char* kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";

// A text in a heap block of exactly its size, so that a read past its NUL
// is seen by the address sanitizer.
std::vector<char> Exact(const std::string& text) { return std::vector<char>(text.begin(), text.end() + 1); }

TEST(HmiUtf8, LengthsCountAndIndexStepByTheLeadByte) {
  EXPECT_EQ(HmiUtf8Length('a'), 1u);
  EXPECT_EQ(HmiUtf8Length(0xC3), 2u);
  EXPECT_EQ(HmiUtf8Length(0xE2), 3u);
  EXPECT_EQ(HmiUtf8Length(0xF0), 4u);
  EXPECT_EQ(HmiUtf8Length(0x9D), 1u);  // a continuation byte
  EXPECT_EQ(HmiUtf8Length(0xF8), 1u);
  EXPECT_EQ(HmiUtf8Count(kMixed), 4u);
  EXPECT_EQ(HmiUtf8At(kMixed, 3), kMixed + 6);
  EXPECT_EQ(HmiUtf8At(kMixed, 4), kMixed + 10);  // the NUL
  EXPECT_EQ(HmiUtf8At(kMixed, 9), kMixed + 10);
  EXPECT_EQ(HmiUtf8Count(""), 0u);
}

// A text that ends inside a character ends there: nothing steps over its NUL.
TEST(HmiUtf8, ATextCutInsideACharacterEndsAtItsNul) {
  for (const std::string text : {"ab\xE2", "ab\xE2\x82", "\xF0", "x\xF0\x9D\x84"}) {
    std::vector<char> t = Exact(text);
    EXPECT_EQ(HmiUtf8At(t.data(), 100), t.data() + text.size()) << text;
    EXPECT_LE(HmiUtf8Count(t.data()), text.size());
    char out[16];
    HmiUtf8CopyChars(out, sizeof(out), t.data(), 100);
    EXPECT_LE(strlen(out), text.size());
    HmiMaskText(t.data(), out, sizeof(out));
    uint16_t units[16];
    HmiUtf8ToUtf16(t.data(), units, 15);
  }
  EXPECT_EQ(HmiUtf8Count(Exact("ab\xE2").data()), 3u);
}

TEST(HmiUtf8, SetAtStoresInsideTheTextOnly) {
  char text[] = "a\xC3\xA9z";
  HmiUtf8SetAt(text, 2, 'Q');
  EXPECT_STREQ(text, "a\xC3\xA9Q");
  HmiUtf8SetAt(text, 3, 'R');  // at the NUL: the text stays terminated
  EXPECT_STREQ(text, "a\xC3\xA9Q");
}

TEST(HmiUtf8, CopyCharsTakesWholeCharactersWithinTheByteLimit) {
  struct Case {
    uint32_t limit;
    uint32_t n;
    const char* expected;
    uint32_t copied;
  } cases[] = {
      {kHmiNoByteLimit, 100, kMixed, 4},
      {kHmiNoByteLimit, 2, "a\xC3\xA9", 2},
      {11, 100, kMixed, 4},                   // 10 bytes and the NUL
      {10, 100, "a\xC3\xA9\xE2\x82\xAC", 3},  // the 4-byte character does not fit whole
      {3, 100, "a", 1},                       // nor does "é" behind "a" in 2 bytes
      {1, 100, "", 0},
  };
  for (const Case& c : cases) {
    char out[32];
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(HmiUtf8CopyChars(out, c.limit, kMixed, c.n), c.copied) << c.limit << " " << c.n;
    EXPECT_STREQ(out, c.expected) << c.limit << " " << c.n;
  }
  char untouched = 'x';
  EXPECT_EQ(HmiUtf8CopyChars(&untouched, 0, kMixed, 4), 0u);
  EXPECT_EQ(untouched, 'x');
}

TEST(HmiUtf8, MaskKeepsSpacesAndTheTargetSize) {
  char out[8];
  EXPECT_EQ(HmiMaskText("a \xC3\xA9 b", out, sizeof(out)), 5u);
  EXPECT_STREQ(out, "* * *");
  EXPECT_EQ(HmiMaskText(kMixed, out, 3), 2u);
  EXPECT_STREQ(out, "**");
}

TEST(HmiUtf16, FromUtf8WithSurrogatePairsAndItsStops) {
  struct Case {
    const char* text;
    uint32_t n;
    std::vector<uint16_t> units;
  } cases[] = {
      {kMixed, 10, {'a', 0xE9, 0x20AC, 0xD834, 0xDD1E}},
      {kMixed, 4, {'a', 0xE9, 0x20AC}},   // no room for the pair
      {kMixed, 2, {'a', 0xE9}},           // output full
      {"a\xED\xA0\x80z", 10, {'a'}},      // an encoded surrogate
      {"a\xF4\x90\x80\x80z", 10, {'a'}},  // above U+10FFFF
      {"a\xC3", 10, {'a'}},               // cut short
      {"a\xC0\xAFz", 10, {'a'}},          // overlong
      {"a\x80z", 10, {'a'}},              // a stray continuation byte
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> out(c.n + 1, 0xAAAA);
    const uint32_t written = HmiUtf8ToUtf16(c.text, out.data(), c.n);
    EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + written), c.units) << c.text << " " << c.n;
    EXPECT_EQ(out[written], 0u);
  }
}

TEST(HmiUtf16, ToUtf8IsStrictAndBounded) {
  const uint16_t all[] = {'a', 0xE9, 0x20AC, 0xD834, 0xDD1E};
  char out[16];
  EXPECT_EQ(HmiUtf16ToUtf8(all, 5, out, sizeof(out)), 10u);
  EXPECT_STREQ(out, kMixed);
  const uint16_t unpaired[] = {'a', 0xD834, 'b'};
  EXPECT_EQ(HmiUtf16ToUtf8(unpaired, 3, out, sizeof(out)), 1u);
  EXPECT_STREQ(out, "a");
  const uint16_t lowFirst[] = {'a', 0xDD1E};
  EXPECT_EQ(HmiUtf16ToUtf8(lowFirst, 2, out, sizeof(out)), 1u);
  EXPECT_EQ(HmiUtf16ToUtf8(all, 5, out, 6), 3u);  // "€" needs 3 more bytes than fit
  EXPECT_STREQ(out, "a\xC3\xA9");
}

TEST(HmiUtf16, WorkBufferGrowsAndIsFreed) {
  uint16_t* small = HmiWorkBuffer16(4);
  ASSERT_NE(small, nullptr);
  small[4] = 1;
  uint16_t* large = HmiWorkBuffer16(1000);
  ASSERT_NE(large, nullptr);
  large[1000] = 1;
  EXPECT_EQ(HmiWorkBuffer16(10), large);
  HmiFreeWorkBuffer16();
}

}  // namespace
