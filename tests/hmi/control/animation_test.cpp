// Animation02: the bitmap chosen by the range of a variable of every type,
// the frames one after another in reference pictures (drawn over, erased
// first when the new bitmap does not cover the old one, erased to the
// border without a bitmap, hidden), and bitmaps by name with the control's
// own table.
#include <gtest/gtest.h>

#include "hmi/control/DisplayTestScreen.h"

namespace {

using namespace dctl;

// clang-format off
constexpr size_t kShown = 0, kTable = 4, kCurrent = 8, kDefault = 12, kX1 = 18, kY1 = 20, kX2 = 22, kY2 = 24,
                 kBorderType = 26, kBorderWidth = 27, kBorderColor = 28, kState = 32, kBitmapList = 36,
                 kRangeList = 40, kCount = 44, kDefaultRef = 48, kVariable = 52, kType = 56, kVisibility = 60;
// clang-format on

// The program's lists live in PLC memory, never on the heap.
alignas(4) uint32_t g_ranges[6] = {0, 9, 5, 20, 21, 30};  // (0, 9), (5, 20), (21, 30)
alignas(4) uint32_t g_bitmaps[3];
alignas(4) uint32_t g_names[3];

class AnimationTest : public DisplayControlTest {
 protected:
  void SetUp() override {
    DisplayControlTest::SetUp();
    g_bitmaps[0] = AddressOf(red.data());
    g_bitmaps[1] = AddressOf(green.data());
    g_bitmaps[2] = AddressOf(keyed.data());
    g_names[0] = AddressOf("red");
    g_names[1] = AddressOf("green");
    g_names[2] = AddressOf("keyed");
  }
  // A 10 x 6 rectangle at (10, 10) with a white border; two ranges.
  Record<64> Animation(const void* variable, uint8_t type) {
    Record<64> rec;
    rec.u16(kX1, 10);
    rec.u16(kY1, 10);
    rec.u16(kX2, 19);
    rec.u16(kY2, 15);
    rec.u8(kBorderType, 0);
    rec.u8(kBorderWidth, 1);
    rec.u32(kBorderColor, kWhite);
    rec.u32(kBitmapList, AddressOf(g_bitmaps));
    rec.u32(kRangeList, AddressOf(g_ranges));
    rec.u8(kCount, 2);
    rec.u32(kDefaultRef, AddressOf(blue.data()));
    rec.u32(kVariable, AddressOf(variable));
    rec.u8(kType, type);
    rec.u32(kVisibility, 1);
    return rec;
  }
  static void Call(Record<64>& rec, uint8_t state) {
    rec.u8(kState, state);
    Animation02(rec.data());
  }
  std::vector<uint8_t> red = SolidBitmap(10, 6, kRed);
  std::vector<uint8_t> green = SolidBitmap(10, 6, kGreen);
  std::vector<uint8_t> blue = SolidBitmap(10, 6, kBlue);
  std::vector<uint8_t> keyed = SolidBitmap(10, 6, kYellow, 1u << 31 | 0xFF00FF, 0xFF00FF);
  std::vector<uint8_t> small = SolidBitmap(4, 3, kGreen);
};

struct ChoiceCase {
  const char* what;
  uint8_t type;
  uint8_t bytes[4];
  int bitmap;  // index into the list, -1 the default
};

// The first range that holds the value wins, compared as signed 32-bit
// values; a REAL or a literal always gives the default bitmap.
TEST_F(AnimationTest, BitmapOfTheFirstRangeThatHoldsTheValue) {
  // clang-format off
  const ChoiceCase cases[] = {
      {"7 lies in both ranges",  kHmiTypeInt,   {7, 0},                   0},
      {"15",                     kHmiTypeInt,   {15, 0},                  1},
      {"25 in no range",         kHmiTypeInt,   {25, 0},                  -1},
      {"the edges",              kHmiTypeInt,   {20, 0},                  1},
      {"INT -1",                 kHmiTypeInt,   {0xFF, 0xFF},             -1},
      {"UINT 65535",             kHmiTypeUint,  {0xFF, 0xFF},             -1},
      {"WORD 9",                 kHmiTypeWord,  {9, 0},                   0},
      {"SINT -1 is no USINT 255", kHmiTypeSint, {0xFF},                   -1},
      {"USINT reads one byte",   kHmiTypeUsint, {12, 0xEE, 0xEE, 0xEE},   1},
      {"BOOL",                   kHmiTypeBool,  {1, 0xEE},                0},
      {"BYTE",                   kHmiTypeByte,  {0, 0xEE},                0},
      {"DINT",                   kHmiTypeDint,  {16, 0, 0, 0},            1},
      {"UDINT beyond 2^31 is negative", kHmiTypeUdint, {5, 0, 0, 0x80},   -1},
      {"another code: the word", 12,            {6, 0, 0, 0},             0},
      {"REAL",                   kHmiTypeReal,  {0, 0, 0xE0, 0x40},       -1},
      {"REAL whose bits are 7",  kHmiTypeReal,  {7, 0, 0, 0},             -1},
      {"literal",                kHmiTypeLiteral, {7, 0, 0, 0},           -1},
  };
  // clang-format on
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    alignas(4) uint8_t variable[4] = {};
    memcpy(variable, c.bytes, 4);
    Record<64> rec = Animation(variable, c.type);
    Call(rec, 1);
    const uint32_t expected = c.bitmap < 0 ? AddressOf(blue.data()) : g_bitmaps[c.bitmap];
    EXPECT_EQ(rec.get32(kCurrent), expected);
    EXPECT_EQ(rec.get32(kShown), expected);
    EXPECT_EQ(rec.get32(kTable), AddressOf(g_bitmaps));
  }
  // No variable, no list, no ranges or no range at all: the default.
  int16_t seven = 7;
  for (const size_t field : {kVariable, kBitmapList, kRangeList, kCount}) {
    SCOPED_TRACE(field);
    Record<64> rec = Animation(&seven, kHmiTypeInt);
    if (field == kCount) {
      rec.u8(kCount, 0);
    } else {
      rec.u32(field, 0);
    }
    Call(rec, 1);
    EXPECT_EQ(rec.get32(kCurrent), AddressOf(blue.data()));
  }
}

