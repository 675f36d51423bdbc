// Borders, lines and rectangles, the screen-edge frames (reference
// pictures), and the geometry services of the controls: outer rectangles,
// clipping, the popup tests and the scroll bar.
#include <gtest/gtest.h>

#include <vector>

#include "HmiDraw.h"
#include "HmiFont.h"
#include "HmiGeometry.h"
#include "hmi/page/PageTestScreen.h"

namespace {

using namespace pagetest;

// Raised, sunken and plain borders, rectangles with outlines of width 1 to
// 4 (one transparent), and lines of width 1 and 3.
TEST_F(HmiPageTest, BordersRectanglesAndLines) {
  Video_SetPageColors(kPageFg, kPageBg);
  Video_ClrScreen();
  ASSERT_EQ(Video_DrawBorder(kHmiBorderRaised, 10, 10, 39, 29, 9, 0xFF0000), 1u);
  ASSERT_EQ(Video_DrawBorder(kHmiBorderSunken, 50, 10, 79, 29, 9, 0xFF0000), 1u);
  ASSERT_EQ(Video_DrawBorder(kHmiBorderPlain, 90, 10, 119, 29, 3, 0xFF0000), 1u);
  ASSERT_EQ(Video_DrawBorder(kHmiBorderPlain, 130, 10, 159, 29, 0, 0xFF0000), 1u);  // nothing
  for (uint8_t w = 1; w <= 4; ++w) {
    const int16_t x = static_cast<int16_t>(10 + (w - 1) * 40);
    ASSERT_EQ(Video_Rectangle(x, 50, x + 25, 70, w, w == 4, 0xFFFF00, 0x008000), 1u);
  }
  ASSERT_EQ(Video_Line(10, 90, 190, 110, 1, 0xFFFFFF), 1u);
  ASSERT_EQ(Video_Line(10, 100, 100, 100, 3, 0x00FFFF), 1u);
  ASSERT_EQ(Video_Line(180, 80, 180, 115, 3, 0xFF00FF), 1u);
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/borders.png"));
}

// Which colour owns each corner of a ring: the top-left one belongs to the
// top and left lines, the other three to the bottom and right lines.
TEST_F(HmiPageTest, BorderCorners) {
  HmiSetForeground(0x123456);
  ASSERT_EQ(Video_DrawBorder(kHmiBorderRaised, 10, 10, 20, 20, 0, 0), 1u);
  EXPECT_EQ(HmiGetForeground(), 0x123456u);  // restored
  struct Case {
    int x, y;
    uint32_t color;
  } cases[] = {
      {9, 9, kHmiWhite},      {21, 9, kHmiDarkGrey}, {9, 21, kHmiDarkGrey},  {21, 21, kHmiDarkGrey},
      {8, 8, kHmiLightGrey},  {22, 8, kHmiBlack},    {8, 22, kHmiBlack},     {22, 22, kHmiBlack},
      {15, 9, kHmiWhite},     {9, 15, kHmiWhite},    {15, 21, kHmiDarkGrey}, {21, 15, kHmiDarkGrey},
      {15, 10, kScreenColor},  // the inside stays
  };
  for (const Case& c : cases) EXPECT_EQ(Pixel(c.x, c.y), c.color) << c.x << "," << c.y;
  ASSERT_EQ(Video_DrawBorder(kHmiBorderSunken, 50, 10, 60, 20, 0, 0), 1u);
  EXPECT_EQ(Pixel(49, 9), kHmiBlack);
  EXPECT_EQ(Pixel(61, 9), kHmiLightGrey);
  EXPECT_EQ(Pixel(48, 8), kHmiDarkGrey);
  EXPECT_EQ(Pixel(62, 22), kHmiWhite);
}

// Video_DelBorder paints the border over in the page background: raised
// and sunken ones as a plain border of width 2, others with their width;
// the drawing background is the colour set's afterwards.
TEST_F(HmiPageTest, DeleteBorder) {
  Video_SetPageColors(kPageFg, kPageBg);
  Video_SetColors(1, 0x0A0B0C, 3, 4);
  struct Case {
    uint32_t type;
    uint8_t width, erased;
  } cases[] = {{kHmiBorderRaised, 7, 2}, {kHmiBorderSunken, 0, 2}, {kHmiBorderPlain, 3, 3}, {9, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FillScreen(kScreenColor);
    Video_DrawBorder(c.type, 20, 20, 40, 40, c.width, 0xFF0000);
    HmiSetBackground(0x999999);
    ASSERT_EQ(Video_DelBorder(c.type, 20, 20, 40, 40, c.width), 1u);
    EXPECT_EQ(HmiGetBackground(), 0x0A0B0Cu);
    for (int d = 1; d <= c.erased; ++d) EXPECT_EQ(Pixel(20 - d, 30), kPageBg) << d;
    EXPECT_EQ(Pixel(20 - c.erased - 1, 30), kScreenColor);
    EXPECT_EQ(Pixel(30, 30), kScreenColor);
  }
}

TEST_F(HmiPageTest, LineAndRectangleResults) {
  Video_SetPageColors(kPageFg, kPageBg);
  Video_SetColors(1, 0x0A0B0C, 3, 4);
  HmiSetForeground(0x777777);
  EXPECT_EQ(Video_Line(0, 5, 50, 5, 0, 0xFF0000), 0u);
  EXPECT_EQ(Pixel(10, 5), kScreenColor);
  EXPECT_EQ(HmiGetForeground(), 0x777777u);
  EXPECT_EQ(Video_Line(0, 5, 50, 5, 1, 0xFF0000), 1u);
  EXPECT_EQ(HmiGetForeground(), 0xFF0000u);
  EXPECT_EQ(Pixel(10, 5), 0xFF0000u);

  // The fill happens, then width 0 gives 0; the page background is the
  // drawing background afterwards, whatever the colour set says.
  EXPECT_EQ(Video_Rectangle(10, 10, 20, 20, 0, 0, 0xFFFFFF, 0x00FF00), 0u);
  EXPECT_EQ(Pixel(15, 15), 0x00FF00u);
  EXPECT_EQ(HmiGetBackground(), kPageBg);
  // Outline offsets 0, -1, +1: width 3 covers one pixel either side.
  EXPECT_EQ(Video_Rectangle(40, 40, 60, 60, 3, 1, 0xFFFFFF, 0), 1u);
  EXPECT_EQ(Pixel(39, 50), 0xFFFFFFu);
  EXPECT_EQ(Pixel(40, 50), 0xFFFFFFu);
  EXPECT_EQ(Pixel(41, 50), 0xFFFFFFu);
  EXPECT_EQ(Pixel(38, 50), kScreenColor);
  EXPECT_EQ(Pixel(42, 50), kScreenColor);
  EXPECT_EQ(Pixel(50, 50), kScreenColor);  // transparent: not filled
}

// --- Screen frames -----------------------------------------------------------

// Style 1: top band with title and close box, left and bottom bands, no
// right band (so the top and bottom bands shade their right ends).
TEST_F(HmiPageTest, FramesStyleOneWithTitle) {
  ASSERT_EQ(Video_SetWndSysProps(FontId(), kTitleFg, kTitleBg), 1u);
  ASSERT_EQ(Video_DrawFrames(12, 26, 0, 10, 0x808080, 1, Text("Hello"), 0, 1, 1), 1u);
  EXPECT_EQ(HmiGetForeground(), kTitleFg);  // the drawing colours are kept
  EXPECT_EQ(HmiGetBackground(), kTitleBg);
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/frames_style1.png"));
}

// Style 2: all four bands, no title.
TEST_F(HmiPageTest, FramesStyleTwo) {
  ASSERT_EQ(Video_DrawFrames(14, 14, 14, 14, 0x4080C0, 0, 0, 0, 0, 2), 1u);
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/frames_style2.png"));
}

// Style 0 is flat: every band pixel has the colour.
TEST_F(HmiPageTest, FramesStyleZeroIsFlat) {
  ASSERT_EQ(Video_DrawFrames(3, 4, 5, 6, 0x4080C0, 0, 0, 0, 0, 0), 1u);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool band = x < 3 || y < 4 || x >= kW - 5 || y >= kH - 6;
      ASSERT_EQ(Pixel(x, y), band ? 0x4080C0u : kScreenColor) << x << "," << y;
    }
}

// --- Geometry for the controls -------------------------------------------------

TEST(HmiPageGeometry, BorderOuterRect) {
  TestScreen screen{200, 120};
  struct Case {
    bool threeD;
    uint32_t width;
    uint16_t in[4], out[4];
  } cases[] = {
      {false, 2, {1, 1, 10, 10}, {1, 1, 12, 12}},  // x1 = 1 with width 2 stays
      {false, 2, {3, 2, 10, 10}, {1, 2, 12, 12}},       {true, 9, {10, 10, 20, 20}, {8, 8, 22, 22}},
      {false, 5, {10, 10, 197, 118}, {5, 5, 199, 119}},  // limited to the screen
      {false, 0, {10, 10, 20, 20}, {10, 10, 20, 20}},
  };
  for (const Case& c : cases) {
    uint16_t r[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
    HmiBorderOuterRect(c.threeD, &r[0], &r[1], &r[2], &r[3], c.width);
    EXPECT_EQ(std::vector<uint16_t>(r, r + 4), std::vector<uint16_t>(c.out, c.out + 4)) << c.in[0] << " " << c.width;
  }
}

TEST(HmiPageGeometry, ClipRectToScreen) {
  TestScreen screen{200, 120};
  struct Case {
    uint16_t in[4];
    uint32_t result;
    uint16_t out[4];
  } cases[] = {
      {{10, 10, 20, 20}, 1, {10, 10, 20, 20}},     {{10, 10, 300, 300}, 1, {10, 10, 199, 119}},
      {{200, 10, 210, 20}, 0, {200, 10, 210, 20}}, {{10, 120, 20, 130}, 0, {10, 120, 20, 130}},
      {{0, 0, 0, 20}, 0, {0, 0, 0, 20}},           {{0, 0, 20, 0}, 0, {0, 0, 20, 0}},
  };
  for (const Case& c : cases) {
    uint16_t r[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
    EXPECT_EQ(HmiClipRectToScreen(&r[0], &r[1], &r[2], &r[3]), c.result) << c.in[0] << "," << c.in[1];
    EXPECT_EQ(std::vector<uint16_t>(r, r + 4), std::vector<uint16_t>(c.out, c.out + 4));
  }
}

bool g_keyboardOpen = false, g_dropListOpen = false;
bool KeyboardRect(int32_t r[4]) {
  r[0] = 0, r[1] = 80, r[2] = 199, r[3] = 119;
  return g_keyboardOpen;
}
bool DropListRect(int32_t r[4]) {
  r[0] = 50, r[1] = 10, r[2] = 90, r[3] = 40;
  return g_dropListOpen;
}

TEST(HmiPageGeometry, PopupTests) {
  HmiSetPopupRects(KeyboardRect, DropListRect);
  struct Case {
    bool keyboard, dropList;
    int32_t rect[4];
    uint32_t under, hidden;
    int32_t clip[4];
  } cases[] = {
      {false, false, {0, 70, 30, 90}, 0, 0, {0, 0, 0, 0}}, {true, false, {0, 70, 30, 90}, 1, 1, {0, 80, 30, 90}},
      {true, false, {0, 60, 30, 79}, 0, 0, {0, 0, 0, 0}},  {true, true, {60, 0, 70, 5}, 0, 0, {0, 0, 0, 0}},
      {false, true, {60, 0, 70, 10}, 0, 1, {0, 0, 0, 0}},  {true, true, {60, 30, 70, 85}, 1, 1, {60, 80, 70, 85}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.keyboard << c.dropList << " " << c.rect[0] << "," << c.rect[1]);
    g_keyboardOpen = c.keyboard;
    g_dropListOpen = c.dropList;
    const int32_t* r = c.rect;
    EXPECT_EQ(HmiRectUnderKeyboard(r[0], r[1], r[2], r[3]), c.under);
    EXPECT_EQ(HmiRectHidden(r[0], r[1], r[2], r[3]), c.hidden);
    int32_t out[4] = {-1, -1, -1, -1};
    HmiClipRectToKeyboard(r[0], r[1], r[2], r[3], out);
    EXPECT_EQ(std::vector<int32_t>(out, out + 4), std::vector<int32_t>(c.clip, c.clip + 4));
  }
  HmiSetPopupRects(nullptr, nullptr);
  EXPECT_EQ(HmiRectHidden(0, 0, 199, 119), 0u);
}

TEST(HmiPageGeometry, ScrollArrowGeometry) {
  struct Case {
    int32_t s;
    HmiScrollArrow g;
  } cases[] = {
      // s   q  a  w  m  bw
      {0, {0, 0, 4, 2, 3}},  {3, {0, 1, 4, 2, 3}},   {4, {1, 1, 4, 2, 5}},   {8, {2, 3, 2, 1, 5}},
      {13, {3, 5, 4, 2, 9}}, {16, {4, 6, 6, 3, 13}}, {24, {6, 9, 8, 4, 19}}, {31, {7, 12, 12, 6, 25}},
  };
  for (const Case& c : cases) {
    const HmiScrollArrow g = HmiScrollArrowGeometry(c.s);
    EXPECT_EQ((std::vector<int32_t>{g.q, g.a, g.w, g.m, g.bw}),
              (std::vector<int32_t>{c.g.q, c.g.a, c.g.w, c.g.m, c.g.bw}))
        << "s = " << c.s;
  }
}

TEST(HmiPageGeometry, ScrollThumb) {
  struct Case {
    uint32_t first, last, total;
    int32_t y1, y2, fh, top, bottom;
  } cases[] = {
      // L = (y2 - y1) - 2 fh
      {0, 10, 100, 0, 116, 8, 10, 16},  // L = 100
      {0, 100, 100, 0, 116, 8, 10, 106}, {50, 60, 100, 20, 136, 8, 80, 86},
      {0, 3, 0, 0, 116, 8, 10, 306},  // a total of 0 counts as 1
      {1, 2, 3, 10, 50, 10, 28, 31},  // L = 20: 20/3 = 6, 40/3 = 13
  };
  for (const Case& c : cases) {
    int32_t top = 0, bottom = 0;
    HmiScrollThumb(c.first, c.last, c.total, c.y1, c.y2, c.fh, &top, &bottom);
    EXPECT_EQ(top, c.top) << c.first << "/" << c.total;
    EXPECT_EQ(bottom, c.bottom) << c.last << "/" << c.total;
  }
}

// The arrows' rows: a down arrow widest first, an up arrow narrowest
// first, in black on the light-grey button; the colours are kept.
TEST_F(HmiPageTest, ScrollArrowRows) {
  HmiSetDrawColors(0x111111, 0x222222);
  HmiDrawScrollArrow(true, kHmiArrowFlat, 10, 100, 25);  // s = 16: q 4, a 6, m 3, bw 13
  HmiDrawScrollArrow(false, kHmiArrowFlat, 30, 100, 45);
  EXPECT_EQ(HmiGetForeground(), 0x111111u);
  EXPECT_EQ(HmiGetBackground(), 0x222222u);
  auto row = [&](int y) {
    std::string s;
    for (int x = 100 - 13; x <= 100; ++x)
      s += Pixel(x, y) == kHmiBlack ? '#' : Pixel(x, y) == kHmiLightGrey ? '.' : '?';
    return s;
  };
  EXPECT_EQ(row(15), "..............");
  EXPECT_EQ(row(16), "...########...");
  EXPECT_EQ(row(17), "....######....");
  EXPECT_EQ(row(18), ".....####.....");
  EXPECT_EQ(row(19), "......##......");
  EXPECT_EQ(row(20), "..............");
  EXPECT_EQ(row(36), "......##......");
  EXPECT_EQ(row(39), "...########...");
  EXPECT_EQ(Pixel(86, 20), kScreenColor);  // left of the button
}

// A scroll bar with 3D borders next to a flat one, for a current font 16
// high (arrow buttons 14 pixels wide).
TEST_F(HmiPageTest, ScrollBarPicture) {
  const std::vector<uint8_t> tall = UnicodeFont(0, 6, 16, 2, TitleGlyphs());
  ASSERT_EQ(Video_AddFontUnicode(tall.data(), 0, 0), 1u);
  ASSERT_EQ(Video_SetFont(AddressOf(tall.data())), 1u);
  HmiDrawScrollBar(20, 45, 100, true, 10, 60, 109);
  HmiDrawScrollBar(0, 30, 100, false, 10, 100, 109);
  EXPECT_TRUE(MatchesReference(Picture(), KW_HMI_TEST_DATA "/scroll_bars.png"));
}

}  // namespace
