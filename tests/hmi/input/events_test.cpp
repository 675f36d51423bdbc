// The event ring, the touch dispatch onto a small page of controls, the
// focus moves, the push button, the screen saver and the drawing lock as
// PLC code takes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FakeExecApi.h"
#include "HmiControls.h"
#include "HmiDispatch.h"
#include "HmiDrawLock.h"
#include "HmiEvents.h"
#include "HmiInput.h"
#include "HmiPointer.h"
#include "HmiScreenSaver.h"
#include "HmiWindow.h"
#include "KwModuleSupport.h"
#include "KwTcb.h"
#include "WaitFor.h"

namespace {

constexpr uint32_t Event(uint16_t type, uint16_t code) { return type | static_cast<uint32_t>(code) << 16; }

// Every pending event word, in order.
std::vector<uint32_t> Drain() {
  std::vector<uint32_t> words;
  while (const uint32_t word = Video_GetEvent()) words.push_back(word);
  return words;
}

int g_marks = 0;
void MarkEditBoxes() { ++g_marks; }

class EventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KwModSetApi(&core.api);
    HmiResetEvents();
    HmiResetScreenSaver();
    g_marks = 0;
    const HmiEventServices services = {MarkEditBoxes, nullptr};
    HmiSetEventServices(&services);
  }
  void TearDown() override {
    HmiSetEventServices(nullptr);
    HmiResetEvents();
    KwModSetApi(nullptr);
  }
  FakeExecApi core;
};

// --- Ring ----------------------------------------------------------------------

TEST_F(EventTest, RingKeeps99AndRefusesTheHundredth) {
  for (uint16_t i = 0; i < 99; ++i) ASSERT_EQ(Video_SendEvent(5, i), 1u) << i;
  EXPECT_EQ(Video_SendEvent(5, 99), 0u);
  EXPECT_EQ(Video_GetEvent(), Event(5, 0));
  EXPECT_EQ(Video_SendEvent(5, 99), 1u);  // room again
  EXPECT_EQ(Video_SendEvent(5, 100), 0u);
  const std::vector<uint32_t> words = Drain();
  ASSERT_EQ(words.size(), 99u);
  for (uint16_t i = 0; i < 99; ++i) EXPECT_EQ(words[i], Event(5, i + 1)) << i;
  // Around the ring once more, past the wrap of both indices.
  for (uint16_t i = 0; i < 150; ++i) {
    ASSERT_EQ(Video_SendEvent(1, i), 1u);
    ASSERT_EQ(Video_GetEvent(), Event(1, i));
  }
}

TEST_F(EventTest, TypesAndTheirSideEffects) {
  struct Case {
    uint16_t type;
    uint32_t result;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 0}, {7, 0}, {8, 1}, {9, 0}, {0xFFFF, 0}};
  for (const Case& c : cases) EXPECT_EQ(Video_SendEvent(c.type, 1), c.result) << c.type;
  EXPECT_EQ(g_marks, 1);  // type 8 marked the edit boxes for redraw
  EXPECT_EQ(Drain(),
            (std::vector<uint32_t>{Event(1, 1), Event(2, 1), Event(3, 1), Event(4, 1), Event(5, 1), Event(8, 1)}));
  // The last key code follows the events taken.
  Video_SendEvent(1, 0x41);
  Video_GetEvent();
  EXPECT_EQ(HmiLastKeyCode(), 0x41);
  Video_SendEvent(4, 7);
  Video_GetEvent();
  EXPECT_EQ(HmiLastKeyCode(), 0);
  // The editors' wait: a key gives its code, a control's event Escape.
  uint8_t keys[15] = {};
  keys[1] = 27;
  static const uint8_t* s_keys = keys;
  const HmiEventServices services = {MarkEditBoxes, [] { return s_keys; }};
  HmiSetEventServices(&services);
  uint16_t code = 0;
  Video_SendEvent(1, 'x');
  EXPECT_TRUE(HmiWaitKey(&code));
  EXPECT_EQ(code, 'x');
  Video_SendEvent(3, 12);
  EXPECT_TRUE(HmiWaitKey(&code));
  EXPECT_EQ(code, 27);
  Video_SendEvent(8, 1);
  EXPECT_FALSE(HmiWaitKey(&code));
}

