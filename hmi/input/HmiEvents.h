// The event ring: every key, every touch on a control and every
// notification of a control reaches the PLC program as one 32-bit event
// word (type | code << 16) in a ring of 100 slots, which the program polls
// with Video_GetEvent. Also the drawing lock as PLC code takes it
// (Video_Lock, Video_Unlock) and the program's sleep.
//
// Event types: 1 key (a character or a special key code), 2 notification
// of a control, 3 an edit box or combo box touched (its identifier; 0 for
// the Tab key, 65535 for a selection given up), 4 a button or check box
// pressed (its identifier), 5 and 8 the program's own; before an event of
// type 8 is queued every edit box is marked for redraw. Other types are
// refused.
//
// Threads: Video_SendEvent from the input threads, the controls in PLC tasks
// and the remote-parameter service; Video_GetEvent from the PLC task that
// runs the HMI. The event lock guards the ring; it comes after the drawing
// lock wherever both are held.
#pragma once

#include <stdint.h>

constexpr uint16_t kHmiEventKey = 1;
constexpr uint16_t kHmiEventNotify = 2;
constexpr uint16_t kHmiEventEditTouched = 3;
constexpr uint16_t kHmiEventPressed = 4;
constexpr uint16_t kHmiEventUser = 5;
constexpr uint16_t kHmiEventUserRedraw = 8;
constexpr uint32_t kHmiEventSlots = 100;
// The idle tick of an empty poll.
constexpr uint32_t kHmiIdleTickMs = 50;

extern "C" {
// Queues type | code << 16: 1, or 0 when the type is refused or the ring
// holds 99 pending events already.
uint32_t Video_SendEvent(uint16_t type, uint16_t code);
// The next event word; with the ring empty one idle tick (the screen saver
// counts 50 ms, then a sleep of 50 ms) and 0.
uint32_t Video_GetEvent();
// Takes / releases the drawing lock (HmiDrawLock.h); gives `value` back. A
// second lock by the holder and a release by another thread are refused
// (logged) instead of deadlocking or releasing another's lock.
uint32_t Video_Lock(uint32_t value);
uint32_t Video_Unlock(uint32_t value);
// Sleeps `ms`; 1.
uint32_t Video_Sleep(uint32_t ms);
}

// The code of the last type-1 event taken, 0 after any other event.
uint16_t HmiLastKeyCode();
// Waits for a key for the in-place editors: up to 10 polls of
// Video_GetEvent, the first event ends the wait. A key event gives its code,
// an event of types 2 to 5 the Escape special key code; both give true.
// Nothing or another type gives false.
bool HmiWaitKey(uint16_t* code);

// The event lock, for the run-time module's stop (after the drawing lock).
void HmiLockEvents();
void HmiUnlockEvents();

// What the ring needs of the layers above it: marking every edit box for
// redraw (before a type-8 event) and the special key table. Either may be
// nullptr (nothing to mark; every special key unset).
struct HmiEventServices {
  void (*markEditBoxesForRedraw)();
  const uint8_t* (*editKeys)();  // kHmiEditKeyCount codes
};
void HmiSetEventServices(const HmiEventServices* services);
// The special key table as the layer above keeps it (all 0 without one).
const uint8_t* HmiEditKeys();

// Empties the ring (read index 99, write index 0) and the last key code;
// the state at load.
void HmiResetEvents();