// One frame after another: each picture once, state 2 drawing only what
// changed.
TEST_F(AnimationTest, FramesOneAfterAnother) {
  int16_t value = 7;
  uint8_t visible = 1;
  Record<64> rec = Animation(&value, kHmiTypeInt);
  rec.u32(kVisibility, AddressOf(&visible));
  rec.u8(kCount, 3);
  struct Step {
    uint8_t state;
    int16_t value;
    uint8_t visible;
    uint32_t defaultRef;  // 1: the blue bitmap
    const char* picture;  // "": nothing but the page
    bool markerStays;     // a pixel painted into the rectangle before
  } steps[] = {
      {1, 7, 1, 1, "animation_red", false},
      {2, 7, 1, 1, "animation_red", true},      // nothing changed: nothing drawn
      {2, 15, 1, 1, "animation_green", false},  // an opaque bitmap drawn over
      {2, 35, 1, 1, "animation_blue", false},
      {2, 35, 1, 0, "animation_border", false},  // no bitmap: erased, the border stays
      {2, 22, 1, 1, "animation_keyed", false},   // keyed: erased first
      {2, 22, 0, 1, "", false},                  // hidden: erased with the border
      {2, 7, 0, 1, "", true},
      {3, 7, 1, 1, "", true},  // other states draw nothing
      {2, 7, 1, 1, "", true},  // and count as shown
      {1, 7, 1, 1, "animation_red", false},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    value = s.value;
    visible = s.visible;
    rec.u32(kDefaultRef, s.defaultRef != 0 ? AddressOf(blue.data()) : 0);
    SetPixel(12, 12, kBlack);
    Call(rec, s.state);
    EXPECT_EQ(Pixel(12, 12) == kBlack, s.markerStays);
    if (!s.markerStays) {
      if (*s.picture == '\0') {
        EXPECT_TRUE(SamePicture(Picture(), Blank()));
      } else {
        EXPECT_TRUE(Shows(s.picture));
      }
    }
    if (s.markerStays) SetPixel(12, 12, Pixel(13, 12));
  }
}

