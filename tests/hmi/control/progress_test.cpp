// Progress: the bar's length for every type of value and bound (literal or
// variable, NaN and infinities among them), bars that grow and shrink
// looking exactly like bars drawn afresh, both directions and the frame in
// reference pictures, visibility, and a remote value with its mark for a
// missing value.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <limits>

#include "HmiRemote.h"
#include "hmi/control/DisplayTestScreen.h"

namespace {

using namespace dctl;

// clang-format off
constexpr size_t kDrawnLength = 0, kDrawnVisible = 4, kX1 = 8, kY1 = 10, kX2 = 12, kY2 = 14, kBorderType = 16,
                 kBarColor = 20, kBackground = 24, kBorderWidth = 28, kBorderColor = 32, kValue = 36, kType = 40,
                 kMinimum = 44, kMaximum = 48, kFlags = 52, kVisibility = 56, kState = 60;
// clang-format on
constexpr uint32_t kLiteralMin = 0x01, kLiteralMax = 0x02, kVertical = 0x04, kRemote = 0x10;

uint32_t Bits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

struct Rect {
  uint16_t x1, y1, x2, y2;
};

Record<64> Bar(Rect r, uint32_t flags = 0) {
  Record<64> rec;
  rec.u16(kX1, r.x1);
  rec.u16(kY1, r.y1);
  rec.u16(kX2, r.x2);
  rec.u16(kY2, r.y2);
  rec.u8(kBorderType, 0);
  rec.u8(kBorderWidth, 1);
  rec.u32(kBorderColor, kWhite);
  rec.u32(kBarColor, kRed);
  rec.u32(kBackground, kGrey);
  rec.u32(kFlags, flags);
  rec.u32(kVisibility, 1);
  return rec;
}

void Call(Record<64>& rec, uint8_t state) {
  rec.u8(kState, state);
  Progress(rec.data());
}

class ProgressTest : public DisplayControlTest {};

// A DINT value between literal bounds 0 and 100 on a bar whose span is 40.
struct BarWithValue {
  Record<64> rec;
  int32_t value = 0;
  BarWithValue(Rect r, uint32_t flags, int32_t v) : rec(Bar(r, flags | kLiteralMin | kLiteralMax)), value(v) {
    rec.u8(kType, kHmiTypeDint);
    rec.u32(kValue, AddressOf(&value));
    rec.u32(kMinimum, 0);
    rec.u32(kMaximum, 100);
  }
};

struct LengthCase {
  const char* what;
  uint8_t type;
  uint8_t value[4];           // the variable's bytes
  uint32_t minimum, maximum;  // literals (with the flags) or values stored in variables of the type
  uint32_t flags;
  uint16_t length;
};

// Span 40: the length is (value - minimum) / range of 40, within 0 and 40.
TEST_F(ProgressTest, LengthForEveryTypeAndBound) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const uint32_t lit = kLiteralMin | kLiteralMax;
  const uint32_t rNan = Bits(nan), rInf = Bits(inf), rNegInf = Bits(-inf), r25 = Bits(2.5f);
  // clang-format off
  const LengthCase cases[] = {
      {"USINT half",              kHmiTypeUsint, {50},                   0,   100,  lit, 20},
      {"BOOL TRUE of 0..1",       kHmiTypeBool,  {1},                    0,   1,    lit, 40},
      {"SINT negative",           kHmiTypeSint,  {0xCE},                 0x9C, 100, lit, 10},  // -50 of -100..100
      {"INT negative range",      kHmiTypeInt,   {0x18, 0xFC},           0xF830, 0, lit, 20},  // -1000 of -2000..0
      {"UINT full",               kHmiTypeUint,  {0xFF, 0xFF},           0,   0xFFFF, lit, 40},
      {"WORD",                    kHmiTypeWord,  {0x00, 0x80},           0,   0xFFFF, lit, 20},
      {"DINT above the maximum",  kHmiTypeDint,  {200},                  0,   100,  lit, 40},
      {"DINT below the minimum",  kHmiTypeDint,  {0xFF, 0xFF, 0xFF, 0xFF}, 0, 100,  lit, 0},
      {"UDINT beyond 2^31",       kHmiTypeUdint, {0x00, 0x5E, 0xD0, 0xB2}, 0, 0xEE6B2800u, lit, 30},  // 3e9 of 4e9
      {"DWORD",                   kHmiTypeDword, {0x00, 0x00, 0x00, 0x80}, 0, 0xFFFFFFFFu, lit, 20},
      {"REAL",                    kHmiTypeReal,  {uint8_t(r25), uint8_t(r25 >> 8), uint8_t(r25 >> 16), uint8_t(r25 >> 24)},
                                                 0, Bits(10.0f), lit, 10},
      {"REAL NaN value",          kHmiTypeReal,  {uint8_t(rNan), uint8_t(rNan >> 8), uint8_t(rNan >> 16), uint8_t(rNan >> 24)},
                                                 0, Bits(10.0f), lit, 0},
      {"REAL NaN maximum",        kHmiTypeReal,  {uint8_t(r25), uint8_t(r25 >> 8), uint8_t(r25 >> 16), uint8_t(r25 >> 24)},
                                                 0, rNan, lit, 0},
      {"REAL infinite value",     kHmiTypeReal,  {uint8_t(rInf), uint8_t(rInf >> 8), uint8_t(rInf >> 16), uint8_t(rInf >> 24)},
                                                 0, Bits(10.0f), lit, 40},
      {"REAL minus infinity",     kHmiTypeReal,  {uint8_t(rNegInf), uint8_t(rNegInf >> 8), uint8_t(rNegInf >> 16), uint8_t(rNegInf >> 24)},
                                                 0, Bits(10.0f), lit, 0},
      {"REAL infinite range",     kHmiTypeReal,  {uint8_t(r25), uint8_t(r25 >> 8), uint8_t(r25 >> 16), uint8_t(r25 >> 24)},
                                                 rNegInf, rInf, lit, 0},
      {"minimum equals maximum",  kHmiTypeDint,  {50},                   50,  50,   lit, 0},
      {"bounds in variables",     kHmiTypeUsint, {15},                   10,  20,   0,   20},
      {"literal minimum only",    kHmiTypeInt,   {30},                   10,  50,   kLiteralMin, 20},
      {"literal maximum only",    kHmiTypeInt,   {30},                   10,  50,   kLiteralMax, 20},
      {"the literal's low bytes", kHmiTypeUsint, {15},                   0xABCD0A, 0x1234, lit, 4},  // 10 and 0x34 = 52
  };
  // clang-format on
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.what);
    alignas(4) uint8_t value[4] = {};
    memcpy(value, c.value, 4);
    alignas(4) uint8_t minimum[4], maximum[4];
    LePut32(minimum, c.minimum);
    LePut32(maximum, c.maximum);
    Record<64> rec = Bar({4, 4, 44, 11}, c.flags);
    rec.u8(kType, c.type);
    rec.u32(kValue, AddressOf(value));
    rec.u32(kMinimum, (c.flags & kLiteralMin) != 0 ? c.minimum : AddressOf(minimum));
    rec.u32(kMaximum, (c.flags & kLiteralMax) != 0 ? c.maximum : AddressOf(maximum));
    Call(rec, 1);
    Call(rec, 2);
    const uint16_t length = c.length;
    EXPECT_EQ(rec.get32(kDrawnLength), length);
    EXPECT_EQ(rec.get8(kDrawnVisible), 1);
    // The bar covers x1 to x1 + length; the rest is background.
    EXPECT_EQ(Pixel(4, 8), length > 0 ? kRed : kGrey);
    if (length > 0) {
      EXPECT_EQ(Pixel(4 + length, 8), kRed);
    }
    if (length < 40) {
      EXPECT_EQ(Pixel(4 + length + 1, 8), kGrey);
    }
  }
}

