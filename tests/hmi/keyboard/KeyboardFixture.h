// What the keyboard tests share: a 200 x 120 screen, a keyboard definition
// built in code (a keypad and an alphanumeric keyboard whose pictures show
// their keys, a 6 x 8 font), the special key table of a program, and the
// events that reached the ring.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "HmiColor.h"
#include "HmiControls.h"
#include "HmiDraw.h"
#include "HmiEvents.h"
#include "HmiFont.h"
#include "HmiKeyMap.h"
#include "HmiKeyboard.h"
#include "HmiPixels.h"
#include "KwHmiKeyboard.h"
#include "KwLittleEndian.h"
#include "hmi/FontBuilder.h"
#include "hmi/HmiTestScreen.h"

namespace kbdtest {

// Besides sizing the screen, kW is the row stride wherever a test indexes pixels as y * kW + x.
// The fixture's screen must therefore keep being built from the same two constants.
constexpr int kW = 200, kH = 120;
constexpr uint32_t kPageColor = 0x3060A0;

// The program's special keys.
constexpr uint16_t kEnter = 13, kEscape = 180, kDelete = 127, kLeft = 181, kRight = 182, kUp = 183, kDown = 184,
                   kShift = 185, kCaps = 186;

// clang-format off
inline std::vector<TestGlyph> Glyphs() {
  // A glyph is 7 rows of 5 columns, one less each way than the 6 x 8 cell passed to UnicodeFont.
  // The minus sign is needed for the lower limit of -5 that a keypad picture test supplies.
  return {
      {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
      {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
      {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
      {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
      {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
      {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"}},
      {'b', {"#....", "#....", "####.", "#...#", "#...#", "#...#", "####."}},
      {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
      {'*', {".....", "#.#.#", ".###.", "#####", ".###.", "#.#.#", "....."}},
      {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
      {'M', {"#...#", "##.##", "#.#.#", "#...#", "#...#", "#...#", "#...#"}},
      {'i', {"..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."}},
      {'n', {".....", ".....", "####.", "#...#", "#...#", "#...#", "#...#"}},
      {'x', {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"}},
      {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
      {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
  };
}
// clang-format on

// A key of `w` x `h` at (x, y) of the keyboard.
inline KwKeyboardKey Key(uint16_t x, uint16_t y, uint16_t code, uint16_t upper = 0, uint16_t w = 12, uint16_t h = 12) {
  // The values follow the field order of KwKeyboardKey. Keypad keys leave `upper` at 0, while the
  // alphanumeric table passes both codes, equal ones for keys without a second character.
  return KwKeyboardKey{x, y, w, h, code, upper};
}

// A kind-1 bitmap of the keyboard: a grey plate with a lighter square per
// key.
inline std::vector<uint32_t> Picture(uint16_t w, uint16_t h, const std::vector<KwKeyboardKey>& keys,
                                     uint32_t keyColor) {
  // Three header words come first, then one word per pixel row by row, so the 64 x 84 keypad
  // picture takes 3 + 5376 = 5379 words.
  std::vector<uint32_t> record = {w, h, 0};
  std::vector<uint32_t> pixels(size_t{w} * h, 0x707070);
  // A one-pixel border of the plate stays visible around a key: a 12 x 12 key at (2, 34) colours x
  // 3 to 12 and y 35 to 44. The tests against w and h stop a key that reaches past the picture
  // from writing outside the vector.
  for (const KwKeyboardKey& k : keys)
    for (uint32_t y = k.y + 1; y + 1 < uint32_t{k.y} + k.height && y < h; ++y)
      for (uint32_t x = k.x + 1; x + 1 < uint32_t{k.x} + k.width && x < w; ++x) pixels[y * w + x] = keyColor;
  record.insert(record.end(), pixels.begin(), pixels.end());
  return record;
}

// The keyboard definition and everything it points to.
struct TestKeyboard {
  // The vectors are filled before their addresses go into `def`. Resizing one afterwards, or
  // copying the object, would leave the record pointing at other memory.
  TestKeyboard() {
    // Keypad 64 x 84: display of 5 characters (length 6) at (2, 2); lines at
    // rows 12 and 22; keys from row 34.
    keypadKeys = {Key(2, 34, '1'), Key(14, 34, '2'),   Key(26, 34, '3'),     Key(38, 34, '4'),
                  Key(2, 46, '5'), Key(14, 46, '0'),   Key(26, 46, kEnter),  Key(38, 46, kDelete),
                  Key(2, 58, kUp), Key(14, 58, kDown), Key(26, 58, kEscape), Key(38, 58, kLeft)};
    // Alphanumeric 120 x 40: display of 10 characters at (4, 4); keys from
    // row 16.
    alphaKeys = {Key(4, 16, 'a', 'A'),        Key(16, 16, 'b', 'B'),         Key(28, 16, '*', '*'),
                 Key(40, 16, kEnter, kEnter), Key(52, 16, kDelete, kDelete), Key(64, 16, kShift, kShift),
                 Key(76, 16, kCaps, kCaps),   Key(88, 16, kEscape, kEscape), Key(100, 16, kUp, kUp),
                 Key(4, 28, kRight, kRight)};
    keypadPicture = Picture(64, 84, keypadKeys, 0xC0C0C0);
    // Lower and upper picture differ in key colour alone, so pixels can tell which of the two
    // layouts is drawn.
    lowerPicture = Picture(120, 40, alphaKeys, 0xB0D0B0);
    upperPicture = Picture(120, 40, alphaKeys, 0xD0B0B0);
    font = UnicodeFont(0, 6, 8, 1, Glyphs());
    // The record points at these copies. The originals stay out of its reach, and a test later
    // compares both byte by byte to see that opening and closing wrote nothing into the tables.
    providerKeypadKeys = keypadKeys;
    providerAlphaKeys = alphaKeys;

    HmiKeyboardDef& d = def;
    d.type2Width = 64, d.type2Height = 84;
    d.keypadWidth = 64, d.keypadHeight = 84;
    d.type3Width = 64, d.type3Height = 84;
    // Types 5 and 7 are one or two pixels larger than their relatives, so a size taken from the
    // wrong field shows up, such as 64 x 84 instead of 66 x 86.
    d.type5Width = 66, d.type5Height = 86;
    d.alphaWidth = 120, d.alphaHeight = 40;
    d.type7Width = 121, d.type7Height = 41;
    d.alphaLowerPicture = AddressOf(lowerPicture.data());
    d.alphaUpperPicture = AddressOf(upperPicture.data());
    d.keypadPicture = AddressOf(keypadPicture.data());
    d.alphaKeys = AddressOf(providerAlphaKeys.data());
    d.keypadKeys = AddressOf(providerKeypadKeys.data());
    d.alphaKeyCount = static_cast<int32_t>(providerAlphaKeys.size());
    d.keypadKeyCount = static_cast<int32_t>(providerKeypadKeys.size());
    d.font = AddressOf(font.data());
    // The length counts one unit more than can be typed: with 6, tapping 1 2 3 4 5 0 delivers
    // "12345".
    d.keypadDisplayX = 2, d.keypadDisplayY = 2, d.keypadDisplayLength = 6;
    d.minLine = KwKeypadLine{2, 12, 10, 0, 0x000000, 0xE0E0E0};
    d.maxLine = KwKeypadLine{2, 22, 10, 0, 0x000000, 0xE0E0E0};
    d.alphaDisplayX = 4, d.alphaDisplayY = 4, d.alphaDisplayLength = 11;
    // Tests change such fields after SetUp and then call HMIInitCustomKeyboard again to have the
    // change taken up.
    d.alphaDefined = 1;
    d.keypadDefined = 1;
    d.showMin = 1;
    d.showMax = 1;
  }
  // Value-initialised, so what the constructor leaves alone, such as the count of further layouts,
  // starts at zero.
  HmiKeyboardDef def{};
  std::vector<KwKeyboardKey> keypadKeys, alphaKeys;                  // as built
  std::vector<KwKeyboardKey> providerKeypadKeys, providerAlphaKeys;  // what the record points at
  std::vector<uint32_t> keypadPicture, lowerPicture, upperPicture;
  std::vector<uint8_t> font;
};

// Returning a reference to the static pointer lets a test assign through the call, and an inline
// function shares that one pointer between all test files that include this header.
inline TestKeyboard*& Provided() {
  static TestKeyboard* keyboard = nullptr;
  return keyboard;
}
inline HmiKeyboardDef* Hook() { return Provided() != nullptr ? &Provided()->def : nullptr; }

// The table is static because its address is handed out and must outlive the call. Its entries are
// bytes, which fits since the largest code here is 186.
inline const uint8_t* EditKeys() {
  static uint8_t keys[kHmiEditKeyCount] = {};
  keys[kHmiKeyEnter] = kEnter, keys[kHmiKeyEscape] = kEscape, keys[kHmiKeyDelete] = kDelete;
  keys[kHmiKeyLeft] = kLeft, keys[kHmiKeyRight] = kRight, keys[kHmiKeyUp] = kUp, keys[kHmiKeyDown] = kDown;
  keys[kHmiKeyShift] = kShift, keys[kHmiKeyCapsLock] = kCaps;
  return keys;
}

class KeyboardTest : public ::testing::Test {
 protected:
  // The keyboard is provided and its hook registered before HMIInitCustomKeyboard looks for the
  // definition, and the font is added last because its address comes from that definition. A
  // failed ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(screen.ready);
    Provided() = &keyboard;
    screen.core.AddFunction(kKwKeyboardHookName, reinterpret_cast<void*>(&Hook));
    const HmiEventServices events{nullptr, EditKeys};
    HmiSetEventServices(&events);
    HmiResetEvents();
    HmiSetPopupRects(HmiKeyboardOpenRect, nullptr);
    FillScreen(kPageColor);
    ASSERT_EQ(HMIInitCustomKeyboard(), 1u);
    HmiKeyboardFontInit();
  }
  // All of this is global state that outlives a test. It is cleared here, while `keyboard` and
  // `screen` still exist, so that no pointer into them remains for the next test.
  void TearDown() override {
    HmiKeyboardReset();
    HmiSetKeyboardEditBox(nullptr);
    HmiSetPageControls(nullptr);
    HmiSetPopupRects(nullptr, nullptr);
    HmiSetEventServices(nullptr);
    HmiResetEvents();
    HmiForgetFonts();
    Provided() = nullptr;
  }
  void FillScreen(uint32_t color) { std::fill_n(screen.screen().pixels, kW * kH, HmiStoredPixel(color)); }
  // Returns a copy of the raw stored pixels, suited to comparing the screen before and after.
  // Picture converts back to colours instead.
  std::vector<uint32_t> Pixels() const {
    return std::vector<uint32_t>(screen.screen().pixels, screen.screen().pixels + kW * kH);
  }
  // Both corners are included: (110, 20) to (173, 103) gives the 64 x 84 pixels of a keypad.
  PixelImage Picture(int x1, int y1, int x2, int y2) const {
    PixelImage image(static_cast<uint32_t>(x2 - x1 + 1), static_cast<uint32_t>(y2 - y1 + 1));
    for (int y = y1; y <= y2; ++y)
      for (int x = x1; x <= x2; ++x)
        image.At(static_cast<uint32_t>(x - x1), static_cast<uint32_t>(y - y1)) =
            HmiColorOfPixel(screen.screen().pixels[y * kW + x]);
    return image;
  }
  // A release on the key of `code` of the open keyboard at (ox, oy), as the
  // touch dispatch makes it: the code is sent when the hit test says so.
  void Tap(const std::vector<KwKeyboardKey>& keys, int32_t ox, int32_t oy, uint16_t code) {
    // The touch lands in the middle of the first key with that code. For '3' at (26, 34) on a
    // keyboard opened at (30, 20) this is (30 + 26 + 6, 20 + 34 + 6) = (62, 60).
    for (const KwKeyboardKey& k : keys)
      if (k.code == code) return Release(ox + k.x + k.width / 2, oy + k.y + k.height / 2);
    // FAIL leaves Tap but not the calling test, which goes on with the failure recorded.
    FAIL() << "no key " << code;
  }
  void Release(int32_t x, int32_t y) {
    uint16_t code = 0;
    // The hit test is asked for the current keyboard type, which is why Open sets the type first.
    // A touch that yields no key sends nothing from here.
    if (HmiKeyboardHit(HmiGetKeyboardType(), &code, x, y) != 0) Video_SendEvent(kHmiEventKey, code);
  }
  // The events in the ring as (type, code).
  static std::vector<std::pair<uint16_t, uint16_t>> Events() {
    // Reading empties the ring, so a second call returns just what arrived in between. The low 16
    // bits of an event are its type and the high 16 bits its code.
    std::vector<std::pair<uint16_t, uint16_t>> events;
    for (uint32_t e = Video_GetEvent(); e != 0; e = Video_GetEvent())
      events.emplace_back(static_cast<uint16_t>(e & 0xFFFF), static_cast<uint16_t>(e >> 16));
    return events;
  }
  uint32_t Open(uint32_t type, int32_t x, int32_t y, uint32_t maxLength = 99, uint8_t masked = 0,
                const uint16_t* text = nullptr) {
    HmiSetKeyboardType(type);
    return HmiKeyboardOpen(type, x, y, maxLength, masked, text);
  }

  TestScreen screen{kW, kH};
  TestKeyboard keyboard;
};

}  // namespace kbdtest
