// The keyboard plug-in through the HMI: its hook row, its definition read at
// a system start, its font, and every key of each keyboard sending the code
// that its label shows (pictures of the keyboards as the user sees them).
// Keys for a finger on the screen the HMI opened: at least 9 x 9 mm, every
// keyboard within the screen at every rotation; the texts of the displays in
// a font of that size, clear of the displays' borders.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HmiColor.h"
#include "HmiEvents.h"
#include "HmiFont.h"
#include "HmiKeyMap.h"
#include "HmiKeyboard.h"
#include "HmiWindow.h"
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

// The 7-inch panel's resolution; its size unknown, as the device says.
constexpr int kW = 800, kH = 480;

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

// The keyboards of one definition, each with its size and key table.
struct Laid {
  const char* name;
  uint16_t width, height;
  const KwKeyboardKey* keys;
  int32_t count;
};
std::vector<Laid> Keyboards(const HmiKeyboardDef& d) {
  const auto keys = [](uint32_t address) { return reinterpret_cast<const KwKeyboardKey*>(address); };
  return {{"keypad", d.keypadWidth, d.keypadHeight, keys(d.keypadKeys), d.keypadKeyCount},
          {"alphanumeric", d.alphaWidth, d.alphaHeight, keys(d.alphaKeys), d.alphaKeyCount},
          {"free layout", d.freeWidth, d.freeHeight, keys(d.freeKeys), d.freeKeyCount}};
}

// Key sides for screens of known and unknown size: 9 mm in the denser
// direction, a 7-inch panel where the size is unknown, less only where the
// shorter side cannot hold ten keys (or the keypad's five rows) of 9 mm.
// Every key is at least that side in both directions, lies within its
// keyboard and covers no other key; every keyboard fits a square of the
// shorter side, so it fits the screen at every rotation.
// A text field of a keyboard: its place from the origin, its characters and
// whether the HMI draws a border around it.
struct Field {
  const char* name;
  uint32_t x, y, chars;
  bool border;
};

TEST(KeyboardLayout, KeysOfNineMillimetresWithinTheScreenAtEveryRotation) {
  struct Case {
    KbdScreen screen;
    uint16_t side;
    uint32_t cellWidth, cellHeight;  // of the displays' font
  };
  const Case cases[] = {
      {{800, 480, 0, 0}, 48, 12, 16},        // 7 inches assumed: 5.25 pixels a mm
      {{800, 480, 154, 86}, 48, 12, 16},     // 5.58 pixels a mm vertically: 51 wanted, ten keys on 480 rows
      {{1920, 1080, 477, 268}, 37, 12, 16},  // a 21.5-inch monitor
      {{480, 800, 0, 0}, 48, 12, 16},        // the panel mounted upright
      {{1024, 600, 0, 0}, 60, 12, 16},       // 7 inches: 61 pixels wanted, ten keys on 600 rows
      {{320, 240, 0, 0}, 21, 7, 9},          // taken for 7 inches as well: 2.25 pixels a mm
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen.xres << " x " << c.screen.yres << ", " << c.screen.widthMm << " x "
                                    << c.screen.heightMm << " mm");
    EXPECT_EQ(KbdKeySide(c.screen), c.side);
    const HmiKeyboardDef* d = KbdDefinition(c.screen);
    ASSERT_NE(d, nullptr);
    const KbdFontCell cell = KbdFontCellFor(c.side);
    EXPECT_EQ(cell.width, c.cellWidth);
    EXPECT_EQ(cell.height, c.cellHeight);
    // The texts above the keys: within the keyboard, with the border that
    // the HMI draws around a display (2 pixels), and clear of every key.
    const auto keys = [](uint32_t address) { return reinterpret_cast<const KwKeyboardKey*>(address); };
    const Field keypadFields[] = {
        {"keypad display", d->keypadDisplayX, d->keypadDisplayY, d->keypadDisplayLength - 1u, true},
        {"Min. line", d->minLine.x, d->minLine.y, d->minLine.length, false},
        {"Max. line", d->maxLine.x, d->maxLine.y, d->maxLine.length, false}};
    const Field alphaField = {"alphanumeric display", d->alphaDisplayX, d->alphaDisplayY, d->alphaDisplayLength - 1u,
                              true};
    struct Texts {
      const Field* fields;
      size_t count;
      uint16_t width;
      const KwKeyboardKey* keys;
      int32_t keyCount;
    };
    for (const Texts& t : {Texts{keypadFields, 3, d->keypadWidth, keys(d->keypadKeys), d->keypadKeyCount},
                           Texts{&alphaField, 1, d->alphaWidth, keys(d->alphaKeys), d->alphaKeyCount}}) {
      for (size_t i = 0; i < t.count; ++i) {
        const Field& f = t.fields[i];
        SCOPED_TRACE(f.name);
        const uint32_t b = f.border ? 2 : 0;
        EXPECT_GE(f.chars, 8u) << "too short for a number";
        ASSERT_GE(f.x, b);
        ASSERT_GE(f.y, b);
        EXPECT_LE(f.x + f.chars * cell.width + b, t.width);
        for (int32_t k = 0; k < t.keyCount; ++k) EXPECT_LE(f.y + cell.height + b, t.keys[k].y) << "over key " << k;
        for (size_t j = 0; j < i; ++j)
          EXPECT_GE(f.y, t.fields[j].y + cell.height + (t.fields[j].border ? 2 : 0)) << "over " << t.fields[j].name;
      }
    }
    const uint32_t shorter = std::min(c.screen.xres, c.screen.yres);
    for (const Laid& k : Keyboards(*d)) {
      SCOPED_TRACE(k.name);
      EXPECT_LE(k.width, shorter);
      EXPECT_LE(k.height, shorter);
      ASSERT_GT(k.count, 0);
      for (int32_t i = 0; i < k.count; ++i) {
        const KwKeyboardKey& a = k.keys[i];
        SCOPED_TRACE(testing::Message() << "key " << i << " code " << a.code);
        EXPECT_GE(a.width, c.side);
        EXPECT_GE(a.height, c.side);
        EXPECT_LE(a.x + a.width, k.width);
        EXPECT_LE(a.y + a.height, k.height);
        for (int32_t j = 0; j < i; ++j) {
          const KwKeyboardKey& b = k.keys[j];
          EXPECT_FALSE(a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height)
              << "covers key " << j;
        }
      }
    }
  }
}

