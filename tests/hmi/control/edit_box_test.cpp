// EditBox03 on a 200 x 120 screen: entries of every type (typed, checked,
// written or refused with their notification), STRING bounds, state 10,
// the drawing lock around an edit, the redraw marks, GetEditValue, and
// edits driven through the on-screen keyboards while a PLC-like task calls
// the controls every cycle.
#include <math.h>

#include <memory>
#include <string>

#include "HmiLanguage.h"
#include "hmi/LanguageBlocks.h"
#include "hmi/control/EditTestScreen.h"

namespace {

using namespace edittest;

constexpr uint16_t kId = 7;
constexpr uint32_t kDecimals2 = 2u << 24;

class EditBoxTest : public EditTest {};

struct Entry {
  const char* what;
  uint32_t type;
  uint32_t start;  // the variable's value word
  uint32_t format, min, max;
  std::vector<uint16_t> keys;
  uint32_t expected;                    // the variable's value word afterwards
  std::vector<uint32_t> notifications;  // codes of type-2 events
  bool keyKept;                         // the result byte is the last key, else Escape
};

uint32_t Bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

std::vector<uint16_t> K(std::initializer_list<uint16_t> keys) { return keys; }
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each entry on a box of 6 cells, typed on a physical keyboard and ended
// with the last key.
TEST_F(EditBoxTest, EntriesAreCheckedAndWrittenByType) {
  const auto T = [](const char* s) { return Typed(s); };
  const uint32_t limits = MinLiteral() | MaxLiteral();
  const std::vector<Entry> entries = {
      {"USINT in its limits", kHmiTypeUsint, 25, limits, 10, 20, T("15") + K({kEnter}), 15, {}, true},
      {"USINT above its maximum", kHmiTypeUsint, 12, limits, 10, 20, T("30") + K({kEnter}), 12, {102}, false},
      {"USINT above its type", kHmiTypeUsint, 12, limits, 10, 20, T("300") + K({kEnter}), 12, {102}, false},
      {"USINT below its minimum", kHmiTypeUsint, 12, limits, 10, 20, T("5") + K({kEnter}), 12, {101}, false},
      {"limits are inclusive", kHmiTypeUsint, 12, limits, 10, 20, T("20") + K({kEnter}), 20, {}, true},
      {"INT below its type", kHmiTypeInt, 5, 0, 0, 0, T("-40000") + K({kEnter}), 5, {101}, false},
      {"INT not a number", kHmiTypeInt, 5, 0, 0, 0, T("12a") + K({kEnter}), 5, {102}, false},
      {"INT negative", kHmiTypeInt, 5, 0, 0, 0, T("-300") + K({kEnter}), 0xFFFFFED4, {}, true},
      {"SINT lowest", kHmiTypeSint, 5, 0, 0, 0, T("-128") + K({kEnter}), 0xFFFFFF80, {}, true},
      {"SINT below", kHmiTypeSint, 5, 0, 0, 0, T("-129") + K({kEnter}), 5, {101}, false},
      {"UDINT negative", kHmiTypeUdint, 5, 0, 0, 0, T("-1") + K({kEnter}), 5, {101}, false},
      {"UDINT five digits", kHmiTypeUdint, 5, 0, 0, 0, T("99999") + K({kEnter}), 99999, {}, true},
      {"DINT with 2 decimals", kHmiTypeDint, 5, kDecimals2, 0, 0, T("12.3") + K({kEnter}), 1230, {}, true},
      {"hexadecimal WORD", kHmiTypeWord, 5, kHmiFmtHexUpper, 0, 0, T("ff") + K({kEnter}), 255, {}, true},
      {"REAL", kHmiTypeReal, Bits(2.0f), 0, 0, 0, T("1.5") + K({kEnter}), Bits(1.5f), {}, true},
      {"REAL not finite", kHmiTypeReal, Bits(2.0f), 0, 0, 0, T("1e99") + K({kEnter}), Bits(2.0f), {102}, false},
      {"REAL below its minimum",
       kHmiTypeReal,
       Bits(2.0f),
       MinLiteral(),
       Bits(1.0f),
       0,
       T(".5") + K({kEnter}),
       Bits(2.0f),
       {101},
       false},
      {"Down accepts", kHmiTypeUint, 5, 0, 0, 0, T("77") + K({kDown}), 77, {}, true},
      {"Escape writes nothing", kHmiTypeUint, 5, 0, 0, 0, T("77") + K({kEscape}), 5, {}, false},
      {"the accept key on a refused value posts nothing",
       kHmiTypeUsint,
       12,
       limits,
       10,
       20,
       T("30") + K({kAccept}),
       12,
       {},
       true},
      {"an unchanged text writes nothing", kHmiTypeUint, 123, 0, 0, 0, K({kEnter}), 123, {}, false},
      {"an unchanged value out of its limits is reported",
       kHmiTypeUsint,
       25,
       limits,
       10,
       20,
       K({kEnter}),
       25,
       {102},
       false},
      // Delete and Backspace leave a space at the end of the text: it is not
      // part of the number.
      {"Delete inside the number", kHmiTypeUint, 123, 0, 0, 0, K({kLeft, kDelete, kEnter}), 13, {}, true},
      {"Backspace inside the number", kHmiTypeUint, 123, 0, 0, 0, K({kLeft, kBackspace, kEnter}), 23, {}, true},
      {"Delete at the last cell", kHmiTypeUint, 123, 0, 0, 0, K({kRight, kDelete, kEnter}), 12, {}, true},
      // A blank entry is 0, written or refused like any other number.
      {"a blank entry", kHmiTypeUint, 123, 0, 0, 0, K({kDelete, kEnter}), 0, {}, true},
      {"a blank REAL entry", kHmiTypeReal, Bits(2.0f), 0, 0, 0, K({kDelete, kEnter}), Bits(0.0f), {}, true},
      {"a blank entry with decimals", kHmiTypeDint, 1230, kDecimals2, 0, 0, K({kDelete, kEnter}), 0, {}, true},
      {"a blank entry under limits", kHmiTypeUsint, 15, limits, 10, 20, K({kBackspace, kEnter}), 15, {101}, false},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.what);
    alignas(4) uint8_t variable[8] = {0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA};
    LePut32(variable, 0);
    memcpy(variable, &e.start, HmiTypeWidth(e.type));
    Box b;
    Setup(b, kId, 10, 10, 6, e.type, Addr(variable), e.format, e.min, e.max);
    Run(b, kHmiStateRegister);
    Drain();
    Keys(e.keys);
    Run(b, kHmiStateEditing);
    const uint32_t width = HmiTypeWidth(e.type);
    uint32_t now = 0;
    memcpy(&now, variable, width);
    uint32_t expected = e.expected;
    if (width < 4) expected &= (1u << (8 * width)) - 1;
    EXPECT_EQ(now, expected);
    EXPECT_EQ(variable[4], 0xAA) << "written beyond the variable";
    EXPECT_EQ(Notifications(), e.notifications);
    EXPECT_EQ(b.bytes[kResult], e.keyKept ? e.keys.back() : kEscape);
    EXPECT_EQ(b.bytes[kStateField], kHmiStateRefresh);
    HmiForgetControls();
    // The accept key leaves the keyboard open.
    HmiDrawingLock hold;
    HmiKeyboardClose(HmiGetKeyboardType());
    HmiCaretShow(0);
  }
}

