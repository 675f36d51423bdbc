// Button05 on a 64 x 32 screen: (record fields, variables, states) ->
// pixels, drawn fields and events; the field services; and a toggle button
// driven by injected touches through Video_PushButton.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "HmiBitmap.h"
#include "HmiBorders.h"
#include "HmiLanguage.h"
#include "KwTcb.h"
#include "WaitFor.h"
#include "hmi/control/ControlTestScreen.h"

namespace {

using namespace controltest;

constexpr uint32_t kReleasedFace = 0xC0C0C0, kPressedFace = 0x606060;
constexpr uint32_t kReleasedText = 0x000000, kPressedText = 0xFFFFFF;
constexpr uint32_t kReleasedFg = 0x00FF00, kPressedFg = 0xFF0000;  // plain borders
constexpr uint16_t kId = 7;

// Button05 record fields.
enum : uint32_t {
  kDrawnVisible = 0,
  kDrawnPressed = 1,
  kPressedTextField = 4,
  kReleasedTextField = 8,
  kIdField = 20,
  kX1 = 22,
  kReleasedTextRef = 32,
  kReleasedBitmapRef = 36,
  kFont = 40,
  kBorderType = 44,
  kBorderWidth = 45,
  kState = 72,
  kVisibility = 76,
  kOutput = 80,
  kPressedWord = 84,
  kPressedTextRef = 88,
  kPressedBitmapRef = 92,
  kFlags = 96,
  kUnread = 98,
  kMode = 100,
};

// A 6 x 4 kind-1 bitmap: red left half, blue right half.
const uint32_t kBitmap[3 + 24] = {6,        4,        0,        0xFF0000, 0xFF0000, 0xFF0000, 0x0000FF,
                                  0x0000FF, 0x0000FF, 0xFF0000, 0xFF0000, 0xFF0000, 0x0000FF, 0x0000FF,
                                  0x0000FF, 0xFF0000, 0xFF0000, 0xFF0000, 0x0000FF, 0x0000FF, 0x0000FF,
                                  0xFF0000, 0xFF0000, 0xFF0000, 0x0000FF, 0x0000FF, 0x0000FF};

class ButtonTest : public ControlTest {
 protected:
  ButtonTest() : ControlTest(64, 32) {}
  void SetUp() override {
    ControlTest::SetUp();
    b = {};
    visible = 1;
    pressed = 0;
    // A raised/sunken button from (10, 6) to (53, 25) with "ON" in the middle,
    // its visibility and pressed words bound to BOOLs.
    b.Put16(kIdField, kId);
    b.Put16(kX1, 10);
    b.Put16(kX1 + 2, 6);
    b.Put16(kX1 + 4, 53);
    b.Put16(kX1 + 6, 25);
    b.Put32(kReleasedTextRef, Addr(kOn));
    b.Put32(kPressedTextRef, Addr(kOn));
    b.Put32(kFont, FontId());
    b.Put8(kBorderType, kHmiBorderButton);
    b.Put8(kBorderWidth, 2);
    b.Put32(48, kReleasedText);
    b.Put32(52, kReleasedFg);
    b.Put32(56, kReleasedFace);
    b.Put32(60, kPressedText);
    b.Put32(64, kPressedFg);
    b.Put32(68, kPressedFace);
    b.Put32(kVisibility, Addr(&visible));
    b.Put32(kPressedWord, Addr(&pressed));
  }
  void Run(uint8_t state) {
    b.Put8(kState, state);
    Button05(b.data());
  }
  static constexpr char kOn[] = "ON";
  Record<kHmiButtonRecordSize> b;
  uint8_t visible = 1;
  uint8_t pressed = 0;
};

// One step of the program: the variables, then a call in a state.
struct Step {
  uint8_t state;
  uint8_t visible, pressed;
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  const char* picture;  // in data/; nullptr: the empty page
  uint8_t drawnVisible, drawnPressed;
  std::vector<uint32_t> events;
};

TEST_F(ButtonTest, StatesAndVariablesDecideTheFace) {
  // clang-format off
  const Case cases[] = {
      {"released",               {{1, 1, 0}},                   "button_released.png", 1, 0, {}},
      {"pressed word",           {{1, 1, 1}},                   "button_pressed.png",  1, 1, {}},
      {"selected is pressed",    {{1, 1, 0}, {3, 1, 0}},        "button_pressed.png",  1, 1, {}},
      {"released again",         {{1, 1, 1}, {2, 1, 0}},        "button_released.png", 1, 0, {}},
      {"hidden from the start",  {{1, 0, 1}},                   nullptr,               0, 0, {}},
      {"hidden after shown",     {{1, 1, 1}, {2, 0, 1}},        nullptr,               0, 0, {}},
      {"hidden while selected",  {{1, 1, 0}, {3, 0, 0}},        nullptr,               0, 0, {Event(3, 65535)}},
      {"shown after hidden",     {{1, 0, 0}, {2, 1, 0}},        "button_released.png", 1, 0, {}},
      {"inactive",               {{0, 1, 1}},                   nullptr,               0, 0, {}},
      {"a quiet state records",  {{7, 1, 1}},                   nullptr,               1, 1, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != cases) {
      TearDown();
      SetUp();
    }
    for (const Step& s : c.steps) {
      visible = s.visible;
      pressed = s.pressed;
      Run(s.state);
    }
    if (c.picture != nullptr) {
      EXPECT_TRUE(MatchesReference(Picture(), std::string(KW_HMI_TEST_DATA "/") + c.picture));
    } else {
      EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/empty_64x32.png"));
    }
    EXPECT_EQ(b.bytes[kDrawnVisible], c.drawnVisible);
    EXPECT_EQ(b.bytes[kDrawnPressed], c.drawnPressed);
    EXPECT_EQ(Drain(), c.events);
  }
}

// The face with a plain border, the bitmap on the left and the text on the
// right; a font of 0 draws no text.
TEST_F(ButtonTest, PlainBorderBitmapAndAlignment) {
  b.Put8(kBorderType, kHmiBorderPlain);
  b.Put8(kBorderWidth, 1);
  b.Put32(kReleasedBitmapRef, Addr(kBitmap));
  b.Put16(kFlags, 0x0002 | 0x0080 | 0x0010);  // draw the released bitmap, bitmap left, text right
  Run(1);
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/button_bitmap_left_text_right.png"));
  // Pressed: no pressed bitmap flag, so only the text; the plain border in
  // the pressed foreground.
  pressed = 1;
  Run(2);
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/button_plain_pressed.png"));
  // Without a font, no text, even with a text reference.
  TearDown();
  SetUp();
  b.Put32(kFont, 0);
  Run(1);
  EXPECT_EQ(Pixel(31, 15), kReleasedFace);
  for (int y = 6; y <= 25; ++y)
    for (int x = 10; x <= 53; ++x) ASSERT_EQ(Pixel(x, y), kReleasedFace) << x << "," << y;
}

// A refresh that finds nothing changed draws nothing; the language strings
// are resolved on the state-1 call only.
TEST_F(ButtonTest, RefreshDrawsOnlyOnAChange) {
  static const char kStrings[] = "ON\0NO\0";
  HmiLoadLanguageBlocks(kStrings, sizeof kStrings, nullptr, 0);
  b.Put32(kReleasedTextRef, 0);
  b.Put32(kPressedTextRef, 1);
  b.Put16(kFlags, 0x0001 | 0x0004);
  Run(1);
  EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(LeGet32(b.bytes + kReleasedTextField))), "ON");
  EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(LeGet32(b.bytes + kPressedTextField))), "NO");
  HmiPutPixel(12, 8, HmiStoredPixel(0x123456));  // a mark that a redraw would cover
  Run(2);
  EXPECT_EQ(Pixel(12, 8), 0x123456u);
  pressed = 1;
  Run(2);
  EXPECT_EQ(Pixel(12, 8), kPressedFace);
  HmiFreeLanguage();
}

