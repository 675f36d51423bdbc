// CheckBox01 on a 32 x 24 screen: (record fields, variables, states) ->
// pixels, drawn fields, the BOOL and events; the tick of boxes of every
// shape; a remote value; the field services; and a box toggled by touches.
#include <string>

#include "HmiRemote.h"
#include "hmi/control/ControlTestScreen.h"
#include "hmi/remote/RegisterModel.h"

namespace {

using namespace controltest;

constexpr uint32_t kTick = 0x000000, kBox = 0xFFFFFF, kSelectedTick = 0xFFFFFF, kSelectedBox = 0x0000C0;
constexpr uint32_t kBorderColor = 0x800000;
constexpr uint16_t kId = 4;

// CheckBox01 record fields.
enum : uint32_t {
  kDrawnChecked = 0,
  kDrawnVisible = 1,
  kDrawnSelected = 2,
  kValue = 4,
  kVisibility = 8,
  kUnreadWord = 12,
  kIdField = 36,
  kX1 = 38,
  kBorderType = 46,
  kBorderWidth = 48,
  kUnreadByte = 49,
  kState = 50,
  kTouchEnable = 51,
  kRemote = 52,
};

class CheckBoxTest : public ControlTest {
 protected:
  CheckBoxTest() : ControlTest(32, 24) {}
  void SetUp() override {
    ControlTest::SetUp();
    c = {};
    value = 0;
    visible = 1;
    // A 14 x 14 box at (9, 5) with a plain border of 1.
    c.Put32(kValue, Addr(&value));
    c.Put32(kVisibility, Addr(&visible));
    c.Put32(16, kTick);
    c.Put32(20, kBox);
    c.Put32(24, kSelectedTick);
    c.Put32(28, kSelectedBox);
    c.Put32(32, kBorderColor);
    c.Put16(kIdField, kId);
    SetRect(9, 5, 22, 18);
    c.Put8(kBorderType, 0);
    c.Put8(kBorderWidth, 1);
    c.Put8(kTouchEnable, 1);
  }
  void SetRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
    c.Put16(kX1, x1);
    c.Put16(kX1 + 2, y1);
    c.Put16(kX1 + 4, x2);
    c.Put16(kX1 + 6, y2);
  }
  void Run(uint8_t state) {
    c.Put8(kState, state);
    CheckBox01(c.data());
  }
  Record<kHmiCheckBoxRecordSize> c;
  uint8_t value = 0;
  uint8_t visible = 1;
};

struct Step {
  uint8_t state;
  uint8_t visible, value;
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  const char* picture;  // in data/
  uint8_t drawnChecked, drawnVisible, drawnSelected;
  uint8_t valueAfter, stateAfter;
  std::vector<uint32_t> events;
};

TEST_F(CheckBoxTest, StatesAndTheBoolDecideTheBox) {
  // clang-format off
  const Case cases[] = {
      {"unchecked",              {{1, 1, 0}},            "checkbox_unchecked.png", 0, 1, 0, 0, 1, {}},
      {"checked",                {{1, 1, 1}},            "checkbox_checked.png",   1, 1, 0, 1, 1, {}},
      {"checked and selected",   {{1, 1, 1}, {3, 1, 1}}, "checkbox_selected.png",  1, 1, 1, 1, 3, {}},
      {"checked on a refresh",   {{1, 1, 0}, {2, 1, 1}}, "checkbox_checked.png",   1, 1, 0, 1, 2, {}},
      {"unselected again",       {{3, 1, 1}, {2, 1, 1}}, "checkbox_checked.png",   1, 1, 0, 1, 2, {}},
      {"toggle on",              {{1, 1, 0}, {6, 1, 0}}, "checkbox_checked.png",   1, 1, 0, 1, 2, {}},
      {"toggle off",             {{1, 1, 1}, {6, 1, 1}}, "checkbox_unchecked.png", 0, 1, 0, 0, 2, {}},
      // Not drawn before: border and value only, the toggle dropped.
      {"toggle when not shown",  {{6, 1, 0}},            "checkbox_unchecked.png", 0, 1, 0, 0, 2, {}},
      // Hidden: the toggle waits.
      {"toggle while hidden",    {{1, 1, 0}, {6, 0, 0}}, "empty_32x24.png",        0, 0, 0, 0, 6, {}},
      {"hidden after shown",     {{1, 1, 1}, {2, 0, 1}}, "empty_32x24.png",        1, 0, 0, 1, 2, {}},
      {"hidden while selected",  {{1, 1, 1}, {3, 0, 1}}, "empty_32x24.png",        1, 0, 0, 1, 3, {Event(3, 65535)}},
      {"hidden from the start",  {{1, 0, 1}},            "empty_32x24.png",        0, 0, 0, 1, 1, {}},
      {"inactive",               {{0, 1, 1}},            "empty_32x24.png",        0, 0, 0, 1, 0, {}},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (&k != cases) {
      TearDown();
      SetUp();
    }
    for (const Step& s : k.steps) {
      visible = s.visible;
      value = s.value;
      Run(s.state);
    }
    EXPECT_TRUE(MatchesReference(Picture(), std::string(KW_HMI_TEST_DATA "/") + k.picture));
    EXPECT_EQ(c.bytes[kDrawnChecked], k.drawnChecked);
    EXPECT_EQ(c.bytes[kDrawnVisible], k.drawnVisible);
    EXPECT_EQ(c.bytes[kDrawnSelected], k.drawnSelected);
    EXPECT_EQ(value, k.valueAfter);
    EXPECT_EQ(c.bytes[kState], k.stateAfter);
    EXPECT_EQ(Drain(), k.events);
  }
}

