// ComboBox03 and the drop list on an 80 x 100 screen with a 6 x 8 font:
// the box's face by states and values; the list's place, rows, scrolling
// and hit tests; and selections by keys and by touch while a PLC-like task
// calls the box every cycle.
#include <string>
#include <vector>

#include "HmiComboBox.h"
#include "HmiDrawLock.h"
#include "HmiKeyMap.h"
#include "HmiLanguage.h"
#include "HmiRemote.h"
#include "HmiRemoteCache.h"
#include "HmiSaveStack.h"
#include "KwTcb.h"
#include "hmi/LanguageBlocks.h"
#include "hmi/control/ControlTestScreen.h"
#include "hmi/control/PlcWorker.h"
#include "hmi/remote/RegisterModel.h"

namespace {

using namespace controltest;

constexpr uint32_t kFg = 0x000000, kBg = 0xC0FFC0, kSelFg = 0xFFFFFF, kSelBg = 0x0000C0, kBorder = 0x800000;
constexpr uint16_t kId = 7;
// The program's special keys.
constexpr uint8_t kEnter = 13, kEscape = 27, kUp = 0x11, kDown = 0x12;

// ComboBox03 record fields.
enum : uint32_t {
  kDrawnValue = 0,
  kDrawnVisible = 4,
  kDrawnSelected = 5,
  kInUse = 8,
  kEnum = 16,
  kValue = 20,
  kVisibility = 24,
  kEnable = 28,
  kFont = 32,
  kIdField = 56,
  kX1 = 58,
  kBorderType = 66,
  kBorderWidth = 67,
  kTab = 68,
  kState = 69,
  kEditFlag = 70,
  kRemote = 71,
  kType = 72,
  kEnumRef = 76,
  kResult = 80,
};

// Enumerations of the language blocks: 1 three entries, 2 thirty, 3 two
// entries of the same value.
constexpr uint8_t kThree = 1, kThirty = 2, kTwins = 3;
constexpr int32_t kThirtyBase = 100;

using Entry = EnumEntry;
// Entry i of the thirty: its number in five letters, O for 0 and N for 1.
std::string ThirtyText(int i) {
  std::string s;
  for (int b = 4; b >= 0; --b) s += (i >> b & 1) != 0 ? 'N' : 'O';
  return s;
}

class ComboTest : public ControlTest {
 protected:
  ComboTest() : ControlTest(80, 100) {}
  void SetUp() override {
    ControlTest::SetUp();
    std::vector<Entry> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back({kThirtyBase + i, ThirtyText(i)});
    enums = EnumsBlock({{kThree, {{10, "ON"}, {20, "NO"}, {30, "NON"}}},
                        {kThirty, thirty},
                        {kTwins, {{5, "O"}, {7, "N"}, {7, "NN"}}}});
    Video_SetStrAndEnumsOnTgt(0);
    HmiLoadLanguageBlocks(nullptr, 0, enums.data(), enums.size());
    const uint8_t keys[][2] = {
        {kHmiKeyEnter, kEnter}, {kHmiKeyEscape, kEscape}, {kHmiKeyUp, kUp}, {kHmiKeyDown, kDown}};
    for (const auto& k : keys) Video_SetEditKey(k[0], k[1]);
    const HmiEventServices events{nullptr, [] { return static_cast<const uint8_t*>(HmiGetEditKeys()); }};
    HmiSetEventServices(&events);
    // The list's rectangle hides the controls under it, as the module sets it.
    HmiSetPopupRects(nullptr, HmiDropListOpenRect);
    HmiDropListReset();
    c = {};
    value = 20;
    visible = 1;
    // An INT box of 8 characters at (4, 6)-(51, 13) with a plain border of 1.
    c.Put32(kValue, Addr(&value));
    c.Put32(kVisibility, Addr(&visible));
    c.Put32(kEnable, 1);
    c.Put32(kFont, FontId());
    c.Put32(36, kFg);
    c.Put32(40, kBg);
    c.Put32(44, kSelFg);
    c.Put32(48, kSelBg);
    c.Put32(52, kBorder);
    c.Put16(kIdField, kId);
    SetRect(4, 6, 51, 13);
    c.Put8(kBorderType, 0);
    c.Put8(kBorderWidth, 1);
    c.Put8(kTab, 1);
    c.Put8(kEditFlag, 1);
    c.Put8(kType, kHmiTypeInt);
    c.Put32(kEnumRef, kThree);
  }
  void TearDown() override {
    HmiDropListReset();
    while (Video_WriteFromBuff() != 0) {
    }
    HmiSetEventServices(nullptr);
    HmiSetPopupRects(nullptr, nullptr);
    for (uint32_t k = 0; k < kHmiEditKeyCount; ++k) Video_SetEditKey(k, 0);
    HmiFreeLanguage();
    HmiClearReady();
    ControlTest::TearDown();
  }
  void SetRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
    c.Put16(kX1, x1);
    c.Put16(kX1 + 2, y1);
    c.Put16(kX1 + 4, x2);
    c.Put16(kX1 + 6, y2);
  }
  void Run(uint8_t state) {
    c.Put8(kState, state);
    ComboBox03(c.data());
  }
  const HmiEnum* Enum(uint8_t id) const { return HmiFindEnum(id); }
  // Opens the list for the box's rectangle as the box does.
  uint32_t Open(uint8_t enumId, int32_t current, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
    Video_SetColors(kFg, kBg, kSelFg, kSelBg);
    return HmiDropListOpen(Enum(enumId), FontId(), current, 0, x1, y1, x2, y2, 8, kBorder);
  }
  std::vector<int32_t> ListRect() const {
    int32_t r[4] = {};
    if (!HmiDropListOpenRect(r)) return {};
    return {r[0], r[1], r[2], r[3]};
  }

