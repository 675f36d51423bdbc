// The numeric, text and list editors of the edit box.
#include "HmiEditors.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "HmiCaret.h"
#include "HmiDraw.h"
#include "HmiDrawLock.h"
#include "HmiEvents.h"
#include "HmiFont.h"
#include "HmiKeyMap.h"
#include "HmiKeyboard.h"
#include "HmiPage.h"
#include "HmiUtf.h"
#include "HmiWindow.h"

namespace {
constexpr uint32_t kMaxCells = kHmiTextBuffer - 1;
constexpr uint32_t kCharBytes = 5;  // one UTF-8 character and its NUL
constexpr uint32_t kAlignTopLeft = 0, kAlignTopRight = 2;
constexpr uint32_t kPrintPlain = kHmiPrintFill | kHmiPrintKeepForeground | kHmiPrintKeepBackground;
constexpr uint32_t kCaretRightAligned = 8, kCaretLeftAligned = 32;

// The editor state, shared by the editors: one edit runs at a time.
struct EditorState {
  uint8_t caret = 0;
  uint8_t fresh = 0;
  uint8_t typed = 0;
  uint16_t listIndex = 0xFFFF;
  uint32_t cells = 0;  // n or m of the running edit
  int32_t keyboardX = 0, keyboardY = 0;
  char chars[kMaxCells][kCharBytes] = {};  // the text editor's characters
};
EditorState g;

bool IsKey(uint16_t code, uint32_t index) {
  const uint8_t key = HmiSpecialKey(index);
  return key != 0 && code == key;
}
uint8_t Escape() { return HmiSpecialKey(kHmiKeyEscape); }

// Selects the field's font: the number of cells of the field (at most
// `limit`), 0 when there is no usable font.
uint32_t SelectFont(const HmiEditorField& f, uint32_t limit) {
  Video_SetFont(f.font);
  const HmiFont* font = HmiGetCurrentFont();
  if (font == nullptr || font->id == 0 || font->width == 0 || f.x2 < f.x1) return 0;
  const uint32_t n = static_cast<uint32_t>(f.x2 - f.x1 + 1) / font->width;
  return std::min({n, limit, kMaxCells});
}

void SetColors(const HmiEditorField& f) {
  Video_SetColors(f.foreground, f.background, f.selectedForeground, f.selectedBackground);
}

// Prints the text in the field in the selected colours, with the caret
// hidden meanwhile. Under the drawing lock.
void DrawField(const char* text, const HmiEditorField& f, uint32_t alignment) {
  Video_SetFont(f.font);
  SetColors(f);
  HmiCaretShow(0);
  HmiSetDrawColors(f.selectedForeground, f.selectedBackground);
  HmiPrintInRect(text, f.x1, f.y1, f.x2, f.y2, 0, f.selectedBackground, f.selectedForeground, alignment,
                 f.masked != 0 ? kPrintPlain | kHmiPrintMask : kPrintPlain);
  HmiSetDrawColors(f.foreground, f.background);
  HmiCaretShow(1);
}

// The set-up of an edit: the caret of `caretWidth` in the field (placed
// under the caret position of `text` when there is one) and the keyboard
// of `type` opened where it was placed. False, with the caret hidden, when
// the keyboard does not open. Under the drawing lock.
bool OpenEdit(const HmiEditorField& f, uint32_t type, uint32_t caretWidth, int32_t x0, const char* text, uint32_t mode,
              uint32_t cells, uint8_t masked) {
  SetColors(f);
  HmiCaretSetSize(caretWidth, HmiGetCurrentFont()->height);
  HmiCaretSetColour(f.selectedForeground);
  HmiCaretMove(f.x1, f.y1);
  if (text != nullptr) HmiCaretPlace(x0, g.caret, text, mode);
  HmiCaretShow(1);
  HmiSetKeyboardType(type);
  if (HmiKeyboardOpen(type, g.keyboardX, g.keyboardY, cells, masked, nullptr) != 0) return true;
  HmiCaretShow(0);
  HmiSetKeyboardType(0);
  return false;
}

// Closes the keyboard at the end of an edit. Under the drawing lock.
void EndEdit() {
  HmiCaretShow(0);
  HmiKeyboardClose(HmiGetKeyboardType());
  HmiSetKeyboardType(0);
}

// Where the numeric and list editors open their keyboard: in the other half
// of the screen than the field, inside the screen.
void PlaceBeside(uint32_t type, const HmiEditorField& f) {
  const int32_t W = HmiScreenWidth(), H = HmiScreenHeight();
  uint16_t w = 0, h = 0;
  HmiKeyboardSize(type, &w, &h);
  int32_t x = f.x1 + f.x2 < W ? 3 * W / 4 - w / 2 : W / 4 - w / 2;
  int32_t y = f.y1 <= H / 2 ? 3 * H / 4 - h / 2 : H / 4 - h / 2;
  if (x + w > W) x = (W - w) / 2;
  if (y + h > H) y = (H - h) / 2;
  g.keyboardX = std::max(x, 0);
  g.keyboardY = std::max(y, 0);
}

// The text editor's keyboard: centred, at the bottom for a field in the
// upper half.
void PlaceBelow(uint32_t type, const HmiEditorField& f) {
  const int32_t W = HmiScreenWidth(), H = HmiScreenHeight();
  uint16_t w = 0, h = 0;
  HmiKeyboardSize(type, &w, &h);
  g.keyboardX = std::max((W - w) / 2, 0);
  g.keyboardY = std::max(f.y1 < H / 2 ? H - h : (H - h) / 2, 0);
}

// Waits for the next key; the editor holds no lock meanwhile. false when the
// calling task has been halted: the edit then ends as with Escape.
bool NextKey(uint16_t* code) {
  for (;;) {
    if (HmiCallerHalted()) return false;
    if (HmiWaitKey(code)) return true;
  }
}

// The end of an edit whose task has been halted: as with Escape.
uint8_t EndHalted() {
  HmiDrawingLock hold;
  EndEdit();
  return Escape();
}

// Right and Left: moves the caret within the cells and places it; false
// for any other key.
bool MoveCaret(uint16_t code, uint32_t cells, int32_t x0, const char* text, uint32_t mode) {
  const bool right = IsKey(code, kHmiKeyRight);
  if (!right && !IsKey(code, kHmiKeyLeft)) return false;
  if (right && g.caret + 1u < cells) ++g.caret;
  if (!right && g.caret > 0) --g.caret;
  HmiCaretPlace(x0, g.caret, text, mode);
  HmiCaretShow(1);
  g.fresh = 0;
  return true;
}

bool NumericCharacter(uint16_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '+' || c == '-' || c == '.';
}

// --- text editor cells ---

void BlankCells(uint32_t m) {
  for (uint32_t i = 0; i < m; ++i) strcpy(g.chars[i], " ");
}

// The cells back into the text (whole characters, within `size` bytes).
void JoinCells(char* text, uint32_t size, uint32_t m) {
  uint32_t used = 0;
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t len = static_cast<uint32_t>(strlen(g.chars[i]));
    if (used + len + 1 > size) break;
    memcpy(text + used, g.chars[i], len);
    used += len;
  }
  text[used] = '\0';
}