TEST_F(ButtonTest, RegistrationAndAFullRegistry) {
  Run(1);
  EXPECT_EQ(HmiControlCount(HmiControlKind::Button), 1u);
  HmiControlView v{};
  ASSERT_TRUE(HmiControlGetView(HmiControlKind::Button, 0, &v));
  EXPECT_EQ(v.id, kId);
  EXPECT_EQ(v.x1, 10);
  EXPECT_EQ(v.y2, 25);
  EXPECT_TRUE(v.visible);
  EXPECT_FALSE(v.hasOutput);
  // A full registry: a state-1 call neither registers nor draws; a later
  // state-2 call draws.
  HmiForgetControls();
  ASSERT_EQ(Video_ClrScreen(), 1u);
  b.bytes[kDrawnVisible] = 0;
  HmiRegistry& buttons = HmiFamilyRegistry(HmiFamily::Button);
  while (buttons.add(0x1000, kHmiButtonVersion)) {
  }
  Run(1);
  EXPECT_EQ(buttons.count(), HmiRegistry::kMaxEntries);
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/empty_64x32.png"));
  Run(2);
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/button_released.png"));
}

TEST_F(ButtonTest, FieldServices) {
  uint8_t output = 0;
  b.Put32(kOutput, Addr(&output));
  b.Put16(kUnread, 0xBEEF);
  b.Put8(kMode, 1);
  b.Put8(kState, 2);
  visible = 1;
  struct FieldCase {
    uint32_t version, field;
    bool resolve;
    int32_t expected;
  };
  // clang-format off
  const FieldCase cases[] = {
      {5, 1, false, 10}, {5, 2, false, 6}, {5, 3, false, 53}, {5, 4, false, 25}, {5, 5, false, kId},
      {5, 6, false, static_cast<int32_t>(Addr(&output))},
      {5, 7, false, static_cast<int32_t>(Addr(&visible))}, {5, 7, true, 1},
      {5, 8, false, 0xBEEF}, {5, 9, false, 2}, {5, 10, false, 1},
      {5, 0, false, 0}, {5, 11, false, 0}, {4, 1, false, 0}, {6, 5, false, 0},
  };
  // clang-format on
  for (const FieldCase& c : cases)
    EXPECT_EQ(HmiButtonField(b.data(), c.version, c.field, c.resolve), c.expected) << c.version << " " << c.field;
  b.Put32(kVisibility, 1);  // a literal is not an address, resolved or not
  EXPECT_EQ(HmiButtonField(b.data(), 5, 7, true), 1);
  // A redraw of another version does nothing.
  b.Put8(kState, 1);
  HmiRedrawButton(b.data(), 4);
  EXPECT_EQ(HmiControlCount(HmiControlKind::Button), 0u);
  HmiRedrawButton(b.data(), 5);
  EXPECT_EQ(HmiControlCount(HmiControlKind::Button), 1u);
}

