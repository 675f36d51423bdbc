// The drawing lock: one lock that serialises drawing between the PLC task
// that drives the HMI, the HMI's input threads and the controls. It is not
// recursive, and it knows its owner: a thread that takes it again, or that
// releases it without holding it, gets an error instead of a deadlock or a
// release of another thread's lock.
//
// PLC code takes it too (Video_Lock), and a PLC task body can end while it
// holds it: by the error jump of the stop-immediately error policy, or by
// simply returning. A lock whose owner is a PLC task whose body is no longer
// running is abandoned: the next thread that waits for it takes it over (and
// logs that it did), so that neither the input threads nor a system stop
// hang on it. A later release by the old owner is refused like any release
// by a non-owner.
//
// The rule for editors: the lock is held around drawing steps only, never
// while waiting for input. An editor (the in-place editors of edit boxes
// and the combo box's list) is entered without the lock; it takes the lock
// around each of its drawing steps and releases it while it waits for a
// key, so that the touch dispatch of the input threads can run. Whoever
// starts an editor (the focus functions) redraws a control under the lock
// only when no editor runs in that redraw.
//
// The lock order of the HMI is drawing lock, event lock, trend lock wherever
// more than one is held.
#pragma once

#include <stdint.h>

#include <mutex>

// Takes the lock: 0, or EDEADLK when the calling thread holds it already (it
// is then held once, as before), also when its lent lock comes back while it
// waits. Waits as long as a live owner holds it.
int HmiDrawLock();
// The same, waiting at most `ms`: ETIMEDOUT when the lock stayed held.
int HmiDrawLockTimed(uint32_t ms);
// Takes the lock for a stop that halts the PLC tasks while it holds it: a
// task that has been halted (HmiCallerHalted) and waits for the lock
// meanwhile borrows it, one task at a time, to end what it draws; its
// release gives the lock back to the stop, and so does the end of its body.
// Without a halted waiter the lock stays the stop's alone. A task that kept
// the lock of an earlier stop (below), or that holds it since a halt that
// gave up on its body (a system stop), still has it: the stop lends it to
// that task at once, as if the task had borrowed it from this stop, instead
// of waiting for a body that a halt has not ended.
int HmiDrawLockForHalt();
// Ends the lending of the stop that took the lock with HmiDrawLockForHalt,
// once its halt is over: no task borrows it any more, and a lock that a task
// still has comes back when the task releases it or its body ends, waited
// for at most `ms`. 0 when the calling thread holds the lock (again);
// ETIMEDOUT, logged, when a task still has it (its body runs on after the
// halt), EPERM when the caller neither holds nor lent it. Whatever a task
// draws with must not be freed without the 0.
int HmiDrawLockTakeBack(uint32_t ms);
// How long a stop waits for the lock that a halted task may still have
// before it leaves what the task draws with alone: the run-time module's
// take-back and the system stop's close of the window wait the same.
constexpr uint32_t kHmiStopLockWaitMs = 1000;
// Releases the lock: 0, or EPERM when the calling thread does not hold it.
// A stop whose lent lock a task still has ends its lending (0): the task
// keeps the lock, which no other thread takes, until it releases it or its
// body ends.
int HmiDrawUnlock();
// Whether the calling thread holds the lock.
bool HmiDrawLockHeld();

// Whether the calling thread runs a PLC task that has been halted meanwhile
// (its TCB disabled: a system stop, a halt of its runtime's tasks). The
// waits of the HMI task for the operator (an editor's keys, a drop list's
// selection, a press that Video_PushButton follows) end then, as Escape or a
// release off the button would end them, and so do its waits for the HMI's
// locks while a stop holds them, so that the halt, which waits for the
// task's body, does not wait for the operator or for itself. false for other
// threads.
bool HmiCallerHalted();

// Takes the deferred `hold` on one of the HMI's other locks (the event or
// the trend lock); false, without it, when the calling task has been halted
// while another thread (the run-time module's stop) holds that lock: the
// stop waits for this task's body, so the task must not wait for the stop.
bool HmiLockUnlessHalted(std::unique_lock<std::timed_mutex>& hold);

// Holds the drawing lock for a scope (when it could be taken).
class HmiDrawingLock {
 public:
  HmiDrawingLock() : taken_(HmiDrawLock() == 0) {}
  ~HmiDrawingLock() {
    if (taken_) HmiDrawUnlock();
  }
  HmiDrawingLock(const HmiDrawingLock&) = delete;
  HmiDrawingLock& operator=(const HmiDrawingLock&) = delete;

 private:
  bool taken_;
};
