/*
 * Computes and tests rectangles with inclusive corners, and paints the scroll bar of lists. The
 * popup tests fetch the keyboard's or drop list's rectangle anew at each call, so no state is kept
 * here. One arrow geometry, derived from the font height, sets the width shared by track, thumb
 * and arrow buttons.
 */
#include "HmiGeometry.h"

#include <algorithm>

#include "HmiBorders.h"
#include "HmiDraw.h"
#include "HmiFont.h"
#include "HmiPage.h"
#include "HmiWindow.h"

namespace {
// Edges are inclusive: rectangles that share a single pixel column or row overlap.
bool Overlap(const int32_t r[4], int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return x1 <= r[2] && x2 >= r[0] && y1 <= r[3] && y2 >= r[1];
}

// Keeps the drawing colours over a scope.
class KeepColors {
 public:
  KeepColors() : foreground_(HmiGetForeground()), background_(HmiGetBackground()) {}
  ~KeepColors() { HmiSetDrawColors(foreground_, background_); }
  // A copy would restore the colours a second time, at the end of its own scope.
  KeepColors(const KeepColors&) = delete;
  KeepColors& operator=(const KeepColors&) = delete;

 private:
  uint32_t foreground_, background_;
};

void FillWith(uint32_t color, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  HmiSetBackground(color);
  HmiFillRect(x1, y1, x2, y2);
}
}  // namespace

void HmiBorderOuterRect(bool threeD, uint16_t* x1, uint16_t* y1, uint16_t* x2, uint16_t* y2, uint32_t width) {
  const uint32_t d = threeD ? 2 : width;
  // With d = 2, x1 = 3 becomes 1 but x1 = 2 stays 2; the test also keeps the unsigned subtraction
  // from wrapping.
  if (*x1 > d) *x1 = static_cast<uint16_t>(*x1 - d);
  if (*y1 > d) *y1 = static_cast<uint16_t>(*y1 - d);
  const uint32_t lastColumn = HmiScreenWidth() > 0 ? HmiScreenWidth() - 1u : 0;
  const uint32_t lastRow = HmiScreenHeight() > 0 ? HmiScreenHeight() - 1u : 0;
  *x2 = static_cast<uint16_t>(std::min(*x2 + d, lastColumn));
  *y2 = static_cast<uint16_t>(std::min(*y2 + d, lastRow));
}

uint32_t HmiClipRectToScreen(uint16_t* x1, uint16_t* y1, uint16_t* x2, uint16_t* y2) {
  const uint16_t w = HmiScreenWidth(), h = HmiScreenHeight();
  // A screen size of 0 ends here too, so w - 1 and h - 1 below cannot wrap.
  if (*x1 >= w || *y1 >= h || *x2 == 0 || *y2 == 0) return 0;
  *x2 = std::min<uint16_t>(*x2, w - 1);
  *y2 = std::min<uint16_t>(*y2, h - 1);
  return 1;
}

uint32_t HmiRectUnderKeyboard(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  int32_t k[4];
  // k is filled only when the call succeeds, so the order of the two tests matters.
  return HmiKeyboardRect(k) && Overlap(k, x1, y1, x2, y2) ? 1 : 0;
}

void HmiClipRectToKeyboard(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t out[4]) {
  int32_t k[4];
  if (!HmiKeyboardRect(k) || !Overlap(k, x1, y1, x2, y2)) {
    std::fill_n(out, 4, 0);
    return;
  }
  out[0] = std::max(x1, k[0]);
  out[1] = std::max(y1, k[1]);
  out[2] = std::min(x2, k[2]);
  out[3] = std::min(y2, k[3]);
}

uint32_t HmiRectHidden(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  int32_t r[4];
  if (HmiKeyboardRect(r) && Overlap(r, x1, y1, x2, y2)) return 1;
  return HmiDropListRect(r) && Overlap(r, x1, y1, x2, y2) ? 1 : 0;
}

