// One whole page as a PLC program builds it: a frame with a title from the
// language strings, a bitmap with a colour key, and a text printed in two
// languages, published to the screen (reference picture).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "HmiBitmap.h"
#include "HmiFont.h"
#include "HmiLanguage.h"
#include "HmiPrint.h"
#include "hmi/page/PageTestScreen.h"

namespace {

using namespace pagetest;

constexpr uint32_t kMagenta = 0xFF00FF;

// A kind-1 bitmap of 24 x 16: a colour ramp with a magenta diamond that the
// colour key leaves out.
std::vector<uint32_t> Bitmap() {
  constexpr uint32_t w = 24, h = 16;
  std::vector<uint32_t> record = {w, h, kHmiBitmapKeyOn | kMagenta};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const int dx = static_cast<int>(x) * 2 - 23, dy = static_cast<int>(y) * 2 - 15;
      const bool hole = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy) < 12;
      record.push_back(hole ? kMagenta : (x * 10) << 16 | (y * 15) << 8 | 0x40);
    }
  return record;
}

class HmiSamplePageTest : public HmiPageTest {
 protected:
  void TearDown() override {
    HmiSetStringSource(nullptr);
    HmiFreeLanguage();
    HmiFreeBitmapLists(1);
    HmiPageTest::TearDown();
  }
};

TEST_F(HmiSamplePageTest, WholePage) {
  HmiSetStringSource(HmiLanguageStringSource());
  // Strings 0 and 1 of each language.
  static const char kEnglish[] = "Page 1\0Hello\0";
  static const char kGerman[] = "Page 1\0Hallo\0";
  const std::vector<uint32_t> bitmap = Bitmap();

  InstallButton();  // the controls draw the close box's face
  ASSERT_EQ(Video_InitHMI(), 1u);
  ASSERT_EQ(Video_AddFontUnicode(font.data(), 0, 0), 1u);
  ASSERT_EQ(Video_SetStrAndEnumsOnTgt(0), 1u);
  ASSERT_EQ(Video_LoadLanguage(kEnglish, nullptr), 1u);
  SetUpPages();
  ASSERT_EQ(Video_ResetMaps(1), 1u);
  ASSERT_EQ(Video_InitPage(10, 5, 189, 114, 0, 2 | kHmiPageTitleBar | kHmiPageCloseBox | kHmiPageTitleIsResource), 1u);
  const int th = HmiTitleBarHeight();
  ASSERT_EQ(Video_ClrRect(16, 5 + 4 + th + 3, 183, 108), 1u);
  ASSERT_EQ(Video_PrintBitmap(bitmap.data(), 24, 44), 1u);
  ASSERT_EQ(Video_SetFont(FontId()), 1u);
  ASSERT_EQ(Video_SetColors(kPageFg, kPageBg, kPageBg, kPageFg), 1u);
  EXPECT_EQ(Video_PrintResStr(1, 60, 44), 5u);
  ASSERT_EQ(Video_LoadLanguage(kGerman, nullptr), 1u);
  EXPECT_EQ(Video_PrintResStr(1, 60, 56), 5u);
  ASSERT_EQ(Video_DrawStaticControls(1), 1u);
  ASSERT_EQ(Video_DrawStaticControls(0), 1u);
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/sample_page.png"));
}

// A page frees the bitmaps loaded by name for the page before it, unless
// it is opened with the keep-bitmaps flag.
TEST_F(HmiSamplePageTest, PagesFreeTheLoadedBitmapsUnlessKept) {
  SetUpPages();
  auto load = [] {
    const uint32_t record[3 + 4] = {2, 2, 0, 1, 2, 3, 4};
    auto* buffer = static_cast<uint8_t*>(malloc(sizeof(record)));
    memcpy(buffer, record, sizeof(record));
    return HmiAddBitmapFile(buffer, sizeof(record), "logo");
  };
  const void* logo = load();
  ASSERT_NE(logo, nullptr);
  ASSERT_EQ(Video_InitPage(0, 0, 99, 59, 0, 3 | kHmiPageKeepBitmaps), 1u);
  EXPECT_EQ(HmiGetBitmapByName("logo"), logo);
  ASSERT_EQ(Video_InitPage(0, 0, 99, 59, 0, 3), 1u);
  EXPECT_EQ(HmiGetBitmapByName("logo"), nullptr);  // gone, and no file of that name
}

}  // namespace
