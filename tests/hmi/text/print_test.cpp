// Text output and number formatting. The test font draws each character
// as its code in the bits of its first column, so that the screen can be
// read back as text: most cases compare what the screen shows.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include "HmiFont.h"
#include "HmiFontFile.h"
#include "HmiPixels.h"
#include "HmiPrint.h"
#include "HmiUtf.h"
#include "hmi/FontBuilder.h"
#include "hmi/HmiTestScreen.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF, kBlue = 0x0000FF, kRed = 0xFF0000;
constexpr int kCell = 4;  // the test font's width
constexpr int kRows = 8;  // and height

// Glyphs for the printable ASCII characters: column 0 holds the code, the
// other three columns are clear. Space has no glyph.
std::vector<uint8_t> CodeFont() {
  std::vector<TestGlyph> glyphs;
  for (uint16_t c = 0x21; c < 0x7F; ++c) {
    TestGlyph g{c, {}};
    for (int row = 0; row < kRows; ++row) g.rows.push_back(std::string(c >> row & 1 ? "#" : ".") + "...");
    glyphs.push_back(g);
  }
  return UnicodeFont(0, kCell, kRows, 1, glyphs);
}

class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen.ready);
    ASSERT_EQ(Video_AddFontUnicode(font.data(), 0, 0), 1u);
    ASSERT_EQ(Video_SetFont(Id()), 1u);
    Clear();
  }
  void TearDown() override {
    HmiFreeFonts();
    HmiSetStringSource(nullptr);
    uint32_t none[4] = {0, 0, 0, 0};
    HmiSetColorSet(none);
  }
  uint32_t Id() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(font.data())); }
  void Clear() {
    HmiSetDrawColors(kWhite, kBlue);
    std::fill_n(screen.screen().pixels, 80 * 32, 0u);
  }
  uint32_t Pixel(int x, int y) const { return HmiColorOfPixel(screen.screen().pixels[y * 80 + x]); }
  // The text of n cells from (x, y): the code in each cell's first column,
  // a space for a cell without foreground, '~' for an unreadable one.
  std::string Read(int x, int y, int n) const {
    std::string text;
    for (int i = 0; i < n; ++i) {
      int code = 0;
      for (int row = 0; row < kRows; ++row)
        if (Pixel(x + i * kCell, y + row) == kWhite) code |= 1 << row;
      text += code == 0 ? ' ' : code >= 0x21 && code < 0x7F ? static_cast<char>(code) : '~';
    }
    return text;
  }

  TestScreen screen{80, 32};
  std::vector<uint8_t> font = CodeFont();
};

// Rectangle of `cells` cells at the top left.
int32_t X2(int cells) { return cells * kCell - 1; }

