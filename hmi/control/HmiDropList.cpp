// The drop list of the combo box: one list of an enumeration's texts for the
// whole HMI, drawn over the page below or above the box that opened it.
#include <algorithm>
#include <atomic>

#include "HmiBorders.h"
#include "HmiComboBox.h"
#include "HmiDraw.h"
#include "HmiDrawLock.h"
#include "HmiEvents.h"
#include "HmiFont.h"
#include "HmiGeometry.h"
#include "HmiKeyMap.h"
#include "HmiPage.h"
#include "HmiSaveStack.h"
#include "HmiWindow.h"

namespace {
// The list; every field is 0 while it is closed. The rectangle is read
// without a lock (open test, hidden tests); the rest is used under the
// drawing lock.
struct DropList {
  const HmiEnum* enumeration;
  uint16_t selected, first, rows;
  uint8_t fieldWidth, threeD, scrollBar;
  uint32_t colors[4];
  uint32_t frameColor;
  uint32_t font;
  bool saved;  // the screen under the list was saved
};
DropList g_list{};
std::atomic<uint16_t> g_x1{0}, g_y1{0}, g_x2{0}, g_y2{0};
constexpr uint32_t kEntryPrint = kHmiPrintFill | kHmiPrintKeepForeground | kHmiPrintKeepBackground;
// The row that a touch picked, -1 for none.
std::atomic<int32_t> g_pick{-1};

bool IsOpen() { return g_x1.load() != 0 || g_y1.load() != 0 || g_x2.load() != 0 || g_y2.load() != 0; }

void Forget() {
  g_x1.store(0);
  g_y1.store(0);
  g_x2.store(0);
  g_y2.store(0);
  g_list = DropList{};
  g_pick.store(-1);
}

int32_t FontHeight() {
  const HmiFont* f = HmiFindFont(g_list.font);
  return f != nullptr ? f->height : 0;
}

uint32_t Count() { return g_list.enumeration != nullptr ? g_list.enumeration->count : 0; }

// The first shown entry for r rows: the list stays still while the selection
// moves over the rows above the second-last one; further down the selection
// stays on the second-last row (on the only row of a one-row list), and the
// last entry is shown on the last row.
uint32_t FirstShown(uint32_t selected, uint32_t r, uint32_t count) {
  if (r == 0 || count <= r) return 0;
  const uint32_t keep = r >= 2 ? r - 2 : 0;  // the selection's row
  const uint32_t first = selected > keep ? selected - keep : 0;
  return std::min(first, count - r);
}

void SendKey(uint32_t index) { Video_SendEvent(kHmiEventKey, HmiEditKeys()[index]); }

// Draws the list; the caller holds the drawing lock.
void DrawLocked(bool withFrame) {
  if (!IsOpen()) return;
  const int32_t fh = FontHeight();
  if (fh == 0 || Video_SetFont(g_list.font) == 0) return;
  const uint32_t* c = g_list.colors;
  Video_SetColors(c[0], c[1], c[2], c[3]);
  const int32_t x1 = g_x1.load(), y1 = g_y1.load(), x2 = g_x2.load(), y2 = g_y2.load();
  if (withFrame && !g_list.saved) {
    g_list.saved = Video_SaveRect(x1 - 1, y1 - 1, x2 + 1, y2 + 1) != 0;
    HmiDrawBorder(kHmiBorderPlain, x1, y1, x2, y2, 1, g_list.frameColor);
  }
  HmiSetDrawColors(c[0], c[1]);
  HmiFillRect(x1, y1, x2, y2);
  const uint32_t count = Count();
  const uint32_t r = static_cast<uint32_t>((y2 - y1) / fh);
  const uint32_t first = FirstShown(g_list.selected, r, count);
  g_list.first = static_cast<uint16_t>(first);
  for (uint32_t i = first; i < first + r && i < count; ++i) {
    const int32_t k = static_cast<int32_t>(i - first);
    const bool selected = i == g_list.selected;
    if (selected) {
      HmiSetDrawColors(c[2], c[3]);
      HmiFillRect(x1, y1 + fh * k, x2, y1 + fh * (k + 1));
    }
    // Entry i's own text, also where two entries share a value.
    HmiPrintInRect(g_list.enumeration->texts[i], x1, y1 + fh * k, x2, y2, 0, 0, 0, 0, kEntryPrint);
    if (selected) HmiSetDrawColors(c[0], c[1]);
  }
  if (g_list.scrollBar != 0) HmiDrawScrollBar(first, first + r, count, g_list.threeD != 0, y1, x2, y2);
}
}  // namespace

