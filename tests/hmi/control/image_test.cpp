// Image02: the position from a base and two offset variables of every type,
// moving an image with states 6, 5 and 2 (reference pictures of both
// places), the visibility test, bitmaps by name and the registry.
#include <gtest/gtest.h>

#include "hmi/control/DisplayTestScreen.h"

namespace {

using namespace dctl;

// clang-format off
constexpr size_t kDrawnVisible = 0, kBitmap = 4, kBaseX = 10, kBaseY = 12, kOffsetX = 16, kOffsetY = 20, kTypeX = 24,
                 kTypeY = 25, kWidth = 26, kHeight = 28, kBorderType = 30, kMovable = 31, kBorderWidth = 32,
                 kBorderColor = 36, kState = 44, kBitmapRef = 48, kVisibility = 52, kChanged = 56, kCurrentX = 58,
                 kCurrentY = 60, kDrawnX = 62, kDrawnY = 64;
// clang-format on

class ImageTest : public DisplayControlTest {
 protected:
  Record<68> Image(const void* bitmap, uint16_t x = 20, uint16_t y = 10) {
    Record<68> rec;
    rec.u16(kBaseX, x);
    rec.u16(kBaseY, y);
    rec.u16(kWidth, 8);
    rec.u16(kHeight, 6);
    rec.u8(kBorderType, 0);
    rec.u8(kBorderWidth, 1);
    rec.u32(kBorderColor, kWhite);
    rec.u32(kBitmapRef, AddressOf(bitmap));
    rec.u32(kVisibility, 1);
    return rec;
  }
  static void Call(Record<68>& rec, uint8_t state) {
    rec.u8(kState, state);
    Image02(rec.data());
  }
  // A red image with a yellow top-left pixel, so that its place shows.
  std::vector<uint8_t> red = [] {
    std::vector<uint8_t> b = SolidBitmap(8, 6, kRed);
    LePut32(b.data() + 12, kYellow);
    return b;
  }();
};

struct OffsetCase {
  const char* what;
  uint8_t movable;
  uint8_t type;
  uint8_t bytes[4];
  bool variable;  // false: address 0
  uint16_t x;     // base 20
};

// Each type adds its value (cut to 16 bits); other types, a missing
// variable and an image that is not movable add nothing.
TEST_F(ImageTest, PositionFromOffsetsOfEveryType) {
  // clang-format off
  const OffsetCase cases[] = {
      {"SINT -5",            1, kHmiTypeSint,  {0xFB},                   true,  15},
      {"USINT",              1, kHmiTypeUsint, {5},                      true,  25},
      {"BOOL",               1, kHmiTypeBool,  {1},                      true,  21},
      {"BYTE",               1, kHmiTypeByte,  {3},                      true,  23},
      {"INT -10",            1, kHmiTypeInt,   {0xF6, 0xFF},             true,  10},
      {"UINT",               1, kHmiTypeUint,  {4, 0},                   true,  24},
      {"WORD 0xFFFF",        1, kHmiTypeWord,  {0xFF, 0xFF},             true,  19},
      {"DINT -3",            1, kHmiTypeDint,  {0xFD, 0xFF, 0xFF, 0xFF}, true,  17},
      {"UDINT cut to 16 bits", 1, kHmiTypeUdint, {5, 0, 1, 0},           true,  25},
      {"DWORD",              1, kHmiTypeDword, {2, 0, 0, 0x80},          true,  22},
      {"REAL adds nothing",  1, kHmiTypeReal,  {0, 0, 0x20, 0x41},       true,  20},
      {"literal adds nothing", 1, kHmiTypeLiteral, {5},                  true,  20},
      {"no variable",        1, kHmiTypeSint,  {0xFB},                   false, 20},
      {"not movable",        0, kHmiTypeSint,  {0xFB},                   true,  20},
  };
  // clang-format on
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.what);
    ClearScreen();
    alignas(4) uint8_t offset[4] = {};
    memcpy(offset, c.bytes, 4);
    const int16_t dy = 2;
    Record<68> rec = Image(red.data());
    rec.u8(kMovable, c.movable);
    rec.u8(kTypeX, c.type);
    rec.u32(kOffsetX, c.variable ? AddressOf(offset) : 0);
    rec.u8(kTypeY, kHmiTypeInt);
    rec.u32(kOffsetY, AddressOf(&dy));
    Call(rec, 1);
    const uint16_t y = c.movable != 0 ? 12 : 10;
    EXPECT_EQ(rec.get16(kCurrentX), c.x);
    EXPECT_EQ(rec.get16(kCurrentY), y);
    EXPECT_EQ(rec.get16(kDrawnX), c.x);
    EXPECT_EQ(rec.get16(kDrawnY), y);
    EXPECT_EQ(Pixel(c.x, y), kYellow);
    EXPECT_EQ(Pixel(c.x - 1, y), kWhite);
  }
}