  std::vector<uint8_t> enums;
  Record<kHmiComboBoxRecordSize> c;
  int16_t value = 20;
  uint8_t visible = 1;
};

// --- The box -----------------------------------------------------------------------

struct FaceCase {
  const char* what;
  std::vector<uint8_t> states;
  uint8_t visibleAtEnd;
  const char* picture;
  uint8_t drawnVisible, drawnSelected;
  std::vector<uint32_t> events;
};

TEST_F(ComboTest, TheFaceFollowsStatesAndVisibility) {
  // clang-format off
  const FaceCase cases[] = {
      {"built",                   {1},       1, "combo_closed.png",   1, 0, {}},
      {"selected",                {1, 3},    1, "combo_selected.png", 1, 1, {}},
      {"selected, then refresh",  {1, 3, 2}, 1, "combo_closed.png",   1, 0, {}},
      {"hidden after shown",      {1, 2},    0, "empty_80x100.png",   0, 0, {}},
      {"hidden while selected",   {1, 3},    0, "empty_80x100.png",   0, 0, {Event(3, 65535)}},
      {"inactive",                {0},       1, "empty_80x100.png",   0, 0, {}},
  };
  // clang-format on
  for (const FaceCase& k : cases) {
    SCOPED_TRACE(k.what);
    if (&k != cases) {
      TearDown();
      SetUp();
    }
    for (size_t i = 0; i < k.states.size(); ++i) {
      if (i + 1 == k.states.size()) visible = k.visibleAtEnd;
      Run(k.states[i]);
    }
    EXPECT_TRUE(MatchesReference(Picture(), std::string(KW_HMI_TEST_DATA "/") + k.picture));
    EXPECT_EQ(c.bytes[kDrawnVisible], k.drawnVisible);
    EXPECT_EQ(c.bytes[kDrawnSelected], k.drawnSelected);
    EXPECT_EQ(Drain(), k.events);
  }
}

// A refresh draws only when the value changed; a value without an entry
// shows "#"; the box registers once per page build.
TEST_F(ComboTest, RefreshDrawsOnlyOnAChange) {
  Run(1);
  EXPECT_EQ(LeGet32(c.bytes + kDrawnValue), 20u);
  EXPECT_EQ(LeGet32(c.bytes + kInUse), Addr(&value));
  EXPECT_EQ(LeGet32(c.bytes + kEnum), AddressOf(Enum(kThree)));
  EXPECT_EQ(HmiControlCount(HmiControlKind::ComboBox), 1u);
  HmiPutPixel(8, 9, HmiStoredPixel(0x123456));  // a mark that a redraw would cover
  Run(2);
  EXPECT_EQ(Pixel(8, 9), 0x123456u);
  value = 30;
  Run(2);
  EXPECT_NE(Pixel(8, 9), 0x123456u);
  EXPECT_EQ(LeGet32(c.bytes + kDrawnValue), 30u);
  value = 20;
  Run(2);
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/combo_closed.png"));
  value = 99;  // no entry: a row of "#" (no glyph in the font: blank cells)
  Run(2);
  EXPECT_EQ(LeGet32(c.bytes + kDrawnValue), 99u);
}

