/*
 * Builds borders, lines and outlines out of straight lines that HmiDrawThickLine draws in the
 * shared drawing foreground. Borders are laid ring by ring outside the rectangle, and erasing one
 * runs the same ring code in the page background colour. Because the colours are shared drawing
 * state, the order of setting a colour and drawing matters. HmiDrawBorder puts the foreground
 * back, while Video_Line and Video_Rectangle leave theirs set for the caller.
 */
#include "HmiBorders.h"

#include "HmiDraw.h"
#include "HmiPage.h"

namespace {
// One ring at distance d outside the rectangle: the light colour on the top
// and left lines (the top-left corner theirs), the dark one on the bottom
// and right lines (the three other corners theirs).
void Ring(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t d, uint32_t light, uint32_t dark) {
  // For a rectangle 10,10 to 20,20 at d = 2 the ring runs from 8,8 to 22,22: the light lines end
  // at 21, the dark ones cover 8 to 22.
  const int32_t l = x1 - d, t = y1 - d, r = x2 + d, b = y2 + d;
  HmiSetForeground(light);
  HmiDrawSpan(l, t, r - 1, t);
  HmiDrawSpan(l, t, l, b - 1);
  HmiSetForeground(dark);
  HmiDrawSpan(l, b, r, b);
  HmiDrawSpan(r, t, r, b);
}

// The outline offsets of Video_Rectangle: 0, -1, +1, -2, +2 ...
int32_t OutlineOffset(int32_t k) { return k % 2 == 1 ? -(k + 1) / 2 : k / 2; }
}  // namespace

void HmiDrawSpan(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { HmiDrawThickLine(x1, y1, x2, y2, 1); }

void HmiDrawOutline(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  HmiDrawSpan(x1, y1, x2, y1);
  HmiDrawSpan(x1, y2, x2, y2);
  HmiDrawSpan(x1, y1, x1, y2);
  HmiDrawSpan(x2, y1, x2, y2);
}

void HmiDrawBorder(uint32_t type, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t width, uint32_t color) {
  const uint32_t foreground = HmiGetForeground();
  switch (type) {
    case kHmiBorderRaised:
      Ring(x1, y1, x2, y2, 1, kHmiWhite, kHmiDarkGrey);
      Ring(x1, y1, x2, y2, 2, kHmiLightGrey, kHmiBlack);
      break;
    case kHmiBorderSunken:
      Ring(x1, y1, x2, y2, 1, kHmiBlack, kHmiLightGrey);
      Ring(x1, y1, x2, y2, 2, kHmiDarkGrey, kHmiWhite);
      break;
    default:
      for (uint32_t d = 1; d <= width; ++d) Ring(x1, y1, x2, y2, static_cast<int32_t>(d), color, color);
      break;
  }
  HmiSetForeground(foreground);
}

uint32_t Video_DrawBorder(uint32_t type, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint8_t width,
                          uint32_t color) {
  // The coordinates widen to int32_t, so x1 = 0 puts the first ring at -1 instead of wrapping to
  // 65535.
  HmiDrawBorder(type, x1, y1, x2, y2, width, color);
  return 1;
}

uint32_t Video_DelBorder(uint32_t type, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint8_t width) {
  const bool threeD = type == kHmiBorderRaised || type == kHmiBorderSunken;
  // The 3D types draw two rings whatever width was passed, so the caller's width cannot be used
  // for them.
  HmiDrawBorder(kHmiBorderPlain, x1, y1, x2, y2, threeD ? 2 : width, HmiPageBackground());
  uint32_t colors[4];
  HmiGetColors(colors);
  HmiSetBackground(colors[1]);
  return 1;
}

uint32_t Video_Line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t width, uint32_t color) {
  if (width == 0) return 0;
  HmiSetForeground(color);
  HmiDrawThickLine(x1, y1, x2, y2, width);
  return 1;
}

uint32_t Video_Rectangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t width, uint8_t transparent,
                         uint32_t color, uint32_t fillColor) {
  if (transparent == 0) {
    HmiSetBackground(fillColor);
    HmiFillRect(x1, y1, x2, y2);
    HmiSetBackground(HmiPageBackground());
  }
  // A width of 0 still leaves the fill above drawn, although the result is 0.
  if (width == 0) return 0;
  HmiSetForeground(color);
  for (int32_t k = 0; k < width; ++k) {
    // Width 3 gives offsets 0, -1 and 1; width 4 adds -2, so an even width has its extra line
    // outside.
    const int32_t o = OutlineOffset(k);
    HmiDrawOutline(x1 + o, y1 + o, x2 - o, y2 - o);
  }
  return 1;
}