// A program moves the image: 6 asks whether anything changed, 5 erases it
// at its old place, 2 draws it at the new one; 7 asks about the
// visibility alone.
TEST_F(ImageTest, MovingAndHiding) {
  int8_t dx = 0;
  uint8_t visible = 1;
  Record<68> rec = Image(red.data());
  rec.u8(kMovable, 1);
  rec.u8(kTypeX, kHmiTypeSint);
  rec.u32(kOffsetX, AddressOf(&dx));
  rec.u32(kVisibility, AddressOf(&visible));
  Call(rec, 1);
  EXPECT_TRUE(Shows("image_at_base"));
  const PixelImage atBase = Picture();

  struct Step {
    uint8_t state;
    int8_t dx;
    uint8_t visible;
    int changed;  // -1: not asked
    uint8_t drawnVisible;
    const char* picture;  // "": nothing but the page; nullptr: not checked
  } steps[] = {
      {6, 0, 1, 0, 1, nullptr},
      {6, 20, 1, 1, 1, nullptr},
      {5, 20, 1, -1, 1, ""},
      {2, 20, 1, -1, 1, "image_moved"},
      {6, 20, 1, 0, 1, nullptr},
      {7, 20, 0, 1, 1, nullptr},
      {6, 20, 0, 1, 1, nullptr},
      {5, 20, 0, -1, 0, ""},
      {5, 20, 0, -1, 0, ""},
      {7, 20, 1, 1, 0, nullptr},
      {2, 20, 1, -1, 1, "image_moved"},
      {6, -20, 1, 1, 1, nullptr},
      {3, -20, 0, -1, 0, "image_moved"},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    dx = s.dx;
    visible = s.visible;
    rec.u8(kChanged, 0xAA);
    Call(rec, s.state);
    if (s.changed >= 0) {
      EXPECT_EQ(rec.get8(kChanged), s.changed);
    }
    EXPECT_EQ(rec.get8(kDrawnVisible), s.drawnVisible);
    if (s.picture == nullptr) continue;
    if (*s.picture == '\0') {
      EXPECT_TRUE(SamePicture(Picture(), Blank()));
    } else {
      EXPECT_TRUE(Shows(s.picture));
      EXPECT_FALSE(SamePicture(Picture(), atBase));
    }
  }
}

// Bitmaps by name are resolved at state 1; a name that is not known, like
// a bitmap reference of 0, draws the border alone.
TEST_F(ImageTest, BitmapsByNameAndMissingBitmaps) {
  ASSERT_EQ(Video_AddExternalBmp("red", red.data()), 1u);
  ASSERT_EQ(Video_SetBitmapsOnTgt(1), 1u);
  static const char kRedName[] = "red";
  static const char kUnknown[] = "nothing";
  Record<68> named = Image(kRedName, 4, 4);
  Call(named, 1);
  EXPECT_EQ(named.get32(kBitmap), AddressOf(red.data()));
  EXPECT_EQ(Pixel(4, 4), kYellow);
  for (const char* name : {kUnknown, static_cast<const char*>(nullptr)}) {
    ClearScreen();
    Record<68> rec = Image(name, 4, 4);
    Call(rec, 1);
    EXPECT_EQ(rec.get32(kBitmap), 0u);
    EXPECT_EQ(Pixel(3, 4), kWhite);
    EXPECT_EQ(Pixel(4, 4), kPageBg);
  }
}

// A full registry makes state-1 calls do nothing: no bitmap is resolved and
// nothing is drawn; an emptied registry takes the instance again.
TEST_F(ImageTest, FullRegistry) {
  std::vector<Record<68>> records(HmiRegistry::kMaxEntries);
  for (Record<68>& r : records) {
    r = Image(red.data());
    r.u32(kVisibility, 0);
    Call(r, 1);
  }
  Record<68> late = Image(red.data());
  Call(late, 1);
  EXPECT_EQ(late.get32(kBitmap), 0u);
  EXPECT_EQ(late.get8(kDrawnVisible), 0);
  EXPECT_TRUE(SamePicture(Picture(), Blank()));
  HmiForgetControls();
  Call(late, 1);
  EXPECT_EQ(late.get32(kBitmap), AddressOf(red.data()));
  EXPECT_EQ(Pixel(20, 10), kYellow);
}

}  // namespace
