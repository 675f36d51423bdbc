// Saved regions of a surface and the two save stacks of Video_SaveRect and
// Video_WriteFromBuff: one for the drawing target, one for the page image,
// at most 100 regions each. A program saves the screen under something it
// draws over (a drop list) and puts it back afterwards.
//
// Threads: callers serialise through the drawing lock (HmiDrawLock.h).
#pragma once

#include <stdint.h>

#include "HmiSurface.h"

struct HmiSavedRegion {
  uint16_t x1, y1, x2, y2;  // where the region came from (inclusive), on its surface
  HmiSurface* surface;      // (x2 - x1 + 1) x (y2 - y1 + 1) pixels; nullptr: nothing saved
};

constexpr int kHmiSaveStackDepth = 100;

// Saves the part of rectangle (x1, y1, x2, y2) that lies on the drawing
// target into a new surface; the region records where that part lies.
// false (logged) for a rectangle with no part on the target (inverted, or
// wholly beyond an edge) and when the memory cannot be had; *region is then
// unchanged.
bool HmiSaveRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, HmiSavedRegion* region);
// Copies the region back to (x1, y1) of the drawing target, frees its
// surface and clears the record.
void HmiRestoreRegion(HmiSavedRegion* region);

extern "C" {
// Saves the rectangle of the page image and of the drawing target, each
// clipped to its surface (a surface that holds no part of it gets a region
// that holds nothing): 1, or 0 when a stack is full or memory is short
// (nothing is then pushed).
uint32_t Video_SaveRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Restores the most recent regions onto the drawing target and the page
// image: 1, or 0 when the target's stack is empty (or, after the target's
// region, the page image's).
uint32_t Video_WriteFromBuff();
}