TEST_F(PrintTest, Integers) {
  constexpr uint32_t kHex = kHmiFmtHexUpper;
  struct Case {
    int32_t value;
    uint32_t format;
    int cells;
    uint8_t isUnsigned;
    const char* shown;  // the rectangle's cells
    uint32_t result;
    const char* out;  // nullptr: out untouched
  } cases[] = {
      // clang-format off
      {1234, HmiNumberFormat(0, 0, 3), 3, 0, "###", 0, nullptr},
      {-5, kHmiFmtZeros, 4, 0, "-005", 4, "-005"},
      {0, kHmiFmtPlus, 4, 0, "0   ", 1, "0"},
      {5, kHmiFmtPlus, 4, 0, "+5  ", 2, "+5"},
      {0, kHmiFmtPlus | kHmiFmtZeros, 4, 0, "+000", 4, "+000"},
      {255, HmiNumberFormat(kHex, 0, 1), 4, 0, "####", 0, "####"},
      {255, HmiNumberFormat(kHex, 0, 2), 4, 0, "FF  ", 2, "FF"},
      {255, HmiNumberFormat(kHmiFmtHexLower | kHmiFmtZeros, 0, 4), 6, 0, "00ff  ", 4, "00ff"},
      {-1, kHex, 6, 0, "######", 0, "######"},
      {-1, kHex, 8, 0, "FFFFFFFF", 8, "FFFFFFFF"},
      {5, HmiNumberFormat(0, 2, 0), 6, 0, "0.05  ", 4, "0.05"},
      {-1234, HmiNumberFormat(0, 2, 0), 6, 0, "-12.34", 6, "-12.34"},
      {5, HmiNumberFormat(kHmiFmtZeros, 2, 0), 5, 0, "00.05", 5, "00.05"},
      {42, HmiNumberFormat(kHmiFmtPlus, 0, 6), 8, 0, "   +42  ", 6, "   +42"},
      {-1, 0, 10, 1, "4294967295", 10, "4294967295"},
      {123456, 0, 5, 0, "     ", 0, nullptr},  // no "#": spaces
      {99999, 0, 5, 0, "99999", 5, "99999"},
      {-9999, 0, 5, 0, "-9999", 5, "-9999"},
      {-10000, 0, 5, 0, "#####", 0, nullptr},
      {7, kHmiFmtRight, 4, 0, "   7", 1, "7"},
      {7, kHmiFmtCentre, 5, 0, "  7  ", 1, "7"},
      {123, kHmiFmtMasked, 4, 0, "*** ", 3, "123"},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " format " + std::to_string(c.format));
    Clear();
    char out[kHmiTextBuffer];
    strcpy(out, "untouched");
    const uint8_t hash = strchr(c.shown, '#') != nullptr || c.result != 0;
    EXPECT_EQ(HmiPrintInteger(c.value, out, 0, 0, X2(c.cells), 7, hash, c.format, c.isUnsigned), c.result);
    EXPECT_EQ(Read(0, 0, c.cells), c.shown);
    EXPECT_STREQ(out, c.out != nullptr ? c.out : "untouched");
  }
}

TEST_F(PrintTest, Reals) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    uint32_t format;
    int cells;
    const char* out;  // "#" rows are overflows
  } cases[] = {
      // clang-format off
      {1.25f, HmiNumberFormat(0, 1, 0), 6, "1.2"},   // 1.25 + 0.045 rounds down
      {1.26f, HmiNumberFormat(0, 1, 0), 6, "1.3"},
      {-0.001f, HmiNumberFormat(0, 2, 0), 6, "-0.00"},
      {2.0f, kHmiFmtPlus, 6, "+2"},
      {3.14159f, kHmiFmtAutoDecimals, 6, "3.1416"},
      {-3.14159f, kHmiFmtAutoDecimals, 6, "-3.142"},
      {123456.0f, kHmiFmtAutoDecimals, 6, "123456"},
      {2.5f, HmiNumberFormat(kHmiFmtZeros, 1, 0), 6, "0002.5"},
      {-2.5f, HmiNumberFormat(kHmiFmtZeros, 1, 0), 6, "-002.5"},
      {-2.5f, HmiNumberFormat(kHmiFmtZeros, 1, 4), 6, "-2.5"},
      {-2.5f, HmiNumberFormat(kHmiFmtZeros, 1, 3), 6, "-2.5"},  // no zero for the sign: it stays
      {2.5f, HmiNumberFormat(kHmiFmtZeros | kHmiFmtPlus, 1, 3), 6, "+2.5"},
      {123.4f, HmiNumberFormat(0, 1, 0), 4, "####"},
      {-99.9f, HmiNumberFormat(0, 1, 0), 5, "-99.9"},
      {-99.9f, HmiNumberFormat(0, 1, 4), 5, "-99.9"},  // the width counts no sign
      {-99.9f, HmiNumberFormat(0, 1, 3), 5, "#####"},
      {0.999999f, HmiNumberFormat(0, 7, 0), 12, "0.9999990"},
      // Beyond the unsigned range, NaN and infinity print alike on every lane.
      {3.0e9f, 0, 12, "3000000000"},
      {1.0e12f, 0, 12, "4294967295"},
      {kInf, 0, 12, "4294967295"},
      {-kInf, 0, 12, "-4294967295"},
      {kNaN, HmiNumberFormat(0, 2, 0), 12, "0.00"},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " format " + std::to_string(c.format));
    Clear();
    char out[kHmiTextBuffer] = "untouched";
    const bool overflow = c.out[0] == '#';
    const uint32_t result = HmiPrintReal(out, 0, 0, X2(c.cells), 7, 1, c.format, c.value);
    EXPECT_EQ(Read(0, 0, c.cells).substr(0, strlen(c.out)), c.out);
    if (overflow) {
      EXPECT_EQ(result, 0u);
    } else {
      EXPECT_EQ(result, strlen(c.out));
      EXPECT_STREQ(out, c.out);
    }
  }
}