// Senders in several threads and one getter: every event arrives once, each
// sender's in its order.
TEST_F(EventTest, ManyThreadsSendOneGets) {
  constexpr int kSenders = 4;
  constexpr uint16_t kEach = 300;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([s] {
      for (uint16_t i = 0; i < kEach; ++i) {
        while (Video_SendEvent(static_cast<uint16_t>(1 + s), i) == 0) std::this_thread::yield();
      }
    });
  }
  uint16_t next[kSenders] = {};
  int received = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received < kSenders * kEach && std::chrono::steady_clock::now() < end) {
    const uint32_t word = Video_GetEvent();
    if (word == 0) continue;
    const int s = static_cast<int>(word & 0xFFFF) - 1;
    ASSERT_GE(s, 0);
    ASSERT_LT(s, kSenders);
    ASSERT_EQ(word >> 16, next[s]) << "sender " << s;
    ++next[s];
    ++received;
  }
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(received, kSenders * kEach);
  EXPECT_EQ(Video_GetEvent(), 0u);
}

// --- A small page -------------------------------------------------------------

// Edit boxes, combo boxes, buttons and check boxes of a test page; every
// redraw is recorded with the state and whether the drawing lock was held.
struct Page {
  std::vector<HmiControlView> controls[4];
  std::vector<std::string> redraws;
  bool outputs[8] = {};
  bool keyboard = false, dropList = false;
  std::vector<std::string> dropListReleases;
  uint8_t resultOnEdit = 0;  // the result byte an editor leaves
};
Page* g_page = nullptr;

std::vector<HmiControlView>& Of(HmiControlKind kind) { return g_page->controls[static_cast<int>(kind)]; }

const HmiPageControls kPageOps = {
    [](HmiControlKind kind) { return static_cast<uint32_t>(Of(kind).size()); },
    [](HmiControlKind kind, uint32_t i, HmiControlView* out) {
      if (i >= Of(kind).size()) return false;
      *out = Of(kind)[i];
      return true;
    },
    [](HmiControlKind kind, uint32_t i, uint8_t state) { Of(kind)[i].state = state; },
    [](HmiControlKind kind, uint32_t i) {
      HmiControlView& v = Of(kind)[i];
      g_page->redraws.push_back(std::to_string(v.id) + ":" + std::to_string(v.state) +
                                (HmiDrawLockHeld() ? " locked" : " unlocked"));
      if (v.state == kHmiStateEditing) {
        v.result = g_page->resultOnEdit;  // the editor ran and ended
        v.state = kHmiStateSelected;
      }
    },
    [](uint32_t i) { g_page->redraws.push_back("mark " + std::to_string(Of(HmiControlKind::EditBox)[i].id)); },
    [](uint32_t b) { return g_page->outputs[b]; },
    [](uint32_t b, bool value) { g_page->outputs[b] = value; },
    [] { return g_page->keyboard; },
    [](int32_t x, int32_t y, uint16_t* code) {
      *code = static_cast<uint16_t>('0' + x / 10);
      return y < 10;
    },
    [] { return g_page->dropList; },
    [](int32_t x, int32_t y) { g_page->dropListReleases.push_back(std::to_string(x) + "," + std::to_string(y)); },
};

HmiControlView Box(uint16_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t tab = 0) {
  HmiControlView v{};
  v.id = id;
  v.x1 = x1, v.y1 = y1, v.x2 = x2, v.y2 = y2;
  v.tabIndex = tab;
  v.visible = v.enabled = v.editFlag = v.touchEnable = true;
  return v;
}

uint8_t g_lamp = 255;
int g_lampCalls = 0;
void Lamp(uint32_t state) {
  g_lamp = static_cast<uint8_t>(state);
  ++g_lampCalls;
}

class PageTest : public EventTest {
 protected:
  void SetUp() override {
    EventTest::SetUp();
    g_page = &page;
    HmiSetPageControls(&kPageOps);
    HmiResetDispatch();
    HmiPointerReset();
    HmiSetReady();
    HmiSetScreenSaverCell(&timeout);
    HmiSetLampHook(Lamp);
    g_lamp = 255;
    g_lampCalls = 0;
  }
  void TearDown() override {
    HmiSetPageControls(nullptr);
    HmiClearReady();
    HmiPointerReset();
    HmiSetScreenSaverCell(nullptr);
    HmiSetLampHook(nullptr);
    HmiResetScreenSaver();
    g_page = nullptr;
    EventTest::TearDown();
  }
  void Tap(uint16_t x, uint16_t y) {
    HmiInputPress(x, y);
    HmiInputRelease(x, y);
  }
  Page page;
  uint16_t timeout = 0;
};

