// The in-place editors called as the edit box calls them (without the
// drawing lock), with keys queued as a physical keyboard sends them: the
// text they leave, the key they give, the lock and buffer bounds, and
// pictures of an edit in progress.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "KwTcb.h"
#include "hmi/control/EditTestScreen.h"

namespace {

using namespace edittest;

class EditorTest : public EditTest {
 protected:
  // A field of `cells` characters at (10, 10) in the box colours.
  HmiEditorField Field(int32_t cells, uint8_t masked = 0) const {
    return HmiEditorField{10, 10, 10 + cells * 6 - 1, 17, FontId(), kBoxFg, kBoxBg, kBoxSelFg, kBoxSelBg, 0, masked};
  }
  // Runs the numeric editor on `start` with the keys; its text afterwards.
  std::string Numeric(const char* start, int32_t cells, const std::vector<uint16_t>& keys, uint8_t* key = nullptr) {
    char text[kHmiTextBuffer] = {};
    strcpy(text, start);
    Keys(keys);
    const uint8_t k = HmiNumericEditor(text, sizeof text, kHmiEditUnsigned, Field(cells), nullptr, 1);
    if (key != nullptr) *key = k;
    EXPECT_FALSE(HmiDrawLockHeld());
    return text;
  }
};

TEST_F(EditorTest, NumericEditorWorksLikeACalculator) {
  struct Case {
    const char* what;
    const char* start;
    std::vector<uint16_t> keys;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"the first key clears the field", "120", {'5', '0', kEnter}, "   50"},
      {"typing at the caret pushes the left part out", "120", {kLeft, '7', kEnter}, " 1270"},
      {"Backspace at the first cell does nothing", "120", {kLeft, kLeft, kLeft, kLeft, kBackspace, kEnter}, "  120"},
      {"Right at the last cell does nothing", "120", {kRight, '4', kEnter}, " 1204"},
      {"Delete at the last cell shifts right", "120", {kRight, kDelete, kEnter}, "   12"},
      {"Delete inside removes the character", "120", {kLeft, kDelete, kEnter}, "  10 "},
      {"letters outside the set are ignored", "120", {'x', '-', '1', kEnter}, "   -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t key = 0;
    EXPECT_EQ(Numeric(c.start, 5, c.keys, &key), c.text);
    EXPECT_EQ(key, kEnter);
    EXPECT_EQ(Video_IsTouchpadOn(), 0u);
  }
}

// The accept key ends the entry and leaves the keyboard open; the next
// entry goes on with it.
TEST_F(EditorTest, AcceptKeyKeepsTheKeyboard) {
  uint8_t key = 0;
  EXPECT_EQ(Numeric("1", 5, {'2', kAccept}, &key), "    2");
  EXPECT_EQ(key, kAccept);
  EXPECT_EQ(Video_IsTouchpadOn(), 1u);
  EXPECT_EQ(Numeric("1", 5, {'3', kEnter}, &key), "    3");
  EXPECT_EQ(Video_IsTouchpadOn(), 0u);
}

// The field is never wider than the buffer the caller gives.
TEST_F(EditorTest, EditorsStayInTheirBuffer) {
  struct Guarded {
    char text[8];
    char guard[24];
  } g;
  memset(&g, '#', sizeof g);
  strcpy(g.text, "1");
  Keys({'1', '2', '3', '4', '5', '6', '7', '8', '9', kEnter});
  EXPECT_EQ(HmiNumericEditor(g.text, sizeof g.text, kHmiEditUnsigned, Field(30), nullptr, 1), kEnter);
  EXPECT_STREQ(g.text, "3456789");
  for (char c : g.guard) ASSERT_EQ(c, '#');

  memset(&g, '#', sizeof g);
  strcpy(g.text, "ab");
  Keys({'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', kEnter});
  EXPECT_EQ(HmiTextEditor(g.text, sizeof g.text, kHmiEditText, 200, Field(30), 1), kEnter);
  EXPECT_STREQ(g.text, "abcabca");
  for (char c : g.guard) ASSERT_EQ(c, '#');
  EXPECT_FALSE(HmiDrawLockHeld());
}

TEST_F(EditorTest, TextEditorOverwritesUpToItsLength) {
  char text[kHmiTextBuffer] = "xy";
  Keys({'a', 'b', 'c', 'd', 'e', kAccept});
  // The accept key ends the text editor as Enter.
  EXPECT_EQ(HmiTextEditor(text, sizeof text, kHmiEditText, 4, Field(10), 1), kEnter);
  EXPECT_STREQ(text, "abcd");
  EXPECT_EQ(Video_IsTouchpadOn(), 0u);

  strcpy(text, "abcd");
  Keys({kRight, kDelete, kLeft, kBackspace, kEscape});
  EXPECT_EQ(HmiTextEditor(text, sizeof text, kHmiEditText, 4, Field(10), 1), kEscape);
  EXPECT_STREQ(text, "acd ");
  EXPECT_FALSE(HmiDrawLockHeld());
}

// Shift switches between lower and upper case and the text stays.
TEST_F(EditorTest, TextEditorSwitchesCase) {
  char text[kHmiTextBuffer] = "";
  Keys({'a', kShift, 'B'});
  std::thread check([&] {
    ASSERT_TRUE(kwtest::WaitFor([] {
      HmiDrawingLock hold;
      return HmiGetKeyboardType() == kHmiKbdAlphaUpper;
    }));
    Keys({kCaps, kEnter});
  });
  EXPECT_EQ(HmiTextEditor(text, sizeof text, kHmiEditText, 4, Field(10), 1), kEnter);
  check.join();
  EXPECT_STREQ(text, "aB  ");
  EXPECT_EQ(HmiGetKeyboardType(), 0u);
}

// A further layout reached with Shift that cannot be shown (it has no
// size) ends the entry as Escape does, with the keyboard closed.
class BrokenLayoutTest : public EditorTest {
 protected:
  BrokenLayoutTest() {
    layout.type = 99;
    layout.reachable = 1;
    keyboard.def.layoutCount = 1;
    keyboard.def.layouts = AddressOf(&layout);
  }
  KwKeyboardLayout layout{};
};

TEST_F(BrokenLayoutTest, FailedLayoutSwitchEndsAsEscape) {
  char text[kHmiTextBuffer] = "ab";
  Keys({'x', kShift});
  EXPECT_EQ(HmiTextEditor(text, sizeof text, kHmiEditText, 4, Field(10), 1), kEscape);
  EXPECT_EQ(HmiGetKeyboardType(), 0u);
  EXPECT_EQ(Video_IsTouchpadOn(), 0u);
  EXPECT_FALSE(HmiDrawLockHeld());
}

TEST_F(EditorTest, ListEditorStepsThroughTheValues) {
  int32_t values[] = {10, 20, 30};
  char a[] = "a", b[] = "b", ab[] = "ab";
  char* texts[] = {a, b, ab};
  HmiEnum e{1, 3, values, texts, nullptr};
  struct Case {
    const char* what;
    int32_t start;
    std::vector<uint16_t> keys;
    int32_t value;
    uint8_t key;
  };
  const std::vector<Case> cases = {
      {"Down", 20, {kDown, kEnter}, 30, kEnter},
      {"Down past the end", 20, {kDown, kDown, kDown, kEnter}, 30, kEnter},
      {"Up on the first entry does nothing", 99, {kUp, kDown, kEnter}, 20, kEnter},
      {"Escape keeps the stepped value", 10, {kDown, kEscape}, 20, kEscape},
      {"other keys are ignored", 10, {'1', kLeft, kEnter}, 10, kEnter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t value = c.start;
    Keys(c.keys);
    EXPECT_EQ(HmiListEditor(&e, &value, Field(5), 1), c.key);
    EXPECT_EQ(value, c.value);
    EXPECT_FALSE(HmiDrawLockHeld());
    EXPECT_EQ(Video_IsTouchpadOn(), 0u);
  }
  // The accept key leaves the free layout open; an empty list ends at once.
  int32_t value = 10;
  Keys({kAccept});
  EXPECT_EQ(HmiListEditor(&e, &value, Field(5), 1), kAccept);
  EXPECT_EQ(Video_IsTouchpadOn(), 1u);
  EXPECT_FALSE(HmiDrawLockHeld());
  HmiEnum empty{1, 0, values, texts, nullptr};
  EXPECT_EQ(HmiListEditor(&empty, &value, Field(5), 1), kEscape);
  // Nothing released a lock it did not hold.
  for (const std::string& line : screen.core.Logs()) EXPECT_EQ(line.find("does not hold"), std::string::npos);
}

// The editors run in the PLC task that runs the HMI. A halt of that task (a
// system stop while the keyboard is left open) ends the entry as Escape:
// the keyboard closes and the list editor's value stays as it was.
TEST_F(EditorTest, AHaltOfTheTaskEndsTheEntryAsEscape) {
  int32_t values[] = {10, 20};
  char a[] = "a", b[] = "b";
  char* texts[] = {a, b};
  HmiEnum e{1, 2, values, texts, nullptr};
  char text[kHmiTextBuffer] = {};
  int32_t value = 20;
  struct Case {
    const char* what;
    std::function<uint8_t()> edit;
  };
  const std::vector<Case> cases = {
      {"numeric", [&] { return HmiNumericEditor(text, sizeof text, kHmiEditUnsigned, Field(5), nullptr, 1); }},
      {"text", [&] { return HmiTextEditor(text, sizeof text, kHmiEditText, 4, Field(10), 1); }},
      {"list", [&] { return HmiListEditor(&e, &value, Field(5), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    strcpy(text, "12");
    TCB task{};
    screen.core.currentTcb = &task;
    std::atomic<int> key{-1};
    std::thread plc([&] { key.store(c.edit()); });
    const bool open = kwtest::WaitFor([] {
      HmiDrawingLock hold;
      return Video_IsTouchpadOn() != 0;
    });
    __atomic_store_n(&task.disabled, 1, __ATOMIC_RELEASE);
    const bool ended = kwtest::WaitFor([&] { return key.load() != -1; });
    if (!ended) Keys({kEscape});  // lets an editor that waits on end, so that it can be joined
    plc.join();
    screen.core.currentTcb = nullptr;
    EXPECT_TRUE(open);
    EXPECT_TRUE(ended) << "the editor waits for a key in a halted task";
    EXPECT_EQ(key.load(), kEscape);
    EXPECT_EQ(Video_IsTouchpadOn(), 0u);
    EXPECT_EQ(HmiGetKeyboardType(), 0u);
  }
  EXPECT_EQ(value, 20);
}

// --- Pictures ---

// A focused edit box with the keypad open beside it, after typing 12 on it.
TEST_F(EditorTest, PictureOfTheKeypadOverAPage) {
  uint16_t value = 345;
  Box b;
  Setup(b, 7, 10, 10, 6, kHmiTypeUint, Addr(&value), MinLiteral() | MaxLiteral(), 1, 500);
  Run(b, kHmiStateRegister);
  std::thread worker([&] { EXPECT_EQ(Video_EnterEdit(7), kEscape); });
  ASSERT_TRUE(kwtest::WaitFor([] {
    HmiDrawingLock hold;
    return Video_IsTouchpadOn() != 0;
  }));
  ASSERT_TRUE(Tap(keyboard.keypadKeys, '1'));
  ASSERT_TRUE(Tap(keyboard.keypadKeys, '2'));
  PixelImage picture(1, 1);
  {
    HmiDrawingLock hold;
    picture = Picture();
  }
  ASSERT_TRUE(Tap(keyboard.keypadKeys, kEscape));
  worker.join();
  EXPECT_TRUE(MatchesReference(picture, KW_HMI_TEST_DATA "/editbox_keypad.png"));
}

// An edit box being edited: the text in the selected colours and the caret
// under the second-last cell.
TEST_F(EditorTest, PictureOfTheCaret) {
  char text[kHmiTextBuffer] = "120";
  Keys({kLeft, '5'});
  std::thread worker(
      [&] { EXPECT_EQ(HmiNumericEditor(text, sizeof text, kHmiEditUnsigned, Field(5), nullptr, 1), kEscape); });
  PixelImage picture(1, 1);
  // The editor changes the text and draws it in one hold of the lock.
  ASSERT_TRUE(kwtest::WaitFor([&] {
    HmiDrawingLock hold;
    picture = Picture();
    return strcmp(text, " 1250") == 0;
  }));
  Keys({kEscape});
  worker.join();
  EXPECT_TRUE(MatchesReference(picture, KW_HMI_TEST_DATA "/editbox_caret.png"));
}

}  // namespace
