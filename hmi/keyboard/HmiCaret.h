// The caret: the underline, two pixels high, that marks the edit position
// in an edit box. It keeps the pixels it covers and puts them back when it
// moves or hides.
//
// Threads: the PLC task of the editor, under the drawing lock.
#pragma once

#include <stdint.h>

// Width of the caret and the cell height of the font (the caret lies on the
// cell's two bottom rows).
void HmiCaretSetSize(uint32_t width, uint32_t cellHeight);
void HmiCaretSetColour(uint32_t colour);
// Moves the caret to the cell whose top-left corner is (x, y).
void HmiCaretMove(int32_t x, int32_t y);
// Places the caret under character `position` of the UTF-8 text printed at
// x0 in the current font: mode 32 left-aligned (x0 is the left end), mode 8
// right-aligned (x0 is the right end). The caller then shows it.
void HmiCaretPlace(int32_t x0, uint32_t position, const char* text, uint32_t mode);
// Shows (draws) or hides the caret.
void HmiCaretShow(uint32_t on);
// Forgets the caret without drawing (the HMI's initialisation).
void HmiCaretRemove();
// For tests: the caret's rectangle and whether it is visible.
void HmiCaretState(int32_t* x, int32_t* y, uint32_t* width, bool* visible);
