// What the page layer's tests share: a 200 x 120 screen on a memory
// framebuffer, a small fixed font for titles (5 x 7 glyphs in 6 x 8 cells),
// and a push-button control double that draws the close box's face and
// border from its record, as the controls will.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "HmiBorders.h"
#include "HmiFontFile.h"
#include "HmiPage.h"
#include "HmiPageServices.h"
#include "HmiPageStack.h"
#include "HmiPixels.h"
#include "KwLittleEndian.h"
#include "hmi/FontBuilder.h"
#include "hmi/HmiTestScreen.h"

namespace pagetest {

constexpr int kW = 200, kH = 120;
constexpr uint32_t kScreenColor = 0x303030;
constexpr uint32_t kPageBg = 0x3060A0, kPageFg = 0xFFFF00;
constexpr uint32_t kTitleBg = 0x000080, kTitleFg = 0xFFFFFF;

// clang-format off
inline std::vector<TestGlyph> TitleGlyphs() {
  return {
      {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
      {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"}},
      {'g', {".....", ".####", "#...#", "#...#", ".####", "....#", ".###."}},
      {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
      {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'l', {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
      {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
      {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
      {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
  };
}
// clang-format on

// The button control double: the face filled, the border drawn, and what
// it was handed.
struct ButtonCalls {
  int calls = 0;
  uint8_t stateSeen = 0;
  uint16_t idSeen = 0;
};
inline ButtonCalls& Buttons() {
  static ButtonCalls calls;
  return calls;
}
inline void RunButton(uint8_t* r) {
  ButtonCalls& b = Buttons();
  ++b.calls;
  b.stateSeen = r[72];
  b.idSeen = LeGet16(r + 20);
  const int32_t x1 = LeGet16(r + 22), y1 = LeGet16(r + 24), x2 = LeGet16(r + 26), y2 = LeGet16(r + 28);
  const uint32_t background = HmiGetBackground();
  HmiSetBackground(LeGet32(r + 56));
  HmiFillRect(x1, y1, x2, y2);
  HmiSetBackground(background);
  HmiDrawBorder(r[44], x1, y1, x2, y2, r[45], LeGet32(r + 52));
}

class HmiPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen.ready);
    Buttons() = ButtonCalls{};
    FillScreen(kScreenColor);
    ASSERT_EQ(Video_AddFontUnicode(font.data(), 0, 0), 1u);
  }
  void TearDown() override {
    Video_SetWndSysProps(0, 0, 0);
    HmiFreeCloseBox();
    HmiFreePageSurfaces();
    Video_SetPageColors(0, 0);
    Video_SetColors(0, 0, 0, 0);
    HmiSetPageServices(nullptr);
    HmiPageStackClear();
    HmiFreeFonts();
  }
  uint32_t FontId() const { return AddressOf(font.data()); }
  static uint32_t Text(const char* text) { return AddressOf(text); }
  // The page set-up of a program: title font and colours, page colours.
  void SetUpPages() {
    ASSERT_EQ(Video_SetWndSysProps(FontId(), kTitleFg, kTitleBg), 1u);
    ASSERT_EQ(Video_SetPageColors(kPageFg, kPageBg), 1u);
  }
  void InstallButton() {
    HmiPageServices services{};
    services.runButton = RunButton;
    HmiSetPageServices(&services);
  }
  void FillScreen(uint32_t color) { std::fill_n(screen.screen().pixels, kW * kH, HmiStoredPixel(color)); }
  uint32_t Pixel(int x, int y) const { return HmiColorOfPixel(screen.screen().pixels[y * kW + x]); }
  std::vector<uint32_t> Framebuffer() const {
    return std::vector<uint32_t>(screen.fb.memory(), screen.fb.memory() + kW * kH);
  }
  PixelImage Picture() const { return SurfaceImage(screen.screen()); }

  TestScreen screen{kW, kH};
  std::vector<uint8_t> font = UnicodeFont(0, 6, 8, 1, TitleGlyphs());
};

}  // namespace pagetest
