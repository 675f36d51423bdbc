// The on-screen keyboards this module provides to the HMI: a numeric keypad
// (types 2 to 5), an alphanumeric keyboard in lower and upper case (types 6
// to 8) and a small free layout of Up, Down, OK and Esc (type 1, the list
// editor's), drawn into bitmaps.
//
// The font of the displays and of the keypad's "Min." and "Max." lines is
// the labels' 5 x 7 glyphs drawn twice as large (a cell of 12 x 16) where the
// keypad's display holds eight such characters, else as they are (7 x 9).
// Every cell keeps a blank column on its left and right and a blank row above
// and below the glyph, so that a character at the edge of a display stands
// clear of the display's border.
//
// The keys are made for a finger: at least 9 x 9 mm on the HMI's screen.
// The hook runs at every system start after the HMI has opened its
// framebuffer, so the module asks the framebuffer (through the HMI's
// "sysHMI_GetFramebufferHandle") for its resolution and, where the device
// tells it, its size in mm. Where it does not (a framebuffer on a file, most
// HDMI and DPI panels), the screen is taken for a 7-inch panel (a diagonal of
// 177.8 mm) of that resolution: 800 x 480 gives keys of 48 x 48 pixels.
// Every keyboard fits a square of the screen's shorter side, so it fits at
// every display rotation; on a screen too small for that the keys shrink
// below 9 mm to fit.
//
// The special keys send these codes; a PLC program that uses the keyboards
// sets the same codes in its special key table (Video_SetEditKey): index 0
// Enter 13, 1 Escape 27, 2 Delete 127, 5 Up 30, 6 Down 31, 9 Shift 14,
// 10 Caps Lock 15.
//
// Threads: built at the HMI's system start, once for each key size; read
// only afterwards. A definition stays valid until the module is unloaded.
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

// The screen the keyboards are laid out for: its resolution and its size in
// mm (0 when unknown).
struct KbdScreen {
  uint32_t xres = 0, yres = 0;
  uint32_t widthMm = 0, heightMm = 0;
};

// The smallest key side, in mm, and the diagonal taken when the screen's
// size is unknown.
constexpr uint32_t kKbdKeyMm = 9;
constexpr double kKbdAssumedDiagonalMm = 177.8;

// The font that the keyboards with keys of `side` pixels use: the glyphs'
// scale and the cell.
struct KbdFontCell {
  uint32_t scale, width, height;
};
KbdFontCell KbdFontCellFor(uint16_t side);

// The HMI's screen as its framebuffer describes it; 800 x 480 of unknown
// size when there is no HMI or no framebuffer.
KbdScreen KbdScreenOfHmi();
// The side of a key in pixels on that screen.
uint16_t KbdKeySide(const KbdScreen& screen);
// The definition record for that screen (valid until the module is
// unloaded).
HmiKeyboardDef* KbdDefinition(const KbdScreen& screen);
// The definition for the HMI's screen (the hook's answer).
HmiKeyboardDef* KbdDefinition();
