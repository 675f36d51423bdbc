// The pointer shared by every pointer source (mouse, touch screen, clicks
// requested by the program): pressed or not, and its last position in
// logical screen coordinates. Plain values written by the input threads and
// read by the dispatch and the PLC task (Video_PushButton).
#pragma once

#include <stdint.h>

// When not pressed: pressed at (x, y).
void HmiPointerPress(uint16_t x, uint16_t y);
// When pressed: moved to (x, y).
void HmiPointerMove(uint16_t x, uint16_t y);
// When pressed: released at (x, y).
void HmiPointerRelease(uint16_t x, uint16_t y);
// true and the position while pressed.
bool HmiPointerPressed(uint16_t* x, uint16_t* y);
// true and the last position while not pressed.
bool HmiPointerReleased(uint16_t* x, uint16_t* y);
bool HmiPointerIsPressed();
// Released at (0, 0).
void HmiPointerReset();
