// The HMI's input: the key map, device discovery on a directory of test
// devices (pipes with chosen probe answers), the keyboard and mouse threads
// fed through those pipes, the touch thread reading the real touch library
// from a pseudo-terminal, clicks requested by the program, and stopping all
// four threads.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FakeInputDevices.h"
#include "HmiCursor.h"
#include "HmiDispatch.h"
#include "HmiDraw.h"
#include "HmiEvents.h"
#include "HmiInput.h"
#include "HmiKeyMap.h"
#include "HmiParams.h"
#include "HmiPointer.h"
#include "HmiTouchBlock.h"
#include "PtyTouchScreen.h"
#include "hmi/HmiTestScreen.h"
#include "support/OpenDescriptors.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(20);

// Polls `done` until it holds, for at most 20 s.
template <typename Fn>
bool WaitFor(Fn done) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The next event word from the ring, 0 when none came within 2 s.
uint32_t NextEvent() {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    if (const uint32_t word = Video_GetEvent()) return word;
  }
  return 0;
}

constexpr uint32_t Event(uint16_t type, uint16_t code) { return type | static_cast<uint32_t>(code) << 16; }

// The program's special keys for these tests: Enter 13, Escape 27, Tab 9,
// Caps Lock 20; the others unset.
uint8_t g_editKeys[kHmiEditKeyCount];
const uint8_t* EditKeys() { return g_editKeys; }

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fill_n(g_editKeys, kHmiEditKeyCount, 0);
    g_editKeys[kHmiKeyEnter] = 13;
    g_editKeys[kHmiKeyEscape] = 27;
    g_editKeys[kHmiKeyTab] = 9;
    g_editKeys[kHmiKeyCapsLock] = 20;
    const HmiEventServices services = {nullptr, EditKeys};
    HmiSetEventServices(&services);
    HmiResetParams();
    HmiResetEvents();
    HmiResetDispatch();
    HmiPointerReset();
    HmiSetReady();
    ASSERT_TRUE(screen.ready);
  }
  void TearDown() override {
    HmiStopInput();
    HmiClearReady();
    HmiSetEventServices(nullptr);
    HmiPointerReset();
    HmiResetParams();
  }
  void Start() { ASSERT_EQ(HmiStartInput(), 1u); }
  HmiTouchBlock& block() { return *HmiTouchRecord(); }

  TestScreen screen{64, 48};
  FakeInputDevices devices;
};

// --- Key map -----------------------------------------------------------------

TEST(KeyMapTest, CharactersSpecialKeysAndCase) {
  uint8_t keys[kHmiEditKeyCount] = {};
  keys[kHmiKeyEnter] = 13;
  keys[kHmiKeyLeft] = 'l';  // a program may choose letters: they follow the case too
  struct Case {
    uint16_t key;
    bool upper;
    uint8_t code;
  } cases[] = {
      {KEY_A, false, 'a'},     {KEY_A, true, 'A'},          {KEY_Z, false, 'z'},
      {KEY_Q, true, 'Q'},      {KEY_1, true, '1'},          {KEY_0, false, '0'},
      {KEY_KP7, false, '7'},   {KEY_KP0, false, '0'},       {KEY_KP1, false, '1'},
      {KEY_KPDOT, false, '.'}, {KEY_KPMINUS, true, '-'},    {KEY_SPACE, false, ' '},
      {KEY_GRAVE, false, '^'}, {KEY_LEFTBRACE, false, '('}, {KEY_BACKSLASH, false, '\\'},
      {KEY_ENTER, false, 13},  {KEY_KPENTER, true, 13},     {KEY_LEFT, false, 'l'},
      {KEY_LEFT, true, 'L'},   {KEY_ESC, false, 0},      // special key not set by the program
      {KEY_F1, false, 0},      {KEY_LEFTCTRL, true, 0},  // not in the map
  };
  for (const Case& c : cases) EXPECT_EQ(HmiMapKey(c.key, c.upper, keys), c.code) << c.key << " " << c.upper;
}

