// Geometry services of pages for the controls: the rectangle around a
// border, clipping to the screen, tests against the open on-screen keyboard
// and drop list, and the scroll bar of lists.
//
// Threads: the PLC task that draws the HMI, under the drawing lock when the
// program holds it (the popup tests read the popups' rectangles through the
// drawing layer, HmiDraw.h).
#pragma once

#include <stdint.h>

// Grows the rectangle by d (2 for a 3D border, else the width): x1 and y1
// only when greater than d, x2 and y2 always, limited to the last column
// and row of the screen.
void HmiBorderOuterRect(bool threeD, uint16_t* x1, uint16_t* y1, uint16_t* x2, uint16_t* y2, uint32_t width);
// 0 when x1 or y1 lies beyond the screen or x2 or y2 is 0; else limits x2
// and y2 to the last column and row and gives 1.
uint32_t HmiClipRectToScreen(uint16_t* x1, uint16_t* y1, uint16_t* x2, uint16_t* y2);
// 1 when the on-screen keyboard is open and overlaps the rectangle.
uint32_t HmiRectUnderKeyboard(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The part of the rectangle inside the open keyboard's rectangle into
// out = (x1, y1, x2, y2); four zeros when they do not overlap.
void HmiClipRectToKeyboard(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t out[4]);
// 1 when the rectangle overlaps the open keyboard or the open drop list (a
// hidden control does not draw).
uint32_t HmiRectHidden(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// The scroll bar of lists. An arrow button s pixels high: q = s/4 rows of
// arrow, the first a = (s - q)/2 pixels below the button's top; with
// a < 2 the arrow's base w = 4 and its margin m = 2, else w = a with the
// lowest bit cleared and m = a/2; the button is bw = w + 2q - 1 pixels wide
// (it spans x2 - bw to x2).
struct HmiScrollArrow {
  int32_t q, a, w, m, bw;
};
HmiScrollArrow HmiScrollArrowGeometry(int32_t s);
// Arrow button styles.
constexpr uint32_t kHmiArrowFlat = 0;
constexpr uint32_t kHmiArrowRaised = 1;      // a raised border around the button
constexpr uint32_t kHmiArrowRaisedEdge = 2;  // a raised border on its outer 2 pixels
// The arrow button from y1 to y2 ending at x2: light grey, black arrow
// rows, widest first for a down arrow.
void HmiDrawScrollArrow(bool down, uint32_t style, int32_t y1, int32_t x2, int32_t y2);
// The thumb's rows for items first to last of total on a bar from y1 to
// y2 whose arrows are fh high (total is taken as at least 1).
void HmiScrollThumb(uint32_t first, uint32_t last, uint32_t total, int32_t y1, int32_t y2, int32_t fh, int32_t* top,
                    int32_t* bottom);
// The scroll bar from y1 to y2 ending at x2, bw(fh) wide for the current
// font's height fh: a white track, the light-grey thumb, arrows at both
// ends; 3D adds a sunken border to the track and raised ones to the thumb
// and the arrows. The drawing colours are restored.
void HmiDrawScrollBar(uint32_t first, uint32_t last, uint32_t total, bool threeD, int32_t y1, int32_t x2, int32_t y2);
