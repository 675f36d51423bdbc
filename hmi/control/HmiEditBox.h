// The edit box EditBox03: a field that shows a PLC variable or a remote
// parameter (an integer, a REAL, a STRING, or an integer shown as the text
// of an enumeration) and lets the user change it in place with one of the
// editors of HmiEditors.h. Also the edit box registry with its redraw
// marks, the editing limits that the on-screen keypad shows, and the
// conversions and checks of an entry.
//
// EditBox03 record (108 bytes, layout version 3): drawn visible (0), value
// address in use (4), remote cache entry (8), resolved enumeration (12), all
// written by the control; identifier (16), x1 y1 x2 y2 (18-24), font (28),
// border type (32), foreground (36), background (40), selected foreground
// (44) and background (48), border width (52), border colour (56), edit
// flag (60), value word (64), IEC type code (68), minimum (72) and maximum
// (76) limit words, format word (80), visibility word (84), enable word
// (88), tab index (92), state byte (93), hint word (96), enumeration
// reference (100), result byte (104, written by the control).
//
// Format word: the number format of HmiPrint.h with bit 2 remote value,
// bits 14-15 and 16-17 the minimum and maximum limit modes (0 none, 1
// literal, 2 address) and bit 18 hint is a language string reference.
// For a STRING the minimum is the byte size of the variable and the
// maximum its largest number of characters.
//
// Threads: the box runs in the PLC task that draws the HMI. In the states
// that draw (1 to 3) and in state 4 it is called under the drawing lock,
// in state 10 without it. An edit holds the lock around its drawing steps,
// never while the editor waits for a key, and returns holding it in both
// states. The edit buffers and the editing limits are shared by all boxes;
// one edit runs at a time.
#pragma once

#include <stdint.h>

#include "HmiKeyboard.h"

constexpr uint32_t kHmiEditBoxRecordSize = 108;
constexpr uint8_t kHmiEditBoxVersion = 3;
// The state that runs the editor at once, without showing the start.
constexpr uint8_t kHmiStateEditNow = 10;

// Format word bits of the edit box.
constexpr uint32_t kHmiEditFmtRemote = 1u << 2;
constexpr uint32_t kHmiEditFmtHintString = 1u << 18;
constexpr uint32_t HmiEditMinMode(uint32_t format) { return format >> 14 & 3; }
constexpr uint32_t HmiEditMaxMode(uint32_t format) { return format >> 16 & 3; }
constexpr uint32_t kHmiLimitNone = 0, kHmiLimitLiteral = 1, kHmiLimitAddress = 2;

// Field numbers of HmiEditBoxField.
enum : uint32_t {
  kHmiEditFieldX1 = 1,
  kHmiEditFieldY1 = 2,
  kHmiEditFieldX2 = 3,
  kHmiEditFieldY2 = 4,
  kHmiEditFieldId = 5,
  kHmiEditFieldValue = 6,
  kHmiEditFieldType = 7,
  kHmiEditFieldFormat = 8,
  kHmiEditFieldVisibility = 9,
  kHmiEditFieldEnable = 10,
  kHmiEditFieldEditFlag = 11,
  kHmiEditFieldResult = 12,
  kHmiEditFieldTab = 13,
  kHmiEditFieldState = 14,
  kHmiEditFieldCache = 15,
  kHmiEditFieldInUse = 16,
  // 17, 18, 19: kHmiEditFieldMin, kHmiEditFieldMax, kHmiEditFieldHint
};

extern "C" {
// The control; 0.
uint32_t EditBox03(uint8_t* record);
// Marks every registered edit box for redraw; 1.
uint32_t Video_ForceRefresh(uint32_t any);
// The value that the first registered box with that identifier shows, read
// at its type's width (sign-extended for SINT, INT and DINT; a REAL as its
// bit pattern); 0 without such a box, for a STRING and for a remote box
// without a valid cached value.
uint32_t GetEditValue(uint16_t id);
}

int32_t HmiEditBoxField(const uint8_t* record, uint32_t version, uint32_t field, bool resolve);
// Field 14 sets the state byte; anything else does nothing.
void HmiEditBoxSetField(uint8_t* record, uint32_t version, uint32_t field, uint32_t value);
// Runs EditBox03 when the family's layout version is 3.
void HmiRedrawEditBox(uint8_t* record);
// Marks the registry slot of the record (or slot `index`) for redraw.
void HmiMarkEditRedraw(const uint8_t* record);
void HmiMarkEditRedrawAt(uint32_t index);
// The first registered box with that identifier, nullptr when none.
uint8_t* HmiFindEditBox(uint16_t id);
// The focused box's value: 1 and the address of its value, or 0 (address
// 0) when there is no focused box or a remote value is not valid; type and
// format are given whenever the box exists.
uint32_t HmiFocusedEditValue(uint32_t* address, uint8_t* type, uint32_t* format);
// The focused box's limit or hint (kHmiEditFieldMin/Max/Hint): 1, or 0
// when no box has the focus.
uint32_t HmiFocusedEditLimit(uint32_t field, uint32_t* word, uint8_t* type, uint32_t* format, uint8_t* present,
                             uint8_t* literal, uint8_t* isLanguageString);
// What the on-screen keyboard reads of the focused box (HmiSetKeyboardEditBox).
const HmiKeyboardEditBox* HmiEditBoxKeyboardServices();

// The editing limits: those of the edit that runs or ran last.
constexpr uint32_t kHmiLimitMinSet = 1, kHmiLimitMaxSet = 2;
void HmiSetEditLimits(uint32_t minWord, uint32_t maxWord, uint32_t type, uint32_t format);
void HmiGetEditLimits(uint32_t* type, uint32_t* which, double* min, double* max);

// 1 above, -1 below the range of the type, else 0 (REAL and 32-bit types
// always 0; an unknown code -1).
int32_t HmiCheckTypeRange(int32_t value, uint32_t type);
// The value word against the limits of the format word: -1 below the
// minimum, 1 above the maximum, else 0.
int32_t HmiCheckLimits(uint32_t value, uint32_t minWord, uint32_t maxWord, uint32_t type, uint32_t format);
// The whole text as a signed or unsigned 32-bit number in the base; *error
// 0, 1 (characters left, an overflow upwards) or -1 (an overflow
// downwards; a "-" in an unsigned text).
uint32_t HmiParseSigned(const char* text, uint32_t base, int32_t* error);
uint32_t HmiParseUnsigned(const char* text, uint32_t base, int32_t* error);
// The first character after the leading spaces; with `move` the text is
// moved left over them and the text itself is given.
char* HmiSkipBlanks(char* text, bool move);
void HmiTrimTrailingBlanks(char* text);