// --- Discovery ---------------------------------------------------------------

TEST_F(InputTest, DiscoveryTakesTheLastOfEachKindAndClosesTheRest) {
  devices.AddKeyboard("event0");
  devices.AddMouse("event1");
  devices.Add("event2", {EV_KEY}, {KEY_POWER}, "Power Button");  // keys, but no Escape
  devices.Add("event3", {EV_SW}, {}, "Lid");
  devices.AddKeyboard("event4");
  devices.AddMouse("mouse0");  // not an event device
  devices.AddKeyboard("event5");
  devices.failOpen = "event5";
  Start();
  const HmiInputDevices found = HmiInputFound();
  EXPECT_GE(found.mouse, 0);
  EXPECT_GE(found.keyboard, 0);
  EXPECT_EQ(found.touch, -1);
  EXPECT_EQ(devices.OpenDescriptors("event0"), 0);  // replaced by event4
  EXPECT_EQ(devices.OpenDescriptors("event4"), 1);
  EXPECT_EQ(devices.OpenDescriptors("event1"), 1);
  EXPECT_EQ(devices.OpenDescriptors("event2"), 0);
  EXPECT_EQ(devices.OpenDescriptors("event3"), 0);
  const std::vector<std::string> calls = devices.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "open mouse0"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "grab event1 1"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "grab event4 1"), 1);
  for (const char* line : {"Mouse...FOUND", "Keyboard...FOUND", "TouchScreen...MISSING", "Event/cursor task started",
                           "Keyboard task started", "Input events task started"}) {
    EXPECT_TRUE(WaitFor([&] { return screen.core.Logged(line); })) << line;
  }
  EXPECT_TRUE(HmiCursorShown());

  HmiStopInput();
  EXPECT_EQ(devices.OpenDescriptors("event1"), 0);
  EXPECT_EQ(devices.OpenDescriptors("event4"), 0);
  const std::vector<std::string> after = devices.Calls();
  EXPECT_EQ(std::count(after.begin(), after.end(), "grab event4 0"), 1);
}

TEST_F(InputTest, DisabledDevicesAreClosedAndMissingOnesSaidSo) {
  ASSERT_TRUE(HmiParseParams(
      "<params><param name=\"disable_mouse\" value=\"yes\"/><param name=\"disable_keyboard\" value=\"1\"/></params>"));
  devices.AddMouse("event0");
  devices.AddKeyboard("event1");
  Start();
  EXPECT_EQ(HmiInputFound().mouse, -1);
  EXPECT_EQ(HmiInputFound().keyboard, -1);
  EXPECT_EQ(devices.OpenDescriptors("event0"), 0);
  EXPECT_EQ(devices.OpenDescriptors("event1"), 0);
  EXPECT_TRUE(screen.core.Logged("Mouse...FOUND but DISABLED by configuration"));
  EXPECT_TRUE(screen.core.Logged("Keyboard...FOUND but DISABLED by configuration"));
  EXPECT_FALSE(HmiCursorShown());
}

TEST_F(InputTest, MissingDevicesAreSaidSo) {
  devices.AddMouse("event0");
  devices.failOpen = "event0";
  Start();
  EXPECT_TRUE(screen.core.Logged("Mouse...MISSING"));
  EXPECT_TRUE(screen.core.Logged("Keyboard...MISSING"));
  EXPECT_TRUE(screen.core.Logged("TouchScreen...MISSING"));
  EXPECT_FALSE(HmiCursorShown());
  EXPECT_TRUE(WaitFor([&] { return screen.core.Logged("Input events task started"); }));  // always runs
}

// --- Keyboard ----------------------------------------------------------------

