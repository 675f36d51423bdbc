// The on-screen keyboards: the definition hook, typing and delivering text,
// touches outside, layout switching, sizes, the provider's tables and the
// keyboard font across starts, and a picture of an open keypad.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "HmiDispatch.h"
#include "HmiDraw.h"
#include "HmiPrint.h"
#include "KeyboardFixture.h"
#include "PixelHarness.h"

namespace {

using namespace kbdtest;
using EventList = std::vector<std::pair<uint16_t, uint16_t>>;

constexpr int32_t kX = 30, kY = 20;  // where the tests open their keyboards

std::vector<uint16_t> Units(const char* text) {
  std::vector<uint16_t> units;
  for (const char* p = text; *p != '\0'; ++p) units.push_back(static_cast<uint8_t>(*p));
  units.push_back(0);
  return units;
}

EventList Keys(const char* text, std::initializer_list<uint16_t> end = {}) {
  EventList events;
  for (const char* p = text; *p != '\0'; ++p) events.emplace_back(kHmiEventKey, static_cast<uint8_t>(*p));
  for (uint16_t code : end) events.emplace_back(kHmiEventKey, code);
  return events;
}

// --- The definition --------------------------------------------------------

TEST(KeyboardDefinition, NoHookOrNoRecordFailsTheStart) {
  TestScreen screen{kW, kH};
  EXPECT_EQ(HMIInitCustomKeyboard(), 0u);
  EXPECT_TRUE(screen.core.Logged("!! HyHMIRuntime: NO keyboard definition found"));
  screen.core.ClearLogs();
  Provided() = nullptr;  // the hook is there but gives NULL
  screen.core.AddFunction(kKwKeyboardHookName, reinterpret_cast<void*>(&Hook));
  EXPECT_EQ(HMIInitCustomKeyboard(), 0u);
  EXPECT_TRUE(screen.core.Logged("!! HyHMIRuntime: NO keyboard definition found"));
  EXPECT_EQ(HmiKeyboardOpen(4, 0, 0, 5, 0, nullptr), 0u);
  HmiKeyboardReset();
}

TEST_F(KeyboardTest, KindsOpenOnlyWhenDefined) {
  keyboard.def.alphaDefined = 0;
  ASSERT_EQ(HMIInitCustomKeyboard(), 1u);
  struct Case {
    uint32_t type;
    uint32_t result;
    bool shown;
  };
  const Case cases[] = {
      {0, 0, false},    // no keyboard
      {1, 0, false},    // free layout not defined
      {6, 0, false},    // alphanumeric switched off by its flag
      {9, 0, false},    // no keyboard
      {120, 1, false},  // a further layout that the definition does not list
      {4, 1, true},     // keypad
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(Open(c.type, kX, kY), c.result);
    EXPECT_EQ(Video_IsTouchpadOn(), c.shown ? 1u : 0u);
    HmiKeyboardClose(c.type);
  }
}

TEST_F(KeyboardTest, SizesByType) {
  struct Case {
    uint32_t type;
    uint32_t result;
    uint16_t w, h;
  };
  const Case cases[] = {{2, 1, 64, 84},  {4, 1, 64, 84}, {5, 1, 66, 86}, {6, 1, 120, 40}, {7, 1, 121, 41},
                        {8, 1, 120, 40}, {1, 1, 0, 0},   {150, 1, 0, 0}, {9, 0, 0, 0},    {0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    uint16_t w = 0, h = 0;
    EXPECT_EQ(HmiKeyboardSize(c.type, &w, &h), c.result);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

// --- Typing and delivering ---------------------------------------------------

struct TypingCase {
  const char* name;
  uint32_t type;
  const char* initial;  // nullptr: no initial text
  uint32_t maxLength;
  std::vector<uint16_t> taps;
  EventList events;
};

TEST_F(KeyboardTest, TypedTextIsDeliveredAsKeyEvents) {
  const TypingCase cases[] = {
      {"keypad 12 Enter", 4, nullptr, 99, {'1', '2', kEnter}, Keys("12", {kEnter})},
      {"keypad stops at its display length",
       4,
       nullptr,
       99,
       {'1', '2', '3', '4', '5', '0', kEnter},
       Keys("12345", {kEnter})},
      {"keypad Delete removes the last", 2, nullptr, 99, {'1', '2', kDelete, '3', kEnter}, Keys("13", {kEnter})},
      {"keypad Up delivers like Enter", 3, nullptr, 99, {'5', kUp}, Keys("5", {kUp})},
      {"keypad Escape is passed on", 4, nullptr, 99, {'1', kEscape}, Keys("", {kEscape})},
      {"keypad Left is ignored", 4, nullptr, 99, {kLeft, '1', kEnter}, Keys("1", {kEnter})},
      {"Enter after deleting everything", 6, "ab", 99, {kDelete, kDelete, kEnter}, Keys(" ", {kEnter})},
      {"initial text is delivered", 6, "ba", 99, {'a', kEnter}, Keys("baa", {kEnter})},
      {"upper case for type 7", 7, nullptr, 99, {'a', 'b', kEnter}, Keys("AB", {kEnter})},
      {"maximum length", 8, nullptr, 2, {'a', 'b', 'a', kEnter}, Keys("ab", {kEnter})},
      {"Shift, Caps Lock, Up and Escape go to the editor",
       6,
       nullptr,
       99,
       {'a', kShift, kCaps, kUp, kEscape},
       Keys("", {kShift, kCaps, kUp, kEscape})},
      {"Right is ignored", 6, nullptr, 99, {kRight, 'b', kEnter}, Keys("b", {kEnter})},
  };
  for (const TypingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint16_t> initial = Units(c.initial != nullptr ? c.initial : "");
    ASSERT_EQ(Open(c.type, kX, kY, c.maxLength, 0, c.initial != nullptr ? initial.data() : nullptr), 1u);
    const auto& keys = c.type >= 6 ? keyboard.alphaKeys : keyboard.keypadKeys;
    for (uint16_t code : c.taps) Tap(keys, kX, kY, code);
    EXPECT_EQ(Events(), c.events);
    HmiKeyboardClose(c.type);
  }
}

TEST_F(KeyboardTest, KeypadTextWhileTyped) {
  ASSERT_EQ(Open(6, kX, kY), 1u);
  EXPECT_EQ(HmiKeypadText(), nullptr);
  Tap(keyboard.alphaKeys, kX, kY, 'b');
  Tap(keyboard.alphaKeys, kX, kY, 'a');
  uint16_t* text = HmiKeypadText();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], 'b');
  EXPECT_EQ(text[1], 'a');
  EXPECT_EQ(text[2], 0);
  free(text);
  Tap(keyboard.alphaKeys, kX, kY, kEnter);
  EXPECT_EQ(HmiKeypadText(), nullptr);  // delivered
  HmiKeyboardClose(6);
}

TEST_F(KeyboardTest, InitialTextIsCutAt99Units) {
  std::vector<uint16_t> longText(150, 'a');
  longText.push_back(0);
  ASSERT_EQ(Open(6, kX, kY, 200, 0, longText.data()), 1u);
  uint16_t* text = HmiKeypadText();
  ASSERT_NE(text, nullptr);
  size_t n = 0;
  while (text[n] != 0) ++n;
  EXPECT_EQ(n, 99u);
  free(text);
  HmiKeyboardClose(6);
}

// Masked entry shows one mask character per typed character: the display
// looks as if "**" had been typed, while the text is what was typed.
TEST_F(KeyboardTest, MaskedEntryShowsMaskCharacters) {
  ASSERT_EQ(Open(6, kX, kY, 99, 1), 1u);
  Tap(keyboard.alphaKeys, kX, kY, 'a');
  Tap(keyboard.alphaKeys, kX, kY, 'b');
  const std::vector<uint32_t> masked = Pixels();
  uint16_t* text = HmiKeypadText();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], 'a');
  free(text);
  HmiKeyboardClose(6);
  EXPECT_EQ(Video_IsTouchpadOn(), 0u);

