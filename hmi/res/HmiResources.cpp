// HMIFreeResources: everything the HMI loaded, in the order that the layers
// depend on each other.
#include "HmiResources.h"

#include "HmiFontFile.h"

namespace {
HmiResourceHooks g_hooks{};

void Call(void (*hook)()) {
  if (hook != nullptr) hook();
}
}  // namespace

void HmiSetResourceHooks(const HmiResourceHooks* hooks) { g_hooks = hooks != nullptr ? *hooks : HmiResourceHooks{}; }

uint32_t HMIFreeResources() {
  Call(g_hooks.freeCloseBox);
  HmiFreeLanguage();
  Call(g_hooks.freePageSurfaces);
  Call(g_hooks.stopControls);
  HmiFreeBitmapLists(1);
  // The fonts, the UTF-16 work buffer and the font files.
  HmiFreeFonts();
  return 1;
}
