// The keyboard plug-in through the HMI: its hook row, its definition read at
// a system start, its font, and every key of each keyboard sending the code
// that its label shows (pictures of the keyboards as the user sees them).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "HmiColor.h"
#include "HmiEvents.h"
#include "HmiFont.h"
#include "HmiKeyMap.h"
#include "HmiKeyboard.h"
#include "KeyboardDefinition.h"
#include "KwFunctionDef.h"
#include "KwHmiKeyboard.h"
#include "KwModule.h"
#include "PixelHarness.h"
#include "hmi/HmiTestScreen.h"

extern "C" {
uint32_t InitializePlugin(KwExecAPI* api, const char* params);
uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table);
}

namespace {

constexpr int kW = 240, kH = 160;

const uint8_t* EditKeys() {
  static uint8_t keys[kHmiEditKeyCount] = {};
  keys[kHmiKeyEnter] = kKbdEnter, keys[kHmiKeyEscape] = kKbdEscape, keys[kHmiKeyDelete] = kKbdDelete;
  keys[kHmiKeyUp] = kKbdUp, keys[kHmiKeyDown] = kKbdDown, keys[kHmiKeyShift] = kKbdShift;
  keys[kHmiKeyCapsLock] = kKbdCapsLock;
  return keys;
}

class KeyboardPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen.ready);
    std::fill_n(screen.screen().pixels, kW * kH, HmiStoredPixel(0x3060A0));
    ASSERT_EQ(InitializePlugin(&screen.core.api, nullptr), 1u);
    uint32_t count = 0;
    FunctionDef* rows = nullptr;
    ASSERT_EQ(GetFunctionDefs(&count, &rows), 1u);
    ASSERT_EQ(count, 1u);
    ASSERT_STREQ(rows[0].name, kKwKeyboardHookName);
    ASSERT_EQ(rows[0].kind, static_cast<uint32_t>(KWFUNCT_SERVICE));
    screen.core.AddFunction(rows[0].name, rows[0].function);
    const HmiEventServices events{nullptr, EditKeys};
    HmiSetEventServices(&events);
    HmiResetEvents();
    ASSERT_EQ(HMIInitCustomKeyboard(), 1u);
    HmiKeyboardFontInit();
  }
  void TearDown() override {
    HmiKeyboardReset();
    HmiSetEventServices(nullptr);
    HmiResetEvents();
    HmiForgetFonts();
  }
  PixelImage Picture(int x1, int y1, uint32_t w, uint32_t h) const {
    PixelImage image(w, h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) image.At(x, y) = HmiColorOfPixel(screen.screen().pixels[(y1 + y) * kW + x1 + x]);
    return image;
  }
  // Every key of the table, tapped at its centre on the keyboard open at
  // (x, y), is found there and gives its code (in upper case its upper-case
  // code); a character key adds the character to the typed text.
  void TapEveryKey(uint32_t type, int32_t x, int32_t y, const KwKeyboardKey* keys, int32_t count, bool upper) {
    ASSERT_GT(count, 0);
    for (int32_t i = 0; i < count; ++i) {
      const KwKeyboardKey& k = keys[i];
      const uint16_t expected = upper ? k.upperCode : k.code;
      SCOPED_TRACE(testing::Message() << "type " << type << " key " << i << " code " << expected);
      HmiSetKeyboardType(type);
      ASSERT_EQ(HmiKeyboardOpen(type, x, y, 20, 0, nullptr), 1u);
      uint16_t code = 0;
      const uint32_t passed = HmiKeyboardHit(type, &code, x + k.x + k.width / 2, y + k.y + k.height / 2);
      EXPECT_EQ(code, expected);
      if (passed == 0 && expected >= ' ' && expected != kKbdDelete) {
        uint16_t* text = HmiKeypadText();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text[0], expected);
        free(text);
      }
      HmiKeyboardClose(type);
      HmiResetEvents();
    }
  }

  TestScreen screen{kW, kH};
};

TEST_F(KeyboardPluginTest, FontIsAccepted) {
  const KwKeyboardDef* d = KbdDefinition();
  const HmiFont* font = HmiFindFont(d->font);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->width, 6);
  EXPECT_EQ(font->height, 8);
}

TEST_F(KeyboardPluginTest, EveryKeySendsItsCode) {
  const KwKeyboardDef* d = KbdDefinition();
  const auto keys = [](uint32_t address) { return reinterpret_cast<const KwKeyboardKey*>(address); };
  TapEveryKey(4, 10, 5, keys(d->keypadKeys), d->keypadKeyCount, false);
  TapEveryKey(6, 5, 10, keys(d->alphaKeys), d->alphaKeyCount, false);
  TapEveryKey(7, 5, 10, keys(d->alphaKeys), d->alphaKeyCount, true);
  TapEveryKey(1, 20, 20, keys(d->freeKeys), d->freeKeyCount, false);
}

TEST_F(KeyboardPluginTest, Pictures) {
  const KwKeyboardDef* d = KbdDefinition();
  struct Case {
    uint32_t type;
    uint16_t w, h;
    const char* file;
  };
  const Case cases[] = {{4, d->keypadWidth, d->keypadHeight, KW_KBD_TEST_DATA "/keypad.png"},
                        {6, d->alphaWidth, d->alphaHeight, KW_KBD_TEST_DATA "/alpha_lower.png"},
                        {7, d->alphaWidth, d->alphaHeight, KW_KBD_TEST_DATA "/alpha_upper.png"},
                        {1, d->freeWidth, d->freeHeight, KW_KBD_TEST_DATA "/free.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    HmiSetKeyboardType(c.type);
    ASSERT_EQ(HmiKeyboardOpen(c.type, 4, 4, 20, 0, nullptr), 1u);
    EXPECT_TRUE(MatchesReference(Picture(4, 4, c.w, c.h), c.file));
    HmiKeyboardClose(c.type);
  }
}

}  // namespace