  ASSERT_EQ(Open(6, kX, kY, 99, 0), 1u);
  Tap(keyboard.alphaKeys, kX, kY, '*');
  Tap(keyboard.alphaKeys, kX, kY, '*');
  EXPECT_EQ(Pixels(), masked);
  HmiKeyboardClose(6);
}

// --- Touches on and around the keyboard ------------------------------------

uint32_t OneEditBox(HmiControlKind kind) { return kind == HmiControlKind::EditBox ? 1 : 0; }
bool EditBoxView(HmiControlKind, uint32_t, HmiControlView* out) {
  *out = HmiControlView{};
  out->id = 42, out->x1 = 160, out->y1 = 100, out->x2 = 190, out->y2 = 115;
  out->visible = out->enabled = true;
  return true;
}

TEST_F(KeyboardTest, TouchesOutsideCancelAndGoToThePage) {
  HmiPageControls controls{};
  controls.count = OneEditBox;
  controls.view = EditBoxView;
  HmiSetPageControls(&controls);
  struct Case {
    const char* name;
    uint32_t type;
    int32_t x, y;
    EventList events;
  };
  const Case cases[] = {
      {"alphanumeric, on an edit box", 6, 170, 105, {{kHmiEventKey, 27}, {kHmiEventEditTouched, 42}}},
      {"keypad sends its Escape key", 4, 170, 105, {{kHmiEventKey, kEscape}, {kHmiEventEditTouched, 42}}},
      {"outside, on no control", 6, 5, 5, {{kHmiEventKey, 27}}},
      {"inside, on no key", 6, kX + 2, kY + 2, {}},
      {"on the keyboard's last column", 4, kX + 64, kY + 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Open(c.type, kX, kY), 1u);
    Release(c.x, c.y);
    EXPECT_EQ(Events(), c.events);
    EXPECT_EQ(Video_IsTouchpadOn(), 1u);  // the editor closes it on the Escape
    HmiKeyboardClose(c.type);
  }
}

