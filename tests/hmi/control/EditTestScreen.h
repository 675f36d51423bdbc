// What the edit box and editor tests share: the controls' screen (200 x 120)
// with a font of digits and letters, the keyboard definition of the
// keyboard tests plus a free layout (type 1), a special key table with
// every key the editors know, edit box records, and the keys and touches
// that the tests send while an edit runs (in the test's thread or in a
// PlcWorker).
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "HmiCaret.h"
#include "HmiDrawLock.h"
#include "HmiEditBox.h"
#include "HmiEditors.h"
#include "WaitFor.h"
#include "hmi/control/ControlTestScreen.h"
#include "hmi/control/PlcWorker.h"
#include "hmi/keyboard/KeyboardFixture.h"

namespace edittest {

using namespace controltest;

// The program's special keys: kbdtest's and Backspace and the accept key.
constexpr uint16_t kEnter = kbdtest::kEnter, kEscape = kbdtest::kEscape, kDelete = kbdtest::kDelete,
                   kLeft = kbdtest::kLeft, kRight = kbdtest::kRight, kUp = kbdtest::kUp, kDown = kbdtest::kDown,
                   kShift = kbdtest::kShift, kCaps = kbdtest::kCaps, kBackspace = 8, kAccept = 187;

inline const uint8_t* EditKeys() {
  static uint8_t keys[kHmiEditKeyCount] = {};
  memcpy(keys, kbdtest::EditKeys(), sizeof keys);
  keys[kHmiKeyBackspace] = kBackspace;
  keys[kHmiKeyAccept] = kAccept;
  return keys;
}

// EditBox03 record fields.
enum : uint32_t {
  kInUse = 4,
  kCacheField = 8,
  kIdField = 16,
  kX1 = 18,
  kFontField = 28,
  kBorderType = 32,
  kFg = 36,
  kBg = 40,
  kSelFg = 44,
  kSelBg = 48,
  kBorderWidth = 52,
  kBorderColor = 56,
  kEditFlag = 60,
  kValue = 64,
  kType = 68,
  kMin = 72,
  kMax = 76,
  kFormat = 80,
  kVisibility = 84,
  kEnable = 88,
  kTab = 92,
  kStateField = 93,
  kHint = 96,
  kEnumRef = 100,
  kResult = 104,
};

constexpr uint32_t kBoxFg = 0x000000, kBoxBg = 0xFFFFFF, kBoxSelFg = 0xFFFFFF, kBoxSelBg = 0x0000C0;

constexpr uint32_t MinLiteral() { return kHmiLimitLiteral << 14; }
constexpr uint32_t MaxLiteral() { return kHmiLimitLiteral << 16; }
constexpr uint32_t MinAddress() { return kHmiLimitAddress << 14; }
constexpr uint32_t MaxAddress() { return kHmiLimitAddress << 16; }

using Box = Record<kHmiEditBoxRecordSize>;

// A keyboard-test glyph set plus the letters the edit tests type.
inline std::vector<TestGlyph> EditGlyphs() {
  std::vector<TestGlyph> glyphs = kbdtest::Glyphs();
  glyphs.push_back({'c', {".....", ".....", ".###.", "#....", "#....", "#....", ".###."}});
  glyphs.push_back({'f', {"..##.", ".#...", "####.", ".#...", ".#...", ".#...", ".#..."}});
  glyphs.push_back({'#', {".#.#.", "#####", ".#.#.", ".#.#.", "#####", ".#.#.", "....."}});
  return glyphs;
}

class EditTest : public ControlTest {
 protected:
  EditTest() : ControlTest(kbdtest::kW, kbdtest::kH) { font = UnicodeFont(0, 6, 8, 1, EditGlyphs()); }
  void SetUp() override {
    ControlTest::SetUp();
    // A free layout of 40 x 20 with Up, Down, Enter for the list editor.
    freeKeys = {kbdtest::Key(2, 4, kUp), kbdtest::Key(14, 4, kDown), kbdtest::Key(26, 4, kEnter)};
    freePicture = kbdtest::Picture(40, 20, freeKeys, 0xC0C0F0);
    HmiKeyboardDef& d = keyboard.def;
    d.freeWidth = 40, d.freeHeight = 20;
    d.freePicture = AddressOf(freePicture.data());
    d.freeKeys = AddressOf(freeKeys.data());
    d.freeKeyCount = static_cast<int32_t>(freeKeys.size());
    d.freeDefined = 1;
    kbdtest::Provided() = &keyboard;
    screen.core.AddFunction(kKwKeyboardHookName, reinterpret_cast<void*>(&kbdtest::Hook));
    const HmiEventServices events{[] { Video_ForceRefresh(0); }, EditKeys};
    HmiSetEventServices(&events);
    HmiSetPopupRects(HmiKeyboardOpenRect, nullptr);
    ASSERT_EQ(HMIInitCustomKeyboard(), 1u);
    HmiKeyboardFontInit();
    HmiSetKeyboardEditBox(HmiEditBoxKeyboardServices());
    HmiPageControls controls{};
    HmiFillPageControls(&controls);
    controls.keyboardOpen = [] { return Video_IsTouchpadOn() != 0; };
    controls.keyboardKey = [](int32_t x, int32_t y, uint16_t* code) {
      return HmiKeyboardHit(HmiGetKeyboardType(), code, x, y) != 0;
    };
    HmiSetPageControls(&controls);
    // The font of the boxes is the current one after the keyboard's.
    ASSERT_EQ(Video_SetFont(FontId()), 1u);
  }
  void TearDown() override {
    {
      HmiDrawingLock hold;
      HmiKeyboardClose(HmiGetKeyboardType());
    }
    HmiSetKeyboardType(0);
    HmiCaretRemove();
    HmiKeyboardReset();
    HmiSetKeyboardEditBox(nullptr);
    HmiSetPopupRects(nullptr, nullptr);
    HmiSetEventServices(nullptr);
    kbdtest::Provided() = nullptr;
    ControlTest::TearDown();
  }