// The hook lays out for the screen the HMI opened: the framebuffer that
// "sysHMI_GetFramebufferHandle" names, its resolution and size in mm.
TEST(KeyboardLayout, TheHookAsksTheHmisFramebuffer) {
  struct Case {
    uint32_t xres, yres, widthMm, heightMm;
    bool registered;
    uint16_t side;
  };
  const Case cases[] = {
      {1024, 600, 154, 90, true, 60},  // 6.67 pixels a mm vertically
      {1280, 800, 0, 0, true, 77},     // unknown size: 7 inches
      {1280, 800, 0, 0, false, 48},    // no HMI: 800 x 480 of unknown size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xres << " x " << c.yres << (c.registered ? "" : ", no HMI"));
    TestScreen screen(c.xres, c.yres);
    ASSERT_TRUE(screen.ready);
    screen.fb.widthMm = c.widthMm;
    screen.fb.heightMm = c.heightMm;
    if (c.registered) {
      int (*handle)() = [] { return HmiFramebufferFd(); };
      screen.core.AddFunction("sysHMI_GetFramebufferHandle", reinterpret_cast<void*>(handle));
    }
    EXPECT_EQ(KbdKeySide(KbdScreenOfHmi()), c.side);
    EXPECT_EQ(KbdDefinition()->keypadKeys, KbdDefinition(KbdScreenOfHmi())->keypadKeys);
  }
}

TEST_F(KeyboardPluginTest, FontIsAccepted) {
  const HmiKeyboardDef* d = KbdDefinition();
  const HmiFont* font = HmiFindFont(d->font);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->width, 12);
  EXPECT_EQ(font->height, 16);
}

// A value typed on the keypad ("-5") stands clear of the display's border:
// the display's first column and first row stay white, and the "-" is not
// read as part of the border (a font whose glyphs start in a cell's first
// column draws the "-" against it, which reads as "F5").
TEST_F(KeyboardPluginTest, TheTypedValueStandsClearOfTheDisplaysBorder) {
  const HmiKeyboardDef* d = KbdDefinition();
  const HmiFont* font = HmiFindFont(d->font);
  ASSERT_NE(font, nullptr);
  const auto* keys = reinterpret_cast<const KwKeyboardKey*>(d->keypadKeys);
  const int32_t x0 = 10, y0 = 5;
  HmiSetKeyboardType(4);
  ASSERT_EQ(HmiKeyboardOpen(4, x0, y0, 20, 0, nullptr), 1u);
  for (const uint16_t code : {uint16_t{'-'}, uint16_t{'5'}}) {
    const KwKeyboardKey* k =
        std::find_if(keys, keys + d->keypadKeyCount, [&](const KwKeyboardKey& e) { return e.code == code; });
    ASSERT_NE(k, keys + d->keypadKeyCount) << code;
    uint16_t got = 0;
    HmiKeyboardHit(4, &got, x0 + k->x + k->width / 2, y0 + k->y + k->height / 2);
  }
  const int32_t x1 = x0 + static_cast<int32_t>(d->keypadDisplayX), y1 = y0 + static_cast<int32_t>(d->keypadDisplayY);
  const uint32_t w = font->width * (d->keypadDisplayLength - 1u), h = font->height;
  const PixelImage display = Picture(x1, y1, w, h);
  uint32_t black = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      if (x == 0 || y == 0) {
        ASSERT_EQ(display.At(x, y), 0xFFFFFFu) << "the text touches the border at (" << x << ", " << y << ")";
      }
      black += display.At(x, y) == 0 ? 1 : 0;
    }
  EXPECT_GT(black, 0u) << "nothing typed shows";
  EXPECT_TRUE(MatchesReference(Picture(x0, y0, d->keypadWidth, d->keypadHeight), KW_KBD_TEST_DATA "/keypad_typed.png"));
  HmiKeyboardClose(4);
}

TEST_F(KeyboardPluginTest, EveryKeySendsItsCode) {
  const HmiKeyboardDef* d = KbdDefinition();
  const auto keys = [](uint32_t address) { return reinterpret_cast<const KwKeyboardKey*>(address); };
  TapEveryKey(4, 10, 5, keys(d->keypadKeys), d->keypadKeyCount, false);
  TapEveryKey(6, 5, 10, keys(d->alphaKeys), d->alphaKeyCount, false);
  TapEveryKey(7, 5, 10, keys(d->alphaKeys), d->alphaKeyCount, true);
  TapEveryKey(1, 20, 20, keys(d->freeKeys), d->freeKeyCount, false);
}

TEST_F(KeyboardPluginTest, Pictures) {
  const HmiKeyboardDef* d = KbdDefinition();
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
