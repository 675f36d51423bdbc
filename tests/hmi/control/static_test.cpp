// Static02: fields of every alignment, width and colour choice in a
// reference picture, the field's width, the states that draw (2 when it
// becomes visible, 4 every call with the text resolved anew), missing and
// empty texts, the reset BOOL and the registry.
#include <gtest/gtest.h>

#include "HmiLanguage.h"
#include "hmi/FontBuilder.h"
#include "hmi/control/DisplayTestScreen.h"

namespace {

using namespace dctl;

// clang-format off
constexpr size_t kDrawnVisible = 0, kTextInUse = 4, kX = 10, kY = 12, kState = 14, kIsLanguage = 15, kTextRef = 16,
                 kFont = 20, kTextColor = 24, kBackground = 28, kVisibility = 32, kFlags = 36, kBorderType = 38,
                 kBorderWidth = 39, kBorderColor = 40, kAltBackground = 44, kAltTextColor = 48, kResetWord = 52,
                 kAltCondition = 56, kWidthChars = 60;
// clang-format on
constexpr uint16_t kRight = 0x0008, kCentre = 0x0010;
constexpr int kCell = 6;  // the font's cell: 6 x 8

class StaticTest : public DisplayControlTest {
 protected:
  void SetUp() override {
    DisplayControlTest::SetUp();
    ASSERT_EQ(Video_AddFontUnicode(font.data(), 0, 0), 1u);
  }
  void TearDown() override {
    HmiFreeLanguage();
    DisplayControlTest::TearDown();
  }
  Record<64> Field(uint16_t x, uint16_t y, const char* text, int16_t chars = 0) {
    Record<64> rec;
    rec.u16(kX, x);
    rec.u16(kY, y);
    rec.u32(kTextRef, AddressOf(text));
    rec.u32(kFont, AddressOf(font.data()));
    rec.u32(kTextColor, kWhite);
    rec.u32(kBackground, kBlue);
    rec.u32(kVisibility, 1);
    rec.u8(kBorderType, 0);
    rec.u8(kBorderWidth, 1);
    rec.u32(kBorderColor, kYellow);
    rec.u32(kAltBackground, kGreen);
    rec.u32(kAltTextColor, kBlack);
    rec.u16(kWidthChars, static_cast<uint16_t>(chars));
    return rec;
  }
  static void Call(Record<64>& rec, uint8_t state) {
    rec.u8(kState, state);
    Static02(rec.data());
  }