// A bitmap smaller than the rectangle is drawn after the old one is erased.
TEST_F(AnimationTest, SmallerBitmapErasesFirst) {
  int16_t value = 7;
  g_bitmaps[1] = AddressOf(small.data());
  Record<64> rec = Animation(&value, kHmiTypeInt);
  Call(rec, 1);
  value = 15;
  Call(rec, 2);
  EXPECT_TRUE(Shows("animation_small"));
}

// By name: the control resolves the list into a table of its own at every
// state-1 call and the default into its field; it never frees what it did
// not allocate (the program's list from a call made while bitmaps were
// handles) and never reads its table past the entries it holds.
TEST_F(AnimationTest, BitmapsByName) {
  ASSERT_EQ(Video_AddExternalBmp("red", red.data()), 1u);
  ASSERT_EQ(Video_AddExternalBmp("green", green.data()), 1u);
  ASSERT_EQ(Video_AddExternalBmp("keyed", keyed.data()), 1u);
  ASSERT_EQ(Video_AddExternalBmp("blue", blue.data()), 1u);
  int16_t value = 15;
  Record<64> rec = Animation(&value, kHmiTypeInt);
  Call(rec, 1);  // handles: the table in use is the program's list
  EXPECT_EQ(rec.get32(kTable), AddressOf(g_bitmaps));

  ASSERT_EQ(Video_SetBitmapsOnTgt(1), 1u);
  rec.u32(kBitmapList, AddressOf(g_names));
  rec.u32(kDefaultRef, AddressOf("blue"));
  Call(rec, 1);
  const uint32_t table = rec.get32(kTable);
  EXPECT_NE(table, AddressOf(g_names));
  EXPECT_NE(table, 0u);
  EXPECT_EQ(rec.get32(kDefault), AddressOf(blue.data()));
  EXPECT_EQ(rec.get32(kCurrent), AddressOf(green.data()));
  EXPECT_EQ(rec.get32(kShown), AddressOf(green.data()));

  // The program raises N after the table was made: the third range is
  // not looked at until the next state-1 call.
  rec.u8(kCount, 3);
  value = 25;
  Call(rec, 2);
  EXPECT_EQ(rec.get32(kCurrent), AddressOf(blue.data()));
  Call(rec, 1);
  EXPECT_EQ(rec.get32(kCurrent), AddressOf(keyed.data()));

  // An unknown name resolves to no bitmap: a new page shows the border
  // alone.
  static const char kUnknown[] = "unknown";
  g_names[2] = AddressOf(kUnknown);
  ClearScreen();
  Call(rec, 1);
  EXPECT_EQ(rec.get32(kCurrent), 0u);
  EXPECT_EQ(Pixel(12, 12), kPageBg);
  EXPECT_EQ(Pixel(9, 12), kWhite);

  // Back to handles: the control's table is freed, the program's list is
  // in use again.
  ASSERT_EQ(Video_SetBitmapsOnTgt(0), 1u);
  rec.u32(kBitmapList, AddressOf(g_bitmaps));
  rec.u32(kDefaultRef, AddressOf(blue.data()));
  value = 7;
  Call(rec, 1);
  EXPECT_EQ(rec.get32(kTable), AddressOf(g_bitmaps));
  EXPECT_EQ(rec.get32(kCurrent), AddressOf(red.data()));
}

}  // namespace