void SplitCells(const char* text, uint32_t m) {
  BlankCells(m);
  const char* p = text;
  for (uint32_t i = 0; i < m && *p != '\0'; ++i) {
    const uint32_t len = std::min<uint32_t>(HmiUtf8Length(static_cast<uint8_t>(*p)), kCharBytes - 1);
    uint32_t k = 0;
    while (k < len && p[k] != '\0') ++k;
    memcpy(g.chars[i], p, k);
    g.chars[i][k] = '\0';
    p += k;
  }
}
}  // namespace

uint8_t HmiSpecialKey(uint32_t index) { return index < kHmiEditKeyCount ? HmiEditKeys()[index] : 0; }

uint8_t HmiNumericEditor(char* text, uint32_t size, uint32_t kind, const HmiEditorField& f, const uint8_t* caret,
                         uint8_t setup) {
  if (text == nullptr || size < 2) return Escape();
  uint32_t n = 0;
  {
    HmiDrawingLock hold;
    n = SelectFont(f, size - 1);
    if (n == 0) return Escape();
    if (setup != 0 || g.cells != n) {
      g.cells = n;
      g.caret = static_cast<uint8_t>(caret != nullptr && *caret != 255 && *caret < n ? *caret : n - 1);
      // Right-aligned in n cells.
      const uint32_t len = std::min<uint32_t>(static_cast<uint32_t>(strnlen(text, size - 1)), n);
      memmove(text + (n - len), text, len);
      memset(text, ' ', n - len);
      text[n] = '\0';
      g.fresh = 1;
      PlaceBeside(kind, f);
      if (!OpenEdit(f, kind, HmiGetCurrentFont()->width, f.x2, text, kCaretRightAligned, n, f.masked)) return Escape();
    }
  }
  for (;;) {
    uint16_t code = 0;
    if (!NextKey(&code)) return EndHalted();
    code &= 0xFF;
    HmiDrawingLock hold;
    Video_SetFont(f.font);
    SetColors(f);
    bool changed = false;
    if (MoveCaret(code, n, f.x2, text, kCaretRightAligned)) continue;
    if (IsKey(code, kHmiKeyDelete)) {
      if (g.fresh != 0) {
        memset(text, ' ', n);
      } else if (g.caret == n - 1) {
        memmove(text + 1, text, n - 1);
        text[0] = ' ';
      } else {
        memmove(text + g.caret, text + g.caret + 1, n - g.caret - 1);
        text[n - 1] = ' ';
      }
      changed = true;
    } else if (IsKey(code, kHmiKeyBackspace)) {
      if (g.caret == 0) continue;
      if (g.fresh != 0) {
        memset(text, ' ', n);
      } else {
        memmove(text + g.caret - 1, text + g.caret, n - g.caret);
        text[n - 1] = ' ';
        --g.caret;
      }
      changed = true;
    } else if (IsKey(code, kHmiKeyEnter) || IsKey(code, kHmiKeyEscape) || IsKey(code, kHmiKeyUp) ||
               IsKey(code, kHmiKeyDown)) {
      EndEdit();
      return static_cast<uint8_t>(code);
    } else if (IsKey(code, kHmiKeyAccept)) {
      return static_cast<uint8_t>(code);
    } else if (NumericCharacter(code)) {
      if (g.fresh != 0) {
        memset(text, ' ', n);
      } else {
        memmove(text, text + 1, g.caret);
      }
      text[g.caret] = static_cast<char>(code);
      changed = true;
    }
    if (changed) {
      g.fresh = 0;
      text[n] = '\0';
      HmiCaretPlace(f.x2, g.caret, text, kCaretRightAligned);
      DrawField(text, f, kAlignTopRight);
    }
  }
}