TEST_F(ComboTest, FieldServices) {
  c.Put8(kResult, 0x42);
  c.Put8(kState, 2);
  struct FieldCase {
    uint32_t version, field;
    bool resolve;
    int32_t expected;
  };
  // clang-format off
  const FieldCase cases[] = {
      {3, 1, false, 4}, {3, 2, false, 51}, {3, 3, false, 6}, {3, 4, false, 13}, {3, 5, false, kId},
      {3, 6, false, static_cast<int32_t>(Addr(&visible))}, {3, 6, true, 1}, {3, 7, false, 1}, {3, 7, true, 1},
      {3, 8, false, 1}, {3, 9, false, 0x42}, {3, 10, false, 1}, {3, 11, false, 2},
      {3, 0, false, 0}, {3, 12, false, 0}, {1, 1, false, 0}, {5, 5, false, 0},
  };
  // clang-format on
  for (const FieldCase& k : cases)
    EXPECT_EQ(HmiComboBoxField(c.data(), k.version, k.field, k.resolve), k.expected) << k.version << " " << k.field;
  HmiComboBoxSetField(c.data(), 1, 11, 4);
  HmiComboBoxSetField(c.data(), 3, 10, 4);
  EXPECT_EQ(c.bytes[kState], 2);
  EXPECT_EQ(c.bytes[kTab], 1);
  HmiComboBoxSetField(c.data(), 3, 11, 4);
  EXPECT_EQ(c.bytes[kState], 4);
}

// --- The list --------------------------------------------------------------------

// Where the list opens and how many rows it shows.
TEST_F(ComboTest, TheListOpensWhereThereIsMoreRoom) {
  struct PlaceCase {
    const char* what;
    uint8_t enumId;
    uint16_t y1, y2;
    std::vector<int32_t> rect;
    bool scrollBar;
  };
  // clang-format off
  const PlaceCase cases[] = {
      {"near the top: downwards, 3 of 3 rows",    kThree,  6, 13,  {4, 14, 51, 38}, false},
      {"near the top: downwards, 10 of 30 rows",  kThirty, 6, 13,  {4, 14, 51, 94}, true},
      {"20 pixels from the bottom: upwards",      kThirty, 72, 79, {4, 7, 51, 71},  true},
      {"equal room above and below: upwards",     kThree,  46, 54, {4, 21, 51, 45}, false},
  };
  // clang-format on
  for (const PlaceCase& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(Open(k.enumId, 0, 4, k.y1, 51, k.y2), 1u);
    EXPECT_EQ(ListRect(), k.rect);
    // The scroll bar's white track at the list's right end.
    const int32_t mid = (k.rect[1] + k.rect[3]) / 2;
    EXPECT_EQ(Pixel(49, mid) == 0xFFFFFF, k.scrollBar) << Pixel(49, mid);
    HmiDropListClose();
    EXPECT_EQ(HmiDropListIsOpen(), 0u);
    EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/empty_80x100.png"));
  }
}

// A list whose frame reaches an edge of the screen (a box at x1 = 0 saves
// from x = -1) puts the screen back pixel for pixel when it closes.
TEST_F(ComboTest, TheListAtAnEdgeOfTheScreenPutsTheScreenBack) {
  struct EdgeCase {
    const char* what;
    uint16_t x1, y1, x2, y2;  // the box
  };
  // clang-format off
  const EdgeCase cases[] = {
      {"left: the frame's save starts at x = -1",  0, 6, 47, 13},
      {"right: it ends at x = 80",                 32, 6, 79, 13},
      {"top: upwards, it starts at y = 0",         4, 26, 51, 80},
      {"bottom: downwards, it ends at y = 100",    4, 10, 51, 74},
      {"left, right and bottom",                   0, 10, 79, 74},
  };
  // clang-format on
  HmiSurface& shown = screen.screen();
  const size_t n = static_cast<size_t>(width) * height;
  for (const EdgeCase& k : cases) {
    SCOPED_TRACE(k.what);
    for (size_t i = 0; i < n; ++i) shown.pixels[i] = static_cast<uint32_t>(i);
    const std::vector<uint32_t> before(shown.pixels, shown.pixels + n);
    const std::vector<uint32_t> page(HmiGetPageImage()->pixels, HmiGetPageImage()->pixels + n);
    ASSERT_EQ(Open(kThree, 20, k.x1, k.y1, k.x2, k.y2), 1u);
    ASSERT_NE(std::vector<uint32_t>(shown.pixels, shown.pixels + n), before);  // the list is shown
    HmiDropListClose();
    EXPECT_EQ(std::vector<uint32_t>(shown.pixels, shown.pixels + n), before);
    EXPECT_EQ(std::vector<uint32_t>(HmiGetPageImage()->pixels, HmiGetPageImage()->pixels + n), page);
    EXPECT_EQ(Video_WriteFromBuff(), 0u);  // the list's save was taken back
  }
}

