/*
 * Counts a remaining time down in idle ticks and turns the lamp off when it reaches zero. Setting
 * a timeout stops the count, turns the lamp on, stores the clamped seconds and starts the count
 * anew; Video_Switch does the same with the stored value. HmiSetLamp is called without holding the
 * lock.
 */
#include "HmiScreenSaver.h"

#include <string.h>

#include <atomic>
#include <mutex>

#include "HmiWindow.h"

namespace {
std::mutex g_lock;           // the screen saver's lock: the remaining time
uint32_t g_remainingMs = 0;  // 0: not counting
std::atomic<bool> g_active{false};

uint16_t StoredTimeout() {
  uint16_t seconds = 0;
  if (const uint16_t* cell = HmiScreenSaverCell()) memcpy(&seconds, cell, sizeof(seconds));
  return seconds;
}

void StoreTimeout(uint16_t seconds) {
  if (uint16_t* cell = HmiScreenSaverCell()) memcpy(cell, &seconds, sizeof(seconds));
}
}  // namespace

uint32_t Video_SSaver_SetTimeout(uint16_t seconds) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // Stopped first, so that a tick during the steps below cannot expire the old count.
    g_remainingMs = 0;
  }
  HmiSetLamp(1);
  g_active.store(false);
  if (seconds == 0) {
    StoreTimeout(0);
    return 1;
  }
  const uint16_t stored = seconds < kHmiScreenSaverMaxSeconds ? seconds : kHmiScreenSaverMaxSeconds;
  StoreTimeout(stored);
  std::lock_guard<std::mutex> hold(g_lock);
  g_remainingMs = 1000u * stored;
  return 1;
}

uint32_t Video_Switch() { return Video_SSaver_SetTimeout(StoredTimeout()); }

uint16_t Video_SSaver_GetTimeout() { return StoredTimeout(); }

uint32_t Video_SSaver_GetRemTime() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_remainingMs / 1000;
}

uint8_t Video_SSaver_IsActive() { return g_active.load() ? 1 : 0; }

void HmiScreenSaverTick(uint32_t ms) {
  bool expired = false;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_remainingMs == 0) return;
    // Saturates: 30 ms left and a tick of 50 give 0 instead of wrapping round.
    g_remainingMs = g_remainingMs > ms ? g_remainingMs - ms : 0;
    expired = g_remainingMs == 0;
  }
  if (!expired) return;
  HmiSetLamp(0);
  g_active.store(true);
}

bool HmiScreenSaverActive() { return g_active.load(); }

void HmiResetScreenSaver() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_remainingMs = 0;
  g_active.store(false);
}
