/*
 * Keeps one pointer state, a flag and a position, behind a mutex. Press, move and release go
 * through Set, which names the flag value it expects and drops the event when the state differs,
 * so a move without a press or a second press changes nothing. The two position queries go through
 * Get, which leaves the outputs untouched on false. HmiPointerReset alone changes the state
 * without that check.
 */
#include "HmiPointer.h"

#include <mutex>

namespace {
// Flag and position change together, so that a reader never sees the
// position of one event with the flag of another.
struct Pointer {
  std::mutex lock;
  bool pressed = false;
  uint16_t x = 0, y = 0;
};
Pointer g_pointer;

void Set(bool pressedBefore, bool pressedAfter, uint16_t x, uint16_t y) {
  std::lock_guard<std::mutex> hold(g_pointer.lock);
  if (g_pointer.pressed != pressedBefore) return;
  g_pointer.pressed = pressedAfter;
  g_pointer.x = x;
  g_pointer.y = y;
}

bool Get(bool wanted, uint16_t* x, uint16_t* y) {
  std::lock_guard<std::mutex> hold(g_pointer.lock);
  if (g_pointer.pressed != wanted) return false;
  if (x != nullptr) *x = g_pointer.x;
  if (y != nullptr) *y = g_pointer.y;
  return true;
}
}  // namespace

void HmiPointerPress(uint16_t x, uint16_t y) { Set(false, true, x, y); }
void HmiPointerMove(uint16_t x, uint16_t y) { Set(true, true, x, y); }
void HmiPointerRelease(uint16_t x, uint16_t y) { Set(true, false, x, y); }
bool HmiPointerPressed(uint16_t* x, uint16_t* y) { return Get(true, x, y); }
bool HmiPointerReleased(uint16_t* x, uint16_t* y) { return Get(false, x, y); }

bool HmiPointerIsPressed() {
  std::lock_guard<std::mutex> hold(g_pointer.lock);
  return g_pointer.pressed;
}

void HmiPointerReset() {
  std::lock_guard<std::mutex> hold(g_pointer.lock);
  g_pointer.pressed = false;
  g_pointer.x = 0;
  g_pointer.y = 0;
}