TEST_F(ComboTest, TheListDoesNotOpenWithoutEntriesOrRoom) {
  EXPECT_EQ(HmiDropListOpen(nullptr, FontId(), 0, 0, 4, 6, 51, 13, 8, kBorder), 0u);
  HmiEnum empty{};
  int32_t noValues[1] = {};
  char* noTexts[1] = {};
  empty.values = noValues;
  empty.texts = noTexts;
  EXPECT_EQ(HmiDropListOpen(&empty, FontId(), 0, 0, 4, 6, 51, 13, 8, kBorder), 0u);
  // A box as high as the screen: no room for a row above or below.
  EXPECT_EQ(HmiDropListOpen(Enum(kThree), FontId(), 0, 0, 4, 0, 51, 99, 8, kBorder), 0u);
  EXPECT_EQ(HmiDropListOpen(Enum(kThree), 12345, 0, 0, 4, 6, 51, 13, 8, kBorder), 0u);
  EXPECT_EQ(HmiDropListIsOpen(), 0u);
  // One list at a time.
  ASSERT_EQ(Open(kThree, 10, 4, 6, 51, 13), 1u);
  EXPECT_EQ(Open(kThirty, 100, 4, 72, 51, 79), 0u);
  EXPECT_EQ(ListRect(), (std::vector<int32_t>{4, 14, 51, 38}));
  HmiDropListClose();
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/empty_80x100.png"));
  // Closing a list that never opened puts back nothing: a region that the
  // program saved stays on its stack.
  ASSERT_EQ(Video_SaveRect(0, 0, 9, 9), 1u);
  HmiDropListClose();
  EXPECT_EQ(Video_WriteFromBuff(), 1u);
  EXPECT_EQ(Video_WriteFromBuff(), 0u);
}

// With 30 entries in 10 rows the list stays still while the selection moves
// over entries 0 to 8; then the selection stays on the second-last row, and
// the last entry shows on the last row. A one-row list shows the selection.
TEST_F(ComboTest, TheListScrollsWithTheSelection) {
  ASSERT_EQ(Open(kThirty, kThirtyBase, 4, 6, 51, 13), 1u);
  for (uint32_t s = 0; s < 30; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(HmiDropListSelected(), s);
    const uint32_t expected = s <= 8 ? 0 : s == 29 ? 20 : s - 8;
    EXPECT_EQ(HmiDropListFirst(), expected);
    HmiDropListDown();
  }
  EXPECT_EQ(HmiDropListSelected(), 29u);  // the last stays
  HmiDropListClose();
  // Room for one row only: below a box from 10 to 88.
  for (int32_t v : {kThirtyBase + 5, kThirtyBase, kThirtyBase + 29}) {
    SCOPED_TRACE(v);
    ASSERT_EQ(Open(kThirty, v, 4, 10, 51, 88), 1u);
    EXPECT_EQ(ListRect(), (std::vector<int32_t>{4, 89, 51, 97}));
    EXPECT_EQ(HmiDropListFirst(), static_cast<uint32_t>(v - kThirtyBase));
    HmiDropListClose();
  }
  // Two entries of the same value: the second is selected.
  ASSERT_EQ(Open(kTwins, 7, 4, 6, 51, 13), 1u);
  EXPECT_EQ(HmiDropListSelected(), 2u);
  HmiDropListUp();
  EXPECT_EQ(HmiDropListSelected(), 1u);
  HmiDropListClose();
}

