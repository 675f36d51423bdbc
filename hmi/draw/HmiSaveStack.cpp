#include "HmiSaveStack.h"

#include <algorithm>

#include "HmiDraw.h"
#include "KwModuleSupport.h"

namespace {
struct SaveStack {
  HmiSavedRegion regions[kHmiSaveStackDepth];
  int32_t top = -1;  // -1 when empty

  bool Full() const { return top >= kHmiSaveStackDepth - 1; }
  bool Empty() const { return top < 0; }
  void Push(const HmiSavedRegion& r) { regions[++top] = r; }
  HmiSavedRegion Pop() { return regions[top--]; }
};
SaveStack g_targetStack;
SaveStack g_pageStack;

// Runs fn with `surface` as the drawing target, then switches back.
template <typename Fn>
void WithTarget(HmiSurface* surface, Fn fn) {
  HmiSurface* previous = HmiGetTarget();
  HmiSetTarget(surface);
  fn();
  HmiSetTarget(previous);
}

// The part of a rectangle that lies on the drawing target; false when no
// part of it does (an inverted rectangle, one wholly beyond an edge, or no
// target).
bool ClipToTarget(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
  const HmiSurface* t = HmiGetTarget();
  if (t == nullptr || t->pixels == nullptr) return false;
  *x1 = std::max<int32_t>(*x1, 0);
  *y1 = std::max<int32_t>(*y1, 0);
  *x2 = std::min<int32_t>(*x2, t->width - 1);
  *y2 = std::min<int32_t>(*y2, t->height - 1);
  return *x1 <= *x2 && *y1 <= *y2;
}

// A region of the drawing target for the save stack: a rectangle with no
// part on the target gives a region that holds nothing, so that the two
// stacks stay in step and every save pairs with its restore.
bool SaveForStack(int32_t x1, int32_t y1, int32_t x2, int32_t y2, HmiSavedRegion* region) {
  int32_t cx1 = x1, cy1 = y1, cx2 = x2, cy2 = y2;
  if (!ClipToTarget(&cx1, &cy1, &cx2, &cy2)) {
    *region = HmiSavedRegion{};
    return true;
  }
  return HmiSaveRegion(x1, y1, x2, y2, region);
}

// A region of the page image (nothing without a page image).
bool SavePageRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, HmiSavedRegion* region) {
  bool saved = false;
  WithTarget(HmiGetPageImage(), [&] { saved = SaveForStack(x1, y1, x2, y2, region); });
  return saved;
}

void RestorePageRegion(HmiSavedRegion* region) {
  HmiSurface* page = HmiGetPageImage();
  if (page == nullptr) {
    HmiDestroySurface(region->surface);
    *region = HmiSavedRegion{};
    return;
  }
  WithTarget(page, [&] { HmiRestoreRegion(region); });
}
}  // namespace

bool HmiSaveRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, HmiSavedRegion* region) {
  // The part on the target: a save at an edge of the screen keeps what the
  // screen shows, and puts it back where it came from.
  const int32_t asked[4] = {x1, y1, x2, y2};
  if (!ClipToTarget(&x1, &y1, &x2, &y2)) {
    KwModLog(kKwLogModError, "!! HMI: refused to save the rectangle (%d, %d, %d, %d)", static_cast<int>(asked[0]),
             static_cast<int>(asked[1]), static_cast<int>(asked[2]), static_cast<int>(asked[3]));
    return false;
  }
  HmiSurface* from = HmiGetTarget();
  HmiSurface* copy = HmiCreateSurface(static_cast<uint16_t>(x2 - x1 + 1), static_cast<uint16_t>(y2 - y1 + 1));
  if (copy == nullptr) return false;
  WithTarget(copy, [&] {
    HmiCopyRect(0, 0, from, static_cast<uint16_t>(x1), static_cast<uint16_t>(y1), static_cast<uint16_t>(x2),
                static_cast<uint16_t>(y2));
  });
  *region = HmiSavedRegion{static_cast<uint16_t>(x1), static_cast<uint16_t>(y1), static_cast<uint16_t>(x2),
                           static_cast<uint16_t>(y2), copy};
  return true;
}

void HmiRestoreRegion(HmiSavedRegion* region) {
  if (region == nullptr) return;
  if (HmiSurface* s = region->surface) {
    HmiCopyRect(region->x1, region->y1, s, 0, 0, static_cast<uint16_t>(s->width - 1),
                static_cast<uint16_t>(s->height - 1));
    HmiDestroySurface(s);
  }
  *region = HmiSavedRegion{};
}

uint32_t Video_SaveRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (g_targetStack.Full() || g_pageStack.Full()) return 0;
  HmiSavedRegion page;
  if (!SavePageRegion(x1, y1, x2, y2, &page)) return 0;
  HmiSavedRegion target;
  if (!SaveForStack(x1, y1, x2, y2, &target)) {
    HmiDestroySurface(page.surface);
    return 0;
  }
  g_pageStack.Push(page);
  g_targetStack.Push(target);
  return 1;
}

uint32_t Video_WriteFromBuff() {
  if (g_targetStack.Empty()) return 0;
  HmiSavedRegion target = g_targetStack.Pop();
  HmiRestoreRegion(&target);
  if (g_pageStack.Empty()) return 0;
  HmiSavedRegion page = g_pageStack.Pop();
  RestorePageRegion(&page);
  return 1;
}
