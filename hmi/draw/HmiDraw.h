// Drawing: the drawing target and colours, the page image, the pixel rule
// and the primitives that every part of the HMI draws with.
//
// Coordinates are logical (after the display rotation), x2 and y2
// inclusive. Colours are HMI colours 0xRRGGBB (HmiColor.h); the drawing
// colours are kept with their stored pixels.
//
// Pixel rule: a pixel (x, y) written into the drawing target is skipped when
// it lies off the target; when the cursor is shown, the target is the screen
// surface and (x, y) falls on an opaque cell of the cursor, it goes into the
// cursor's save-under buffer (HmiCursor.h); else it is stored at its mapped
// place. A pixel is read by the same rule. Fills and lines follow the rule;
// copies (and so the restores from the page image) move stored pixels as
// they are and overwrite the cursor's cells.
//
// Threads: the primitives take no drawing lock; callers serialise through it
// (HmiDrawLock.h). A primitive that may touch the shown cursor's cells holds
// the cursor overlay's own lock for its duration, so that it cannot tear the
// save-under buffer of a cursor move running in the cursor task.
#pragma once

#include <stdint.h>

#include "HmiColor.h"
#include "HmiSurface.h"

// Drawing colours (they start as 0).
void HmiSetDrawColors(uint32_t foreground, uint32_t background);
void HmiSetForeground(uint32_t color);
void HmiSetBackground(uint32_t color);
// The colours as set (a top byte included), not the stored pixels.
uint32_t HmiGetForeground();
uint32_t HmiGetBackground();
// Sets the stored pixels alone, leaving the colours as read back unchanged
// (the window set-up's start values).
void HmiSetDrawPixels(uint32_t foregroundPixel, uint32_t backgroundPixel);
uint32_t HmiGetForegroundPixel();
uint32_t HmiGetBackgroundPixel();

// The current colour set: foreground, background, selected foreground and
// selected background, as the page layer's Video_SetColors sets it (all 0
// until then); text output and the controls read it.
void HmiSetColorSet(const uint32_t colors[4]);
void HmiGetColors(uint32_t colors[4]);

// The drawing target: the screen surface (HmiWindow.h) unless switched. Never
// nullptr: setting nullptr makes an empty surface the target, into which
// drawing does nothing.
HmiSurface* HmiGetTarget();
void HmiSetTarget(HmiSurface* target);

// The page image (the pages' back buffer): nullptr until the page layer
// creates it; restores from it do nothing then.
HmiSurface* HmiGetPageImage();
void HmiSetPageImage(HmiSurface* page);

// The rectangles of the open on-screen keyboard and the open drop list, as
// the layers that own them report them: fills r = (x1, y1, x2, y2) and gives
// true while the popup is open. Either may be nullptr (no such popup).
using HmiPopupRectFn = bool (*)(int32_t r[4]);
void HmiSetPopupRects(HmiPopupRectFn keyboard, HmiPopupRectFn dropList);
// The rectangle of the open on-screen keyboard, of the open drop list: true
// and r = (x1, y1, x2, y2) while it is open.
bool HmiKeyboardRect(int32_t r[4]);
bool HmiDropListRect(int32_t r[4]);
// True when (x, y) lies in the rectangle of the open on-screen keyboard or
// the open drop list.
bool HmiPointUnderPopup(int32_t x, int32_t y);

// One pixel of stored value `pixel` into the drawing target by the pixel rule.
void HmiPutPixel(int32_t x, int32_t y, uint32_t pixel);
// The stored pixel at (x, y) of the drawing target by the pixel rule; 0 off
// the target.
uint32_t HmiReadPixel(int32_t x, int32_t y);

// Fills with the drawing background (restores the page image when it is the
// transparent colour). Clipped to the target; inverted rectangles fill
// nothing.
void HmiFillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Copies the rectangle of the page image onto the same place of the target;
// the part beyond the target is left out.
void HmiRestoreRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// HmiRestoreRect, leaving out the part covered by the open on-screen
// keyboard (first) or drop list.
void HmiRestoreRectAroundPopup(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Copies rectangle (x1, y1, x2, y2) of `source` to (dx, dy) of the target,
// limited to both surfaces: each corner beyond its surface is moved to its
// last column or row, and the smaller width and height win, keeping x1 and
// dx. Nothing for an inverted rectangle.
void HmiCopyRect(uint16_t dx, uint16_t dy, const HmiSurface* source, uint16_t x1, uint16_t y1, uint16_t x2,
                 uint16_t y2);
// A line of one pixel in the drawing foreground (restored from the page
// image where the foreground is the transparent colour). The end points are
// clipped to the columns of the logical screen; rows follow the pixel rule.
void HmiDrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// A line of `width` pixels: vertical lines grow to the right, horizontal
// ones downward, others are `width` one-pixel lines stacked downward.
void HmiDrawThickLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t width);