// GetEditValue reads at the width of the box's type.
TEST_F(EditBoxTest, GetEditValueReadsTheTypesWidth) {
  struct Case {
    uint32_t type;
    std::vector<uint8_t> bytes;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {kHmiTypeUsint, {0xFE, 0x11, 0x22, 0x33}, 0xFE},
      {kHmiTypeSint, {0xFB, 0x11, 0x22, 0x33}, 0xFFFFFFFB},
      {kHmiTypeInt, {0xFE, 0xFF, 0x22, 0x33}, 0xFFFFFFFE},
      {kHmiTypeWord, {0x34, 0x12, 0x22, 0x33}, 0x1234},
      {kHmiTypeDint, {1, 2, 3, 4}, 0x04030201},
      {kHmiTypeReal, {0, 0, 0xC0, 0x3F}, Bits(1.5f)},
      {kHmiTypeString, {'a', 'b', 'c', 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    alignas(4) uint8_t variable[4];
    memcpy(variable, c.bytes.data(), 4);
    Box b;
    Setup(b, kId, 10, 10, 6, c.type, Addr(variable));
    Run(b, kHmiStateRegister);
    EXPECT_EQ(GetEditValue(kId), c.expected);
    EXPECT_EQ(GetEditValue(kId + 1), 0u);
    HmiForgetControls();
  }
  EXPECT_EQ(GetEditValue(kId), 0u);
}

// STRING entries: the maximum limits the characters, the minimum is the
// variable's size; without a minimum the text may not grow beyond what the
// variable held.
TEST_F(EditBoxTest, StringEntriesStayInTheirVariable) {
  struct Case {
    const char* what;
    const char* start;
    uint32_t format, min, max;
    uint16_t cells;
    const char* typed;
    const char* expected;
    std::vector<uint32_t> notifications;
  };
  const std::string twenty(20, 'a');
  const std::vector<Case> cases = {
      {"maximum 5 characters", "", MinLiteral() | MaxLiteral(), 16, 5, 10, "abcdefg", "abcde", {}},
      {"minimum 16 bytes", "", MinLiteral(), 16, 0, 25, twenty.c_str(), "aaaaaaaaaaaaaaa", {}},
      {"field width", "", MinLiteral(), 16, 0, 4, "abcdef", "abcd", {}},
      {"no size: a shorter text", "abcd", 0, 0, 0, 10, "ab", "ab", {}},
      {"no size: a longer text is refused", "ab", 0, 0, 0, 10, "abcd", "ab", {102}},
      {"spaces are trimmed", "", MinLiteral(), 16, 0, 10, " ab", "ab", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char variable[40];
    memset(variable, 0x55, sizeof variable);
    strcpy(variable, c.start);
    Box b;
    Setup(b, kId, 10, 10, c.cells, kHmiTypeString, Addr(variable), c.format, c.min, c.max);
    Run(b, kHmiStateRegister);
    Drain();
    Keys(Typed(c.typed) + K({kEnter}));
    Run(b, kHmiStateEditing);
    EXPECT_STREQ(variable, c.expected);
    const size_t room = c.min != 0 ? c.min : strlen(c.start) + 1;
    for (size_t i = room; i < sizeof variable; ++i) ASSERT_EQ(variable[i], 0x55) << "byte " << i;
    EXPECT_EQ(Notifications(), c.notifications);
    HmiForgetControls();
  }
}

// State 10 runs the editor with its own box's limits and text, and refuses
// a box without a value.
TEST_F(EditBoxTest, EditNowUsesItsOwnBox) {
  uint8_t a = 12, c = 3;
  Box boxA, boxB, boxC;
  Setup(boxA, 1, 10, 10, 6, kHmiTypeUsint, Addr(&a), MinLiteral() | MaxLiteral(), 10, 20);
  Setup(boxB, 2, 10, 30, 6, kHmiTypeUsint, 0);
  Setup(boxC, 3, 10, 50, 6, kHmiTypeUsint, Addr(&c));
  for (Box* b : {&boxA, &boxB, &boxC}) Run(*b, kHmiStateRegister);
  Keys({kEscape});
  Run(boxA, kHmiStateEditing);
  // B has no value: nothing is edited, the keys stay for the program.
  Keys({'5', kEnter});
  Run(boxB, kHmiStateEditNow);
  EXPECT_EQ(boxB.bytes[kResult], kEscape);
  EXPECT_EQ(Video_IsTouchpadOn(), 0u);
  Drain();
  // C has no limits: 50 is taken although A's maximum is 20; an unchanged
  // entry is C's own text.
  Keys({'5', '0', kEnter});
  Run(boxC, kHmiStateEditNow);
  EXPECT_EQ(c, 50);
  Keys({kEnter});
  Run(boxC, kHmiStateEditNow);
  EXPECT_EQ(boxC.bytes[kResult], kEscape);
  EXPECT_EQ(Notifications(), std::vector<uint32_t>{});
}

// An edit holds the drawing lock only around its drawing steps and returns
// holding it, whether it was called with it (state 4) or without it (state
// 10), also when it ends before the editor (a box without a value); the
// keyboard's touches run meanwhile.
TEST_F(EditBoxTest, EditReturnsHoldingTheLock) {
  struct Case {
    const char* what;
    uint8_t state;
    bool withValue;
    uint16_t typed;
    uint16_t expected;
  } cases[] = {
      {"state 4", kHmiStateEditing, true, '8', 8},
      {"state 10", kHmiStateEditNow, true, '9', 9},
      {"state 10 without a value", kHmiStateEditNow, false, '7', 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t value = 4;
    Box b;
    Setup(b, kId, 10, 10, 6, kHmiTypeUint, c.withValue ? Addr(&value) : 0);
    Run(b, kHmiStateRegister);
    Keys({c.typed, kEnter});
    if (c.state == kHmiStateEditing) Video_Lock(0);
    b.Put8(kStateField, c.state);
    EditBox03(b.data());
    EXPECT_TRUE(HmiDrawLockHeld());
    Video_Unlock(0);
    EXPECT_EQ(value, c.expected);
    Drain();
    HmiForgetControls();
  }
  for (const std::string& line : screen.core.Logs()) {
    EXPECT_EQ(line.find("Video_Unlock called"), std::string::npos) << line;
    EXPECT_EQ(line.find("Video_Lock called"), std::string::npos) << line;
  }
}

// A box redraws only when its value changed or it was marked;
// Video_ForceRefresh marks them all.
TEST_F(EditBoxTest, ForceRefreshRedrawsUnchangedBoxes) {
  uint16_t value = 42;
  Box b;
  Setup(b, kId, 10, 10, 6, kHmiTypeUint, Addr(&value));
  Run(b, kHmiStateRegister);
  const auto paint = [&] {
    HmiDrawingLock hold;
    HmiSetDrawColors(0xFF0000, 0xFF0000);
    HmiFillRect(10, 10, 45, 17);
  };
  paint();
  Run(b, kHmiStateRefresh);
  EXPECT_EQ(Pixel(10, 10), 0xFF0000u) << "an unchanged value is not drawn again";
  EXPECT_EQ(Video_ForceRefresh(0), 1u);
  Run(b, kHmiStateRefresh);
  EXPECT_EQ(Pixel(10, 10), kBoxBg);
  paint();
  // An event of type 8 marks them as well.
  EXPECT_EQ(Video_SendEvent(kHmiEventUserRedraw, 1), 1u);
  Run(b, kHmiStateRefresh);
  EXPECT_EQ(Pixel(10, 10), kBoxBg);
  paint();
  value = 43;
  Run(b, kHmiStateRefresh);
  EXPECT_EQ(Pixel(10, 10), kBoxBg);
}

// With an enumeration the value is chosen in the list editor on the free
// layout; the box's limits apply to the chosen value as well.
TEST_F(EditBoxTest, EnumerationIsEditedAsAList) {
  const std::vector<uint8_t> enums = EnumsBlock({{4, {{10, "a"}, {20, "b"}, {30, "ab"}}}});
  Video_SetStrAndEnumsOnTgt(0);
  HmiLoadLanguageBlocks(nullptr, 0, enums.data(), enums.size());
  int16_t value = 20;
  Box b;
  Setup(b, kId, 10, 10, 6, kHmiTypeInt, Addr(&value));
  b.Put32(kEnumRef, 4);
  Run(b, kHmiStateRegister);
  EXPECT_EQ(LeGet32(b.bytes + 12), Addr(HmiFindEnum(4)));
  Keys({kDown, kEnter});
  Run(b, kHmiStateEditing);
  EXPECT_EQ(value, 30);
  EXPECT_EQ(b.bytes[kResult], kEnter);
  Keys({kUp, kEscape});
  Run(b, kHmiStateEditing);
  EXPECT_EQ(value, 30);
  EXPECT_EQ(b.bytes[kResult], kEscape);
  b.Put32(kFormat, MaxLiteral());
  b.Put32(kMax, 20);
  value = 10;
  Drain();
  Keys({kDown, kDown, kEnter});
  Run(b, kHmiStateEditing);
  EXPECT_EQ(value, 10);
  EXPECT_EQ(Notifications(), std::vector<uint32_t>{102});
  HmiFreeLanguage();
}

// A masked STRING shows one "*" per character.
TEST_F(EditBoxTest, MaskedTextShowsStars) {
  char secret[8] = "ab", stars[8] = "**";
  Box masked, plain;
  Setup(masked, 1, 10, 10, 6, kHmiTypeString, Addr(secret), kHmiFmtMasked);
  Setup(plain, 2, 10, 30, 6, kHmiTypeString, Addr(stars));
  Run(masked, kHmiStateRegister);
  Run(plain, kHmiStateRegister);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 36; ++x) ASSERT_EQ(Pixel(10 + x, 10 + y), Pixel(10 + x, 30 + y)) << x << "," << y;
  EXPECT_NE(Pixel(10, 11), Pixel(10, 10)) << "the stars are drawn";
}

// --- Through the on-screen keyboards, with a PLC task drawing every cycle ---

class KeyboardEditTest : public EditTest {
 protected:
  // Registers the boxes and starts the PLC task that draws them; the test
  // keeps the task after its boxes, so that it stops first.
  std::unique_ptr<PlcWorker> Start(std::vector<Box*> boxes) {
    for (Box* b : boxes) Run(*b, kHmiStateRegister);
    Drain();
    return std::make_unique<PlcWorker>([boxes] {
      for (Box* b : boxes) {
        if (b->bytes[kStateField] == kHmiStateEditing) continue;
        if (b->bytes[kStateField] != kHmiStateSelected) b->Put8(kStateField, kHmiStateRefresh);
        EditBox03(b->data());
      }
    });
  }
  // Enters the edit of box `id` in the task, as the program does on a
  // touch; the ticket of that job, which ends with the edit.
  uint64_t Enter(PlcWorker& worker, uint16_t id) {
    return worker.Post([this, id] { result.store(Video_EnterEdit(id)); }, false);
  }
  std::atomic<uint8_t> result{0};
};

TEST_F(KeyboardEditTest, KeypadEntryIsWritten) {
  uint32_t value = 5;
  Box b;
  Setup(b, kId, 10, 10, 6, kHmiTypeUdint, Addr(&value));
  auto worker = Start({&b});
  const uint64_t edit = Enter(*worker, kId);
  ASSERT_TRUE(WaitKeyboard(true));
  EXPECT_EQ(HmiGetKeyboardType(), kHmiEditUnsigned);
  for (uint16_t key : std::initializer_list<uint16_t>{'1', '2', kEnter}) ASSERT_TRUE(Tap(keyboard.keypadKeys, key));
  ASSERT_TRUE(worker->WaitDone(edit));
  EXPECT_EQ(value, 12u);
  EXPECT_EQ(result.load(), kEnter);
  EXPECT_TRUE(WaitKeyboard(false));
}

// The keypad shows 5 characters: a sixth digit is not taken.
TEST_F(KeyboardEditTest, KeypadTakesItsDisplayLength) {
  uint32_t value = 5;
  Box b;
  Setup(b, kId, 10, 10, 8, kHmiTypeUdint, Addr(&value));
  auto worker = Start({&b});
  const uint64_t edit = Enter(*worker, kId);
  ASSERT_TRUE(WaitKeyboard(true));
  for (uint16_t key : std::initializer_list<uint16_t>{'1', '2', '3', '4', '5', '1', kEnter})
    ASSERT_TRUE(Tap(keyboard.keypadKeys, key));
  ASSERT_TRUE(worker->WaitDone(edit));
  EXPECT_EQ(value, 12345u);
}

// A touch outside the open keypad ends the edit with Escape and reaches the
// box under it.
TEST_F(KeyboardEditTest, TouchOutsideTheKeypadCancels) {
  uint32_t first = 5, second = 6;
  Box a, b;
  Setup(a, 1, 10, 10, 6, kHmiTypeUdint, Addr(&first));
  Setup(b, 2, 10, 30, 6, kHmiTypeUdint, Addr(&second));
  auto worker = Start({&a, &b});
  const uint64_t edit = Enter(*worker, 1);
  ASSERT_TRUE(WaitKeyboard(true));
  ASSERT_TRUE(Tap(keyboard.keypadKeys, '3'));
  {
    HmiDrawingLock hold;
    Release(20, 32);
  }
  ASSERT_TRUE(worker->WaitDone(edit));
  EXPECT_EQ(first, 5u);
  EXPECT_EQ(result.load(), kEscape);
  const std::vector<uint32_t> events = Drain();
  EXPECT_NE(std::find(events.begin(), events.end(), Event(kHmiEventEditTouched, 2)), events.end());
}

// On the alphanumeric keyboard: Shift switches to upper case (type 7),
// whose keys type capitals; Enter after deleting every typed character
// delivers a space, which leaves an empty text.
TEST_F(KeyboardEditTest, AlphanumericEntries) {
  char text[16] = "xy";
  Box b;
  Setup(b, kId, 10, 10, 6, kHmiTypeString, Addr(text), MinLiteral(), sizeof text);
  auto worker = Start({&b});
  const uint64_t edit = Enter(*worker, kId);
  ASSERT_TRUE(WaitKeyboard(true));
  EXPECT_EQ(HmiGetKeyboardType(), kHmiKbdAlphaLower);
  ASSERT_TRUE(Tap(keyboard.alphaKeys, kShift));
  ASSERT_TRUE(kwtest::WaitFor([] {
    HmiDrawingLock hold;
    return HmiGetKeyboardType() == kHmiKbdAlphaUpper;
  }));
  for (uint16_t key : std::initializer_list<uint16_t>{'a', 'b', kEnter}) ASSERT_TRUE(Tap(keyboard.alphaKeys, key));
  ASSERT_TRUE(worker->WaitDone(edit));
  EXPECT_STREQ(text, "AB");

  const uint64_t second = Enter(*worker, kId);
  ASSERT_TRUE(WaitKeyboard(true));
  for (uint16_t key : std::initializer_list<uint16_t>{'a', kDelete, kEnter}) ASSERT_TRUE(Tap(keyboard.alphaKeys, key));
  ASSERT_TRUE(worker->WaitDone(second));
  EXPECT_STREQ(text, "");
  EXPECT_EQ(result.load(), kEnter);
}

// The keypad shows the focused box's value and limits.
TEST_F(KeyboardEditTest, KeypadShowsTheFocusedBox) {
  uint8_t value = 12;
  Box b;
  Setup(b, kId, 10, 10, 6, kHmiTypeUsint, Addr(&value), MinLiteral() | MaxLiteral(), 10, 20);
  auto worker = Start({&b});
  const uint64_t edit = Enter(*worker, kId);
  ASSERT_TRUE(WaitKeyboard(true));
  uint32_t address = 0, format = 0, word = 0;
  uint8_t type = 0, present = 0, literal = 0, isString = 0;
  EXPECT_EQ(HmiFocusedEditValue(&address, &type, &format), 1u);
  EXPECT_EQ(address, Addr(&value));
  EXPECT_EQ(type, kHmiTypeUsint);
  EXPECT_EQ(HmiFocusedEditLimit(kHmiEditFieldMax, &word, &type, &format, &present, &literal, &isString), 1u);
  EXPECT_EQ(word, 20u);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(literal, 1);
  ASSERT_TRUE(Tap(keyboard.keypadKeys, kEscape));
  ASSERT_TRUE(worker->WaitDone(edit));
}

}  // namespace