uint32_t HmiDropListOpen(const HmiEnum* enumeration, uint32_t font, int32_t value, uint8_t threeD, uint16_t x1,
                         uint16_t y1, uint16_t x2, uint16_t y2, uint8_t fieldWidth, uint32_t frameColor) {
  if (enumeration == nullptr || enumeration->values == nullptr || enumeration->texts == nullptr) return 0;
  HmiDrawingLock hold;
  // One list for the HMI: a second one would lose the screen saved under
  // the first.
  if (IsOpen()) return 0;
  HmiFont* f = HmiFindFont(font);
  if (f == nullptr) return 0;
  if (f->width == 0 || f->height == 0) {
    f->id = 0;
    return 0;
  }
  const uint32_t count = enumeration->count;
  const int32_t fh = f->height, h = HmiScreenHeight();
  int32_t rows = 0, ly1 = 0, ly2 = 0;
  if (y1 >= h - y2) {
    rows = std::min<int32_t>(count, std::max(0, y1 - 2) / fh);
    ly2 = y1 - 1;
    ly1 = ly2 - fh * rows;
  } else {
    rows = std::min<int32_t>(count, std::max(0, h - 2 - y2) / fh);
    ly1 = y2 + 1;
    ly2 = ly1 + fh * rows;
  }
  // An empty enumeration, or no room for one row: nothing to choose from.
  if (rows <= 0) return 0;
  g_list = DropList{};
  g_list.enumeration = enumeration;
  HmiGetColors(g_list.colors);
  for (uint32_t i = 0; i < count; ++i)
    if (enumeration->values[i] == value) g_list.selected = static_cast<uint16_t>(i);
  g_list.threeD = threeD;
  g_list.fieldWidth = fieldWidth;
  g_list.rows = static_cast<uint16_t>(rows);
  g_list.frameColor = frameColor;
  g_list.scrollBar = count > static_cast<uint32_t>(rows) ? 1 : 0;
  g_list.font = font;
  g_pick.store(-1);
  g_x1.store(x1);
  g_x2.store(x2);
  g_y1.store(static_cast<uint16_t>(ly1));
  g_y2.store(static_cast<uint16_t>(ly2));
  DrawLocked(true);
  return 1;
}

void HmiDropListDraw(bool withFrame) {
  HmiDrawingLock hold;
  DrawLocked(withFrame);
}

void HmiDropListClose() {
  HmiDrawingLock hold;
  if (IsOpen() && g_list.saved) Video_WriteFromBuff();
  Forget();
}

void HmiDropListReset() { Forget(); }

uint32_t HmiDropListIsOpen() { return IsOpen() ? 1 : 0; }

bool HmiDropListOpenRect(int32_t r[4]) {
  if (!IsOpen()) return false;
  r[0] = g_x1.load();
  r[1] = g_y1.load();
  r[2] = g_x2.load();
  r[3] = g_y2.load();
  return true;
}

uint32_t HmiRectUnderDropList(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  int32_t r[4];
  if (!HmiDropListOpenRect(r)) return 0;
  return x1 <= r[2] && x2 >= r[0] && y1 <= r[3] && y2 >= r[1] ? 1 : 0;
}

void HmiClipRectToDropList(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t* ox1, int32_t* oy1, int32_t* ox2,
                           int32_t* oy2) {
  int32_t r[4];
  if (!HmiDropListOpenRect(r)) {
    *ox1 = *oy1 = *ox2 = *oy2 = 0;
    return;
  }
  const auto into = [](int32_t v, int32_t lo, int32_t hi, int32_t otherwise) {
    return lo <= v && v <= hi ? v : otherwise;
  };
  *ox1 = into(x1, r[0], r[2], r[0]);
  *oy1 = into(y1, r[1], r[3], r[1]);
  *ox2 = into(x2, r[0], r[2], r[2]);
  *oy2 = into(y2, r[1], r[3], r[3]);
}

uint32_t HmiDropListSelected() { return g_list.selected; }
uint32_t HmiDropListFirst() { return g_list.first; }

void HmiDropListDown() {
  {
    HmiDrawingLock hold;
    if (!IsOpen() || g_list.selected + 1u >= Count()) return;
    ++g_list.selected;
  }
  HmiDropListDraw(false);
}

void HmiDropListUp() {
  {
    HmiDrawingLock hold;
    if (!IsOpen() || g_list.selected == 0) return;
    --g_list.selected;
  }
  HmiDropListDraw(false);
}

void HmiDropListSelect(uint32_t index) {
  HmiDrawingLock hold;
  if (IsOpen() && index < Count()) g_list.selected = static_cast<uint16_t>(index);
}

void HmiDropListTouch(int32_t x, int32_t y) {
  if (!IsOpen()) return;
  const int32_t fh = FontHeight();
  const int32_t x1 = g_x1.load(), y1 = g_y1.load(), x2 = g_x2.load(), y2 = g_y2.load();
  const int32_t bw = HmiScrollArrowGeometry(fh).bw;
  if (g_list.scrollBar != 0 && x2 - bw < x && x < x2 && y1 < y && y < y2) {
    if (y < y1 + fh) SendKey(kHmiKeyUp);
    if (y > y2 - fh) SendKey(kHmiKeyDown);
    return;
  }
  if (x1 < x && x < x2 && y1 < y && y < y2 && fh > 0) {
    const uint32_t index = static_cast<uint32_t>((y - y1) / fh) + g_list.first;
    // Only a row that shows an entry is picked; the selection itself is
    // changed on the combo box's side when the Enter arrives.
    if (index < Count()) {
      g_pick.store(static_cast<int32_t>(index));
      SendKey(kHmiKeyEnter);
    }
    return;
  }
  SendKey(kHmiKeyEscape);
}

bool HmiDropListTakePick(uint32_t* index) {
  const int32_t pick = g_pick.exchange(-1);
  if (pick < 0) return false;
  *index = static_cast<uint32_t>(pick);
  return true;
}
