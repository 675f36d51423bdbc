/*
 * Keeps pending events in one ring under a timed mutex and hands them out oldest first.
 * Video_SendEvent filters by type and fills a slot, Video_GetEvent advances the read index and
 * takes one, and HmiWaitKey builds a bounded wait on those polls. The service callbacks and the
 * last key code are atomics, used without the event lock. No accepted type is 0, so a packed word
 * is never 0 and 0 can mean no event.
 */
#include "HmiEvents.h"

#include <errno.h>

#include <atomic>
#include <mutex>

#include "HmiDrawLock.h"
#include "HmiKeyMap.h"
#include "HmiScreenSaver.h"
#include "KwModuleSupport.h"
#include "kw_clock.h"

namespace {
constexpr uint32_t kWaitKeyPolls = 10;

struct Ring {
  std::timed_mutex lock;  // the event lock
  uint32_t slots[kHmiEventSlots] = {};
  uint32_t write = 0;                  // the slot the next event goes into
  // Next(read) == write means empty and write == read means full. Starting from write 0 and read
  // 99, 99 sends bring write to 99, so one slot stays unused to tell the two states apart.
  uint32_t read = kHmiEventSlots - 1;  // the slot taken last
};
Ring g_ring;
std::atomic<uint16_t> g_lastKey{0};

const uint8_t kNoEditKeys[kHmiEditKeyCount] = {};
std::atomic<void (*)()> g_markEditBoxes{nullptr};
std::atomic<const uint8_t* (*)()> g_editKeys{nullptr};

uint32_t Next(uint32_t index) { return index + 1 == kHmiEventSlots ? 0 : index + 1; }

bool Accepted(uint16_t type) {
  switch (type) {
    case kHmiEventKey:
    case kHmiEventNotify:
    case kHmiEventEditTouched:
    case kHmiEventPressed:
    case kHmiEventUser:
    case kHmiEventUserRedraw: return true;
    default: return false;
  }
}
}  // namespace

uint32_t Video_SendEvent(uint16_t type, uint16_t code) {
  if (!Accepted(type)) return 0;
  if (type == kHmiEventUserRedraw) {
    // Called before the event lock is taken, so a lock used by the callback is not nested inside
    // it.
    if (auto mark = g_markEditBoxes.load()) mark();
  }
  std::unique_lock<std::timed_mutex> hold(g_ring.lock, std::defer_lock);
  if (!HmiLockUnlessHalted(hold)) return 0;
  if (g_ring.write == g_ring.read) return 0;  // full: 99 pending
  // Key code 65 packs to 65 << 16 | 1 = 0x00410001.
  g_ring.slots[g_ring.write] = type | static_cast<uint32_t>(code) << 16;
  g_ring.write = Next(g_ring.write);
  return 1;
}

uint32_t Video_GetEvent() {
  bool taken = false;
  uint32_t word = 0;
  {
    std::unique_lock<std::timed_mutex> hold(g_ring.lock, std::defer_lock);
    if (!HmiLockUnlessHalted(hold)) return 0;
    if (Next(g_ring.read) != g_ring.write) {
      g_ring.read = Next(g_ring.read);
      word = g_ring.slots[g_ring.read];
      taken = true;
    }
  }
  if (taken) {
    // An empty poll skips this and leaves the previous key code standing.
    g_lastKey.store((word & 0xFFFF) == kHmiEventKey ? static_cast<uint16_t>(word >> 16) : 0);
    return word;
  }
  // The lock is released by now, so senders can queue events during the sleep.
  HmiScreenSaverTick(kHmiIdleTickMs);
  KwSleepMs(kHmiIdleTickMs);
  return 0;
}

uint32_t Video_Lock(uint32_t value) {
  if (HmiDrawLock() == EDEADLK) KwModLog(kKwLogModError, "!! HMI: Video_Lock called again by its holder");
  return value;
}

uint32_t Video_Unlock(uint32_t value) {
  if (HmiDrawUnlock() == EPERM) KwModLog(kKwLogModError, "!! HMI: Video_Unlock called by a task that does not hold it");
  return value;
}

uint32_t Video_Sleep(uint32_t ms) {
  KwSleepMs(ms);
  return 1;
}

uint16_t HmiLastKeyCode() { return g_lastKey.load(); }

bool HmiWaitKey(uint16_t* code) {
  // Ten empty polls at 50 ms each bound the wait to about half a second.
  for (uint32_t i = 0; i < kWaitKeyPolls; ++i) {
    const uint32_t word = Video_GetEvent();
    if (word == 0) continue;
    const uint16_t type = word & 0xFFFF;
    if (type == kHmiEventKey) {
      *code = static_cast<uint16_t>(word >> 16);
      return true;
    }
    if (type >= kHmiEventNotify && type <= kHmiEventUser) {
      *code = HmiEditKeys()[kHmiKeyEscape];
      return true;
    }
    // The event has already left the ring, so a type 8 ending the wait is not seen by a later
    // poll.
    return false;
  }
  return false;
}

void HmiLockEvents() { g_ring.lock.lock(); }
void HmiUnlockEvents() { g_ring.lock.unlock(); }

void HmiSetEventServices(const HmiEventServices* services) {
  g_markEditBoxes.store(services != nullptr ? services->markEditBoxesForRedraw : nullptr);
  g_editKeys.store(services != nullptr ? services->editKeys : nullptr);
}

const uint8_t* HmiEditKeys() {
  auto keys = g_editKeys.load();
  const uint8_t* table = keys != nullptr ? keys() : nullptr;
  return table != nullptr ? table : kNoEditKeys;
}

void HmiResetEvents() {
  std::lock_guard<std::timed_mutex> hold(g_ring.lock);
  g_ring.write = 0;
  g_ring.read = kHmiEventSlots - 1;
  g_lastKey.store(0);
}
