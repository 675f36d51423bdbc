// The mouse cursor overlay: an arrow of 12 x 22 cells drawn over the screen
// by the cursor task of the input, kept intact by every drawing primitive.
//
// While the cursor is shown, a primitive's pixel that falls on one of the
// arrow's opaque cells goes into the save-under buffer instead of the screen
// (the pixel rule, HmiDraw.h), so the arrow stays on top and the buffer
// always holds what the screen shows once the arrow moves away. The overlay
// has a lock of its own, held by every primitive that may touch the arrow's
// cells while it is shown and by the cursor operations below, so that a
// primitive called without the drawing lock never interleaves with a move
// and tears the save-under buffer. It is never held while waiting for
// anything else; the cursor task takes the drawing lock before it.
//
// Threads: the input sets the cursor up at its start and the window close
// frees it after the input threads have ended; the cursor task places and
// moves it under the drawing lock; primitives of any thread obey it.
#pragma once

#include <stdint.h>

constexpr int kHmiCursorWidth = 12;
constexpr int kHmiCursorHeight = 22;
constexpr int kHmiCursorCells = kHmiCursorWidth * kHmiCursorHeight;
// Cell values of the shape: stored pixels, and this mark for a cell that
// lets the screen show through.
constexpr uint32_t kHmiCursorClearCell = 0x7EAF;
constexpr uint32_t kHmiCursorOutline = 0x00000000;
constexpr uint32_t kHmiCursorInterior = 0x0000FFFF;
// The save-under buffer's words before anything is saved into it.
constexpr uint32_t kHmiCursorInitialUnder = 0x0000FFFF;

// The shape, row by row (cell i = column + 12 x row).
const uint32_t* HmiCursorShape();

// Allocates the save-under buffer (every word kHmiCursorInitialUnder) and
// shows the cursor; false (logged) without memory, the cursor then stays
// hidden. Frees a buffer from before.
bool HmiCursorShow();
// Hides the cursor, frees its save-under buffer and forgets it.
void HmiCursorHide();
bool HmiCursorShown();

// Puts the cursor's top-left cell at (x, y) of the logical screen: saves
// what the screen shows under its opaque cells and draws them (cells off the
// screen are skipped and keep their saved words), so that the first move
// puts the screen back as it was. Nothing while the cursor is hidden.
void HmiCursorPlace(int32_t x, int32_t y);
// Moves the cursor to (x, y): what the save-under buffer holds goes back
// under the opaque cells at the old place, the screen under them at the new
// place is saved, and the cursor is drawn there. Cells off the screen are
// skipped. Nothing while the cursor is hidden.
void HmiCursorMoveTo(int32_t x, int32_t y);
void HmiCursorPosition(int32_t* x, int32_t* y);
// Word `cell` of the save-under buffer (0 when hidden or out of range).
uint32_t HmiCursorSavedPixel(int cell);
