// Pages: building into the page image and publishing, the frame styles
// with title bar and close box (reference pictures), clearing, colours,
// the off-screen refresh, the page stack and the HMI's initialisation.
#include <gtest/gtest.h>

#include <vector>

#include "HeapInUse.h"
#include "HmiDispatch.h"
#include "HmiDraw.h"
#include "HmiFont.h"
#include "HmiInput.h"
#include "HmiLanguage.h"
#include "HmiWindow.h"
#include "hmi/page/PageTestScreen.h"

namespace {

using namespace pagetest;

// The client area below the title bar of a page of each frame style, for
// a title bar th high.
struct Client {
  uint16_t x1, y1, x2, y2;
};
Client ClientOf(uint32_t style, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, int th) {
  switch (style) {
    case 0: return {uint16_t(x1 + 1), uint16_t(y1 + 1 + th), uint16_t(x2 - 1), uint16_t(y2 - 1)};
    case 1: return {uint16_t(x1 + 3), uint16_t(y1 + 3 + th + 1), uint16_t(x2 - 3), uint16_t(y2 - 3)};
    case 2: return {uint16_t(x1 + 6), uint16_t(y1 + 4 + th + 3), uint16_t(x2 - 6), uint16_t(y2 - 6)};
    default: return {x1, uint16_t(y1 + th), x2, y2};
  }
}

// Frame styles 0 to 3, each with a title bar and a close box, on the four
// quarters of the screen. Style 0 is a light-grey line; 1 a raised border
// with light-grey lines around the title bar and the area below it; 2 a
// raised border, a light-grey band, the title bar closed by light-grey
// lines and a sunken client area; 3 no frame.
TEST_F(HmiPageTest, FrameStylesWithTitleBarAndCloseBox) {
  SetUpPages();
  InstallButton();
  const char* titles[] = {"Page 0", "Page 1", "Page 2", "Page 3"};
  const int th = HmiTitleBarHeight();
  ASSERT_EQ(th, 18);  // the title font's 8 rows and 10
  for (uint32_t style = 0; style < 4; ++style) {
    const uint16_t x1 = style % 2 * 100, y1 = style / 2 * 60, x2 = x1 + 99, y2 = y1 + 59;
    ASSERT_EQ(Video_InitPage(x1, y1, x2, y2, Text(titles[style]), style | kHmiPageTitleBar | kHmiPageCloseBox), 1u);
    const Client c = ClientOf(style, x1, y1, x2, y2, th);
    ASSERT_EQ(Video_ClrRect(c.x1, c.y1, c.x2, c.y2), 1u);
    ASSERT_EQ(Video_Rectangle(c.x1 + 4, c.y1 + 4, c.x1 + 20, c.y1 + 12, 1, 0, kPageFg, 0xA0A0A0), 1u);
    ASSERT_EQ(Video_DrawStaticControls(1), 1u);
    ASSERT_EQ(Video_DrawStaticControls(0), 1u);
  }
  EXPECT_EQ(Buttons().calls, 4);
  EXPECT_EQ(Buttons().stateSeen, 1);
  EXPECT_EQ(Buttons().idSeen, kHmiCloseBoxId);
  EXPECT_EQ(HmiGetTarget(), HmiScreenSurface());
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/page_frames.png"));
}

// The close box record: a push button of identifier 32767 in the title
// bar's right end, th - 6 square; its state byte is 2 after the drawing.
TEST_F(HmiPageTest, CloseBoxRecord) {
  SetUpPages();
  const int th = HmiTitleBarHeight();
  struct Case {
    uint16_t style;
    int barX2, barY1;  // the title bar's right end and top
  } cases[] = {{0, 98, 11}, {1, 96, 13}, {2, 93, 14}, {3, 99, 10}, {7, 99, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    ASSERT_EQ(Video_InitPage(0, 10, 99, 109, Text("P"), c.style | kHmiPageTitleBar | kHmiPageCloseBox), 1u);
    const uint8_t* r = HmiCloseBoxRecord();
    ASSERT_NE(r, nullptr);
    const int side = th - 6;
    EXPECT_EQ(LeGet16(r + 20), kHmiCloseBoxId);
    EXPECT_EQ(LeGet16(r + 22), c.barX2 - 3 - side);
    EXPECT_EQ(LeGet16(r + 24), c.barY1 + 3);
    EXPECT_EQ(LeGet16(r + 26), c.barX2 - 4);
    EXPECT_EQ(LeGet16(r + 28), c.barY1 + 3 + side - 1);
    EXPECT_EQ(LeGet32(r + 56), kHmiLightGrey);
    EXPECT_EQ(LeGet32(r + 68), kHmiLightGrey);
    EXPECT_EQ(LeGet32(r + 76), 1u);  // visible
    ASSERT_EQ(Video_DrawStaticControls(1), 1u);
    EXPECT_EQ(r[72], 2);
    ASSERT_EQ(Video_DrawStaticControls(0), 1u);
  }
}

// A close box asked for without a title bar is not drawn, and the static
// controls then draw nothing.
TEST_F(HmiPageTest, CloseBoxNeedsATitleBar) {
  SetUpPages();
  InstallButton();
  ASSERT_EQ(Video_InitPage(10, 10, 90, 60, 0, 3 | kHmiPageCloseBox), 1u);
  EXPECT_EQ(HmiCloseBoxRecord(), nullptr);
  const std::vector<uint32_t> image(HmiGetPageImage()->pixels, HmiGetPageImage()->pixels + kW * kH);
  const std::vector<uint32_t> before = Framebuffer();
  EXPECT_EQ(Video_DrawStaticControls(1), 1u);
  EXPECT_EQ(Buttons().calls, 0);
  EXPECT_EQ(std::vector<uint32_t>(HmiGetPageImage()->pixels, HmiGetPageImage()->pixels + kW * kH), image);
  EXPECT_EQ(Framebuffer(), before);
}

// While a page is being built nothing reaches the framebuffer; publishing
// copies exactly the page rectangle (the first clear after opening the
// page), and later drawing goes to the screen again.
TEST_F(HmiPageTest, BuiltPageReachesTheScreenOnlyWhenPublished) {
  SetUpPages();
  const std::vector<uint32_t> before = Framebuffer();
  ASSERT_EQ(Video_InitPage(20, 10, 119, 79, 0, 3), 1u);  // no frame, no title bar
  EXPECT_TRUE(HmiPageBeingBuilt());
  EXPECT_EQ(HmiGetTarget(), HmiGetPageImage());
  ASSERT_EQ(Video_ClrRect(20, 10, 119, 79), 1u);
  ASSERT_EQ(Video_ClrRect(0, 0, 199, 119), 1u);  // a later clear does not move the rectangle
  ASSERT_EQ(Video_Line(0, 0, 199, 119, 2, 0xFF0000), 1u);
  ASSERT_EQ(Video_Rectangle(30, 20, 60, 40, 3, 0, 0x00FF00, 0x0000FF), 1u);
  EXPECT_EQ(Framebuffer(), before);

  ASSERT_EQ(Video_DrawStaticControls(0), 1u);
  EXPECT_FALSE(HmiPageBeingBuilt());
  EXPECT_EQ(HmiGetTarget(), HmiScreenSurface());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool inside = x >= 20 && x <= 119 && y >= 10 && y <= 79;
      const uint32_t page = HmiColorOfPixel(HmiGetPageImage()->pixels[y * kW + x]);
      ASSERT_EQ(Pixel(x, y), inside ? page : kScreenColor) << x << "," << y;
    }
  EXPECT_EQ(Pixel(45, 30), 0x0000FFu);         // the rectangle's fill
  EXPECT_EQ(Video_DrawStaticControls(0), 0u);  // nothing left to publish
  Video_Line(0, 119, 199, 119, 1, 0xFF00FF);
  EXPECT_EQ(Pixel(100, 119), 0xFF00FFu);
}

// A second Video_InitPage before publishing keeps the target of the first
// (it used to make the page image the target to publish into, so that
// nothing reached the screen again).
TEST_F(HmiPageTest, SecondInitPageBeforePublishingStillPublishesToTheScreen) {
  SetUpPages();
  ASSERT_EQ(Video_InitPage(0, 0, 99, 59, 0, 3), 1u);
  ASSERT_EQ(Video_InitPage(0, 0, 99, 59, 0, 3), 1u);
  ASSERT_EQ(Video_ClrRect(0, 0, 99, 59), 1u);
  ASSERT_EQ(Video_DrawStaticControls(0), 1u);
  EXPECT_EQ(HmiGetTarget(), HmiScreenSurface());
  EXPECT_EQ(Pixel(50, 30), kPageBg);
  EXPECT_EQ(Pixel(150, 30), kScreenColor);
}

// Before Video_SetWndSysProps there is no page image: the page is drawn
// straight into the screen (the drawing target is never a missing
// surface), and there is nothing to publish.
TEST_F(HmiPageTest, InitPageWithoutPageImageDrawsOnTheScreen) {
  ASSERT_EQ(Video_SetPageColors(kPageFg, kPageBg), 1u);
  ASSERT_EQ(HmiGetPageImage(), nullptr);
  ASSERT_EQ(Video_InitPage(10, 10, 89, 59, Text("Page"), 0 | kHmiPageTitleBar), 1u);
  EXPECT_EQ(HmiGetTarget(), HmiScreenSurface());
  EXPECT_FALSE(HmiPageBeingBuilt());
  ASSERT_EQ(Video_ClrRect(11, 43, 88, 58), 1u);
  EXPECT_EQ(Pixel(50, 50), kPageBg);
  EXPECT_EQ(Pixel(10, 10), kHmiLightGrey);  // the frame
  EXPECT_EQ(Video_DrawStaticControls(0), 0u);
  EXPECT_EQ(HmiGetTarget(), HmiScreenSurface());
  EXPECT_EQ(Video_InitBmpTreeRefresh(0, 0, 9, 9), 0u);
}

TEST_F(HmiPageTest, ClearRectangles) {
  SetUpPages();
  HmiSetDrawColors(0x112233, 0x445566);
  struct Case {
    uint16_t x1, y1, x2, y2;
    uint32_t result;
    int fx2, fy2;  // the last column and row filled
  } cases[] = {
      {10, 10, 20, 15, 1, 20, 15},  {190, 110, 500, 300, 1, 199, 119},  // limited to the screen
      {20, 10, 10, 15, 0, -1, -1},                                      // inverted
      {10, 15, 20, 10, 0, -1, -1},  {200, 0, 210, 10, 0, -1, -1},       // starts beyond the screen
      {0, 120, 10, 130, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2);
    FillScreen(kScreenColor);
    EXPECT_EQ(Video_ClrRect(c.x1, c.y1, c.x2, c.y2), c.result);
    int filled = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) filled += Pixel(x, y) == kPageBg;
    EXPECT_EQ(filled, c.result ? (c.fx2 - c.x1 + 1) * (c.fy2 - c.y1 + 1) : 0);
    // The drawing background is the one from before.
    EXPECT_EQ(HmiGetBackground(), 0x445566u);
  }
  FillScreen(kScreenColor);
  EXPECT_EQ(Video_ClrScreen(), 1u);
  EXPECT_EQ(Pixel(0, 0), kPageBg);
  EXPECT_EQ(Pixel(199, 119), kPageBg);
}