// Values whose rounding carries into the next digit: the integer part and
// the decimals come from the same rounded value, whatever unit computes it
// (x87 registers hold more precision than the value rounded to a REAL), so
// a carry is never half taken.
TEST_F(PrintTest, RealsWhoseRoundingCarries) {
  struct Case {
    float value;
    uint32_t decimals;
    int cells;
    const char* out;  // "#" rows are overflows
  } cases[] = {
      {9.955f, 1, 6, "10.0"},    {0.955f, 1, 6, "1.0"},          {-9.955f, 1, 6, "-10.0"}, {1.9955f, 2, 6, "2.00"},
      {0.99955f, 3, 6, "1.000"}, {99999.955f, 1, 9, "100000.0"}, {9.955f, 1, 3, "###"},  // 10.0 needs four cells
      {9.94f, 1, 6, "9.9"},  // no carry below the rounding point
      {0.0955f, 1, 6, "0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " with " + std::to_string(c.decimals) + " decimals");
    Clear();
    char out[kHmiTextBuffer] = "untouched";
    const uint32_t result = HmiPrintReal(out, 0, 0, X2(c.cells), 7, 1, HmiNumberFormat(0, c.decimals, 0), c.value);
    EXPECT_EQ(Read(0, 0, c.cells).substr(0, strlen(c.out)), c.out);
    if (c.out[0] == '#') {
      EXPECT_EQ(result, 0u);
    } else {
      EXPECT_EQ(result, strlen(c.out));
      EXPECT_STREQ(out, c.out);
    }
  }
}

// A print is refused at or beyond the screen's edges, when its cell would
// reach the last row, and without a font.
TEST_F(PrintTest, ScreenTest) {
  struct Case {
    int32_t x, y;
    uint32_t result;
  } cases[] = {
      {0, 32 - kRows - 1, 5}, {0, 32 - kRows, 0}, {80, 0, 0}, {79, 0, 0}, {76, 0, 1}, {-8, 0, 5}, {60, 0, 5},
  };
  for (const Case& c : cases) {
    Clear();
    EXPECT_EQ(Video_PrintStr("ABCDE", c.x, c.y), c.result) << c.x << "," << c.y;
    if (c.x == 60) {
      EXPECT_EQ(Read(60, 0, 5), "ABCDE");
    }
    if (c.x == -8) {
      EXPECT_EQ(Read(0, 0, 3), "CDE");  // the first two cells lie off the screen
    }
    EXPECT_EQ(HmiPrintInteger(1, nullptr, c.x, c.y, c.x + 7, c.y + 7, 1, 0, 0), c.result == 0 ? 0u : 1u);
    EXPECT_EQ(HmiPrintReal(nullptr, c.x, c.y, c.x + 7, c.y + 7, 1, 0, 1.0f), c.result == 0 ? 0u : 1u);
  }
  HmiForgetFonts();
  EXPECT_EQ(Video_PrintStr("A", 0, 0), 0u);
  EXPECT_EQ(HmiPrintInRect("A", 0, 0, 20, 20, 0, 0, 0, 0, 0), 0u);
}

// Pads of the nine alignments, with the free space around the text filled.
TEST_F(PrintTest, AlignmentPadsAndFill) {
  // Rectangle (4, 4)-(19, 14): 16 x 11 pixels; "AB" is 8 x 8: 8 and 3 free.
  struct Case {
    uint32_t alignment;
    int x, y;  // where the text lands
  } cases[] = {
      {0, 4, 4},  {1, 8, 4}, {2, 12, 4}, {3, 4, 5},  {4, 8, 5},
      {5, 12, 5}, {6, 4, 7}, {7, 8, 7},  {8, 12, 7}, {9, 4, 4},  // codes above 8: as code 0
  };
  for (const Case& c : cases) {
    Clear();
    HmiSetDrawColors(0x111111, 0x222222);
    ASSERT_EQ(HmiPrintInRect("AB", 4, 4, 19, 14, 0, kRed, kWhite, c.alignment, kHmiPrintFill), 1u);
    EXPECT_EQ(Read(c.x, c.y, 2), "AB") << c.alignment;
    EXPECT_EQ(HmiGetForeground(), 0x111111u);
    EXPECT_EQ(HmiGetBackground(), 0x222222u);
    // The fill covers the rectangle and nothing outside; middle alignment
    // leaves the row under the text unfilled when the free rows are odd.
    int filled = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 80; ++x) filled += Pixel(x, y) == kRed;
    // Every pixel of the rectangle but the four set ones of "AB" (the text's
    // cells are filled too).
    const int expected = 16 * 11 - 4 - (c.alignment / 3 == 1 && c.alignment <= 8 ? 8 : 0);
    EXPECT_EQ(filled, expected) << c.alignment;
  }
}