uint8_t HmiTextEditor(char* text, uint32_t size, uint32_t kind, uint8_t maxLength, const HmiEditorField& f,
                      uint8_t setup) {
  if (text == nullptr || size < 2) return Escape();
  const uint32_t m = std::min<uint32_t>({maxLength, size - 1, kMaxCells});
  if (m == 0) return Escape();
  if (setup != 0 || g.cells != m) {
    g.cells = m;
    g.caret = 0;
    SplitCells(text, m);
    JoinCells(text, size, m);
    g.fresh = 1;
    g.typed = 0;
    HmiDrawingLock hold;
    if (SelectFont(f, m) == 0) return Escape();
    PlaceBelow(kind, f);
    if (!OpenEdit(f, kind, HmiGetCurrentFont()->width, f.x1, text, kCaretLeftAligned, m, f.masked)) return Escape();
  }
  for (;;) {
    uint16_t code = 0;
    if (!NextKey(&code)) return EndHalted();
    HmiDrawingLock hold;
    Video_SetFont(f.font);
    SetColors(f);
    bool changed = false;
    if (MoveCaret(code, m, f.x1, text, kCaretLeftAligned)) continue;
    if (IsKey(code, kHmiKeyDelete)) {
      if (g.fresh != 0) {
        BlankCells(m);
      } else {
        for (uint32_t i = g.caret; i + 1 < m; ++i) strcpy(g.chars[i], g.chars[i + 1]);
        strcpy(g.chars[m - 1], " ");
      }
      changed = true;
    } else if (IsKey(code, kHmiKeyBackspace)) {
      if (g.caret == 0) continue;
      if (g.fresh != 0) {
        BlankCells(m);
      } else {
        for (uint32_t i = g.caret - 1u; i + 1 < m; ++i) strcpy(g.chars[i], g.chars[i + 1]);
        strcpy(g.chars[m - 1], " ");
        --g.caret;
      }
      changed = true;
    } else if (IsKey(code, kHmiKeyShift) || IsKey(code, kHmiKeyCapsLock)) {
      const uint32_t current = HmiGetKeyboardType();
      const uint32_t next = HmiNextKeyboardType(current, code);
      if (next == 0 || next == current) continue;
      uint32_t opened = 0;
      const bool caseSwitch = (current == kHmiKbdAlphaLower && next == kHmiKbdAlphaUpper) ||
                              (current == kHmiKbdAlphaUpper && next == kHmiKbdAlphaLower);
      if (caseSwitch) {
        HmiSetKeyboardType(next);
        opened = HmiKeyboardOpen(next, g.keyboardX, g.keyboardY, m, f.masked, nullptr);
      } else {
        uint16_t* typed = HmiKeypadText();
        HmiKeyboardClose(current);
        HmiSetKeyboardType(next);
        PlaceBelow(next, f);
        opened = HmiKeyboardOpen(next, g.keyboardX, g.keyboardY, m, f.masked, typed);
        free(typed);
      }
      if (opened == 0) {
        // The edit ends as with Escape: nothing is written.
        EndEdit();
        return Escape();
      }
    } else if (IsKey(code, kHmiKeyEnter) || IsKey(code, kHmiKeyEscape) || IsKey(code, kHmiKeyUp) ||
               IsKey(code, kHmiKeyDown) || IsKey(code, kHmiKeyAccept)) {
      EndEdit();
      return IsKey(code, kHmiKeyAccept) ? HmiSpecialKey(kHmiKeyEnter) : static_cast<uint8_t>(code);
    } else if ((code >= 32 && code <= 126) || (code >= 128 && (code < 0xD800 || code > 0xDFFF))) {
      char ch[kCharBytes] = {};
      if (HmiUtf16ToUtf8(&code, 1, ch, sizeof ch) == 0) continue;
      if (g.fresh != 0) BlankCells(m);
      if (g.caret + 1u < m) {
        strcpy(g.chars[g.caret], ch);
        ++g.caret;
        g.typed = g.caret;
      } else if (g.typed < m) {
        strcpy(g.chars[m - 1], ch);
        ++g.typed;
      }
      changed = true;
    }
    if (changed) {
      g.fresh = 0;
      JoinCells(text, size, m);
      HmiCaretPlace(f.x1, g.caret, text, kCaretLeftAligned);
      DrawField(text, f, kAlignTopLeft);
    }
  }
}

