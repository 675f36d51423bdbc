// The caret of the in-place editors.
#include "HmiCaret.h"

#include "HmiColor.h"
#include "HmiDraw.h"
#include "HmiFont.h"
#include "HmiSaveStack.h"
#include "HmiUtf.h"

namespace {
constexpr uint32_t kCaretHeight = 2;
constexpr uint32_t kLeftAligned = 32;
constexpr uint32_t kRightAligned = 8;

struct Caret {
  int32_t x = 0, y = 0;
  uint32_t width = 0;
  uint32_t cellHeight = 0;
  uint32_t colour = 0;
  bool visible = false;
  HmiSavedRegion saved{};  // the pixels under the caret
};
Caret g_caret;

// The inclusive right edge: x 10 and width 8 give 17. Width 0 would give x - 1, so callers check
// the width first.
int32_t X2() { return g_caret.x + static_cast<int32_t>(g_caret.width) - 1; }
int32_t Y2() { return g_caret.y + static_cast<int32_t>(kCaretHeight) - 1; }

// Clearing the record as well makes a null surface mean that nothing is saved.
void Forget() {
  HmiDestroySurface(g_caret.saved.surface);
  g_caret.saved = HmiSavedRegion{};
}

// Saves the pixels under the caret's place (a caret of width 0 covers none).
void Save() {
  Forget();
  if (g_caret.width != 0) HmiSaveRegion(g_caret.x, g_caret.y, X2(), Y2(), &g_caret.saved);
}

void Restore() {
  if (g_caret.saved.surface != nullptr) HmiRestoreRegion(&g_caret.saved);
}
}  // namespace

void HmiCaretSetSize(uint32_t width, uint32_t cellHeight) {
  // Only the low eight bits count: 256 becomes 0, a caret that draws nothing.
  g_caret.width = width & 0xFF;
  g_caret.cellHeight = cellHeight & 0xFF;
}

void HmiCaretSetColour(uint32_t colour) { g_caret.colour = colour; }

void HmiCaretMove(int32_t x, int32_t y) {
  if (g_caret.visible) Restore();
  g_caret.x = x;
  // With y 100 and a cell height of 16 the caret covers rows 114 and 115.
  g_caret.y = y + static_cast<int32_t>(g_caret.cellHeight) - static_cast<int32_t>(kCaretHeight);
  if (g_caret.visible) Save();
}

// Changes x and the width; y stays as HmiCaretMove left it.
void HmiCaretPlace(int32_t x0, uint32_t position, const char* text, uint32_t mode) {
  if (g_caret.visible) Restore();
  if (text == nullptr) text = "";
  const uint32_t count = HmiUtf8Count(text);
  const char* at = nullptr;
  if (mode == kLeftAligned) {
    at = HmiUtf8At(text, position);
    // HmiTextWidth takes a count of 0 as the whole text, so position 0 needs its own case.
    g_caret.x = x0 + static_cast<int32_t>(position != 0 ? HmiTextWidth(text, position, 0, nullptr) : 0);
  } else if (mode == kRightAligned) {
    // Kept on the last character: in a text of 5, position 7 becomes 4. For an empty text count -
    // 1 would wrap.
    if (count != 0 && position > count - 1) position = count - 1;
    at = HmiUtf8At(text, position);
    // Measured back from the right end: x0 200 and 30 pixels of remaining text give 171.
    g_caret.x = x0 + 1 - static_cast<int32_t>(*at != '\0' ? HmiTextWidth(at, 0, 0, nullptr) : 0);
  } else {
    at = HmiUtf8At(text, position);
  }
  // The caret is as wide as the character it marks (a cell past the end).
  const uint32_t width = *at != '\0' ? HmiTextWidth(at, 1, 0, nullptr) : HmiGetCurrentFont()->width;
  g_caret.width = width & 0xFF;
  Save();
}

void HmiCaretShow(uint32_t on) {
  if (on != 0) {
    // An existing copy is kept: saving again would take the drawn caret for background.
    if (g_caret.saved.surface == nullptr) Save();
    if (g_caret.colour != kHmiTransparent && g_caret.width != 0) {
      // HmiFillRect paints in the background colour, so that is borrowed and put back.
      const uint32_t background = HmiGetBackground();
      HmiSetBackground(g_caret.colour);
      HmiFillRect(g_caret.x, g_caret.y, X2(), Y2());
      HmiSetBackground(background);
    }
    g_caret.visible = true;
    return;
  }
  if (g_caret.visible) Restore();
  Forget();
  g_caret.visible = false;
}

void HmiCaretRemove() {
  Forget();
  g_caret.visible = false;
}

void HmiCaretState(int32_t* x, int32_t* y, uint32_t* width, bool* visible) {
  if (x != nullptr) *x = g_caret.x;
  if (y != nullptr) *y = g_caret.y;
  if (width != nullptr) *width = g_caret.width;
  if (visible != nullptr) *visible = g_caret.visible;
}
