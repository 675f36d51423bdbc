// The on-screen keyboards this module provides to the HMI: a numeric keypad
// (types 2 to 5), an alphanumeric keyboard in lower and upper case (types 6
// to 8) and a small free layout of Up, Down, OK and Esc (type 1, the list
// editor's), all drawn into bitmaps at the first call, with a 6 x 8 font.
//
// The special keys send these codes; a PLC program that uses the keyboards
// sets the same codes in its special key table (Video_SetEditKey): index 0
// Enter 13, 1 Escape 27, 2 Delete 127, 5 Up 30, 6 Down 31, 9 Shift 14,
// 10 Caps Lock 15.
//
// Threads: built once, on the first call (the HMI's system start); read
// only afterwards.
#pragma once

#include <stdint.h>

#include "KwHmiKeyboard.h"

constexpr uint16_t kKbdEnter = 13;
constexpr uint16_t kKbdEscape = 27;
constexpr uint16_t kKbdDelete = 127;
constexpr uint16_t kKbdUp = 30;
constexpr uint16_t kKbdDown = 31;
constexpr uint16_t kKbdShift = 14;
constexpr uint16_t kKbdCapsLock = 15;

// The definition record (valid until the module is unloaded).
KwKeyboardDef* KbdDefinition();
