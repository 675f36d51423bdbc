// The on-screen keyboards: a free layout (type 1), the numeric keypad
// (types 2 to 5), the alphanumeric keyboard (6 and 8 lower case, 7 upper
// case) and further layouts (99 and up), all drawn from the keyboard
// definition record of the module that provides them (KwHmiKeyboard.h).
// One keyboard is open at a time, drawn over the page; it collects the
// typed text (at most 99 UTF-16 units) and delivers it as key events
// (type 1) through the event ring when the user confirms. A touch outside
// the open keyboard cancels it and goes on to the page.
//
// The HMI keeps its own copy of the definition's fields and of the key
// tables of the built-in layouts; the provider's memory is only read.
//
// Threads: opening, showing and closing run in the PLC task of the editor,
// the hit test in the input threads through the touch dispatch; both under
// the drawing lock, which guards all state here. HMIInitCustomKeyboard runs
// at a system start before the PLC tasks.
#pragma once

#include <stdint.h>

// Keyboard types.
constexpr uint32_t kHmiKbdFree = 1;
constexpr uint32_t kHmiKbdKeypadFirst = 2;
constexpr uint32_t kHmiKbdKeypadLast = 5;
constexpr uint32_t kHmiKbdAlphaLower = 6;
constexpr uint32_t kHmiKbdAlphaUpper = 7;
constexpr uint32_t kHmiKbdAlphaLower2 = 8;
constexpr uint32_t kHmiKbdFirstLayout = 99;

// Typed text: 99 units and the terminating 0.
constexpr uint32_t kHmiKbdTextUnits = 100;

extern "C" {
// Init level 0: reads the definition through the hook; 1, or 0 (logged)
// when no module provides one, which fails the system start.
uint32_t HMIInitCustomKeyboard();
// 1 while a keyboard is shown.
uint32_t Video_IsTouchpadOn();
}

// The HMI start: adds the definition's font (once; a font already in the
// table is taken again) and keeps its record as the keyboard font.
void HmiKeyboardFontInit();

// Opens keyboard `type` at (x, y) unless one is shown, then shows it: 1 when
// shown; 0 for a type without keyboard, a kind that is not defined or a
// screen region that cannot be saved. `text` is an initial text (UTF-16,
// 0-terminated, cut at 99 units) or nullptr.
uint32_t HmiKeyboardOpen(uint32_t type, int32_t x, int32_t y, uint32_t maxLength, uint8_t masked, const uint16_t* text);
// Puts back the screen under the keyboard and clears the shown and masked
// flags.
void HmiKeyboardClose(uint32_t type);
// The hit test of a release at (x, y) on the shown keyboard: 1 when *code is
// to be sent as a key event by the caller; the keyboard sends what it
// delivers itself.
uint32_t HmiKeyboardHit(uint32_t type, uint16_t* code, int32_t x, int32_t y);
// The size reported for the type: 1, or 0 for a type without keyboard.
uint32_t HmiKeyboardSize(uint32_t type, uint16_t* width, uint16_t* height);
// The layout to switch to on Shift or Caps Lock.
uint32_t HmiNextKeyboardType(uint32_t type, uint16_t key);
// A copy of the typed text (free() it) while the typed flag is set, else
// nullptr (also when memory is short).
uint16_t* HmiKeypadText();
uint32_t HmiGetKeyboardType();
void HmiSetKeyboardType(uint32_t type);
// The open keyboard's rectangle (x1, y1, x2, y2): true while one is shown.
bool HmiKeyboardOpenRect(int32_t r[4]);

// What the keyboard needs of the focused edit box, which the edit box layer
// installs. Without it (or a member that is nullptr) there is no focused
// box: the keypad shows "?" where the value, limits and hint go.
struct HmiKeyboardEditBox {
  // The focused box's value: 1 and the address of the value (a variable of
  // its type; a STRING is UTF-8, NUL-terminated), its IEC type code and
  // format word; 0 when there is none or it cannot be read.
  uint32_t (*value)(uint32_t* address, uint8_t* type, uint32_t* format);
  // Field 17 (minimum), 18 (maximum) or 19 (hint): 1 and the word, the
  // box's type and format, whether it is present, whether the word is the
  // value itself (else its address), whether the hint is a language string
  // index; 0 when no box has the focus.
  uint32_t (*limit)(uint32_t field, uint32_t* word, uint8_t* type, uint32_t* format, uint8_t* present, uint8_t* literal,
                    uint8_t* isLanguageString);
  // The text of language string `index` (nullptr when none).
  const char* (*languageString)(uint32_t index);
};
constexpr uint32_t kHmiEditFieldMin = 17;
constexpr uint32_t kHmiEditFieldMax = 18;
constexpr uint32_t kHmiEditFieldHint = 19;
void HmiSetKeyboardEditBox(const HmiKeyboardEditBox* editBox);

// Prints the focused edit box's value into the rectangle in its format;
// "?" without a focused box; only clears it for a masked format.
void HmiDrawEditValue(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Forgets the definition and closes nothing: the state before the first
// start (for the module's unloading and for tests).
void HmiKeyboardReset();