  // A box of `cells` characters at (x, y) (one row of the 6 x 8 font).
  void Setup(Box& b, uint16_t id, uint16_t x, uint16_t y, uint16_t cells, uint32_t type, uint32_t value,
             uint32_t format = 0, uint32_t min = 0, uint32_t max = 0) {
    b = {};
    b.Put16(kIdField, id);
    b.Put16(kX1, x);
    b.Put16(kX1 + 2, y);
    b.Put16(kX1 + 4, static_cast<uint16_t>(x + cells * 6 - 1));
    b.Put16(kX1 + 6, static_cast<uint16_t>(y + 7));
    b.Put32(kFontField, FontId());
    b.Put8(kBorderType, 0);
    b.Put32(kFg, kBoxFg);
    b.Put32(kBg, kBoxBg);
    b.Put32(kSelFg, kBoxSelFg);
    b.Put32(kSelBg, kBoxSelBg);
    b.Put8(kBorderWidth, 1);
    b.Put32(kBorderColor, 0x800000);
    b.Put8(kEditFlag, 1);
    b.Put32(kValue, value);
    b.Put8(kType, static_cast<uint8_t>(type));
    b.Put32(kMin, min);
    b.Put32(kMax, max);
    b.Put32(kFormat, format);
    b.Put32(kVisibility, 1);
    b.Put32(kEnable, 1);
    b.Put8(kTab, static_cast<uint8_t>(id));
  }
  // One call of the box in `state` as a program makes it: under the drawing
  // lock, except in state 10, which is called without it. Every call
  // returns holding the lock; it is given back here.
  void Run(Box& b, uint8_t state) {
    b.Put8(kStateField, state);
    if (state == kHmiStateEditNow) {
      EditBox03(b.data());
      HmiDrawUnlock();
      return;
    }
    HmiDrawingLock hold;
    EditBox03(b.data());
  }
  // Queues keys as a physical keyboard sends them.
  static void Keys(const std::vector<uint16_t>& codes) {
    for (uint16_t c : codes) ASSERT_EQ(Video_SendEvent(kHmiEventKey, c), 1u);
  }
  static std::vector<uint16_t> Typed(const char* text) {
    std::vector<uint16_t> codes;
    for (const char* p = text; *p != '\0'; ++p) codes.push_back(static_cast<uint8_t>(*p));
    return codes;
  }
  // A release on the key of `code` of the open keyboard, through the touch
  // dispatch's path (under the drawing lock).
  bool Tap(const std::vector<KwKeyboardKey>& keys, uint16_t code) {
    int32_t r[4] = {};
    HmiDrawingLock hold;
    if (!HmiKeyboardOpenRect(r)) return false;
    for (const KwKeyboardKey& k : keys) {
      if (k.code != code) continue;
      Release(r[0] + k.x + k.width / 2, r[1] + k.y + k.height / 2);
      return true;
    }
    return false;
  }
  // A release at (x, y) as the touch dispatch handles it.
  static void Release(int32_t x, int32_t y) {
    uint16_t code = 0;
    if (Video_IsTouchpadOn() != 0) {
      if (HmiKeyboardHit(HmiGetKeyboardType(), &code, x, y) != 0) Video_SendEvent(kHmiEventKey, code);
    } else {
      HmiDispatchRelease(x, y);
    }
  }
  static bool WaitKeyboard(bool open) {
    return kwtest::WaitFor([&] {
      HmiDrawingLock hold;
      return (Video_IsTouchpadOn() != 0) == open;
    });
  }
  static std::vector<uint32_t> Notifications() {
    std::vector<uint32_t> out;
    for (uint32_t e : Drain())
      if ((e & 0xFFFF) == kHmiEventNotify) out.push_back(e >> 16);
    return out;
  }

  kbdtest::TestKeyboard keyboard;
  std::vector<KwKeyboardKey> freeKeys;
  std::vector<uint32_t> freePicture;
};

}  // namespace edittest
