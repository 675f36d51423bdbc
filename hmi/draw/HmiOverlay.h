// Private to the drawing layer: the cursor overlay's state and lock as the
// pixel rule of the primitives reads them (HmiCursor.h is the public face).
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "HmiCursor.h"

struct HmiOverlay {
  std::mutex lock;                 // guards everything below but `shown`
  std::atomic<bool> shown{false};  // read first without the lock
  bool busy = false;               // set while a cursor operation draws the cursor
  int32_t x = 0;                   // top-left cell, logical screen coordinates
  int32_t y = 0;
  uint32_t* saveUnder = nullptr;  // kHmiCursorCells stored pixels
};
HmiOverlay& HmiOverlayState();

// The shape cell under logical (x, y) while the overlay lock is held: its
// index, or -1 when (x, y) is not on an opaque cell of the shown cursor.
inline int HmiOverlayCell(const HmiOverlay& o, int32_t x, int32_t y) {
  if (o.saveUnder == nullptr || o.busy) return -1;
  const int32_t cx = x - o.x;
  const int32_t cy = y - o.y;
  if (cx < 0 || cy < 0 || cx >= kHmiCursorWidth || cy >= kHmiCursorHeight) return -1;
  const int i = cx + kHmiCursorWidth * cy;
  return HmiCursorShape()[i] == kHmiCursorClearCell ? -1 : i;
}