// With the transparent background the clear shows the published page
// again; the first clear after Video_InitPage is the page rectangle even
// when it is refused.
TEST_F(HmiPageTest, TransparentClearRestoresThePublishedPage) {
  SetUpPages();
  ASSERT_EQ(Video_InitPage(0, 0, 99, 59, 0, 3), 1u);
  ASSERT_EQ(Video_ClrRect(0, 0, 99, 59), 1u);
  ASSERT_EQ(Video_DrawStaticControls(0), 1u);
  Video_Rectangle(10, 10, 30, 30, 1, 0, 0xFF0000, 0x00FF00);  // on the screen
  ASSERT_EQ(Pixel(20, 20), 0x00FF00u);
  HmiSetBackground(kHmiTransparent);
  ASSERT_EQ(Video_ClrRect(15, 15, 25, 25), 1u);
  EXPECT_EQ(Pixel(20, 20), kPageBg);
  EXPECT_EQ(Pixel(12, 12), 0x00FF00u);

  HmiSetBackground(0);
  FillScreen(kScreenColor);
  ASSERT_EQ(Video_InitPage(0, 0, 99, 59, 0, 3), 1u);
  EXPECT_EQ(Video_ClrRect(50, 0, 40, 59), 0u);  // refused, and still the page rectangle
  ASSERT_EQ(Video_ClrRect(0, 0, 99, 59), 1u);
  ASSERT_EQ(Video_DrawStaticControls(0), 1u);
  EXPECT_EQ(Pixel(45, 30), kScreenColor);  // the inverted rectangle copied nothing
}

