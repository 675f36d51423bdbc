// The in-place editors of the edit box: the entry happens in the box's own
// field, with a caret at the edit position and the on-screen keyboard of
// the editor's kind open beside the field. Each editor runs until a key
// ends the entry and gives that key back (the low byte of its code), or
// until the calling task is halted (HmiCallerHalted), which ends the entry
// as Escape does.
//
// - numeric: decimal, REAL and hexadecimal entries, right-aligned,
//   calculator style (typed characters come in at the caret and push the
//   text left);
// - text: STRING entries, left-aligned, overwrite, with Shift and Caps Lock
//   switching the keyboard's layout;
// - list: an enumeration value stepped with Up and Down.
//
// Threads: an editor is entered without the drawing lock. It takes the
// lock around each drawing step and holds it never while it waits for a
// key, so that the input threads can dispatch touches on the keyboard. One
// edit runs at a time (the editor state is shared).
#pragma once

#include <stdint.h>

#include "HmiPrint.h"

// Editor kinds (also the keyboard type that the editor opens).
constexpr uint32_t kHmiEditUnsigned = 3;
constexpr uint32_t kHmiEditSigned = 4;
constexpr uint32_t kHmiEditReal = 5;
constexpr uint32_t kHmiEditText = 6;
constexpr uint32_t kHmiEditHex = 8;
// The special key that the keyboard's accept key sends (index of the
// special key table).
constexpr uint32_t kHmiKeyAccept = 11;

// The field of an edit: the box's clipped rectangle, font and colours.
struct HmiEditorField {
  int32_t x1, y1, x2, y2;
  uint32_t font;
  uint32_t foreground, background, selectedForeground, selectedBackground;
  uint32_t format;
  uint8_t masked;
};

// Edits the text in `text` (a buffer of `size` bytes; on return the
// entered text). `caret` is the start position (nullptr or 255: the last
// cell). With `setup` 0 the editor goes on from its saved state without
// preparing the field and the keyboard.
uint8_t HmiNumericEditor(char* text, uint32_t size, uint32_t kind, const HmiEditorField& field, const uint8_t* caret,
                         uint8_t setup);
// Edits the text with at most `maxLength` characters.
uint8_t HmiTextEditor(char* text, uint32_t size, uint32_t kind, uint8_t maxLength, const HmiEditorField& field,
                      uint8_t setup);
// Steps *value through the enumeration's values.
uint8_t HmiListEditor(const HmiEnum* enumeration, int32_t* value, const HmiEditorField& field, uint8_t setup);

// The special key code at `index` of the program's table (0: not set).
uint8_t HmiSpecialKey(uint32_t index);