TEST_F(InputTest, KeysActWhenReleasedWithShiftAndCapsLock) {
  devices.AddKeyboard("event0");
  Start();
  auto tap = [&](uint16_t key) {
    devices.Send("event0", EV_KEY, key, 1);
    devices.Send("event0", EV_KEY, key, 2);  // autorepeat: nothing
    devices.Send("event0", EV_KEY, key, 2);
    devices.Send("event0", EV_SYN, SYN_REPORT, 0);
    devices.Send("event0", EV_KEY, key, 0);
  };
  struct Step {
    std::vector<uint16_t> keys;  // tapped in order
    std::vector<uint32_t> events;
  } steps[] = {
      {{KEY_A}, {Event(1, 'a')}},
      {{KEY_F1, KEY_ESC}, {Event(1, 27)}},          // F1 sends nothing
      {{KEY_LEFTCTRL, KEY_ENTER}, {Event(1, 13)}},  // unmapped: nothing, not taken as Tab
      {{KEY_TAB}, {Event(3, 0), Event(1, 9)}},
      {{KEY_CAPSLOCK, KEY_B, KEY_2}, {Event(1, 20), Event(1, 'B'), Event(1, '2')}},
      {{KEY_CAPSLOCK, KEY_B}, {Event(1, 20), Event(1, 'b')}},
      {{KEY_DELETE, KEY_KP5}, {Event(1, '5')}},  // Delete not set by the program
  };
  for (const Step& s : steps) {
    for (uint16_t key : s.keys) tap(key);
    for (uint32_t expected : s.events) EXPECT_EQ(NextEvent(), expected) << s.keys[0];
  }
  // Shift held over other keys.
  devices.Send("event0", EV_KEY, KEY_LEFTSHIFT, 1);
  tap(KEY_A);
  tap(KEY_1);
  devices.Send("event0", EV_KEY, KEY_LEFTSHIFT, 0);
  tap(KEY_A);
  for (uint32_t expected : {Event(1, 'A'), Event(1, '1'), Event(1, 'a')}) EXPECT_EQ(NextEvent(), expected);
  EXPECT_EQ(Video_GetEvent(), 0u);  // nothing else was sent

  // Not ready: keys are dropped.
  HmiClearReady();
  tap(KEY_A);
  ASSERT_TRUE(WaitFor([&] { return devices.Unread("event0") == 0; }));  // the keyboard thread took the key
  std::this_thread::sleep_for(std::chrono::milliseconds(100));          // and had time to pass it on
  EXPECT_EQ(Video_GetEvent(), 0u);
}

// --- Mouse -------------------------------------------------------------------

TEST_F(InputTest, MouseCursorMovesWithoutGhostAndRecordsPresses) {
  constexpr uint32_t kGrey = 0x404040;
  HmiSetBackground(kGrey);
  HmiFillRect(0, 0, 63, 47);
  const uint32_t grey = HmiStoredPixel(kGrey);
  devices.AddMouse("event0");
  Start();
  // The cursor appears in the middle of the 64 x 48 screen.
  const int cell = 1 * kHmiCursorWidth;  // column 0, row 1: outline
  ASSERT_TRUE(WaitFor([&] { return screen.fb.Pixel(32, 25) == HmiCursorShape()[cell]; }));
  devices.Send("event0", EV_REL, REL_X, 5);
  devices.Send("event0", EV_REL, REL_Y, -3);
  ASSERT_TRUE(WaitFor([&] { return block().pressX == 37 && block().pressY == 21; }));
  // The old place shows the screen again, not the initial save-under words.
  EXPECT_EQ(screen.fb.Pixel(32, 25), grey);
  EXPECT_EQ(screen.fb.Pixel(37, 22), HmiCursorShape()[cell]);

  // Moves that would put part of the cursor off the screen are dropped.
  devices.Send("event0", EV_REL, REL_X, 20);   // 57 + 11 > 63
  devices.Send("event0", EV_REL, REL_X, -38);  // -1
  devices.Send("event0", EV_REL, REL_Y, 5);    // 26: last row 47 fits
  ASSERT_TRUE(WaitFor([&] { return block().pressY == 26; }));
  EXPECT_EQ(block().pressX, 37);

  devices.Send("event0", EV_KEY, BTN_LEFT, 1);
  ASSERT_TRUE(WaitFor([&] { return block().pressed == 1; }));
  EXPECT_EQ(block().latch, 1);
  devices.Send("event0", EV_REL, REL_X, -7);
  devices.Send("event0", EV_KEY, BTN_LEFT, 0);
  ASSERT_TRUE(WaitFor([&] { return block().pressed == 0; }));
  EXPECT_EQ(block().releaseX, 30);
  EXPECT_EQ(block().releaseY, 26);
  EXPECT_EQ(block().latch, 1);  // only the program clears it
}

