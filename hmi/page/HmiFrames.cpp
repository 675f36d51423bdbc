// Video_DrawFrames: bands of a colour along the screen's edges, shaded to
// look raised, with an optional title area and close box in the top band.
//
// Layout: the top and bottom bands span the whole width; the left and
// right bands lie between them. Each band is shaded along its two long
// edges, and along a short edge where it meets the screen's corner because
// the neighbouring band there is absent. Shading k (from 0) of an edge is
// one line k pixels inside it: the light colours on top and left edges, the
// dark ones on bottom and right edges, so that the light sequence starts at
// the screen's top and left edges and the dark one at its bottom and right
// edges. The lines of step k stop k pixels short of a shaded neighbouring
// edge; the light lines are drawn first and the dark ones over them, so the
// dark lines own the top-right and bottom-left corners of each step, as in
// a raised border.
//
// The title area lies in the top band inside its shading: th pixels high
// (the title bar's height of pages), cut at the band's shading. The close
// box sits at its right end like a page's (3 pixels from the top, 4 from
// the right end) and is drawn whether or not the title fits.
#include <algorithm>

#include "HmiBorders.h"
#include "HmiDraw.h"
#include "HmiPage.h"
#include "HmiWindow.h"

namespace {
// clang-format off
constexpr uint32_t kLight1[] = {kHmiLightGrey, kHmiWhite, kHmiLightGrey};
constexpr uint32_t kDark1[] = {kHmiBlack, kHmiDarkGrey, kHmiLightGrey};
constexpr uint32_t kLight2[] = {kHmiLightGrey, kHmiWhite, kHmiLightGrey, kHmiLightGrey, kHmiDarkGrey, kHmiBlack};
constexpr uint32_t kDark2[] = {kHmiBlack, kHmiDarkGrey, kHmiLightGrey, kHmiLightGrey, kHmiWhite, kHmiLightGrey};
// clang-format on

struct Shading {
  const uint32_t* light;
  const uint32_t* dark;
  int32_t lines;
};

Shading ShadingOf(uint8_t style) {
  switch (style) {
    case 1: return {kLight1, kDark1, 3};
    case 2: return {kLight2, kDark2, 6};
    default: return {nullptr, nullptr, 0};
  }
}

struct Band {
  int32_t x1, y1, x2, y2;
  bool top, left, bottom, right;  // edges that are shaded
};

void DrawBand(const Band& b, uint32_t color, const Shading& s) {
  if (b.x2 < b.x1 || b.y2 < b.y1) return;
  HmiSetBackground(color);
  HmiFillRect(b.x1, b.y1, b.x2, b.y2);
  for (int32_t k = 0; k < s.lines; ++k) {
    const int32_t l = b.x1 + (b.left ? k : 0), r = b.x2 - (b.right ? k : 0);
    const int32_t t = b.y1 + (b.top ? k : 0), bt = b.y2 - (b.bottom ? k : 0);
    HmiSetForeground(s.light[k]);
    if (b.top) HmiDrawSpan(l, b.y1 + k, r, b.y1 + k);
    if (b.left) HmiDrawSpan(b.x1 + k, t, b.x1 + k, bt);
    HmiSetForeground(s.dark[k]);
    if (b.bottom) HmiDrawSpan(l, b.y2 - k, r, b.y2 - k);
    if (b.right) HmiDrawSpan(b.x2 - k, t, b.x2 - k, bt);
  }
}

// The close box of a frame: a light-grey square with a raised border and a
// black cross of width 2, inset by a fifth of its side.
void DrawFrameCloseBox(int32_t areaX2, int32_t areaY1, int32_t th) {
  const int32_t side = th - 6;
  if (side <= 0) return;
  const int32_t x1 = areaX2 - 3 - side, y1 = areaY1 + 3;
  const int32_t x2 = areaX2 - 4, y2 = y1 + side - 1;
  HmiSetBackground(kHmiLightGrey);
  HmiFillRect(x1, y1, x2, y2);
  HmiDrawBorder(kHmiBorderRaised, x1, y1, x2, y2, 0, 0);
  const int32_t inset = side / 5;
  HmiSetForeground(kHmiBlack);
  HmiDrawThickLine(x1 + inset, y1 + inset, x2 - inset, y2 - inset, 2);
  HmiDrawThickLine(x2 - inset, y1 + inset, x1 + inset, y2 - inset, 2);
}
}  // namespace

uint32_t Video_DrawFrames(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, uint32_t color,
                          uint8_t titleBar, uint32_t title, uint8_t titleIsResource, uint8_t closeBox, uint8_t style) {
  const int32_t w = HmiScreenWidth(), h = HmiScreenHeight();
  const uint32_t foreground = HmiGetForeground(), background = HmiGetBackground();
  const Shading s = ShadingOf(style);
  const bool l = left != 0, t = top != 0, r = right != 0, b = bottom != 0;
  if (t) DrawBand({0, 0, w - 1, top - 1, true, !l, true, !r}, color, s);
  if (b) DrawBand({0, h - bottom, w - 1, h - 1, true, !l, true, !r}, color, s);
  const int32_t sideTop = t ? top : 0, sideBottom = h - 1 - (b ? bottom : 0);
  if (l) DrawBand({0, sideTop, left - 1, sideBottom, !t, true, !b, true}, color, s);
  if (r) DrawBand({w - right, sideTop, w - 1, sideBottom, !t, true, !b, true}, color, s);

  if (t && titleBar != 0) {
    const int32_t th = HmiTitleBarHeight();
    const int32_t x1 = l ? 0 : s.lines, x2 = w - 1 - (r ? 0 : s.lines);
    const int32_t y1 = s.lines, y2 = std::min(s.lines + th - 1, top - 1 - s.lines);
    if (y2 >= y1) {
      HmiSetBackground(HmiGetTitleProps().background);
      HmiFillRect(x1, y1, x2, y2);
      if (top >= th) HmiPrintTitle(HmiTitleText(title, titleIsResource != 0), x1, y1, x2, y2, closeBox != 0);
    }
    if (closeBox != 0) DrawFrameCloseBox(x2, y1, th);
  }
  HmiSetDrawColors(foreground, background);
  return 1;
}