uint8_t HmiListEditor(const HmiEnum* e, int32_t* value, const HmiEditorField& f, uint8_t setup) {
  if (e == nullptr || value == nullptr || e->count == 0 || e->values == nullptr) return Escape();
  const auto textOf = [&](uint32_t i) {
    return e->texts != nullptr && e->texts[i] != nullptr ? static_cast<const char*>(e->texts[i]) : "";
  };
  if (setup != 0 || g.listIndex >= e->count) {
    g.listIndex = 0;
    for (uint16_t i = 0; i < e->count; ++i) {
      if (e->values[i] == *value) {
        g.listIndex = i;
        break;
      }
    }
    HmiDrawingLock hold;
    const uint32_t n = SelectFont(f, kMaxCells);
    if (n == 0) return Escape();
    PlaceBeside(kHmiKbdFree, f);
    const uint8_t masked = f.format & kHmiFmtMasked ? 1 : 0;
    if (!OpenEdit(f, kHmiKbdFree, n * HmiGetCurrentFont()->width, f.x1, nullptr, 0, n, masked)) return Escape();
  }
  for (;;) {
    uint16_t code = 0;
    if (!NextKey(&code)) return EndHalted();
    code &= 0xFF;
    HmiDrawingLock hold;
    if (IsKey(code, kHmiKeyDown) || IsKey(code, kHmiKeyUp)) {
      const bool down = IsKey(code, kHmiKeyDown);
      if (down ? g.listIndex + 1u >= e->count : g.listIndex == 0) continue;
      g.listIndex = static_cast<uint16_t>(down ? g.listIndex + 1 : g.listIndex - 1);
      *value = e->values[g.listIndex];
      DrawField(textOf(g.listIndex), f, kAlignTopRight);
    } else if (IsKey(code, kHmiKeyEnter) || IsKey(code, kHmiKeyEscape)) {
      EndEdit();
      return static_cast<uint8_t>(code);
    } else if (IsKey(code, kHmiKeyAccept)) {
      HmiCaretShow(0);
      return static_cast<uint8_t>(code);
    }
  }
}