TEST_F(ComboTest, RectanglesAgainstTheList) {
  int32_t o[4] = {1, 1, 1, 1};
  HmiClipRectToDropList(0, 0, 10, 10, &o[0], &o[1], &o[2], &o[3]);
  EXPECT_EQ(std::vector<int32_t>(o, o + 4), (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(HmiRectUnderDropList(0, 0, 79, 99), 0u);
  ASSERT_EQ(Open(kThree, 10, 4, 6, 51, 13), 1u);  // list (4, 14)-(51, 38)
  struct RectCase {
    int32_t x1, y1, x2, y2;
    uint32_t under;
    std::vector<int32_t> clipped;
  };
  // clang-format off
  const RectCase cases[] = {
      {0, 0, 3, 13,     0, {4, 14, 51, 38}},
      {51, 38, 60, 60,  1, {51, 38, 51, 38}},  // the corners touch: edges count
      {10, 20, 30, 30,  1, {10, 20, 30, 30}},
      {0, 20, 79, 25,   1, {4, 20, 51, 25}},
      {52, 14, 60, 38,  0, {4, 14, 51, 38}},
  };
  // clang-format on
  for (const RectCase& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.x1 << "," << k.y1 << "-" << k.x2 << "," << k.y2);
    EXPECT_EQ(HmiRectUnderDropList(k.x1, k.y1, k.x2, k.y2), k.under);
    HmiClipRectToDropList(k.x1, k.y1, k.x2, k.y2, &o[0], &o[1], &o[2], &o[3]);
    EXPECT_EQ(std::vector<int32_t>(o, o + 4), k.clipped);
  }
  // A control under the list does not draw.
  c.Put32(kEnumRef, kThree);
  SetRect(10, 20, 40, 27);
  HmiPutPixel(12, 22, HmiStoredPixel(0x123456));
  Run(1);
  EXPECT_EQ(Pixel(12, 22), 0x123456u);
  EXPECT_EQ(HmiControlCount(HmiControlKind::ComboBox), 0u);
}

// A touch on a row only notes the row and posts Enter: the selection is
// changed by the box's key loop, in the PLC task, not by the input thread.
TEST_F(ComboTest, ATouchPostsKeysAndLeavesTheSelectionToTheBox) {
  ASSERT_EQ(Open(kThirty, kThirtyBase + 3, 4, 6, 51, 13), 1u);  // list (4, 14)-(51, 94), bar 46..51
  HmiDropListTouch(10, 14 + 8 * 6 + 3);
  EXPECT_EQ(HmiDropListSelected(), 3u);
  EXPECT_EQ(Drain(), std::vector<uint32_t>{Event(kHmiEventKey, kEnter)});
  uint32_t pick = 0;
  ASSERT_TRUE(HmiDropListTakePick(&pick));
  EXPECT_EQ(pick, 6u);
  EXPECT_FALSE(HmiDropListTakePick(&pick));
  HmiDropListTouch(48, 16);  // the upper arrow
  HmiDropListTouch(48, 92);  // the lower arrow
  HmiDropListTouch(48, 50);  // between them: nothing
  HmiDropListTouch(70, 50);  // outside
  EXPECT_EQ(Drain(), (std::vector<uint32_t>{Event(1, kUp), Event(1, kDown), Event(1, kEscape)}));
  EXPECT_FALSE(HmiDropListTakePick(&pick));
}

// --- Selections while a PLC-like task calls the box every cycle ------------------------

// How a selection starts.
enum class Start { State4, Focus, State10 };

struct Script {
  const char* what;
  Start start;
  uint8_t enumId;
  int16_t before;
  // Keys (type 1), touches (type 0: x << 8 | y) and other events, in order.
  std::vector<uint32_t> input;
  int16_t after;
  uint8_t result;
  std::vector<uint32_t> leftInRing;
};

constexpr uint32_t Touch(uint8_t x, uint8_t y) { return static_cast<uint32_t>(x) << 8 | y; }

class ComboTaskTest : public ComboTest {
 protected:
  // The program's cycle: the box in its state. Every call sets the result
  // byte anew: it is taken right after the call that ran the selection.
  void Cycle() {
    const uint8_t s = c.bytes[kState];
    if (s == kHmiStateInactive) return;
    ComboBox03(c.data());
    if (s == kHmiStateEditing) result = c.bytes[kResult];
  }
  void RunScript(const Script& k) {
    value = k.before;
    c.Put32(kEnumRef, k.enumId);
    HmiSetReady();
    PlcWorker task([this] { Cycle(); });
    ASSERT_TRUE(task.Run([this] { Run(1); }));
    ASSERT_TRUE(task.Run([this] { c.Put8(kState, 2); }));
    uint64_t ticket = 0;
    switch (k.start) {
      case Start::State4: ticket = task.Post([this] { c.Put8(kState, 4); }); break;
      case Start::Focus: ticket = task.Post([this] { result = Video_EnterEdit(kId); }, false); break;
      case Start::State10:
        ticket = task.Post(
            [this] {
              Run(kHmiStateKeysAtOnce);
              result = c.bytes[kResult];
              heldAfter = HmiDrawLockHeld();
              if (heldAfter) HmiDrawUnlock();
            },
            false);
        break;
    }
    ASSERT_TRUE(kwtest::WaitFor([] { return HmiDropListIsOpen() != 0; }));
    for (uint32_t in : k.input) {
      const uint16_t type = in >> 16 == 0 ? 0 : static_cast<uint16_t>(in & 0xFFFF);
      if (type == 0) {
        HmiInputPress(in >> 8 & 0xFF, in & 0xFF);
        HmiInputRelease(in >> 8 & 0xFF, in & 0xFF);
      } else {
        Video_SendEvent(type, static_cast<uint16_t>(in >> 16));
      }
    }
    ASSERT_TRUE(kwtest::WaitFor([] { return HmiDropListIsOpen() == 0; }));
    ASSERT_TRUE(task.WaitDone(ticket));
    ASSERT_NO_FATAL_FAILURE(Finish(task));
    ring = Drain();
  }
  // Lets the task run two more cycles, takes the value and the state in it
  // and stops it.
  void Finish(PlcWorker& task) {
    ASSERT_TRUE(task.WaitCycles(2));
    ASSERT_TRUE(task.Run([&] {
      after = value;
      state = c.bytes[kState];
      c.Put8(kState, 0);
    }));
    task.Stop();
  }
  int16_t after = 0;
  uint8_t state = 0, result = 0;
  bool heldAfter = false;
  std::vector<uint32_t> ring;
};

TEST_F(ComboTaskTest, SelectionsByKeysAndByTouch) {
  // Rows of the 3-entry list from y 14; of the 30-entry list likewise, with
  // its scroll bar's arrows at x 47..50, y 15..21 and 87..93.
  const uint32_t enter = Event(1, kEnter), escape = Event(1, kEscape), up = Event(1, kUp), down = Event(1, kDown);
  // clang-format off
  const Script scripts[] = {
      {"Down, Enter",                      Start::State4,  kThree,  10, {down, enter},             20, kEnter,  {}},
      {"Down past the last, Up, Enter",    Start::State4,  kThree,  10, {down, down, down, up, enter}, 20, kEnter, {}},
      {"Escape writes nothing",            Start::State4,  kThree,  10, {down, escape},            10, kEscape, {}},
      {"another key ends, writes nothing", Start::State4,  kThree,  10, {down, Event(1, 'A')},     10, 'A',     {}},
      {"a touch on a row writes it",       Start::State4,  kThree,  10, {Touch(10, 14 + 8 * 2 + 3)}, 30, kEnter, {}},
      {"a touch outside cancels",          Start::State4,  kThree,  10, {Touch(70, 60)},           10, kEscape, {}},
      {"the upper arrow moves up",         Start::State4,  kThirty, 105, {Touch(48, 17), enter},   104, kEnter, {}},
      {"the lower arrow moves down",       Start::State4,  kThirty, 105, {Touch(48, 90), enter},   106, kEnter, {}},
      {"a program's event cancels, kept",  Start::State4,  kThree,  10, {down, Event(5, 77)},      10, kEscape, {Event(5, 77)}},
      {"a notification cancels, kept",     Start::State4,  kThree,  10, {Event(2, 101)},           10, kEscape, {Event(2, 101)}},
      {"by the focus",                     Start::Focus,   kThree,  30, {up, enter},               20, kEnter,  {}},
      {"at once, from the value",          Start::State10, kThree,  20, {down, enter},             30, kEnter,  {}},
      {"at once, Escape",                  Start::State10, kThree,  20, {escape},                  20, kEscape, {}},
  };
  // clang-format on
  for (const Script& k : scripts) {
    SCOPED_TRACE(k.what);
    if (&k != scripts) {
      TearDown();
      SetUp();
    }
    RunScript(k);
    EXPECT_EQ(after, k.after);
    EXPECT_EQ(result, k.result);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(ring, k.leftInRing);
    if (k.start == Start::State10) {
      EXPECT_TRUE(heldAfter);
    }
  }
}

// The chosen value is stored as wide as the box's type, nothing beyond it.
TEST_F(ComboTaskTest, TheValueIsWrittenAsWideAsItsType) {
  struct WidthCase {
    uint8_t type;
    std::vector<uint8_t> after;
  };
  const WidthCase cases[] = {
      {kHmiTypeSint, {0xAA, 30, 0xAA, 0xAA, 0xAA, 0xAA}},
      {kHmiTypeWord, {0xAA, 30, 0, 0xAA, 0xAA, 0xAA}},
      {kHmiTypeDint, {0xAA, 30, 0, 0, 0, 0xAA}},
  };
  for (const WidthCase& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.type));
    if (&k != cases) {
      TearDown();
      SetUp();
    }
    std::vector<uint8_t> store(6, 0xAA);  // no entry: the list opens on entry 0
    c.Put32(kValue, Addr(store.data() + 1));
    c.Put8(kType, k.type);
    PlcWorker task([this] {
      if (c.bytes[kState] != kHmiStateInactive) ComboBox03(c.data());
    });
    ASSERT_TRUE(task.Run([this] { Run(1); }));
    ASSERT_TRUE(task.Run([this] { c.Put8(kState, 4); }));
    ASSERT_TRUE(kwtest::WaitFor([] { return HmiDropListIsOpen() != 0; }));
    for (uint8_t key : {kDown, kDown, kEnter}) Video_SendEvent(kHmiEventKey, key);
    ASSERT_TRUE(kwtest::WaitFor([] { return HmiDropListIsOpen() == 0; }));
    std::vector<uint8_t> after;
    ASSERT_TRUE(task.Run([&] {
      after = store;
      c.Put8(kState, 0);
    }));
    task.Stop();
    EXPECT_EQ(after, k.after);
  }
}