TEST_F(HmiPageTest, Colors) {
  ASSERT_EQ(Video_SetPageColors(0xA, 0xB), 1u);
  EXPECT_EQ(HmiGetForeground(), 0xAu);
  EXPECT_EQ(HmiGetBackground(), 0xBu);
  ASSERT_EQ(Video_SetColors(0xC, 0xD, 0xE, 0xF), 1u);
  EXPECT_EQ(HmiGetForeground(), 0xCu);
  EXPECT_EQ(HmiGetBackground(), 0xDu);
  uint32_t pair[2] = {0, 0};
  Video_GetPageColors(pair);
  EXPECT_EQ(pair[0], 0xCu);
  EXPECT_EQ(pair[1], 0xDu);
  uint32_t set[4];
  HmiGetColors(set);
  EXPECT_EQ(set[2], 0xEu);
  EXPECT_EQ(set[3], 0xFu);
  EXPECT_EQ(HmiPageForeground(), 0xAu);
  EXPECT_EQ(HmiPageBackground(), 0xBu);
  Video_GetPageColors(nullptr);  // nothing to write into

  ASSERT_EQ(Video_SetWndSysProps(FontId(), 0x123456, 0x654321), 1u);
  EXPECT_EQ(HmiGetForeground(), 0x123456u);
  EXPECT_EQ(HmiGetBackground(), 0x654321u);
  EXPECT_EQ(HmiGetTitleProps().font, FontId());
  ASSERT_NE(HmiGetPageImage(), nullptr);
  EXPECT_EQ(HmiGetPageImage()->width, kW);
  HmiSurface* page = HmiGetPageImage();
  ASSERT_EQ(Video_SetWndSysProps(0, 1, 2), 1u);  // the surfaces stay
  EXPECT_EQ(HmiGetPageImage(), page);
  EXPECT_EQ(HmiTitleBarHeight(), kHmiDefaultTitleBar);  // no title font
}

