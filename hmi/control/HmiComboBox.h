// The combo box ComboBox03 and the drop list that it opens.
//
// ComboBox03 record (84 bytes, version 3): drawn value (0), drawn visible
// (4), drawn selected (5), value address in use (8: the variable, or the
// value buffer of the remote-parameter cache entry), cache entry (12, 0 for
// a local value), resolved enumeration (16), all written by the control;
// value (20: the address of the variable, or a remote parameter address
// node << 24 | index << 8 | subindex with the remote flag), visibility
// word (24), enable word (28), font (32), foreground (36), background (40),
// selected foreground (44) and background (48), border colour (52, also
// the frame of the list), identifier (56), x1 y1 x2 y2 (58-64), border type
// (66: also the style of the arrow button; nonzero draws the list's scroll
// bar in 3D), border width (67), tab index (68), state byte (69), edit flag
// (70: the focus opens the list), remote flag (71), IEC type code (72: 2 to
// 7 or 9 to 11), enumeration reference (76), result byte (80: the key that
// ended the last selection, written by the control).
//
// States: 0 inactive, 1 register and draw, 2 refresh, 3 selected, 4 draw,
// open the list and take keys until the selection ends, 10 open the list
// and take keys at once without drawing the box; others as 2. The drop list
// exists once for the HMI. While it is open the controls under it do not
// draw, the touch dispatch hands every release to it and the page-image
// restores spare it.
//
// Threads: ComboBox03 runs in the PLC task that draws the HMI. In state 4
// it is called with the drawing lock held, in state 10 without it; in both
// it releases the lock while the list is open and returns with it held. The
// list's drawing functions take the lock themselves; HmiDropListTouch is
// called by the touch dispatch under the lock and only posts key events
// (the selection itself is changed on the combo box's side, in its key
// loop). The open test and the list's rectangle are read without a lock.
#pragma once

#include <stdint.h>

#include "HmiPrint.h"  // HmiEnum

constexpr uint32_t kHmiComboBoxVersion = 3;
constexpr uint32_t kHmiComboBoxRecordSize = 84;
constexpr uint8_t kHmiStateKeysAtOnce = 10;

// Field numbers of HmiComboBoxField.
enum : uint32_t {
  kHmiComboBoxFieldX1 = 1,
  kHmiComboBoxFieldX2 = 2,
  kHmiComboBoxFieldY1 = 3,
  kHmiComboBoxFieldY2 = 4,
  kHmiComboBoxFieldId = 5,
  kHmiComboBoxFieldVisibility = 6,
  kHmiComboBoxFieldEnable = 7,
  kHmiComboBoxFieldEditFlag = 8,
  kHmiComboBoxFieldResult = 9,
  kHmiComboBoxFieldTab = 10,
  kHmiComboBoxFieldState = 11,
};

extern "C" {
// The control of the function table: the record's address; 0.
uint32_t ComboBox03(uint8_t* record);
}

// Version 3: field 1 x1, 2 x2, 3 y1, 4 y2 (in that order), 5 identifier, 6
// visibility word and 7 enable word (through their BOOL with `resolve`), 8
// edit flag, 9 result byte, 10 tab index, 11 state byte; else 0.
int32_t HmiComboBoxField(const uint8_t* record, uint32_t version, uint32_t field, bool resolve);
// Version 3, field 11: sets the state byte.
void HmiComboBoxSetField(uint8_t* record, uint32_t version, uint32_t field, uint32_t value);
// Runs ComboBox03 when the family's layout version is 3.
void HmiRedrawComboBox(uint8_t* record);

// Opens the list of the enumeration's texts below or above the box (x1, y1,
// x2, y2) with the entry of `value` selected and draws it: 1, or 0 for no
// enumeration, an empty one, no room for a row, a list open already, or a
// font whose width or height is 0 (that font's table entry then loses its
// identifier).
uint32_t HmiDropListOpen(const HmiEnum* enumeration, uint32_t font, int32_t value, uint8_t threeD, uint16_t x1,
                         uint16_t y1, uint16_t x2, uint16_t y2, uint8_t fieldWidth, uint32_t frameColor);
// Draws the open list (with its frame: also saves the screen under it).
void HmiDropListDraw(bool withFrame);
// Puts back the screen saved under the list, when it was saved, and forgets
// the list (under the drawing lock).
void HmiDropListClose();
// Forgets the list without touching the screen.
void HmiDropListReset();
uint32_t HmiDropListIsOpen();
// 1 when the list is open and overlaps the rectangle (edges included).
uint32_t HmiRectUnderDropList(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Each coordinate moved into the open list's rectangle; four zeros when it
// is closed.
void HmiClipRectToDropList(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t* ox1, int32_t* oy1, int32_t* ox2,
                           int32_t* oy2);
// The list's rectangle while it is open (HmiPopupRectFn).
bool HmiDropListOpenRect(int32_t r[4]);
uint32_t HmiDropListSelected();
// The first shown entry.
uint32_t HmiDropListFirst();
// Move the selection one entry down / up and redraw the list.
void HmiDropListDown();
void HmiDropListUp();
// A release at (x, y) while the list is open: the arrows of the scroll bar
// post Up and Down, a row posts Enter after noting the row as the pick, and
// anything outside the list posts Escape (key events).
void HmiDropListTouch(int32_t x, int32_t y);
// The row a touch picked, taken once (false when none is pending): the
// combo box's key loop makes it the selection when its Enter arrives.
bool HmiDropListTakePick(uint32_t* index);
// Makes entry `index` the selection (PLC side; nothing past the count).
void HmiDropListSelect(uint32_t index);