// A touch on the button posts its press; the program answers with
// Video_PushButton, which follows the finger: a toggle button inverts its
// output at the release on it and is drawn pressed while its output is on.
TEST_F(ButtonTest, ToggleButtonDrivenByTouches) {
  uint8_t output = 0;
  b.Put32(kOutput, Addr(&output));
  b.Put32(kPressedWord, Addr(&output));
  b.Put8(kMode, kHmiButtonToggleMode);
  Run(1);
  b.Put8(kState, 2);
  HmiSetReady();
  for (uint8_t expected : {1, 0}) {
    SCOPED_TRACE(expected);
    HmiInputPress(30, 15);
    ASSERT_EQ(Drain(), std::vector<uint32_t>{Event(kHmiEventPressed, kId)});
    std::thread finger([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      HmiInputRelease(30, 15);
    });
    EXPECT_EQ(Video_PushButton(kId), 1u);
    finger.join();
    EXPECT_EQ(output, expected);
    EXPECT_TRUE(MatchesReference(
        Picture(), KW_HMI_TEST_DATA + std::string(expected != 0 ? "/button_pressed.png" : "/button_released.png")));
    Drain();
  }
  // Beside the button: no press.
  HmiInputPress(2, 2);
  HmiInputRelease(2, 2);
  EXPECT_TRUE(Drain().empty());
  HmiClearReady();
}

// Video_PushButton runs in the PLC task that runs the HMI. A halt of that
// task (a system stop while the finger stays on the button) ends the press
// as a release off the button: a toggle button keeps its output, a push
// button's output falls back to released, and the call gives 0.
TEST_F(ButtonTest, AHaltOfTheTaskEndsAFollowedPress) {
  struct Case {
    const char* what;
    uint8_t mode;
  };
  const Case cases[] = {{"toggle", kHmiButtonToggleMode}, {"push", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t output = 0;
    b.Put32(kOutput, Addr(&output));
    b.Put32(kPressedWord, Addr(&output));
    b.Put8(kMode, c.mode);
    Run(1);
    b.Put8(kState, 2);
    HmiSetReady();
    HmiInputPress(30, 15);
    Drain();
    TCB task{};
    screen.core.currentTcb = &task;
    std::atomic<int> result{-1};
    std::thread plc([&] { result.store(static_cast<int>(Video_PushButton(kId))); });
    // A push button is pressed while the press is followed.
    const bool followed = c.mode == kHmiButtonToggleMode ||
                          kwtest::WaitFor([&] { return __atomic_load_n(&output, __ATOMIC_ACQUIRE) == 1; });
    __atomic_store_n(&task.disabled, 1, __ATOMIC_RELEASE);
    const bool ended = kwtest::WaitFor([&] { return result.load() != -1; });
    HmiInputRelease(30, 15);  // ends a call that still follows the finger
    plc.join();
    screen.core.currentTcb = nullptr;
    EXPECT_TRUE(followed);
    EXPECT_TRUE(ended) << "the press is followed in a halted task";
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(output, 0);
    Drain();
    HmiClearReady();
  }
}

}  // namespace
