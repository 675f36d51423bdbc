/*
 * Translates a Linux key code into the single byte that the HMI sends as a key event. A constant
 * table pairs each supported key with either a fixed character or an index into the caller's
 * special key table, and HmiMapKey searches it row by row. Nothing is stored between calls, so the
 * caller tracks Shift and Caps Lock and passes the result as one flag.
 */
#include "HmiKeyMap.h"

#include <ctype.h>
#include <linux/input-event-codes.h>

namespace {
// A key sends either a character or the code of a special key.
struct KeyRow {
  uint16_t key;
  char character;  // 0: the row names a special key
  uint8_t special;
};

// The 0 in special is never read, because a nonzero character decides the row first.
constexpr KeyRow Char(uint16_t key, char c) { return KeyRow{key, c, 0}; }
constexpr KeyRow Special(uint16_t key, HmiEditKey index) { return KeyRow{key, 0, index}; }

// clang-format off
constexpr KeyRow kRows[] = {
    Char(KEY_1, '1'), Char(KEY_2, '2'), Char(KEY_3, '3'), Char(KEY_4, '4'), Char(KEY_5, '5'),
    Char(KEY_6, '6'), Char(KEY_7, '7'), Char(KEY_8, '8'), Char(KEY_9, '9'), Char(KEY_0, '0'),
    Char(KEY_KP1, '1'), Char(KEY_KP2, '2'), Char(KEY_KP3, '3'), Char(KEY_KP4, '4'), Char(KEY_KP5, '5'),
    Char(KEY_KP6, '6'), Char(KEY_KP7, '7'), Char(KEY_KP8, '8'), Char(KEY_KP9, '9'), Char(KEY_KP0, '0'),
    Char(KEY_A, 'a'), Char(KEY_B, 'b'), Char(KEY_C, 'c'), Char(KEY_D, 'd'), Char(KEY_E, 'e'),
    Char(KEY_F, 'f'), Char(KEY_G, 'g'), Char(KEY_H, 'h'), Char(KEY_I, 'i'), Char(KEY_J, 'j'),
    Char(KEY_K, 'k'), Char(KEY_L, 'l'), Char(KEY_M, 'm'), Char(KEY_N, 'n'), Char(KEY_O, 'o'),
    Char(KEY_P, 'p'), Char(KEY_Q, 'q'), Char(KEY_R, 'r'), Char(KEY_S, 's'), Char(KEY_T, 't'),
    Char(KEY_U, 'u'), Char(KEY_V, 'v'), Char(KEY_W, 'w'), Char(KEY_X, 'x'), Char(KEY_Y, 'y'),
    Char(KEY_Z, 'z'),
    Char(KEY_SPACE, ' '), Char(KEY_MINUS, '-'), Char(KEY_KPMINUS, '-'), Char(KEY_EQUAL, '='),
    Char(KEY_LEFTBRACE, '('), Char(KEY_RIGHTBRACE, ')'), Char(KEY_SEMICOLON, ';'), Char(KEY_APOSTROPHE, '\''),
    Char(KEY_GRAVE, '^'), Char(KEY_BACKSLASH, '\\'), Char(KEY_COMMA, ','), Char(KEY_DOT, '.'),
    Char(KEY_KPDOT, '.'), Char(KEY_SLASH, '/'),
    Special(KEY_ENTER, kHmiKeyEnter), Special(KEY_KPENTER, kHmiKeyEnter), Special(KEY_ESC, kHmiKeyEscape),
    Special(KEY_DELETE, kHmiKeyDelete), Special(KEY_LEFT, kHmiKeyLeft), Special(KEY_RIGHT, kHmiKeyRight),
    Special(KEY_UP, kHmiKeyUp), Special(KEY_DOWN, kHmiKeyDown), Special(KEY_BACKSPACE, kHmiKeyBackspace),
    Special(KEY_TAB, kHmiKeyTab), Special(KEY_LEFTSHIFT, kHmiKeyShift), Special(KEY_RIGHTSHIFT, kHmiKeyShift),
    Special(KEY_CAPSLOCK, kHmiKeyCapsLock),
};
// clang-format on
}  // namespace

// A result of 0 means there is nothing to send: the key has no row, its special code is unset, or
// editKeys is null. A non-null editKeys must cover every HmiEditKey index used in the table.
uint8_t HmiMapKey(uint16_t key, bool upper, const uint8_t* editKeys) {
  for (const KeyRow& row : kRows) {
    if (row.key != key) continue;
    const uint8_t code =
        row.character != 0 ? static_cast<uint8_t>(row.character) : (editKeys != nullptr ? editKeys[row.special] : 0);
    // KEY_A with upper set turns 'a' (97) into 'A' (65), while KEY_1 stays '1' because toupper
    // changes letters only.
    return upper ? static_cast<uint8_t>(toupper(code)) : code;
  }
  return 0;
}