// Types that the bar does not show end the call: the frame stays without a
// bar, and drawn visible is not recorded, so the frame is drawn again.
TEST_F(ProgressTest, UnsupportedTypeDrawsNoBar) {
  for (uint8_t type : {0, 8, 12, 16, 17, 19, 200}) {
    SCOPED_TRACE(static_cast<int>(type));
    uint32_t value = 50;
    Record<64> rec = Bar({4, 4, 44, 11}, kLiteralMin | kLiteralMax);
    rec.u8(kType, type);
    rec.u32(kValue, AddressOf(&value));
    rec.u32(kMaximum, 100);
    Call(rec, 2);
    EXPECT_EQ(rec.get8(kDrawnVisible), 0);
    EXPECT_EQ(rec.get32(kDrawnLength), 0u);
    EXPECT_EQ(Pixel(4, 8), kGrey);
    EXPECT_EQ(Pixel(3, 8), kWhite);
  }
}

// A bar that grows and shrinks step by step shows exactly what a bar drawn
// afresh at the same value shows, in both directions (no pixel left over
// or missing at the end of the bar).
TEST_F(ProgressTest, GrowingAndShrinkingMatchAFreshDraw) {
  const int32_t values[] = {50, 100, 30, 31, 0, 70, 69, 2, 3, 2, 0, 1};
  for (const uint32_t direction : {0u, kVertical}) {
    SCOPED_TRACE(direction);
    const Rect r = direction == 0 ? Rect{4, 4, 44, 11} : Rect{20, 2, 27, 42 - 6};
    ClearScreen();
    BarWithValue live(r, direction, 0);
    Call(live.rec, 1);
    for (const int32_t v : values) {
      SCOPED_TRACE(v);
      live.value = v;
      Call(live.rec, 2);
      const PixelImage stepped = Picture();
      ClearScreen();
      BarWithValue fresh(r, direction, v);
      Call(fresh.rec, 1);
      Call(fresh.rec, 2);
      EXPECT_EQ(fresh.rec.get32(kDrawnLength), live.rec.get32(kDrawnLength));
      EXPECT_TRUE(SamePicture(stepped, Picture()));
      // Back to the stepped picture for the next step.
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) SetPixel(x, y, stepped.At(x, y));
    }
  }
}