TEST_F(PrintTest, RectanglePrintKeepsColoursAndFontAndClips) {
  const std::vector<uint8_t> wide = UnicodeFont(0, 8, 8, 1, {});
  ASSERT_EQ(Video_AddFontUnicode(wide.data(), 0, 0), 1u);
  // Another font for the print; the current one afterwards.
  EXPECT_EQ(HmiPrintInRect("AB", 0, 0, 15, 7, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(wide.data())), 0,
                           kWhite, 0, kHmiPrintKeepBackground),
            1u);
  EXPECT_EQ(HmiGetCurrentFont()->id, Id());
  // The text is cut to the characters that fit.
  Clear();
  EXPECT_EQ(HmiPrintInRect("ABCDEF", 0, 0, 9, 7, 0, 0, kWhite, 0, 0), 1u);
  EXPECT_EQ(Read(0, 0, 4), "AB  ");
  // Flag 2 keeps the drawing foreground; flag 8 masks.
  Clear();
  EXPECT_EQ(HmiPrintInRect("A B", 0, 0, 39, 7, 0, 0, kRed, 0, kHmiPrintKeepForeground | kHmiPrintMask), 1u);
  EXPECT_EQ(Read(0, 0, 4), "* * ");
  // A rectangle lower than the font, or inverted, prints nothing.
  EXPECT_EQ(HmiPrintInRect("A", 0, 0, 39, 6, 0, 0, kWhite, 0, 0), 0u);
  EXPECT_EQ(HmiPrintInRect("A", 10, 0, 9, 7, 0, 0, kWhite, 0, 0), 0u);
}

// A picture of the nine alignments (with fill) and of texts cut by the
// screen's right and bottom edges.
TEST_F(PrintTest, AlignmentAndClippingPicture) {
  Clear();
  for (uint32_t a = 0; a < 9; ++a) {
    const int32_t x = static_cast<int32_t>(a % 3) * 26, y = static_cast<int32_t>(a / 3) * 10;
    HmiPrintInRect("AB", x, y, x + 19, y + 8, 0, kRed, kWhite, a, kHmiPrintFill);
  }
  HmiSetDrawColors(kWhite, kBlue);
  HmiDrawText("XYZ", 74, 24, 3, 1);  // past the right edge
  HmiDrawText("Q", 46, 28, 1, 1);    // past the bottom edge
  EXPECT_TRUE(MatchesReference(SurfaceImage(screen.screen()), KW_HMI_TEST_DATA "/print_align.png"));
}