// Without an enumeration the list does not open and the selection ends at
// once with Escape; a box without a value address opens nothing in state 10
// either, and writes nothing. State 10 gives the drawing lock back held on
// these early paths too; state 4 keeps it.
TEST_F(ComboTest, NoEnumerationOrNoValueEndsAtOnce) {
  c.Put32(kEnumRef, 99);
  ASSERT_EQ(Video_Lock(0), 0u);
  Run(1);
  EXPECT_EQ(LeGet32(c.bytes + kEnum), 0u);
  Run(4);
  EXPECT_TRUE(HmiDrawLockHeld());
  EXPECT_EQ(c.bytes[kResult], kEscape);
  EXPECT_EQ(value, 20);
  EXPECT_EQ(HmiDropListIsOpen(), 0u);
  Video_Unlock(0);

  TearDown();
  SetUp();
  c.Put32(kValue, 0);
  Video_Lock(0);
  Run(1);
  Video_Unlock(0);
  EXPECT_EQ(LeGet32(c.bytes + kInUse), 0u);
  for (uint32_t font : {FontId(), 0u}) {  // 0: the box returns before its value
    c.Put32(kFont, font);
    Run(kHmiStateKeysAtOnce);
    EXPECT_TRUE(HmiDrawLockHeld());
    EXPECT_EQ(c.bytes[kResult], kEscape);
    EXPECT_EQ(HmiDropListIsOpen(), 0u);
    Video_Unlock(0);
  }
  EXPECT_FALSE(HmiDrawLockHeld());
}