// Empty, half and full bars in both directions, with plain, raised and
// sunken frames.
TEST_F(ProgressTest, BothDirectionsPicture) {
  struct Shown {
    Rect r;
    uint32_t flags;
    int32_t value;
    uint8_t border;
  } bars[] = {
      {{3, 3, 31, 8}, 0, 0, 0},    {{3, 13, 31, 18}, 0, 50, 1},         {{3, 23, 31, 28}, 0, 100, 2},
      {{3, 33, 31, 36}, 0, 75, 0}, {{40, 3, 45, 36}, kVertical, 50, 0}, {{52, 3, 57, 36}, kVertical, 100, 2},
  };
  for (Shown& b : bars) {
    BarWithValue bar(b.r, b.flags, b.value);
    bar.rec.u8(kBorderType, b.border);
    Call(bar.rec, 1);
    Call(bar.rec, 2);
  }
  EXPECT_TRUE(Shows("progress_bars"));
}

// Visible, hidden and shown again; states other than 1 and 2 only record
// the visibility; state 0 does nothing at all.
TEST_F(ProgressTest, Visibility) {
  uint8_t visible = 1;
  BarWithValue bar({4, 4, 44, 11}, 0, 50);
  bar.rec.u32(kVisibility, AddressOf(&visible));
  Call(bar.rec, 0);
  EXPECT_TRUE(SamePicture(Picture(), Blank()));
  Call(bar.rec, 1);
  Call(bar.rec, 2);
  EXPECT_EQ(Pixel(24, 8), kRed);
  visible = 0;
  Call(bar.rec, 2);  // erased with its border
  EXPECT_TRUE(SamePicture(Picture(), Blank()));
  EXPECT_EQ(bar.rec.get8(kDrawnVisible), 0);
  visible = 1;
  Call(bar.rec, 3);  // recorded, not drawn
  EXPECT_EQ(bar.rec.get8(kDrawnVisible), 1);
  EXPECT_TRUE(SamePicture(Picture(), Blank()));
  visible = 0;
  Call(bar.rec, 3);
  Call(bar.rec, 2);  // was not drawn visible: the frame is drawn anew
  visible = 1;
  Call(bar.rec, 2);
  EXPECT_EQ(Pixel(24, 8), kRed);
  EXPECT_EQ(Pixel(25, 8), kGrey);
  EXPECT_EQ(Pixel(3, 8), kWhite);
  // A state-1 call while hidden erases without the border.
  visible = 0;
  Call(bar.rec, 1);
  EXPECT_EQ(Pixel(24, 8), kPageBg);
  EXPECT_EQ(Pixel(3, 8), kWhite);
  EXPECT_EQ(bar.rec.get32(kDrawnLength), 0u);
}

// A value from the local parameter database, the mark for a value that
// cannot be read, and the bar drawn anew once the value can be read again.
TEST_F(ProgressTest, RemoteValueAndItsMissingMark) {
  constexpr uint32_t kLocal = 4, kUnassigned = 9, kNumber = 700;
  RemoteParInit();
  ASSERT_EQ(RemoteParAssignNode(kLocal, kRemoteLocal, 0), 1u);
  int32_t stored = 50;
  ASSERT_EQ(Video_SetParam(kLocal, kNumber, 0, &stored, kHmiTypeDint), 0u);

  const uint32_t param = kLocal << 24 | kNumber << 8;
  BarWithValue bar({4, 4, 44, 11}, kRemote, 0);
  bar.rec.u32(kValue, param);
  Call(bar.rec, 1);
  Call(bar.rec, 2);
  EXPECT_EQ(bar.rec.get32(kDrawnLength), 20u);
  const PixelImage atFifty = Picture();

  bar.rec.u32(kValue, kUnassigned << 24 | kNumber << 8);
  Call(bar.rec, 2);
  EXPECT_TRUE(Shows("progress_missing"));

  bar.rec.u32(kValue, param);
  Call(bar.rec, 2);
  EXPECT_TRUE(SamePicture(Picture(), atFifty));
  RemoteParSetNotReady();
}

}  // namespace