// A refresh that finds the value, the selection and the visibility as drawn
// draws nothing; a changed value draws again.
TEST_F(CheckBoxTest, RefreshDrawsOnlyOnAChange) {
  value = 1;
  Run(1);
  HmiPutPixel(10, 6, HmiStoredPixel(0x123456));  // a mark that a redraw would cover
  Run(2);
  EXPECT_EQ(Pixel(10, 6), 0x123456u);
  value = 0;
  Run(2);
  EXPECT_EQ(Pixel(10, 6), kBox);
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/checkbox_unchecked.png"));
}

// The tick stays inside its box whatever the box's shape: a short, wide box
// among them, whose tick used to run below it.
TEST_F(CheckBoxTest, TheTickStaysInsideBoxesOfEveryShape) {
  struct Shape {
    uint16_t x1, y1, x2, y2;
  };
  // clang-format off
  const Shape shapes[] = {
      {9, 5, 22, 18}, {2, 8, 29, 13}, {4, 10, 27, 11}, {12, 1, 15, 22}, {14, 9, 16, 11}, {1, 1, 30, 22}, {10, 10, 10, 10},
  };
  // clang-format on
  for (const Shape& s : shapes) {
    SCOPED_TRACE(::testing::Message() << s.x1 << "," << s.y1 << "-" << s.x2 << "," << s.y2);
    TearDown();
    SetUp();
    c.Put8(kBorderWidth, 0);
    SetRect(s.x1, s.y1, s.x2, s.y2);
    value = 1;
    Run(1);
    int ticks = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const bool inside = x >= s.x1 && x <= s.x2 && y >= s.y1 && y <= s.y2;
        const uint32_t p = Pixel(x, y);
        if (!inside) {
          ASSERT_EQ(p, kPageBg) << x << "," << y;
        } else if (p == kTick) {
          ++ticks;
        }
      }
    if (s.x2 - s.x1 >= 3) {
      EXPECT_GT(ticks, 0);  // a box wide enough shows its tick
    }
  }
  TearDown();
  SetUp();
  c.Put8(kBorderWidth, 0);
  SetRect(2, 8, 29, 13);
  value = 1;
  Run(1);
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/checkbox_wide.png"));
}