// --- Touch screen --------------------------------------------------------------

class TouchTest : public InputTest {
 protected:
  void StartTouch(uint32_t rotation = 0) {
    HmiSetRotation(rotation);
    devices.AddTouch("event2", touch.Path());
    touch.ResetLine();
    Start();
    ASSERT_GE(HmiInputFound().touch, 0);
    ASSERT_TRUE(touch.WaitConfigured());
  }
  void Tap(uint16_t x, uint16_t y) {
    ASSERT_TRUE(touch.Touch(x, y));
    ASSERT_TRUE(WaitFor([&] { return block().pressed == 1; }));
    ASSERT_TRUE(touch.Lift(x, y));
    ASSERT_TRUE(WaitFor([&] { return block().pressed == 0; }));
  }
  PtyTouchScreen touch;
};

// The framebuffer is 64 x 48: raw (x, y) lands at the logical point of the
// rotation.
TEST_F(TouchTest, RotationMapsRawPointsToTheLogicalScreen) {
  ASSERT_TRUE(touch.ok());
  struct Case {
    uint32_t rotation;
    uint16_t pressX, pressY;
  } cases[] = {{0, 10, 20}, {90, 47 - 20, 10}, {180, 63 - 10, 47 - 20}, {270, 20, 63 - 10}};
  for (const Case& c : cases) {
    StartTouch(c.rotation);
    Tap(10, 20);
    EXPECT_EQ(block().pressX, c.pressX) << c.rotation;
    EXPECT_EQ(block().pressY, c.pressY) << c.rotation;
    EXPECT_EQ(block().releaseX, c.pressX) << c.rotation;
    EXPECT_EQ(block().releaseY, c.pressY) << c.rotation;
    HmiStopInput();
    HmiSetRotation(0);
  }
  EXPECT_TRUE(screen.core.Logged("TouchScreen...FOUND"));
}

uint32_t g_filterMs = 0;
uint32_t Filter() { return g_filterMs; }

TEST_F(TouchTest, FilterDiscardsATouchSoonAfterTheLastRelease) {
  screen.core.AddFunction("HMIGetCustomFilter", reinterpret_cast<void*>(&Filter));
  g_filterMs = 60000;
  EXPECT_EQ(HMIInitTouch(), 1u);
  StartTouch();
  Tap(5, 6);  // the first touch has no release before it
  ASSERT_TRUE(touch.Touch(7, 8));
  ASSERT_TRUE(touch.Lift(7, 9));
  ASSERT_TRUE(WaitFor([&] { return screen.core.LoggedContaining("Discharged release event (x: 7 - y: 9 )"); }));
  EXPECT_TRUE(screen.core.LoggedContaining("Discharged press event (x: 7 - y: 8 - time(ms): "));
  EXPECT_EQ(block().pressX, 5);
  EXPECT_EQ(block().releaseY, 6);
  // Once the filter time has passed (here: the filter gone) the next touch counts.
  g_filterMs = 0;
  EXPECT_EQ(HMIInitTouch(), 1u);
  Tap(11, 12);
  EXPECT_EQ(block().pressX, 11);
  EXPECT_EQ(block().releaseY, 12);
}