// --- Layout switching -------------------------------------------------------

TEST_F(KeyboardTest, NextTypeWithoutFurtherLayouts) {
  struct Case {
    uint32_t type;
    uint16_t key;
    uint32_t next;
  };
  const Case cases[] = {{6, kCaps, 7},  {7, kCaps, 6}, {6, kShift, 7}, {7, kShift, 6},
                        {8, kShift, 7}, {6, 'a', 6},   {7, kEnter, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.key);
    EXPECT_EQ(HmiNextKeyboardType(c.type, c.key), c.next);
  }
}

TEST_F(KeyboardTest, NextTypeWithFurtherLayouts) {
  // 99 reachable, 100 not, 101 reachable.
  const KwKeyboardLayout layouts[] = {{99, 120, 40, 0, 0, 0, 0, 4, 4, 11, 1, 0},
                                      {100, 120, 40, 0, 0, 0, 0, 4, 4, 11, 0, 0},
                                      {101, 130, 44, 0, 0, 0, 0, 4, 4, 11, 1, 0}};
  keyboard.def.layoutCount = 3;
  keyboard.def.layouts = AddressOf(layouts);
  ASSERT_EQ(HMIInitCustomKeyboard(), 1u);
  struct Case {
    uint32_t type;
    uint16_t key;
    uint32_t next;
  };
  const Case cases[] = {
      {6, kShift, 99},  {7, kShift, 99},  {99, kShift, 6},   {6, kCaps, 7}, {7, kCaps, 6},
      {99, kCaps, 101}, {101, kCaps, 99}, {100, kCaps, 101}, {8, kCaps, 6}, {150, kCaps, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.key);
    EXPECT_EQ(HmiNextKeyboardType(c.type, c.key), c.next);
  }
  uint16_t w = 0, h = 0;
  EXPECT_EQ(HmiKeyboardSize(101, &w, &h), 1u);
  EXPECT_EQ(w, 130);
  EXPECT_EQ(h, 44);
}

// --- The provider's memory and the screen -----------------------------------

// The provider's key tables stay as they are, whatever is opened where and
// whichever type a stop closes; the screen under the keyboard comes back.
TEST_F(KeyboardTest, ProviderTablesAndScreenStayIntact) {
  const std::vector<uint32_t> before = Pixels();
  ASSERT_EQ(Open(4, kX, kY), 1u);
  EXPECT_NE(Pixels(), before);
  HmiKeyboardClose(0);  // a stop with the current type already reset
  EXPECT_EQ(Video_IsTouchpadOn(), 0u);
  EXPECT_EQ(Pixels(), before);
  ASSERT_EQ(Open(6, 70, 60), 1u);
  HmiKeyboardClose(4);  // another type than the one shown
  EXPECT_EQ(Pixels(), before);
  const auto same = [](const std::vector<KwKeyboardKey>& a, const std::vector<KwKeyboardKey>& b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(KwKeyboardKey)) == 0;
  };
  EXPECT_TRUE(same(keyboard.providerKeypadKeys, keyboard.keypadKeys));
  EXPECT_TRUE(same(keyboard.providerAlphaKeys, keyboard.alphaKeys));
  // The keys still lie where the keyboard is opened now.
  ASSERT_EQ(Open(4, 100, 10), 1u);
  Tap(keyboard.keypadKeys, 100, 10, '3');
  Tap(keyboard.keypadKeys, 100, 10, kEnter);
  EXPECT_EQ(Events(), Keys("3", {kEnter}));
  HmiKeyboardClose(4);
}