// The list is kept open by the PLC task that runs the HMI. A halt of that
// task (a system stop while the list is left open) ends the selection as
// Escape: the list closes and nothing is written.
TEST_F(ComboTaskTest, AHaltOfTheTaskEndsTheSelectionAsEscape) {
  value = 10;
  c.Put32(kEnumRef, kThree);
  HmiSetReady();
  TCB halted{};
  PlcWorker task([this] { Cycle(); });
  ASSERT_TRUE(task.Run([this] { Run(1); }));
  ASSERT_TRUE(task.Run([this] { c.Put8(kState, 2); }));
  screen.core.currentTcb = &halted;
  ASSERT_TRUE(task.Run([this] { c.Put8(kState, 4); }));
  const bool open = kwtest::WaitFor([] { return HmiDropListIsOpen() != 0; });
  Video_SendEvent(kHmiEventKey, kDown);
  __atomic_store_n(&halted.disabled, 1, __ATOMIC_RELEASE);
  const bool closed = kwtest::WaitFor([] { return HmiDropListIsOpen() == 0; });
  if (!closed) Video_SendEvent(kHmiEventKey, kEscape);  // ends a selection that waits on
  ASSERT_TRUE(kwtest::WaitFor([] { return HmiDropListIsOpen() == 0; }));
  Finish(task);
  screen.core.currentTcb = nullptr;
  EXPECT_TRUE(open);
  EXPECT_TRUE(closed) << "the list waits for the operator in a halted task";
  EXPECT_EQ(result, kEscape);
  EXPECT_EQ(after, 10);
  EXPECT_EQ(state, 2);
}

// The HMI's initialisation forgets an open list (Video_InitHMI): the
// selection's Enter then writes nothing.
TEST_F(ComboTaskTest, AListForgottenMeanwhileWritesNothing) {
  value = 30;
  PlcWorker task([this] {
    if (c.bytes[kState] != kHmiStateInactive) ComboBox03(c.data());
  });
  ASSERT_TRUE(task.Run([this] { Run(1); }));
  ASSERT_TRUE(task.Run([this] { c.Put8(kState, 4); }));
  ASSERT_TRUE(kwtest::WaitFor([] { return HmiDropListIsOpen() != 0; }));
  {
    HmiDrawingLock hold;
    HmiDropListReset();
  }
  Video_SendEvent(kHmiEventKey, kEnter);
  ASSERT_TRUE(task.WaitCycles(3));
  int16_t after = 0;
  uint8_t state = 0;
  ASSERT_TRUE(task.Run([&] {
    after = value;
    state = c.bytes[kState];
    c.Put8(kState, 0);
  }));
  task.Stop();
  EXPECT_EQ(after, 30);
  EXPECT_EQ(state, 2);
}

