// The scheduler's event object: a mutex, a condition variable that measures
// time-outs on the monotonic clock, and a signalled flag. Waiting leaves the
// flag set; the waiter clears it when it has done its work.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "kw_clock.h"  // the monotonic clock of the waits

struct KwEvent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  uint8_t signalled;
};

// Allocates and initialises an event (flag clear). A condition variable that
// cannot be set up on the monotonic clock is fatal: the process ends.
KwEvent* KwEventCreate();
void KwEventDestroy(KwEvent* event);  // nullptr is ignored

void KwEventSignal(KwEvent* event);
void KwEventClear(KwEvent* event);
bool KwEventIsSignalled(KwEvent* event);
// Waits until the flag is set. 0, or ETIMEDOUT when `deadlineNs` (monotonic
// clock, absolute) passed first; deadlineNs 0 waits without limit. Other
// results are the error numbers of the condition wait.
int KwEventWaitUntil(KwEvent* event, uint64_t deadlineNs);
// The same with a relative time-out in microseconds (0 = none).
int KwEventWaitUs(KwEvent* event, uint64_t timeoutUs);
