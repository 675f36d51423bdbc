#include "HmiSaveStack.h"

#include "HmiDraw.h"
#include "KwModuleSupport.h"

namespace {
constexpr int32_t kMaxCoordinate = 0xFFFF;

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

// A region of the page image; without a page image a region that holds
// nothing, so that the two stacks stay in step.
bool SavePageRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, HmiSavedRegion* region) {
  HmiSurface* page = HmiGetPageImage();
  if (page == nullptr) {
    *region = HmiSavedRegion{static_cast<uint16_t>(x1), static_cast<uint16_t>(y1), static_cast<uint16_t>(x2),
                             static_cast<uint16_t>(y2), nullptr};
    return true;
  }
  bool saved = false;
  WithTarget(page, [&] { saved = HmiSaveRegion(x1, y1, x2, y2, region); });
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
  if (x1 < 0 || y1 < 0 || x2 < x1 || y2 < y1 || x2 > kMaxCoordinate || y2 > kMaxCoordinate ||
      x2 - x1 + 1 > kMaxCoordinate || y2 - y1 + 1 > kMaxCoordinate) {
    KwModLog(kKwLogModError, "!! HMI: refused to save the rectangle (%d, %d, %d, %d)", static_cast<int>(x1),
             static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2));
    return false;
  }
  HmiSurface* copy = HmiCreateSurface(static_cast<uint16_t>(x2 - x1 + 1), static_cast<uint16_t>(y2 - y1 + 1));
  if (copy == nullptr) return false;
  HmiSurface* from = HmiGetTarget();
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
  if (!HmiSaveRegion(x1, y1, x2, y2, &target)) {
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
