/*
 * Moves the stack of page identifiers when Video_ResetMaps changes the page, and has cached remote
 * parameters freed through the installed page services on going back or home. Video_ResetMaps
 * first forgets the controls and the focus, then moves the stack under the cache lock. The top
 * entry tells the cache which page is current. The accessors take the same recursive lock, so a
 * caller that already holds it can use them.
 */
#include "HmiPageStack.h"

#include "HmiDispatch.h"
#include "HmiPageServices.h"

namespace {
struct PageStack {
  uint32_t pages[kHmiPageStackSize] = {};
  int32_t top = -1;
};

PageStack g_stack;

std::recursive_mutex g_cacheLock;

// Moves the stack to `page` (nonzero): false when the stack is full.
bool MoveStack(uint32_t page) {
  const HmiPageServices& services = HmiGetPageServices();
  PageStack& s = g_stack;
  if (page == kHmiPageHome) {
    if (services.freeAllCachedParams != nullptr) services.freeAllCachedParams();
    HmiPageStackClear();
    return true;
  }
  if (s.top < 0) {
    s.pages[0] = page;
    s.top = 0;
    return true;
  }
  if (s.pages[s.top] == page) return true;
  if (s.top >= 1 && s.pages[s.top - 1] == page) {
    // Back one page: the page left goes, with its cached parameters.
    const uint32_t left = s.pages[s.top];
    s.pages[s.top--] = 0;
    if (services.freeCachedParams != nullptr) services.freeCachedParams(left);
    return true;
  }
  // Index top - 1 was compared above, so the search ends at top - 2.
  for (int32_t i = 0; i < s.top - 1; ++i)
    if (s.pages[i] == page) return true;
  if (s.top + 1 >= static_cast<int32_t>(kHmiPageStackSize)) return false;
  s.pages[++s.top] = page;
  return true;
}
}  // namespace

std::recursive_mutex& HmiCacheLock() { return g_cacheLock; }

uint32_t Video_ResetMaps(uint32_t page) {
  const HmiPageServices& services = HmiGetPageServices();
  if (services.forgetControls != nullptr) services.forgetControls();
  HmiResetFocus();
  // Identifier 0 stands for an empty stack in HmiPageStackTop, so it is never pushed.
  if (page == 0) return 0;
  const std::lock_guard<std::recursive_mutex> hold(g_cacheLock);
  return MoveStack(page) ? page : 0;
}

uint32_t HmiPageStackTop() {
  const std::lock_guard<std::recursive_mutex> hold(g_cacheLock);
  return g_stack.top >= 0 ? g_stack.pages[g_stack.top] : 0;
}

int32_t HmiPageStackTopIndex() {
  const std::lock_guard<std::recursive_mutex> hold(g_cacheLock);
  return g_stack.top;
}

uint32_t HmiPageStackEntry(uint32_t i) {
  const std::lock_guard<std::recursive_mutex> hold(g_cacheLock);
  // A huge i turns negative in the signed comparison and passes it, so the size check must stay.
  return static_cast<int32_t>(i) <= g_stack.top && i < kHmiPageStackSize ? g_stack.pages[i] : 0;
}

void HmiPageStackClear() {
  const std::lock_guard<std::recursive_mutex> hold(g_cacheLock);
  g_stack = PageStack{};
}
