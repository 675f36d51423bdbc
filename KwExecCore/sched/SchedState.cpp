/*
 * Holds the scheduler's one configuration and run state, and gives its threads pauses that a stop
 * can cut short. C() and S() build their instance on first use, and the other helpers read through
 * them. Pause sleeps on a shared condition variable until its deadline or a stop flag; SetStopFlag
 * raises the common flag and wakes the sleepers.
 */
#include "sched/SchedState.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "kw_clock.h"
#include "kw_thread.h"
#include "trace/KwLog.h"

namespace kw::sched {
namespace {

// Taken by the threads that pause and by a stop that wakes them: inheriting,
// so that a pausing thread held off by a busy task cannot hold the stop off.
pthread_mutex_t g_pauseMutex;
pthread_cond_t g_pauseCond;
pthread_once_t g_pauseOnce = PTHREAD_ONCE_INIT;

void InitPauseCond() {
  KwInitInheritingMutex(&g_pauseMutex, false);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Deadlines count on the monotonic clock, so setting the wall clock neither stretches nor cuts a
  // pause.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&g_pauseCond, &attr);
  pthread_condattr_destroy(&attr);
}

using StateFn = void (*)(uint16_t, uint32_t);

}  // namespace

int KindSlot(uint32_t kind) {
  for (int i = 0; i < kKindSlots; ++i) {
    if (kListedKinds[i] == kind) return i;
  }
  return -1;
}

Config& C() {
  static Config config;
  return config;
}

State& S() {
  static State state;
  return state;
}

const KwSchedWiring& Wiring() { return C().wiring; }
HostInitBlock* HostBlock() { return C().hostBlock; }

// Store the stop flag before calling this: Pause holds the mutex from its test until it waits, so
// the broadcast cannot fall in between and be lost.
void WakePauses() {
  pthread_once(&g_pauseOnce, InitPauseCond);
  pthread_mutex_lock(&g_pauseMutex);
  pthread_cond_broadcast(&g_pauseCond);
  pthread_mutex_unlock(&g_pauseMutex);
}

void SetStopFlag() {
  S().stopFlag.store(1);
  WakePauses();
}

// Returns true when a stop flag is set, even if the time ran out as well.
bool Pause(uint32_t ms, const std::atomic<uint8_t>* ownStop) {
  pthread_once(&g_pauseOnce, InitPauseCond);
  const timespec until = KwMonotonicDeadlineMs(ms);
  auto stopped = [&] { return S().stopFlag.load() != 0 || (ownStop != nullptr && ownStop->load() != 0); };
  pthread_mutex_lock(&g_pauseMutex);
  int rc = 0;
  while (!stopped() && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&g_pauseCond, &g_pauseMutex, &until);
  const bool result = stopped();
  pthread_mutex_unlock(&g_pauseMutex);
  return result;
}

void SendStateEvent(uint32_t event, uint16_t runtime) {
  for (void* fn : C().kindLists[KindSlot(KWFUNCT_STATE_EVENT)]) reinterpret_cast<StateFn>(fn)(runtime, event);
}

void InternalError(const char* what) {
  KwLog(KW_LOG_BASIC, "!! Internal error: %s", what);
  if (Wiring().internalError != nullptr) Wiring().internalError(what);
  abort();
}

// A null or foreign pointer yields tcbCount, one past the last valid index.
uint32_t TcbIndex(const TCB* tcb) {
  const Config& c = C();
  if (tcb == nullptr || c.tcbs == nullptr || tcb < c.tcbs || tcb >= c.tcbs + c.tcbCount) return c.tcbCount;
  return uint32_t(tcb - c.tcbs);
}

KwEvent* TaskEvent(const TCB* tcb) { return reinterpret_cast<KwEvent*>(uintptr_t(tcb->event)); }

TCB* IoTask() { return C().lists[KW_TASK_IO].empty() ? nullptr : C().lists[KW_TASK_IO][0]; }

// Tests before sleeping, so a zero limit still asks once; a limit of 250 gives up at the fourth
// test, after three sleeps of 100 ms.
bool WaitWithLimit(bool (*done)(void*), void* arg, const char* what) {
  const uint32_t limit = C().settings.waitLimitMs;
  for (uint32_t waited = 0;; waited += 100) {
    if (done(arg)) return true;
    if (waited >= limit) {
      KwLog(KW_LOG_BASIC, "!! Waiting for %s: no result after %u ms, giving up", what, limit);
      return false;
    }
    KwSleepMs(100);
  }
}

}  // namespace kw::sched