  std::vector<uint8_t> font = UnicodeFont(0, kCell, 8, 1, SmallGlyphs());
};

// Left, right and centred texts in fields as wide as the text or of a
// number of characters, a raised border, and the alternate colours.
TEST_F(StaticTest, FieldsPicture) {
  uint8_t alternate = 1;
  struct Shown {
    uint16_t x, y;
    const char* text;
    int16_t chars;
    uint16_t flags;
    uint8_t border;
    bool alternate;
  } fields[] = {
      {2, 2, "AB", 0, 0, 0, false},        {24, 2, "BA", 0, kRight, 2, false},
      {3, 13, "AB", 8, kRight, 0, false},  {3, 24, "A", 8, kCentre | kRight, 1, false},
      {3, 33, "BAB", 6, kCentre, 0, true}, {44, 33, "A", 2, 0, 0, false},
  };
  for (const Shown& f : fields) {
    Record<64> rec = Field(f.x, f.y, f.text, f.chars);
    rec.u16(kFlags, f.flags);
    rec.u8(kBorderType, f.border);
    if (f.alternate) rec.u32(kAltCondition, AddressOf(&alternate));
    Call(rec, 1);
    EXPECT_EQ(rec.get8(kDrawnVisible), 1);
  }
  EXPECT_TRUE(Shows("static_fields"));
}

// The field is as wide as its characters times the font's cell, whatever
// its text, or as wide as its text when no width is given.
TEST_F(StaticTest, FieldWidth) {
  struct Case {
    const char* text;
    int16_t chars;
    int width;
  } cases[] = {{"AB", 0, 2 * kCell}, {"ABAB", 0, 4 * kCell}, {"AB", 9, 9 * kCell}, {"ABABABABAB", 3, 3 * kCell}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ClearScreen();
    Record<64> rec = Field(2, 10, c.text, c.chars);
    Call(rec, 1);
    EXPECT_EQ(Pixel(2 + c.width - 1, 12), kBlue);  // the field's last column
    EXPECT_EQ(Pixel(2 + c.width, 12), kYellow);    // its border
    EXPECT_EQ(Pixel(2 + c.width + 1, 12), kPageBg);
  }
}

// State 2 draws only when the field becomes visible, with the text that is
// in use; state 4 resolves the text again and draws on every call; other
// states draw nothing; hidden fields are erased with their border once.
TEST_F(StaticTest, StatesThatDraw) {
  uint8_t visible = 1;
  Record<64> rec = Field(2, 10, "AB", 4);
  rec.u32(kVisibility, AddressOf(&visible));
  Call(rec, 0);
  EXPECT_TRUE(SamePicture(Picture(), Blank()));
  Call(rec, 1);
  EXPECT_EQ(rec.get32(kTextInUse), rec.get32(kTextRef));
  const PixelImage ab = Picture();

  struct Step {
    uint8_t state;
    uint8_t visible;
    bool markerStays;  // a pixel painted into the field before the call
    bool blank;        // nothing but the page afterwards
  } steps[] = {
      {2, 1, true, false}, {3, 1, true, false}, {4, 1, false, false}, {4, 1, false, false}, {2, 0, false, true},
      {2, 0, true, false}, {3, 1, true, false}, {2, 1, true, false},  {5, 0, true, false},  {2, 1, false, false},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    SetPixel(20, 12, kRed);
    visible = s.visible;
    Call(rec, s.state);
    if (s.blank) {
      EXPECT_TRUE(SamePicture(Picture(), Blank()));
    } else {
      EXPECT_EQ(Pixel(20, 12) == kRed, s.markerStays);
      if (!s.markerStays) {
        EXPECT_TRUE(SamePicture(Picture(), ab));
      }
    }
    if (s.blank) SetPixel(20, 12, kPageBg);
  }

  // A new text shows with state 4, not with state 2.
  static const char kOther[] = "BA";
  rec.u32(kTextRef, AddressOf(kOther));
  ClearScreen();
  Call(rec, 2);
  EXPECT_TRUE(SamePicture(Picture(), Blank()));
  visible = 0;
  Call(rec, 2);
  visible = 1;
  Call(rec, 2);
  EXPECT_TRUE(SamePicture(Picture(), ab));
  Call(rec, 4);
  EXPECT_EQ(rec.get32(kTextInUse), AddressOf(kOther));
  EXPECT_FALSE(SamePicture(Picture(), ab));
}

// Language strings are resolved by their index; a missing string, a text
// reference of 0 and an empty text crash nothing: a field of a given width
// shows empty, a field as wide as its text has no rectangle and draws no
// border at all.
TEST_F(StaticTest, LanguageMissingAndEmptyTexts) {
  static const char kStrings[] = "A\0BA\0";
  ASSERT_EQ(Video_SetStrAndEnumsOnTgt(0), 1u);
  ASSERT_EQ(Video_LoadLanguage(kStrings, nullptr), 1u);
  Record<64> language = Field(2, 10, nullptr, 0);
  language.u8(kIsLanguage, 1);
  language.u32(kTextRef, 1);
  Call(language, 1);
  EXPECT_EQ(language.get32(kTextInUse), AddressOf(HmiGetResourceString(1)));
  EXPECT_EQ(Pixel(2 + 2 * kCell, 12), kYellow);  // "BA": two cells

  struct Case {
    const char* what;
    bool isLanguage;
    uint32_t reference;  // 0xFFFFFFFF: the empty text
    int16_t chars;
  } cases[] = {
      {"missing language string", true, 7, 0},
      {"text reference 0", false, 0, 0},
      {"empty text", false, 0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const uint8_t state : {1, 2, 4}) {
      ClearScreen();
      Record<64> rec = Field(2, 10, "", c.chars);
      rec.u8(kIsLanguage, c.isLanguage ? 1 : 0);
      if (c.reference != 0xFFFFFFFF) rec.u32(kTextRef, c.reference);
      Call(rec, state);
      EXPECT_TRUE(SamePicture(Picture(), Blank())) << static_cast<int>(state);
      EXPECT_EQ(rec.get8(kDrawnVisible), 1);
    }
  }
  // With a width the empty field is drawn: border and background.
  Record<64> rec = Field(2, 10, nullptr, 3);
  rec.u32(kTextRef, 0);
  Call(rec, 1);
  EXPECT_EQ(Pixel(2, 10), kBlue);
  EXPECT_EQ(Pixel(2 + 3 * kCell - 1, 17), kBlue);
  EXPECT_EQ(Pixel(2 + 3 * kCell, 17), kYellow);
}

// The reset BOOL becomes FALSE after every call that gets past the hidden
// test, in any state; a literal reset word of 0 or 1 writes nothing.
TEST_F(StaticTest, ResetBool) {
  struct Case {
    uint8_t state;
    bool literal;
    uint8_t after;
  } cases[] = {{0, false, 1}, {1, false, 0}, {2, false, 0}, {3, false, 0}, {9, false, 0}, {2, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    uint8_t reset = 1;
    Record<64> rec = Field(2, 10, "A");
    rec.u32(kResetWord, c.literal ? 1 : AddressOf(&reset));
    Call(rec, c.state);
    EXPECT_EQ(reset, c.after);
  }
}

// A full registry makes state-1 calls do nothing at all; a later state-2
// call draws the field, which was not drawn; an emptied registry takes
// instances again.
TEST_F(StaticTest, FullRegistry) {
  std::vector<Record<64>> records(HmiRegistry::kMaxEntries);
  for (Record<64>& r : records) {
    r = Field(2, 10, "A");
    r.u32(kVisibility, 0);
    Call(r, 1);
  }
  EXPECT_EQ(HmiFamilyRegistry(HmiFamily::Static).count(), HmiRegistry::kMaxEntries);
  uint8_t reset = 1;
  Record<64> late = Field(2, 10, "AB");
  late.u32(kResetWord, AddressOf(&reset));
  Call(late, 1);
  EXPECT_TRUE(SamePicture(Picture(), Blank()));
  EXPECT_EQ(reset, 1);
  EXPECT_EQ(late.get8(kDrawnVisible), 0);
  Call(late, 2);
  EXPECT_EQ(Pixel(3, 12), kBlue);
  EXPECT_EQ(reset, 0);
  HmiForgetControls();
  Call(late, 1);
  EXPECT_EQ(HmiFamilyRegistry(HmiFamily::Static).count(), 1u);
}

}  // namespace