// The partial refresh: drawing goes into the refresh surface, which starts
// as a copy of the rectangle, and reaches the screen at the end.
TEST_F(HmiPageTest, RefreshPair) {
  SetUpPages();
  Video_Rectangle(0, 0, 199, 119, 0, 0, 0, 0x00FF00);  // the screen shows green
  const uint32_t handle = Video_InitBmpTreeRefresh(10, 10, 49, 29);
  ASSERT_NE(handle, 0u);
  ASSERT_EQ(HmiGetTarget(), HmiRefreshSurface());
  EXPECT_EQ(HmiColorOfPixel(HmiRefreshSurface()->pixels[20 * kW + 30]), 0x00FF00u);
  Video_Line(10, 20, 49, 20, 1, 0xFF0000);
  EXPECT_EQ(Pixel(30, 20), 0x00FF00u);                                 // not yet
  EXPECT_EQ(Video_EndBmpTreeRefresh(handle + 4, 10, 10, 49, 29), 0u);  // not a handle that was given
  EXPECT_EQ(HmiGetTarget(), HmiRefreshSurface());
  EXPECT_EQ(Video_EndBmpTreeRefresh(handle, 10, 10, 49, 29), 1u);
  EXPECT_EQ(HmiGetTarget(), HmiScreenSurface());
  EXPECT_EQ(Pixel(30, 20), 0xFF0000u);
  EXPECT_EQ(Pixel(30, 21), 0x00FF00u);
  EXPECT_EQ(Video_EndBmpTreeRefresh(handle, 10, 10, 49, 29), 0u);  // none in progress
  EXPECT_EQ(Video_EndBmpTreeRefresh(0, 10, 10, 49, 29), 0u);

  // A second start before the end keeps the real target for the end.
  ASSERT_EQ(Video_InitBmpTreeRefresh(0, 0, 9, 9), handle);
  ASSERT_EQ(Video_InitBmpTreeRefresh(0, 0, 9, 9), handle);
  EXPECT_EQ(Video_EndBmpTreeRefresh(handle, 0, 0, 9, 9), 1u);
  EXPECT_EQ(HmiGetTarget(), HmiScreenSurface());
}

