// The resources that the HMI loads (bitmaps, language texts, fonts, pages)
// and their unloading, HMIFreeResources.
//
// The parts above this layer (the page layer and the controls) free their
// own resources through the hooks that they register here.
//
// Threads: HMIFreeResources runs while the PLC tasks are halted (the
// run-time module's stop, holding the drawing, event and trend locks) or
// while the window closes.
#pragma once

#include <stdint.h>

#include "HmiBitmap.h"
#include "HmiLanguage.h"

// What HMIFreeResources frees of the layers above: each member may be
// nullptr (skipped).
struct HmiResourceHooks {
  void (*freeCloseBox)();      // the page layer's close box record
  void (*freePageSurfaces)();  // the page image and the refresh surface
  void (*stopControls)();      // the trends, the remote parameters, keyboard and ready flag
};
// Copies the hooks; nullptr forgets them.
void HmiSetResourceHooks(const HmiResourceHooks* hooks);

extern "C" {
// Unloads the HMI: the close box, the language tables, the page surfaces,
// the controls' resources, the bitmap lists, the fonts and the font files.
// 1.
uint32_t HMIFreeResources();
}
