// 3D borders, lines and rectangles of pages and controls, and the bands
// along the screen's edges (Video_DrawFrames).
//
// A border is drawn outside its rectangle, in rings at distances 1, 2 ...
// from it, and leaves the inside untouched. Type 1 is raised: the inner ring
// white at top and left, dark grey at bottom and right, the outer ring light
// grey and black. Type 2 is sunken: inner ring black and light grey, outer
// ring dark grey and white. Any other type is plain: `width` rings in one
// colour. In every ring the top and left lines own the top-left corner and
// stop one pixel short of the other corners, which belong to the bottom and
// right lines (so a raised border's top-right and bottom-left corners are
// dark, as on a lit button).
//
// Threads: the PLC task that draws the HMI (and the controls), under the
// drawing lock when the program holds it.
#pragma once

#include <stdint.h>

// Border types.
constexpr uint32_t kHmiBorderPlain = 0;
constexpr uint32_t kHmiBorderRaised = 1;
constexpr uint32_t kHmiBorderSunken = 2;

extern "C" {
// Draws a border around the rectangle and restores the drawing foreground;
// 1. Width is read by plain borders only; 0 draws nothing.
uint32_t Video_DrawBorder(uint32_t type, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint8_t width,
                          uint32_t color);
// Erases the border drawn with the same arguments in the page background
// (raised and sunken ones as a plain border of width 2); the drawing
// background is then the colour set's background; 1.
uint32_t Video_DelBorder(uint32_t type, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint8_t width);
// Sets the drawing foreground and draws a line of that width: 1, or 0 (and
// nothing drawn) for width 0.
uint32_t Video_Line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t width, uint32_t color);
// Unless transparent, fills the rectangle with the fill colour (the page
// background is the drawing background afterwards); then draws an outline
// of `width` one-pixel rectangles centred on the given one (offsets 0, -1,
// +1, -2, +2 ..., negative outside) in the colour: 1, or 0 for width 0.
uint32_t Video_Rectangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t width, uint8_t transparent,
                         uint32_t color, uint32_t fillColor);
// Bands of the given widths (0: none) along the screen's edges; see
// HmiFrames.cpp; 1.
uint32_t Video_DrawFrames(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, uint32_t color,
                          uint8_t titleBar, uint32_t title, uint8_t titleIsResource, uint8_t closeBox, uint8_t style);
}

// Video_DrawBorder on any coordinates (rings may lie off the screen).
void HmiDrawBorder(uint32_t type, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t width, uint32_t color);
// A line of one pixel along a row or a column in the drawing foreground
// (restoring the page image where it is transparent).
void HmiDrawSpan(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The outline of a rectangle, one pixel wide, in the drawing foreground.
void HmiDrawOutline(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