// Unloading the HMI while a page is being built gives the target back to
// the screen before the page image goes.
TEST_F(HmiPageTest, FreeingWhileBuildingLeavesTheScreenAsTarget) {
  SetUpPages();
  ASSERT_EQ(Video_InitPage(0, 0, 99, 59, Text("P"), 1 | kHmiPageTitleBar | kHmiPageCloseBox), 1u);
  ASSERT_EQ(HmiGetTarget(), HmiGetPageImage());
  HmiFreeCloseBox();
  HmiFreePageSurfaces();
  EXPECT_EQ(HmiGetPageImage(), nullptr);
  EXPECT_EQ(HmiRefreshSurface(), nullptr);
  EXPECT_EQ(HmiCloseBoxRecord(), nullptr);
  EXPECT_EQ(HmiGetTarget(), HmiScreenSurface());
  EXPECT_EQ(Video_DrawStaticControls(0), 0u);
}

// --- Page stack --------------------------------------------------------------

std::vector<std::string>* g_log = nullptr;

class HmiPageStackTest : public HmiPageTest {
 protected:
  void SetUp() override {
    HmiPageTest::SetUp();
    g_log = &log;
    HmiPageServices services{};
    services.forgetControls = [] { g_log->push_back("forget"); };
    services.freeCachedParams = [](uint32_t page) { g_log->push_back("free " + std::to_string(page)); };
    services.freeAllCachedParams = [] { g_log->push_back("free all"); };
    HmiSetPageServices(&services);
  }
  void TearDown() override {
    g_log = nullptr;
    HmiPageTest::TearDown();
  }
  std::vector<uint32_t> Stack() const {
    std::vector<uint32_t> pages;
    for (int32_t i = 0; i <= HmiPageStackTopIndex(); ++i) pages.push_back(HmiPageStackEntry(i));
    return pages;
  }
  std::vector<std::string> log;
};

TEST_F(HmiPageStackTest, Moves) {
  using Pages = std::vector<uint32_t>;
  struct Step {
    uint32_t page, result;
    Pages stack;
    const char* freed;  // nullptr: nothing freed
  } steps[] = {
      {5, 5, {5}, nullptr},        // empty: the first entry
      {5, 5, {5}, nullptr},        // the top again
      {7, 7, {5, 7}, nullptr},     // pushed
      {5, 5, {5}, "free 7"},       // back one page: 7 and its parameters go
      {7, 7, {5, 7}, nullptr},     // pushed anew
      {9, 9, {5, 7, 9}, nullptr},  //
      {5, 5, {5, 7, 9}, nullptr},  // a deeper entry: nothing changes
      {0, 0, {5, 7, 9}, nullptr},  // identifier 0
      {255, 255, {}, "free all"},  // home: everything goes
      {3, 3, {3}, nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.page);
    log.clear();
    EXPECT_EQ(Video_ResetMaps(s.page), s.result);
    EXPECT_EQ(Stack(), s.stack);
    std::vector<std::string> expected{"forget"};
    if (s.freed != nullptr) expected.push_back(s.freed);
    EXPECT_EQ(log, expected);
    EXPECT_EQ(HmiPageStackTop(), s.stack.empty() ? 0u : s.stack.back());
  }
}

