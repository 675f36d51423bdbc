// What the controls' tests share: a small screen on a memory framebuffer
// with a page image in the page background, a 6 x 8 font with the glyphs of
// "ON", records built field by field, and the controls installed for the
// input layer as the HMI module installs them.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "HmiButtons.h"
#include "HmiControl.h"
#include "HmiControls.h"
#include "HmiDispatch.h"
#include "HmiEvents.h"
#include "HmiFont.h"
#include "HmiFontFile.h"
#include "HmiInput.h"
#include "HmiPage.h"
#include "HmiPageServices.h"
#include "HmiPixels.h"
#include "HmiPointer.h"
#include "KwLittleEndian.h"
#include "PixelHarness.h"
#include "hmi/FontBuilder.h"
#include "hmi/HmiTestScreen.h"

namespace controltest {

constexpr uint32_t kPageBg = 0x3060A0, kPageFg = 0xFFFF00;

// clang-format off
inline std::vector<TestGlyph> Glyphs() {
  return {
      {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
  };
}
// clang-format on

// A control record in PLC memory (zero-initialised), written field by field.
template <size_t N>
struct Record {
  alignas(4) uint8_t bytes[N] = {};
  void Put8(uint32_t at, uint8_t v) { bytes[at] = v; }
  void Put16(uint32_t at, uint16_t v) { LePut16(bytes + at, v); }
  void Put32(uint32_t at, uint32_t v) { LePut32(bytes + at, v); }
  uint8_t* data() { return bytes; }
  uint32_t address() const { return AddressOf(bytes); }
};

inline uint32_t Addr(const void* p) { return AddressOf(p); }
constexpr uint32_t Event(uint16_t type, uint16_t code) { return type | static_cast<uint32_t>(code) << 16; }

inline std::vector<uint32_t> Drain() {
  std::vector<uint32_t> words;
  while (const uint32_t word = Video_GetEvent()) words.push_back(word);
  return words;
}

class ControlTest : public ::testing::Test {
 protected:
  ControlTest(int w, int h) : width(w), height(h), screen(w, h) {}
  void SetUp() override {
    ASSERT_TRUE(screen.ready);
    ASSERT_EQ(Video_AddFontUnicode(font.data(), 0, 0), 1u);
    ASSERT_EQ(Video_SetWndSysProps(FontId(), 0xFFFFFF, 0x000080), 1u);
    ASSERT_EQ(Video_SetPageColors(kPageFg, kPageBg), 1u);
    // The page image and the screen in the page background.
    HmiSetTarget(HmiGetPageImage());
    ASSERT_EQ(Video_ClrScreen(), 1u);
    HmiSetTarget(HmiScreenSurface());
    ASSERT_EQ(Video_ClrScreen(), 1u);
    HmiForgetControls();
    HmiResetEvents();
    HmiResetDispatch();
    HmiPointerReset();
    HmiPageControls controls{};
    HmiFillPageControls(&controls);
    HmiSetPageControls(&controls);
  }
  void TearDown() override {
    HmiSetPageControls(nullptr);
    HmiForgetControls();
    HmiResetEvents();
    HmiPointerReset();
    Video_SetWndSysProps(0, 0, 0);
    HmiFreeCloseBox();
    HmiFreePageSurfaces();
    Video_SetPageColors(0, 0);
    Video_SetColors(0, 0, 0, 0);
    HmiFreeFonts();
  }
  uint32_t FontId() const { return AddressOf(font.data()); }
  uint32_t Pixel(int x, int y) const { return HmiColorOfPixel(screen.screen().pixels[y * width + x]); }
  PixelImage Picture() const { return SurfaceImage(screen.screen()); }
  // A picture of the page alone (nothing drawn on it).
  PixelImage EmptyPage() const { return PixelImage(width, height, kPageBg); }

  const int width, height;
  TestScreen screen;
  std::vector<uint8_t> font = UnicodeFont(0, 6, 8, 1, Glyphs());
};

}  // namespace controltest
