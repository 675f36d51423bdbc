// The push and toggle button Button05 and the check box CheckBox01, the
// services through which the touch dispatch and Video_PushButton reach
// them, and the controls' face for the input layer (HmiControls.h).
//
// Button05 record (104 bytes, version 5): drawn visible (0) and drawn
// pressed (1), the resolved pressed and released texts (4, 8) and released
// and pressed bitmaps (12, 16), written by the control; identifier (20),
// x1 y1 x2 y2 (22-28), released text reference (32), released bitmap
// reference (36), font (40), border type (44: 3 raised when released and
// sunken when pressed) and width (45), released text, foreground and face
// colours (48, 52, 56), pressed ones (60, 64, 68), state byte (72),
// visibility word (76), pressed output address (80), pressed word (84),
// pressed text reference (88), pressed bitmap reference (92), flags (96),
// a word not read (98), mode (100: 1 toggle).
//
// CheckBox01 record (56 bytes, version 1): drawn checked (0), drawn
// visible (1), drawn selected (2), written by the control; value (4: the
// address of a BOOL, or a remote parameter address node << 24 | index << 8
// | subindex), visibility word (8), a BOOL word not read (12), foreground
// (16: the tick), background (20), selected foreground and background (24,
// 28), border colour (32), identifier (36), x1 y1 x2 y2 (38-44), border type
// (46) and width (48), a byte not read (49), state byte (50), touch enable
// (51), remote flag (52).
//
// Threads: the controls and the services run in the PLC task that draws the
// HMI (Video_PushButton under the drawing lock); the count and view of the
// registered controls also in the input threads (see HmiRegistry).
#pragma once

#include <stdint.h>

#include "HmiControls.h"
#include "HmiPage.h"  // kHmiButtonRecordSize

// Layout versions.
constexpr uint32_t kHmiButtonVersion = 5;
constexpr uint32_t kHmiCheckBoxVersion = 1;
constexpr uint32_t kHmiCheckBoxRecordSize = 56;

// Field numbers of HmiButtonField.
enum : uint32_t {
  kHmiButtonFieldX1 = 1,
  kHmiButtonFieldY1 = 2,
  kHmiButtonFieldX2 = 3,
  kHmiButtonFieldY2 = 4,
  kHmiButtonFieldId = 5,
  kHmiButtonFieldOutput = 6,
  kHmiButtonFieldVisibility = 7,
  kHmiButtonFieldUnread = 8,
  kHmiButtonFieldState = 9,
  kHmiButtonFieldMode = 10,
};
// Field numbers of HmiCheckBoxField.
enum : uint32_t {
  kHmiCheckBoxFieldX1 = 1,
  kHmiCheckBoxFieldY1 = 2,
  kHmiCheckBoxFieldX2 = 3,
  kHmiCheckBoxFieldY2 = 4,
  kHmiCheckBoxFieldId = 5,
  kHmiCheckBoxFieldValue = 6,
  kHmiCheckBoxFieldVisibility = 7,
  kHmiCheckBoxFieldUnreadWord = 8,
  kHmiCheckBoxFieldTouchEnable = 9,
  kHmiCheckBoxFieldUnreadByte = 10,
  kHmiCheckBoxFieldState = 11,
};
// The state byte of a Button05 record.
constexpr uint32_t kHmiButtonStateOffset = 72;

extern "C" {
// The controls of the function table: the record's address; 0.
uint32_t Button05(uint8_t* record);
uint32_t CheckBox01(uint8_t* record);
}

// Field 1 x1, 2 y1, 3 x2, 4 y2, 5 identifier, 6 pressed output address, 7
// visibility word (through its BOOL with `resolve` when it is 2 or more), 8
// the word at 98, 9 state byte, 10 mode; other versions and fields 0.
int32_t HmiButtonField(const uint8_t* record, uint32_t version, uint32_t field, bool resolve);
// Runs Button05 on a version-5 record.
void HmiRedrawButton(uint8_t* record, uint32_t version);
// Field 1 x1, 2 y1, 3 x2, 4 y2, 5 identifier, 6 value word, 7 visibility
// word and 8 the word at 12 (both through their BOOL with `resolve`), 9
// touch enable, 10 the byte at 49, 11 state byte; else 0.
int32_t HmiCheckBoxField(const uint8_t* record, uint32_t version, uint32_t field, bool resolve);
// Version 1, field 11: sets the state byte.
void HmiCheckBoxSetField(uint8_t* record, uint32_t version, uint32_t field, uint32_t value);
// Runs CheckBox01 when the check box family's version is 1.
void HmiRedrawCheckBox(uint8_t* record);

// Sets the controls' members of HmiPageControls (count, view, setState,
// redraw, output, setOutput, and the drop list's dropListOpen and
// dropListRelease), leaving the others as they are.
void HmiFillPageControls(HmiPageControls* controls);
// Those members: buttons, check boxes and combo boxes; the other kinds
// count none.
uint32_t HmiControlCount(HmiControlKind kind);
bool HmiControlGetView(HmiControlKind kind, uint32_t index, HmiControlView* out);
void HmiControlSetState(HmiControlKind kind, uint32_t index, uint8_t state);
void HmiControlRedraw(HmiControlKind kind, uint32_t index);
bool HmiButtonOutput(uint32_t button);
void HmiButtonSetOutput(uint32_t button, bool value);