TEST_F(PrintTest, PrintNCharPadsMasksAndChoosesColours) {
  struct Case {
    const char* text;
    uint32_t n, flags;
    const char* shown;
    uint32_t result;
  } cases[] = {
      {"ABC", 5, 0, "     ", 3},  // no padding flag: nothing shown
      {"ABC", 5, 8, "  ABC", 3},     {"ABC", 5, 16, " ABC ", 3},          {"ABC", 5, 32, "ABC  ", 3},
      {"ABCDEF", 3, 32, "ABC  ", 3}, {"A C", 4, 0x1000 | 32, "* *  ", 3},
  };
  for (const Case& c : cases) {
    Clear();
    EXPECT_EQ(Video_PrintNChar(c.text, 2, 0, 0, c.n, c.flags), c.result) << c.text << " " << c.flags;
    EXPECT_EQ(Read(0, 0, 5), c.shown) << c.text << " " << c.flags;
  }
  // Mode 3 prints in the selected colours and leaves the set's own.
  const uint32_t set[4] = {0x010101, 0x020202, kWhite, 0x040404};
  HmiSetColorSet(set);
  Clear();
  EXPECT_EQ(Video_PrintNChar("A", 3, 0, 0, 1, 32), 1u);
  EXPECT_EQ(Read(0, 0, 1), "A");
  EXPECT_EQ(Pixel(1, 0), 0x040404u);
  EXPECT_EQ(HmiGetForeground(), 0x010101u);
  EXPECT_EQ(HmiGetBackground(), 0x020202u);
  EXPECT_EQ(Video_PrintNChar("A", 4, 0, 0, 1, 32), 0u);
  HmiSetForeground(kHmiTransparent);
  EXPECT_EQ(Video_PrintNChar("A", 2, 0, 0, 7, 32), 7u);
}