// A remote value, here register 10 of a Modbus RTU slave in slot 2, read
// and written through the cache: spaces until the cache holds the value,
// then its text; the chosen entry goes out to the device.
TEST_F(ComboTaskTest, RemoteValue) {
  RegisterModel model;
  model.RegisterAll(screen.core);
  RemoteParInit();
  constexpr uint32_t kSlot = 2, kSlave = 5, kRegister = 10;
  ASSERT_EQ(RemoteParAssignNode(kSlot, kRemoteModbusRtu, kSlave), 1u);
  model.SetRegister(kSlave, kRegister, 20);
  ASSERT_TRUE(RemoteServiceStart());
  c.Put8(kRemote, 1);
  c.Put32(kValue, RemoteCacheAddress(kSlot, kRegister, 0));
  {
    PlcWorker task([this] {
      if (c.bytes[kState] != kHmiStateInactive) ComboBox03(c.data());
    });
    uint8_t shown = 0;
    ASSERT_TRUE(task.Run([&] {
      Run(1);
      shown = c.bytes[kDrawnVisible];
    }));
    EXPECT_EQ(shown, 0);  // not in the cache yet
    ASSERT_TRUE(task.Run([this] { c.Put8(kState, 2); }));
    ASSERT_TRUE(kwtest::WaitFor([&] {
      task.Run([&] { shown = c.bytes[kDrawnVisible]; });
      return shown == 1;
    }));
    PixelImage face;
    ASSERT_TRUE(task.Run([&] { face = Picture(); }));
    EXPECT_TRUE(MatchesReference(face, KW_HMI_TEST_DATA "/combo_closed.png"));
    ASSERT_TRUE(task.Run([this] { c.Put8(kState, 4); }));
    ASSERT_TRUE(kwtest::WaitFor([] { return HmiDropListIsOpen() != 0; }));
    for (uint8_t key : {kDown, kEnter}) Video_SendEvent(kHmiEventKey, key);
    ASSERT_TRUE(kwtest::WaitFor([&] { return model.Register(kSlave, kRegister) == 30; }));
    ASSERT_TRUE(task.Run([this] { c.Put8(kState, 0); }));
  }
  RemoteServiceStop();
  RemoteParSetNotReady();
}

// The open list as the task shows it while it waits for keys: the box in the
// selected colours (it was selected before) with the list below it, the
// current entry selected; with 30 entries 10 rows and a scroll bar. The
// screen under the list comes back when it closes.
TEST_F(ComboTaskTest, PicturesOfTheOpenList) {
  struct PictureCase {
    uint8_t enumId;
    int16_t value;
    const char* picture;
  };
  const PictureCase cases[] = {{kThree, 20, "droplist_three.png"}, {kThirty, 112, "droplist_thirty.png"}};
  for (const PictureCase& k : cases) {
    SCOPED_TRACE(k.picture);
    if (&k != cases) {
      TearDown();
      SetUp();
    }
    value = k.value;
    c.Put32(kEnumRef, k.enumId);
    PlcWorker task([this] {
      if (c.bytes[kState] != kHmiStateInactive) ComboBox03(c.data());
    });
    ASSERT_TRUE(task.Run([this] { Run(1); }));
    ASSERT_TRUE(task.Run([this] { c.Put8(kState, 2); }));
    ASSERT_TRUE(task.WaitCycles(2));
    PixelImage before;
    ASSERT_TRUE(task.Run([&] {
      before = Picture();
      c.Put8(kState, 3);
    }));
    ASSERT_TRUE(task.WaitCycles(2));
    ASSERT_TRUE(task.Run([this] { c.Put8(kState, 4); }));
    ASSERT_TRUE(kwtest::WaitFor([] { return HmiDropListIsOpen() != 0; }));
    PixelImage open;
    {
      HmiDrawingLock hold;  // the task waits for keys without it
      open = Picture();
    }
    EXPECT_TRUE(MatchesReference(open, std::string(KW_HMI_TEST_DATA "/") + k.picture));
    Video_SendEvent(kHmiEventKey, kEscape);
    ASSERT_TRUE(kwtest::WaitFor([] { return HmiDropListIsOpen() == 0; }));
    ASSERT_TRUE(task.WaitCycles(2));
    PixelImage after;
    ASSERT_TRUE(task.Run([&] {
      after = Picture();
      c.Put8(kState, 0);
    }));
    task.Stop();
    // Back to the box in its normal colours, the page around it as before.
    EXPECT_TRUE(after.rgb == before.rgb);
  }
}

}  // namespace