// Twenty pages fit; the twenty-first is refused, after the controls were
// forgotten and the focus taken away all the same.
TEST_F(HmiPageStackTest, TwentyFirstPageIsRefused) {
  for (uint32_t page = 1; page <= kHmiPageStackSize; ++page) ASSERT_EQ(Video_ResetMaps(100 + page), 100 + page);
  EXPECT_EQ(HmiPageStackTopIndex(), 19);
  log.clear();
  EXPECT_EQ(Video_ResetMaps(500), 0u);
  EXPECT_EQ(log, std::vector<std::string>{"forget"});
  EXPECT_EQ(HmiPageStackTopIndex(), 19);
  EXPECT_EQ(HmiPageStackTop(), 120u);
  EXPECT_EQ(HmiGetFocus(), 65535);
  // Going back still works.
  EXPECT_EQ(Video_ResetMaps(119), 119u);
  EXPECT_EQ(Video_ResetMaps(500), 500u);
}

// --- The HMI's initialisation ------------------------------------------------

// The program initialises its HMI at every start and registers its fonts
// and loads its language again: what the forgotten fonts and language
// tables held (a code map of 128 KB each, a table of 1000 strings) is
// freed, not lost.
TEST_F(HmiPageTest, RepeatedInitHmiKeepsMemoryFlat) {
  std::string strings;  // a strings block of 1000 strings
  for (int i = 0; i < 1000; ++i) strings += "s" + std::to_string(i) + '\0';
  strings += '\0';
  auto start = [&] {
    ASSERT_EQ(Video_InitHMI(), 1u);
    EXPECT_EQ(HmiGetResourceString(0), nullptr);  // the language tables are gone
    ASSERT_EQ(Video_AddFontUnicode(font.data(), 0, 0), 1u);
    ASSERT_EQ(Video_SetFont(FontId()), 1u);
    ASSERT_EQ(Video_LoadLanguage(strings.c_str(), nullptr), 1u);
    ASSERT_STREQ(HmiGetResourceString(999), "s999");
  };
  start();
  const size_t base = HeapInUse();
  for (int i = 0; i < 20; ++i) start();
  EXPECT_LE(HeapInUse(), base + 16 * 1024);
  EXPECT_EQ(HmiFontCount(), 1u);
  HmiClearReady();
  HmiFreeLanguage();
}

TEST_F(HmiPageStackTest, InitHmi) {
  HmiPageServices services{};
  services.removeCaret = [] { g_log->push_back("caret"); };
  services.start = [] { g_log->push_back(HmiIsReady() ? "start, ready" : "start"); };
  services.resetDropList = [] { g_log->push_back(HmiIsReady() ? "drop list, ready" : "drop list"); };
  HmiSetPageServices(&services);
  HmiClearReady();
  ASSERT_EQ(Video_SetFont(FontId()), 1u);
  ASSERT_EQ(HmiFontCount(), 1u);
  EXPECT_EQ(Video_InitHMI(), 1u);
  EXPECT_EQ(HmiFontCount(), 0u);
  EXPECT_EQ(HmiGetCurrentFont()->id, 0u);
  EXPECT_TRUE(HmiIsReady());
  EXPECT_EQ(log, (std::vector<std::string>{"caret", "start", "drop list, ready"}));
  HmiClearReady();
  // Without the services the input is let through all the same.
  HmiSetPageServices(nullptr);
  EXPECT_EQ(Video_InitHMI(), 1u);
  EXPECT_TRUE(HmiIsReady());
  HmiClearReady();
  EXPECT_EQ(Video_InitHMI_ScreenSize(), 1u);
  EXPECT_EQ(Video_LCDContrast(), 1u);
  EXPECT_EQ(Video_EvNotify(), 1u);
}

}  // namespace