// A remote value: read and written as a BOOL through the remote parameters,
// here an object of a CANopen device in slot 3; a failed write posts its
// notification.
TEST_F(CheckBoxTest, RemoteValue) {
  RegisterModel model;
  model.RegisterAll(screen.core);
  RemoteParInit();
  constexpr uint32_t kSlot = 3, kNode = 9, kIndex = 0x2000, kSub = 1;
  ASSERT_EQ(RemoteParAssignNode(kSlot, kRemoteCanopen, kNode), 1u);
  c.Put8(kRemote, 1);
  c.Put32(kValue, kSlot << 24 | kIndex << 8 | kSub);
  model.SetObject(kNode, kIndex, kSub, 1);
  Run(1);
  EXPECT_EQ(c.bytes[kDrawnChecked], 1);
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/checkbox_checked.png"));
  Run(6);  // the toggle writes the negation of what is shown
  EXPECT_EQ(model.Object(kNode, kIndex, kSub), 0u);
  EXPECT_EQ(c.bytes[kDrawnChecked], 0);
  EXPECT_EQ(c.bytes[kState], 2);
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/checkbox_unchecked.png"));
  EXPECT_TRUE(Drain().empty());
  // The device refuses: "value too low" (6) posts 101; the read fails as
  // well, so the box keeps its value and draws again on the next call.
  struct Refusal {
    uint32_t abort;
    uint16_t code;
  } refusals[] = {{0x06090032, 101}, {0x06090031, 102}, {0x06010002, 104}, {0x06020000, 103}, {0x05040000, 106}};
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.code);
    model.sdoAbort = r.abort;
    c.bytes[kDrawnVisible] = 1;
    Run(6);
    EXPECT_EQ(Drain(), std::vector<uint32_t>{Event(kHmiEventNotify, r.code)});
    EXPECT_EQ(c.bytes[kDrawnChecked], 0);
    EXPECT_EQ(c.bytes[kDrawnVisible], 0);
  }
  model.sdoAbort = 0;
  model.SetObject(kNode, kIndex, kSub, 1);
  Run(2);
  EXPECT_EQ(c.bytes[kDrawnChecked], 1);
  EXPECT_EQ(c.bytes[kDrawnVisible], 1);
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/checkbox_checked.png"));
  RemoteParSetNotReady();
}

TEST_F(CheckBoxTest, FieldServices) {
  uint8_t other = 1;
  c.Put32(kUnreadWord, Addr(&other));
  c.Put8(kUnreadByte, 0x5A);
  c.Put8(kState, 2);
  struct FieldCase {
    uint32_t version, field;
    bool resolve;
    int32_t expected;
  };
  // clang-format off
  const FieldCase cases[] = {
      {1, 1, false, 9}, {1, 2, false, 5}, {1, 3, false, 22}, {1, 4, false, 18}, {1, 5, false, kId},
      {1, 6, false, static_cast<int32_t>(Addr(&value))},
      {1, 7, false, static_cast<int32_t>(Addr(&visible))}, {1, 7, true, 1},
      {1, 8, false, static_cast<int32_t>(Addr(&other))}, {1, 8, true, 1},
      {1, 9, false, 1}, {1, 10, false, 0x5A}, {1, 11, false, 2},
      {1, 0, false, 0}, {1, 12, false, 0}, {2, 1, false, 0}, {5, 5, false, 0},
  };
  // clang-format on
  for (const FieldCase& k : cases)
    EXPECT_EQ(HmiCheckBoxField(c.data(), k.version, k.field, k.resolve), k.expected) << k.version << " " << k.field;
  HmiCheckBoxSetField(c.data(), 2, 11, 6);
  HmiCheckBoxSetField(c.data(), 1, 10, 6);
  EXPECT_EQ(c.bytes[kState], 2);
  EXPECT_EQ(c.bytes[kUnreadByte], 0x5A);
  HmiCheckBoxSetField(c.data(), 1, 11, 6);
  EXPECT_EQ(c.bytes[kState], 6);
}

// A touch on the box posts its press; Video_PushButton toggles it at once
// and redraws it.
TEST_F(CheckBoxTest, ToggledByTouches) {
  Run(1);
  Run(2);
  HmiSetReady();
  for (uint8_t expected : {1, 0}) {
    SCOPED_TRACE(expected);
    HmiInputPress(15, 10);
    HmiInputRelease(15, 10);
    ASSERT_EQ(Drain(), std::vector<uint32_t>{Event(kHmiEventPressed, kId)});
    EXPECT_EQ(Video_PushButton(kId), 1u);
    EXPECT_EQ(value, expected);
    EXPECT_EQ(c.bytes[kState], 2);
    EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA + std::string(expected != 0 ? "/checkbox_checked.png"
                                                                                         : "/checkbox_unchecked.png")));
  }
  // Touching disabled: the press is still posted, but the box keeps its value.
  c.Put8(kTouchEnable, 0);
  EXPECT_EQ(Video_PushButton(kId), 0u);
  EXPECT_EQ(value, 0);
  HmiClearReady();
}

}  // namespace
