// What the tests of the display controls share: a 64 x 40 screen whose page
// image is the page background (so that erasing below a control shows
// that colour again), instance records built field by field, and the
// pictures compared with reference pictures in data/.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "HmiBitmap.h"
#include "HmiControl.h"
#include "HmiDisplayControls.h"
#include "HmiDraw.h"
#include "HmiFont.h"
#include "HmiFontFile.h"
#include "HmiPage.h"
#include "HmiPixels.h"
#include "HmiSurface.h"
#include "KwLittleEndian.h"
#include "hmi/HmiTestScreen.h"

namespace dctl {

constexpr int kW = 64, kH = 40;
constexpr uint32_t kPageBg = 0x204060, kPageFg = 0xFFFFFF;
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00, kWhite = 0xFFFFFF,
                   kBlack = 0x000000, kGrey = 0x808080;

// An instance record in (zero-initialised) memory, filled field by field.
template <size_t N>
struct Record {
  alignas(4) uint8_t bytes[N] = {};
  uint8_t* data() { return bytes; }
  uint32_t address() const { return AddressOf(bytes); }
  void u8(size_t at, uint8_t v) { bytes[at] = v; }
  void u16(size_t at, uint16_t v) { LePut16(bytes + at, v); }
  void u32(size_t at, uint32_t v) { LePut32(bytes + at, v); }
  uint8_t get8(size_t at) const { return bytes[at]; }
  uint16_t get16(size_t at) const { return LeGet16(bytes + at); }
  uint32_t get32(size_t at) const { return LeGet32(bytes + at); }
};

// A kind-1 bitmap of one colour (with a colour-key word when keyWord is
// nonzero; key colour pixels as given by `keyed`, which marks every other
// pixel).
inline std::vector<uint8_t> SolidBitmap(uint32_t w, uint32_t h, uint32_t color, uint32_t keyWord = 0,
                                        uint32_t keyed = 0) {
  std::vector<uint8_t> b(12 + 4 * size_t{w} * h);
  LePut32(b.data(), w);
  LePut32(b.data() + 4, h);
  LePut32(b.data() + 8, keyWord);
  for (uint32_t i = 0; i < w * h; ++i) LePut32(b.data() + 12 + 4 * i, keyWord != 0 && i % 2 == 1 ? keyed : color);
  return b;
}

class DisplayControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen.ready);
    page = HmiCreateSurface(kW, kH);
    ASSERT_NE(page, nullptr);
    HmiSetTarget(page);
    HmiSetDrawColors(kPageBg, kPageBg);
    HmiFillRect(0, 0, kW - 1, kH - 1);
    HmiSetTarget(HmiScreenSurface());
    ClearScreen();
    HmiSetPageImage(page);
    Video_SetPageColors(kPageFg, kPageBg);
    HmiForgetControls();
  }
  void TearDown() override {
    HmiForgetControls();
    Video_SetBitmapsOnTgt(0);
    HmiFreeBitmapLists(1);
    Video_SetPageColors(0, 0);
    Video_SetColors(0, 0, 0, 0);
    HmiFreeFonts();
    HmiSetPageImage(nullptr);
    HmiDestroySurface(page);
  }
  // Only the page on the screen again.
  void ClearScreen() {
    HmiSetDrawColors(kPageBg, kPageBg);
    HmiFillRect(0, 0, kW - 1, kH - 1);
  }
  uint32_t Pixel(int x, int y) const { return HmiColorOfPixel(screen.screen().pixels[y * kW + x]); }
  void SetPixel(int x, int y, uint32_t color) { screen.screen().pixels[y * kW + x] = HmiStoredPixel(color); }
  PixelImage Picture() const { return SurfaceImage(screen.screen()); }
  // The screen as it was before a control was called: nothing but the page.
  PixelImage Blank() const { return PixelImage(kW, kH, kPageBg); }
  ::testing::AssertionResult Shows(const std::string& name) const {
    return MatchesReference(Picture(), std::string(KW_HMI_TEST_DATA) + "/" + name + ".png");
  }

  TestScreen screen{kW, kH};
  HmiSurface* page = nullptr;
};

inline bool SamePicture(const PixelImage& a, const PixelImage& b) { return a.rgb == b.rgb; }

}  // namespace dctl