TEST_F(TouchTest, ReadFailureEndsThePressOffScreenAndReopensTheDevice) {
  StartTouch();
  ASSERT_TRUE(touch.Touch(3, 4));
  ASSERT_TRUE(WaitFor([&] { return block().pressed == 1; }));
  char old[256] = {};
  ASSERT_GT(readlink(touch.Path().c_str(), old, sizeof(old) - 1), 0);
  touch.HangUp();
  ASSERT_TRUE(WaitFor([&] { return block().releaseX == 65535 && block().pressed == 0; }));
  EXPECT_EQ(block().pressX, 65535);
  EXPECT_EQ(block().releaseY, 65535);
  // The handle on the dead device is closed, not left behind.
  ASSERT_TRUE(WaitFor([&] { return kwtest::OpenDescriptors(old) == 0; }));
  // While the device stays away the thread only retries: no more presses.
  block().latch = 0;
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(block().pressed, 0) << i;
  }
  EXPECT_EQ(block().latch, 0);
  ASSERT_TRUE(touch.Replace());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the thread retries every second
  ASSERT_TRUE(touch.WaitConfigured(20000));
  Tap(30, 40);
  EXPECT_EQ(block().releaseX, 30);
}

// --- Clicks requested by the program -------------------------------------------

TEST_F(TouchTest, ClickIsHeldBackWhileATouchLasts) {
  EXPECT_EQ(HMIClickOnScreen(64, 0), 0u);  // beyond the 64 x 48 screen
  EXPECT_EQ(HMIClickOnScreen(0, 48), 0u);
  EXPECT_EQ(HMIClickOnScreen(-1, 0), 0u);
  StartTouch();
  ASSERT_TRUE(touch.Touch(1, 2));
  ASSERT_TRUE(WaitFor([] { return HmiPointerIsPressed(); }));
  EXPECT_NE(HMIClickOnScreen(20, 30), 0u);
  EXPECT_TRUE(screen.core.Logged("HMI click on screen request set 20, 30"));
  EXPECT_EQ(HMIClickOnScreen(21, 31), 0u);  // one request at a time
  const uint32_t passes = HmiClickPasses();
  ASSERT_TRUE(WaitFor([&] { return HmiClickPasses() >= passes + 2; }));  // the request was looked at
  EXPECT_EQ(block().pressX, 1);                                          // and held back
  ASSERT_TRUE(touch.Lift(1, 2));
  ASSERT_TRUE(WaitFor([&] { return block().releaseX == 20 && block().releaseY == 30; }));
  EXPECT_EQ(block().pressX, 20);
  EXPECT_EQ(block().pressed, 0);
  EXPECT_TRUE(WaitFor([] { return HMIClickOnScreen(5, 5) != 0; }));  // done: a new request is taken
}

// --- Stopping --------------------------------------------------------------------

// All four threads run (and read) while the input stops; nothing is left
// open or running afterwards, every time.
TEST_F(TouchTest, StopWhileAllFourThreadsRun) {
  devices.AddMouse("event0");
  devices.AddKeyboard("event1");
  devices.AddTouch("event2", touch.Path());
  for (int round = 0; round < 100; ++round) {
    Start();
    const HmiInputDevices found = HmiInputFound();
    ASSERT_GE(found.mouse, 0);
    ASSERT_GE(found.keyboard, 0);
    ASSERT_GE(found.touch, 0);
    devices.Send("event0", EV_REL, REL_X, round % 2 == 0 ? 1 : -1);
    devices.Send("event1", EV_KEY, KEY_A, 0);
    touch.Touch(1, 1);
    HMIClickOnScreen(2, 2);
    HmiStopInput();
    ASSERT_EQ(devices.OpenDescriptors("event0"), 0) << round;
    ASSERT_EQ(devices.OpenDescriptors("event1"), 0) << round;
    ASSERT_EQ(HmiInputFound().touch, -1) << round;
  }
}

}  // namespace