HmiScrollArrow HmiScrollArrowGeometry(int32_t s) {
  HmiScrollArrow g{};
  g.q = s / 4;
  g.a = (s - g.q) / 2;
  if (g.a < 2) {
    g.w = 4;
    g.m = 2;
  } else {
    g.w = g.a & ~1;
    g.m = g.a / 2;
  }
  // For s = 16: q = 4, a = 6, w = 6, m = 3, bw = 13.
  g.bw = g.w + 2 * g.q - 1;
  return g;
}

void HmiDrawScrollArrow(bool down, uint32_t style, int32_t y1, int32_t x2, int32_t y2) {
  const KeepColors keep;
  const HmiScrollArrow g = HmiScrollArrowGeometry(y2 - y1 + 1);
  const int32_t x1 = x2 - g.bw;
  FillWith(kHmiLightGrey, x1, y1, x2, y2);
  if (style == kHmiArrowRaised) HmiDrawBorder(kHmiBorderRaised, x1, y1, x2, y2, 0, 0);
  if (style == kHmiArrowRaisedEdge) HmiDrawBorder(kHmiBorderRaised, x1 + 2, y1 + 2, x2 - 2, y2 - 2, 0, 0);
  HmiSetForeground(kHmiBlack);
  for (int32_t k = 0; k < g.q; ++k) {
    // Row k of a down arrow is the line k of the widest first; an up arrow
    // takes the same lines in the opposite order.
    const int32_t line = down ? k : g.q - 1 - k;
    // As w is twice m, line k is 2(q - k) pixels wide: 8, 6, 4, 2 for q = 4.
    HmiDrawSpan(x1 + g.m + line, y1 + g.a + k, x2 - g.m - line, y1 + g.a + k);
  }
}

void HmiScrollThumb(uint32_t first, uint32_t last, uint32_t total, int32_t y1, int32_t y2, int32_t fh, int32_t* top,
                    int32_t* bottom) {
  // At least 1 avoids a division by zero; 64 bits hold the products below. With y1 = 0, y2 = 199,
  // fh = 16 and items 10 to 20 of 40, length is 167 and the thumb runs from 59 to 97.
  const int64_t all = std::max<uint32_t>(total, 1);
  const int64_t length = int64_t{y2} - y1 - 2 * int64_t{fh};
  *top = static_cast<int32_t>(y1 + fh + length * first / all + 2);
  *bottom = static_cast<int32_t>(y1 + fh + length * last / all - 2);
}

void HmiDrawScrollBar(uint32_t first, uint32_t last, uint32_t total, bool threeD, int32_t y1, int32_t x2, int32_t y2) {
  const KeepColors keep;
  const int32_t fh = HmiGetCurrentFont()->height;
  const int32_t x1 = x2 - HmiScrollArrowGeometry(fh).bw;
  FillWith(kHmiWhite, x1, y1, x2, y2);
  if (threeD) HmiDrawBorder(kHmiBorderSunken, x1 + 2, y1 + 2, x2 - 2, y2 - 2, 0, 0);
  // The thumb spans the bar's width.
  int32_t top = 0, bottom = 0;
  HmiScrollThumb(first, last, total, y1, y2, fh, &top, &bottom);
  // The 2-pixel gaps at both ends can use up a short thumb; then none is drawn.
  if (bottom >= top) {
    FillWith(kHmiLightGrey, x1, top, x2, bottom);
    if (threeD) HmiDrawBorder(kHmiBorderRaised, x1 + 2, top + 2, x2 - 2, bottom - 2, 0, 0);
  }
  const uint32_t style = threeD ? kHmiArrowRaisedEdge : kHmiArrowFlat;
  // The arrows come last because they cover the ends of the track and its border.
  HmiDrawScrollArrow(false, style, y1, x2, y1 + fh - 1);
  HmiDrawScrollArrow(true, style, y2 - fh + 1, x2, y2);
}
