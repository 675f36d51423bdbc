// The touch dispatch and the input focus. The dispatch turns the presses and
// releases of the pointer into events for the controls of the current page
// (HmiControls.h): a press sends type 4 for every visible button and check
// box under it, a release type 3 for the combo boxes and edit boxes under
// it, or, with the on-screen keyboard open, the key under it as type 1. A
// press is dispatched once, however long it lasts; every release re-arms the
// screen saver, and the release that ends a screen-saver period is not
// dispatched at all. The focus functions move the input focus between edit
// boxes and combo boxes by their tab indices.
//
// Threads: the dispatch runs in the input threads, the PLC functions in the
// PLC task that runs the HMI. Both take the drawing lock around hit tests
// and redraws (never around an editor, HmiDrawLock.h): a PLC program that
// holds Video_Lock must not call Video_EnterEditSel, Video_EnterEdit or
// Video_PushButton.
#pragma once

#include <stdint.h>

extern "C" {
// Moves the focus to control `id`: its result byte, or 255 when no edit box
// or combo box of that identifier can take the focus.
uint8_t Video_EnterEditSel(uint16_t id, uint8_t selectOnly);
uint8_t Video_EnterEdit(uint16_t id);
// The identifier of the next / previous focusable control in tab order (the
// focus does not move).
uint16_t Video_NextEdit(uint8_t editableOnly);
uint16_t Video_PrevEdit(uint8_t editableOnly);
// The first (last = 0) or last (1) focusable control; -1 when none.
int32_t Video_FirstLastEdit(uint8_t editableOnly, uint8_t last);
// 1 while Video_EnterEdit runs an editor.
uint8_t Video_IsInEdit();
// Follows a press on button `id` until it ends: 1 when it ended on the
// button, else 0. A halt of the calling task ends it as a release off the
// button (HmiCallerHalted).
uint32_t Video_PushButton(uint16_t id);
}

// After every press, move and release of the pointer.
void HmiTouchDispatch();
// The next press is dispatched again (the one before it ended unseen).
void HmiForgetDispatchedPress();
// The halves of the dispatch (called under the drawing lock).
void HmiDispatchPress(int32_t x, int32_t y);
void HmiDispatchRelease(int32_t x, int32_t y);
// The focus identifier (65535 for none); the page layer resets it.
uint16_t HmiGetFocus();
void HmiResetFocus();
// No focus, no press dispatched, not in edit: the state after load.
void HmiResetDispatch();
// Whether the on-screen keyboard is open (takes the drawing lock).
bool HmiOnScreenKeyboardOpen();