TEST_F(KeyboardTest, KeyboardFontDoesNotGrowAcrossStarts) {
  const uint32_t fonts = HmiFontCount();
  for (int start = 0; start < 50; ++start) HmiKeyboardFontInit();
  EXPECT_EQ(HmiFontCount(), fonts);
  // A start that emptied the font table adds it once again, and the
  // keyboard draws with the new entry.
  HmiForgetFonts();
  HmiKeyboardFontInit();
  EXPECT_EQ(HmiFontCount(), 1u);
  ASSERT_EQ(Open(6, kX, kY, 99, 0), 1u);
  Tap(keyboard.alphaKeys, kX, kY, 'a');
  const std::vector<uint32_t> typed = Pixels();
  HmiKeyboardClose(6);
  // Without the font in the table nothing is printed, and nothing crashes.
  HmiForgetFonts();
  ASSERT_EQ(Open(6, kX, kY, 99, 0), 1u);
  Tap(keyboard.alphaKeys, kX, kY, 'a');
  EXPECT_NE(Pixels(), typed);
  HmiKeyboardClose(6);
}

// Counts and pointers of a broken record are not followed beyond reason.
TEST_F(KeyboardTest, BrokenKeyCountsOpenWithoutKeys) {
  keyboard.def.keypadKeyCount = -5;
  keyboard.def.alphaKeys = 0;
  ASSERT_EQ(HMIInitCustomKeyboard(), 1u);
  struct Case {
    uint32_t type;
    int32_t x, y;  // where a key was: now just inside
  };
  for (const Case& c : {Case{4, kX + 20, kY + 50}, Case{6, kX + 20, kY + 20}}) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(Open(c.type, kX, kY), 1u);
    Release(c.x, c.y);
    EXPECT_EQ(Events(), EventList{});
    HmiKeyboardClose(c.type);
  }
}

// --- The keypad over a page -------------------------------------------------

int16_t g_value = 42;
uint32_t FocusedValue(uint32_t* address, uint8_t* type, uint32_t* format) {
  *address = AddressOf(&g_value);
  *type = 5;  // INT
  *format = HmiNumberFormat(kHmiFmtRight, 0, 0);
  return 1;
}
uint32_t FocusedLimit(uint32_t field, uint32_t* word, uint8_t* type, uint32_t* format, uint8_t* present,
                      uint8_t* literal, uint8_t* language) {
  *word = field == kHmiEditFieldMin ? static_cast<uint16_t>(-5) : 250;
  *type = 5;
  *format = 0;
  *present = 1;
  *literal = 1;
  *language = 0;
  return 1;
}

TEST_F(KeyboardTest, OpenKeypadOverAPage) {
  // A page: a frame and a field with a value.
  HmiSetBackground(0xF0F0F0);
  HmiFillRect(10, 10, 189, 109);
  HmiSetBackground(0x204080);
  HmiFillRect(14, 14, 80, 26);
  const HmiKeyboardEditBox editBox{FocusedValue, FocusedLimit, nullptr};
  HmiSetKeyboardEditBox(&editBox);
  ASSERT_EQ(Open(4, 110, 20), 1u);
  EXPECT_TRUE(MatchesReference(Picture(0, 0, kW - 1, kH - 1), KW_HMI_TEST_DATA "/keypad_over_page.png"));
  int32_t r[4] = {};
  ASSERT_TRUE(HmiKeyboardRect(r));  // what the page layer sees
  EXPECT_EQ(r[0], 110);
  EXPECT_EQ(r[2], 110 + 64 - 1);
  // Typing replaces the value by the typed text.
  Tap(keyboard.keypadKeys, 110, 20, '1');
  Tap(keyboard.keypadKeys, 110, 20, '2');
  EXPECT_TRUE(MatchesReference(Picture(110, 20, 110 + 63, 20 + 83), KW_HMI_TEST_DATA "/keypad_typed_12.png"));
  HmiKeyboardClose(4);
  EXPECT_FALSE(HmiKeyboardRect(r));
}

// Without a focused edit box the keypad shows "?" for the value and the
// limits.
TEST_F(KeyboardTest, KeypadWithoutEditBoxShowsQuestionMarks) {
  ASSERT_EQ(Open(4, 110, 20), 1u);
  EXPECT_TRUE(MatchesReference(Picture(110, 20, 110 + 63, 20 + 83), KW_HMI_TEST_DATA "/keypad_no_edit_box.png"));
  HmiKeyboardClose(4);
}

}  // namespace