// --- Dispatch ------------------------------------------------------------------

TEST_F(PageTest, PressesGoToButtonsReleasesToEditAndComboBoxes) {
  auto& buttons = Of(HmiControlKind::Button);
  buttons = {Box(1, 0, 0, 19, 9), Box(2, 10, 0, 29, 9), Box(3, 0, 0, 39, 39)};
  buttons[2].visible = false;
  Of(HmiControlKind::CheckBox) = {Box(4, 15, 5, 16, 6)};
  Of(HmiControlKind::EditBox) = {Box(10, 0, 20, 19, 29)};
  auto& combos = Of(HmiControlKind::ComboBox) = {Box(20, 0, 20, 39, 29), Box(21, 0, 20, 39, 29)};
  combos[1].visible = false;
  struct Case {
    uint16_t x, y;
    std::vector<uint32_t> events;
  } cases[] = {
      {15, 5, {Event(4, 1), Event(4, 2), Event(4, 4)}},  // two buttons and a check box overlap there
      {15, 9, {}},                                       // the bottom row is outside
      {19, 0, {Event(4, 1), Event(4, 2)}},               // the right column is inside
      {5, 25, {Event(3, 20), Event(3, 10)}},             // combo boxes first; an invisible one sends nothing
      {5, 29, {}},
      {30, 21, {Event(3, 20)}},
  };
  for (const Case& c : cases) {
    Tap(c.x, c.y);
    EXPECT_EQ(Drain(), c.events) << c.x << "," << c.y;
  }
  // A press is dispatched once however it moves; the release where it ends.
  HmiInputPress(15, 5);
  HmiInputMove(5, 1);
  HmiInputPress(6, 2);  // a touch thread's drag
  HmiInputRelease(5, 25);
  EXPECT_EQ(Drain(), (std::vector<uint32_t>{Event(4, 1), Event(4, 2), Event(4, 4), Event(3, 20), Event(3, 10)}));
  // Not ready: nothing passes.
  HmiClearReady();
  Tap(15, 5);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(PageTest, APressThatInputStoppedOnTakesNoTouchOfTheNextStart) {
  Of(HmiControlKind::Button) = {Box(1, 0, 0, 19, 9)};
  // A finger on the button when the HMI stops, lifted while input is
  // dropped: the first tap of the next start is a press of its own.
  HmiInputPress(5, 5);
  EXPECT_EQ(Drain(), (std::vector<uint32_t>{Event(4, 1)}));
  HmiClearReady();
  HmiInputRelease(5, 5);
  HmiSetReady();
  EXPECT_FALSE(HmiPointerIsPressed());
  Tap(6, 6);
  EXPECT_EQ(Drain(), (std::vector<uint32_t>{Event(4, 1)}));
  // The flag set again while it is set (a program's Video_InitHMI) leaves a
  // press in progress as it is: dispatched once, however it moves.
  HmiInputPress(5, 5);
  HmiSetReady();
  HmiInputPress(7, 7);
  HmiInputRelease(7, 7);
  EXPECT_EQ(Drain(), (std::vector<uint32_t>{Event(4, 1)}));
}

TEST_F(PageTest, PopupsTakeTheTouches) {
  Of(HmiControlKind::Button) = {Box(1, 0, 0, 99, 99)};
  Of(HmiControlKind::EditBox) = {Box(10, 0, 0, 99, 99)};
  page.keyboard = true;
  Tap(35, 5);   // a key: its code
  Tap(35, 50);  // beside the keys: nothing
  EXPECT_EQ(Drain(), (std::vector<uint32_t>{Event(1, '3')}));
  EXPECT_EQ(Video_PushButton(1), 0u);  // no push buttons under the keyboard
  page.keyboard = false;
  page.dropList = true;
  Tap(7, 8);
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(page.dropListReleases, std::vector<std::string>{"7,8"});
}

// --- Focus ---------------------------------------------------------------------

TEST_F(PageTest, FocusMovesByTabIndex) {
  auto& edits = Of(HmiControlKind::EditBox) = {Box(10, 0, 0, 9, 9, 3), Box(11, 0, 0, 9, 9, 1), Box(12, 0, 0, 9, 9, 5)};
  auto& combos = Of(HmiControlKind::ComboBox) = {Box(20, 0, 0, 9, 9, 2), Box(21, 0, 0, 9, 9, 4)};
  combos[1].editFlag = false;  // a combo box that does not open its list
  // No focus: next is the lowest tab index, previous the highest.
  EXPECT_EQ(Video_NextEdit(0), 11);
  EXPECT_EQ(Video_PrevEdit(0), 12);
  EXPECT_EQ(Video_FirstLastEdit(0, 0), 11);
  EXPECT_EQ(Video_FirstLastEdit(0, 1), 12);
  struct Case {
    uint16_t focus;
    uint8_t editable;
    uint16_t next, prev;
  } cases[] = {
      {11, 0, 20, 12},                                    // from the lowest back to the highest
      {20, 0, 10, 11}, {10, 0, 21, 20}, {10, 1, 12, 20},  // the combo box that does not open is passed over
      {12, 0, 11, 21},                                    // from the highest on to the lowest
      {12, 1, 11, 10},
  };
  for (const Case& c : cases) {
    ASSERT_NE(Video_EnterEditSel(c.focus, 1), 255) << c.focus;
    EXPECT_EQ(HmiGetFocus(), c.focus);
    EXPECT_EQ(Video_NextEdit(c.editable), c.next) << c.focus;
    EXPECT_EQ(Video_PrevEdit(c.editable), c.prev) << c.focus;
  }
  // Controls that cannot take the focus are skipped; alone, a control is its
  // own next and previous.
  edits[0].visible = false;
  edits[2].enabled = false;
  combos[0].visible = false;
  combos[1].visible = false;
  ASSERT_NE(Video_EnterEditSel(11, 1), 255);
  EXPECT_EQ(Video_NextEdit(0), 11);
  EXPECT_EQ(Video_PrevEdit(0), 11);
  EXPECT_EQ(Video_FirstLastEdit(0, 1), 11);
  edits[1].visible = false;
  EXPECT_EQ(Video_FirstLastEdit(0, 0), -1);
}

TEST_F(PageTest, EnterEditRunsTheEditorOutsideTheDrawingLock) {
  auto& edits = Of(HmiControlKind::EditBox) = {Box(10, 0, 0, 9, 9, 1), Box(11, 0, 0, 9, 9, 2)};
  Of(HmiControlKind::ComboBox) = {Box(20, 0, 0, 9, 9, 3)};
  edits[1].editFlag = false;
  page.resultOnEdit = 7;
  // Unknown or unfit controls: 255 and nothing changes.
  EXPECT_EQ(Video_EnterEditSel(65535, 0), 255);
  EXPECT_EQ(Video_EnterEdit(99), 255);
  EXPECT_EQ(Video_EnterEdit(11), 255);  // an edit box not edited in place
  EXPECT_EQ(HmiGetFocus(), 65535);
  EXPECT_TRUE(page.redraws.empty());

  EXPECT_EQ(Video_EnterEdit(10), 7);
  EXPECT_EQ(page.redraws, std::vector<std::string>{"10:4 unlocked"});
  EXPECT_EQ(HmiGetFocus(), 10);
  EXPECT_EQ(Video_IsInEdit(), 0);
  page.redraws.clear();
  EXPECT_EQ(Video_EnterEditSel(20, 1), 0);
  // The control that had the focus is refreshed (and marked) under the lock.
  EXPECT_EQ(page.redraws, (std::vector<std::string>{"mark 10", "10:2 locked", "20:3 locked"}));
  EXPECT_EQ(edits[0].state, kHmiStateRefresh);
  EXPECT_EQ(HmiGetFocus(), 20);
}

// --- Push button -----------------------------------------------------------------

TEST_F(PageTest, PushButtonFollowsThePress) {
  auto& buttons = Of(HmiControlKind::Button) = {Box(1, 0, 0, 9, 9), Box(2, 20, 0, 29, 9)};
  buttons[0].hasOutput = true;
  buttons[1].hasOutput = true;
  buttons[1].mode = kHmiButtonToggleMode;
  Of(HmiControlKind::CheckBox) = {Box(1, 0, 0, 9, 9), Box(3, 0, 0, 9, 9)};
  // No press in progress: done at once, on the button.
  EXPECT_EQ(Video_PushButton(1), 1u);
  EXPECT_FALSE(page.outputs[0]);
  EXPECT_EQ(Video_PushButton(2), 1u);
  EXPECT_TRUE(page.outputs[1]);                         // a toggle button inverts
  EXPECT_EQ(Of(HmiControlKind::CheckBox)[0].state, 0);  // the shared id follows the button
  // A press that slides off the button ends outside: 0.
  HmiPointerPress(5, 5);
  std::atomic<bool> sawOutput{false};
  std::thread finger([&] {
    while (!page.outputs[0]) std::this_thread::yield();
    sawOutput.store(true);
    HmiPointerMove(50, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    HmiPointerRelease(50, 50);
  });
  EXPECT_EQ(Video_PushButton(1), 0u);
  finger.join();
  EXPECT_TRUE(sawOutput.load());
  EXPECT_FALSE(page.outputs[0]);  // push mode: pressed-and-inside, now off
  // A check box toggles.
  EXPECT_EQ(Video_PushButton(3), 1u);
  EXPECT_EQ(Of(HmiControlKind::CheckBox)[1].state, kHmiStateToggle);
  EXPECT_EQ(Video_PushButton(9), 0u);
}

// --- Screen saver ----------------------------------------------------------------

TEST_F(PageTest, ScreenSaverSwitchesTheLampAndSwallowsTheWakingTouch) {
  Of(HmiControlKind::Button) = {Box(1, 0, 0, 99, 99)};
  Of(HmiControlKind::EditBox) = {Box(10, 0, 0, 99, 99)};
  EXPECT_EQ(Video_SSaver_SetTimeout(5000), 1u);
  EXPECT_EQ(Video_SSaver_GetTimeout(), 600);
  EXPECT_EQ(timeout, 600);
  EXPECT_EQ(Video_SSaver_GetRemTime(), 600u);
  EXPECT_EQ(Video_SSaver_SetTimeout(0), 1u);
  EXPECT_EQ(Video_SSaver_GetRemTime(), 0u);
  for (int i = 0; i < 25; ++i) Video_GetEvent();
  EXPECT_EQ(Video_SSaver_IsActive(), 0);  // off: never starts

  EXPECT_EQ(Video_SSaver_SetTimeout(1), 1u);
  EXPECT_EQ(g_lamp, 1);
  for (int i = 0; i < 19; ++i) Video_GetEvent();
  EXPECT_EQ(Video_SSaver_IsActive(), 0);
  EXPECT_EQ(g_lamp, 1);
  Video_GetEvent();
  EXPECT_EQ(Video_SSaver_IsActive(), 1);
  EXPECT_EQ(g_lamp, 0);
  HmiInputPress(5, 5);  // swallowed
  EXPECT_EQ(g_lamp, 0);
  HmiInputRelease(5, 5);  // wakes the screen, sends nothing
  EXPECT_EQ(g_lamp, 1);
  EXPECT_EQ(Video_SSaver_IsActive(), 0);
  EXPECT_EQ(Video_SSaver_GetRemTime(), 1u);
  EXPECT_TRUE(Drain().empty());
  Tap(5, 5);  // awake: dispatched as usual
  EXPECT_EQ(Drain(), (std::vector<uint32_t>{Event(4, 1), Event(3, 10)}));
  // Video_Switch re-arms with the stored timeout.
  Video_GetEvent();
  EXPECT_EQ(Video_Switch(), 1u);
  EXPECT_EQ(Video_SSaver_GetRemTime(), 1u);
}

// --- Drawing lock from PLC code ------------------------------------------------------

TEST_F(EventTest, VideoLockKnowsItsOwnerAndIsFreedWhenItsTaskEnds) {
  // Twice by the holder and once by another thread: refused, no deadlock, no
  // release of another's lock.
  EXPECT_EQ(Video_Lock(42), 42u);
  EXPECT_EQ(Video_Lock(43), 43u);
  EXPECT_TRUE(HmiDrawLockHeld());
  std::thread other([] { EXPECT_EQ(Video_Unlock(5), 5u); });
  other.join();
  EXPECT_TRUE(HmiDrawLockHeld());
  EXPECT_EQ(Video_Unlock(44), 44u);
  EXPECT_FALSE(HmiDrawLockHeld());
  EXPECT_TRUE(core.Logged("!! HMI: Video_Lock called again by its holder"));
  EXPECT_TRUE(core.Logged("!! HMI: Video_Unlock called by a task that does not hold it"));

  // A PLC task whose body ends (the error jump) while it holds the lock.
  TaskStatus status{};
  status.running = 1;
  TCB task{};
  task.status = &status;
  snprintf(task.name, sizeof(task.name), "HmiTask");
  core.currentTcb = &task;
  std::thread plc([] { Video_Lock(0); });
  plc.join();
  core.currentTcb = nullptr;
  EXPECT_EQ(HmiDrawLockTimed(100), ETIMEDOUT);  // its body still runs: held
  __atomic_store_n(&status.running, 0, __ATOMIC_RELEASE);
  EXPECT_EQ(HmiDrawLock(), 0);  // taken over, not waited for forever
  EXPECT_TRUE(core.Logged("!! HMI: drawing lock taken over from task HmiTask, which ended while holding it"));
  EXPECT_EQ(HmiDrawUnlock(), 0);
}

// Only the stop that halts the tasks lends its drawing lock to a halted
// task; any other holder keeps it, and a borrower's release gives it back.
TEST_F(EventTest, AHaltedTaskBorrowsTheDrawingLockOnlyFromAStop) {
  TaskStatus status{};
  status.running = 1;
  TCB task{};
  task.status = &status;
  task.disabled = 1;
  const auto halted = [&](int (*take)()) {
    int result = -1;
    std::thread plc([&] {
      core.currentTcb = &task;
      result = take();
      if (result == 0) {
        EXPECT_EQ(HmiDrawUnlock(), 0);
      }
      core.currentTcb = nullptr;
    });
    plc.join();
    return result;
  };
  ASSERT_EQ(HmiDrawLock(), 0);
  EXPECT_EQ(halted([] { return HmiDrawLockTimed(200); }), ETIMEDOUT);
  EXPECT_EQ(HmiDrawUnlock(), 0);

  ASSERT_EQ(HmiDrawLockForHalt(), 0);
  EXPECT_EQ(halted([] { return HmiDrawLockTimed(200); }), 0);
  EXPECT_TRUE(HmiDrawLockHeld());  // given back
  std::thread other([] { EXPECT_EQ(HmiDrawLockTimed(200), ETIMEDOUT); });
  other.join();
  EXPECT_EQ(HmiDrawUnlock(), 0);
  EXPECT_FALSE(HmiDrawLockHeld());
  // Released, the lock lends nothing any more.
  ASSERT_EQ(HmiDrawLock(), 0);
  EXPECT_EQ(halted([] { return HmiDrawLockTimed(200); }), ETIMEDOUT);
  EXPECT_EQ(HmiDrawUnlock(), 0);
}

// The PLC task of the calling thread, for tests in which a lender and its
// borrower run at the same time.
thread_local TCB* t_task = nullptr;
TCB* ThreadTask() { return t_task; }

// A PLC task that has been halted while its body runs.
struct HaltedTask {
  HaltedTask() {
    status.running = 1;
    tcb.status = &status;
    tcb.disabled = 1;
    snprintf(tcb.name, sizeof(tcb.name), "HmiTask");
  }
  TaskStatus status{};
  TCB tcb{};
  std::atomic<bool> borrowed{false};
};

// The stop, the calling thread, lends its drawing lock to the body of
// `task` in a thread of its own; once `go` is set, the body releases the
// lock or ends holding it.
std::thread LendTo(HaltedTask& task, std::atomic<bool>& go, bool releases) {
  EXPECT_EQ(HmiDrawLockForHalt(), 0);
  std::thread body([&task, &go, releases] {
    t_task = &task.tcb;
    task.borrowed = HmiDrawLock() == 0;
    kwtest::WaitFor([&] { return go.load(); });
    if (releases) {
      EXPECT_EQ(HmiDrawUnlock(), 0);
    } else {
      __atomic_store_n(&task.status.running, 0, __ATOMIC_RELEASE);
    }
    t_task = nullptr;
  });
  EXPECT_TRUE(kwtest::WaitFor([&] { return task.borrowed.load(); })) << "the halted task did not borrow the lock";
  return body;
}

// The stop gets its lent lock back however its borrower, a halted task, is
// done with it: by releasing it, or by ending its body while it holds it.
// Whatever the stop waits with for the lock ends then, with the lock held:
// a take of it answers as for a holder, the take-back after the halt with 0.
// Before, a take that was waiting when the lock came back (a body that ended
// holding it is noticed only by a waiter) went on waiting for the stop
// itself.
TEST_F(EventTest, ALenderThatGetsItsLentLockBackStopsWaiting) {
  core.api.KwGetCurrentTcb = ThreadTask;
  KwModSetApi(&core.api);
  struct Case {
    const char* how;
    bool releases;  // else the body ends holding it
    int (*wait)();
    int result;
  };
  const Case cases[] = {
      {"the body ended holding it, a take", false, [] { return HmiDrawLockTimed(5000); }, EDEADLK},
      {"the body ended holding it, the take-back", false, [] { return HmiDrawLockTakeBack(5000); }, 0},
      {"released, a take", true, [] { return HmiDrawLockTimed(5000); }, EDEADLK},
      {"released, the take-back", true, [] { return HmiDrawLockTakeBack(5000); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    HaltedTask task;
    std::atomic<bool> done{false};
    std::thread plc = LendTo(task, done, c.releases);
    EXPECT_FALSE(HmiDrawLockHeld());  // lent
    done = true;
    EXPECT_EQ(c.wait(), c.result);
    EXPECT_TRUE(HmiDrawLockHeld());
    EXPECT_EQ(HmiDrawUnlock(), 0);
    EXPECT_FALSE(HmiDrawLockHeld());
    plc.join();
  }
  EXPECT_TRUE(core.Logged("!! HMI: drawing lock taken over from task HmiTask, which ended while holding it"));
}

// Another thread's take of the lock while a halted task has it: refused at
// once and within a limit (a take that got it releases it again).
void ExpectRefusedToOthers() {
  std::thread other([] {
    for (const uint32_t ms : {0u, 100u}) {
      const int result = HmiDrawLockTimed(ms);
      EXPECT_EQ(result, ETIMEDOUT) << "within " << ms << " ms";
      if (result == 0) HmiDrawUnlock();
    }
  });
  other.join();
}

// After the halt the stop takes its lent lock back: a borrower whose body
// runs on keeps it, which the stop learns within its limit; no task borrows
// it any more; only the stop that lent it takes it back.
TEST_F(EventTest, TheTakeBackEndsTheLending) {
  core.api.KwGetCurrentTcb = ThreadTask;
  KwModSetApi(&core.api);
  HaltedTask task;

  // The borrower's body goes on with the lock past the take-back's limit.
  std::atomic<bool> stopEnded{false};
  std::thread plc = LendTo(task, stopEnded, true);
  EXPECT_EQ(HmiDrawLockTakeBack(100), ETIMEDOUT);
  EXPECT_TRUE(core.Logged("!! HMI: drawing lock still lent to task HmiTask after 100 ms"));
  EXPECT_FALSE(HmiDrawLockHeld());
  ExpectRefusedToOthers();
  // The stop ends all the same; the task keeps the lock until its release.
  EXPECT_EQ(HmiDrawUnlock(), 0);
  stopEnded = true;
  plc.join();
  EXPECT_EQ(HmiDrawLockTimed(0), 0);
  EXPECT_EQ(HmiDrawUnlock(), 0);

  // Nothing borrowed: the stop holds it; a halted task waits from then on.
  ASSERT_EQ(HmiDrawLockForHalt(), 0);
  EXPECT_EQ(HmiDrawLockTakeBack(100), 0);
  std::thread waiter([&] {
    t_task = &task.tcb;
    EXPECT_EQ(HmiDrawLockTimed(200), ETIMEDOUT);
    t_task = nullptr;
  });
  waiter.join();
  std::thread stranger([] { EXPECT_EQ(HmiDrawLockTakeBack(100), EPERM); });
  stranger.join();
  EXPECT_EQ(HmiDrawUnlock(), 0);
}

// A halted task whose body draws on with the lock that a stop lent it keeps
// it past the end of that stop and of every later one, until it lets go:
// no other thread takes it meanwhile, and each later stop lends it to the
// task again at once instead of waiting for it (its take-back does not get
// it). Released, or left by the end of the task's body, the lock is free.
// Before, the end of the first stop freed the lock under the task: another
// thread drew at the same time, and the next stop took the lock at once as
// if nothing drew with it.
TEST_F(EventTest, AHaltedTaskThatDrawsOnKeepsTheLentLockAcrossStopsUntilItLetsGo) {
  core.api.KwGetCurrentTcb = ThreadTask;
  KwModSetApi(&core.api);
  struct Case {
    const char* how;
    bool releases;  // else the body ends holding it
  };
  const Case cases[] = {{"released", true}, {"the body ended holding it", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    HaltedTask task;
    std::atomic<bool> letGo{false};
    std::thread plc = LendTo(task, letGo, c.releases);
    EXPECT_EQ(HmiDrawLockTakeBack(100), ETIMEDOUT);
    EXPECT_EQ(HmiDrawUnlock(), 0);
    for (int stop = 2; stop <= 3; ++stop) {
      SCOPED_TRACE("stop " + std::to_string(stop));
      ExpectRefusedToOthers();
      ASSERT_EQ(HmiDrawLockForHalt(), 0);
      EXPECT_FALSE(HmiDrawLockHeld()) << "the stop took the lock from the task that draws with it";
      EXPECT_EQ(HmiDrawLockTakeBack(100), ETIMEDOUT);
      EXPECT_EQ(HmiDrawUnlock(), 0);
    }
    ExpectRefusedToOthers();
    letGo = true;
    plc.join();
    EXPECT_EQ(HmiDrawLockTimed(0), 0);
    EXPECT_EQ(HmiDrawUnlock(), 0);
    if (HasFailure()) break;
  }
  // Let go while a stop has lent it: back to the stop, as during a halt.
  HaltedTask task;
  std::atomic<bool> letGo{false};
  std::thread plc = LendTo(task, letGo, true);
  EXPECT_EQ(HmiDrawLockTakeBack(100), ETIMEDOUT);
  EXPECT_EQ(HmiDrawUnlock(), 0);
  ASSERT_EQ(HmiDrawLockForHalt(), 0);
  letGo = true;
  EXPECT_EQ(HmiDrawLockTakeBack(5000), 0);
  EXPECT_TRUE(HmiDrawLockHeld());
  plc.join();
  EXPECT_EQ(HmiDrawUnlock(), 0);
  EXPECT_FALSE(HmiDrawLockHeld());
}

// A task that a halt gave up on (a system stop) goes on with the lock that
// it took before the halt: a stop's take for a halt lends it to the task at
// once instead of waiting for it, and the task keeps it past that stop,
// refused to other threads, until it lets go. Before, the stop waited for
// as long as the task drew.
TEST_F(EventTest, AStopLendsTheLockAtOnceToAHaltedTaskThatHeldItBeforeTheHalt) {
  core.api.KwGetCurrentTcb = ThreadTask;
  KwModSetApi(&core.api);
  HaltedTask task;
  __atomic_store_n(&task.tcb.disabled, 0, __ATOMIC_RELEASE);
  std::atomic<bool> letGo{false};
  std::thread plc([&] {
    t_task = &task.tcb;
    task.borrowed = HmiDrawLock() == 0;
    kwtest::WaitFor([&] { return letGo.load(); });
    EXPECT_EQ(HmiDrawUnlock(), 0);
    t_task = nullptr;
  });
  ASSERT_TRUE(kwtest::WaitFor([&] { return task.borrowed.load(); }));
  __atomic_store_n(&task.tcb.disabled, 1, __ATOMIC_RELEASE);  // halted; the halt gives up on the body
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread stop([ended] {
    EXPECT_EQ(HmiDrawLockForHalt(), 0);
    EXPECT_FALSE(HmiDrawLockHeld());
    EXPECT_EQ(HmiDrawLockTakeBack(100), ETIMEDOUT);
    EXPECT_EQ(HmiDrawUnlock(), 0);
    *ended = true;
  });
  const bool stopEnded = kwtest::WaitFor([&] { return ended->load(); });
  if (stopEnded) {
    stop.join();
    ExpectRefusedToOthers();
  } else {
    stop.detach();
  }
  letGo = true;
  plc.join();
  ASSERT_TRUE(stopEnded) << "the stop waited for the task that draws";
  EXPECT_EQ(HmiDrawLockTimed(0), 0);
  EXPECT_EQ(HmiDrawUnlock(), 0);
}

}  // namespace