// Fields of many multi-byte characters stay within the 250-byte buffers.
TEST_F(PrintTest, MultiByteFieldsStayInTheirBuffers) {
  std::string euros;
  for (int i = 0; i < 300; ++i) euros += "\xE2\x82\xAC";
  EXPECT_EQ(Video_PrintNChar(euros.c_str(), 2, 0, 0, 255, 16), 83u);  // 249 bytes hold 83
  char text[16] = "\xE2\x82\xAC\xE2\x82\xAC";
  HmiPadText(text, sizeof(text), 249, 8);
  EXPECT_EQ(strlen(text), 15u);
  EXPECT_EQ(std::string(text).substr(9), "\xE2\x82\xAC\xE2\x82\xAC");
  strcpy(text, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
  HmiPadText(text, 8, 10, 32);  // only whole characters, within 8 bytes
  EXPECT_STREQ(text, "\xE2\x82\xAC\xE2\x82\xAC ");
  EXPECT_EQ(HmiPrintInRect(euros.c_str(), 0, 0, 79, 7, 0, 0, kWhite, 0, kHmiPrintMask | kHmiPrintFill), 1u);
  EXPECT_EQ(Read(0, 0, 20), std::string(20, '*'));
}

TEST(HmiDecimalPoint, InsertAndRemove) {
  struct Insert {
    const char* digits;
    uint32_t d;
    const char* text;
  } inserts[] = {{"5", 2, "0.05"},    {"123", 2, "1.23"},     {"12", 2, "0.12"},
                 {"-5", 3, "-0.005"}, {"-1234", 2, "-12.34"}, {"7", 0, "7"}};
  for (const Insert& c : inserts) {
    char buffer[32];
    strcpy(buffer, c.digits);
    HmiInsertDecimalPoint(buffer, sizeof(buffer), c.d);
    EXPECT_STREQ(buffer, c.text) << c.digits << " " << c.d;
  }
  struct Remove {
    const char* text;
    uint32_t d;
    const char* digits;
  } removes[] = {{"12.3", 2, "1230"},   {"0.05", 2, "5"}, {"1.234", 2, "123"}, {"12", 2, "1200"},
                 {" \t-1.5", 1, "-15"}, {"0.00", 2, "0"}, {"7", 0, "7"}};
  for (const Remove& c : removes) {
    char buffer[32];
    strcpy(buffer, c.text);
    HmiRemoveDecimalPoint(buffer, sizeof(buffer), c.d);
    EXPECT_STREQ(buffer, c.digits) << c.text << " " << c.d;
  }
  char small[4] = "5";
  HmiInsertDecimalPoint(small, sizeof(small), 3);  // "0.005" cut to the buffer
  EXPECT_STREQ(small, "0.0");
}

TEST(HmiText, CopyText) {
  char out[8];
  HmiCopyText(out, sizeof(out), "abcdefghij", 100);
  EXPECT_STREQ(out, "abcdefg");
  HmiCopyText(out, sizeof(out), "abcdef", 3);
  EXPECT_STREQ(out, "abc");
  HmiCopyText(out, kHmiNoByteLimit, "ab", 5);
  EXPECT_STREQ(out, "ab");
}

TEST_F(PrintTest, EnumerationsAndRepeatedCharacters) {
  int32_t values[] = {1, 2, 2};
  char one[] = "ONE", two[] = "TWO", other[] = "OTHER";
  char* texts[] = {one, two, other};
  const HmiEnum e{7, 3, values, texts, nullptr};
  EXPECT_EQ(HmiPrintEnum(&e, 2, 0, 0, X2(5), 7, kHmiFmtRight), 1u);
  EXPECT_EQ(Read(0, 0, 5), "  TWO");
  Clear();
  EXPECT_EQ(HmiPrintEnum(&e, 3, 0, 0, X2(5), 7, 0), 0u);
  EXPECT_EQ(Read(0, 0, 5), "#####");
  Clear();
  EXPECT_EQ(HmiPrintEnum(nullptr, 1, 0, 0, X2(3), 7, 0), 0u);
  EXPECT_EQ(Read(0, 0, 3), "###");
  Clear();
  EXPECT_EQ(HmiPrintRepeated(3, 0, 0, X2(5), 7, '?'), 1u);
  EXPECT_EQ(Read(0, 0, 5), "???  ");
}

// The language strings come from the resources; without them nothing is
// found. By name, a name without a string prints itself.
const char* FindString(uintptr_t indexOrName) {
  if (indexOrName == 1) return "ONE";
  if (indexOrName < 0x1000) return nullptr;
  const char* name = reinterpret_cast<const char*>(indexOrName);
  return strcmp(name, "hello") == 0 ? "HI" : name;
}
bool g_byName = false;
bool ByName() { return g_byName; }

TEST_F(PrintTest, ResourceStrings) {
  EXPECT_EQ(Video_PrintResStr(1, 0, 0), 0u);
  EXPECT_EQ(Video_PrintResStrByName("hello", 0, 0), 0u);
  const HmiStringSource source{ByName, FindString};
  HmiSetStringSource(&source);
  g_byName = false;
  EXPECT_EQ(Video_PrintResStr(1, 0, 0), 3u);
  EXPECT_EQ(Read(0, 0, 3), "ONE");
  EXPECT_EQ(Video_PrintResStr(2, 0, 0), 0u);
  EXPECT_EQ(Video_PrintResStrByName("hello", 0, 0), 0u);
  g_byName = true;
  EXPECT_EQ(Video_PrintResStr(1, 0, 0), 0u);
  EXPECT_EQ(Video_PrintResStrByName("hello", 0, 10), 2u);
  EXPECT_EQ(Read(0, 10, 2), "HI");
  EXPECT_EQ(Video_PrintResStrByName("unknown", 0, 20), 7u);
  EXPECT_EQ(Read(0, 20, 7), "unknown");
}

}  // namespace
