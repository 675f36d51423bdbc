// The keyboard's key map: the Linux key code of a released key to the code
// that the HMI sends as a key event: a character, or a code of the
// program's special key table (Enter, Escape, arrows, ... as the program
// set them with Video_SetEditKey).
#pragma once

#include <stdint.h>

// Indices of the special key table that the keyboard produces.
enum HmiEditKey : uint8_t {
  kHmiKeyEnter = 0,
  kHmiKeyEscape = 1,
  kHmiKeyDelete = 2,
  kHmiKeyLeft = 3,
  kHmiKeyRight = 4,
  kHmiKeyUp = 5,
  kHmiKeyDown = 6,
  kHmiKeyBackspace = 7,
  kHmiKeyTab = 8,
  kHmiKeyShift = 9,
  kHmiKeyCapsLock = 10,
};
constexpr int kHmiEditKeyCount = 15;

// The code that key `key` sends: its character (upper case when `upper`,
// that is shift or caps lock), or the program's code for its special key,
// also passed through toupper when `upper`. 0 for a key without a mapping
// and for a special key that the program has not set (its code is 0):
// such a key sends nothing. `editKeys` holds the special key table
// (kHmiEditKeyCount codes).
uint8_t HmiMapKey(uint16_t key, bool upper, const uint8_t* editKeys);
