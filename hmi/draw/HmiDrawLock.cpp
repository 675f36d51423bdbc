#include "HmiDrawLock.h"

#include <errno.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "KwModuleSupport.h"
#include "KwRuntimeData.h"
#include "KwTcb.h"

namespace {
// How often a waiter looks whether the owner's task body has ended.
constexpr auto kOwnerCheck = std::chrono::milliseconds(50);
// How often a waiter for the event or trend lock looks whether its task has
// been halted.
constexpr auto kHaltCheck = std::chrono::milliseconds(10);

struct DrawLock {
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;
  pthread_t owner{};
  const TCB* ownerTask = nullptr;  // the owner's PLC task, nullptr for other threads
  // The run-time module's stop holds the lock while it waits for the halt of
  // the tasks: it lends the lock to one halted task at a time, which ends
  // what it draws (an editor closes its keyboard) and gives it back.
  bool lending = false;
  bool lent = false;
  pthread_t lender{};
  const TCB* lenderTask = nullptr;
  // The stop that lent the lock ended while its borrower's body still ran
  // with it (its halt gave up): the lock stays the borrower's until it
  // releases it or its body ends, and a later stop lends it to it again.
  bool kept = false;
};

DrawLock& Lock() {
  static DrawLock lock;
  return lock;
}

// The calling thread's PLC task, nullptr when it is none.
const TCB* CurrentTask() {
  const KwExecAPI* api = KwModApi();
  return api != nullptr && api->KwGetCurrentTcb != nullptr ? api->KwGetCurrentTcb() : nullptr;
}

// Whether the owner is a PLC task whose body is not running any more.
bool Abandoned(const DrawLock& l) {
  if (l.ownerTask == nullptr || l.ownerTask->status == nullptr) return false;
  return __atomic_load_n(&l.ownerTask->status->running, __ATOMIC_ACQUIRE) == 0;
}

bool OwnedBySelf(const DrawLock& l) { return l.held && pthread_equal(l.owner, pthread_self()); }

// Whether the owner is a PLC task that has been halted (a system stop whose
// halt gave up on its body) and that nobody lends the lock to.
bool OwnerHalted(const DrawLock& l) {
  return l.held && !l.lending && !l.lent && l.ownerTask != nullptr &&
         __atomic_load_n(&l.ownerTask->disabled, __ATOMIC_ACQUIRE) != 0;
}

void Own(DrawLock& l) {
  l.owner = pthread_self();
  l.ownerTask = CurrentTask();
}

// A borrowed lock goes back to the stop that lent it.
void GiveBack(DrawLock& l) {
  l.owner = l.lender;
  l.ownerTask = l.lenderTask;
  l.lent = false;
  l.released.notify_all();
}

// Waits until the lock is free or abandoned, up to `deadline` when one is
// given; takes it. EDEADLK when the caller holds it, also when it is a
// lender whose lent lock has come back meanwhile (released by its borrower,
// or taken over from a borrower whose body ended). Called with l.mutex held.
template <typename Clock>
int Take(DrawLock& l, std::unique_lock<std::mutex>& hold, const std::chrono::time_point<Clock>* deadline) {
  while (l.held) {
    if (OwnedBySelf(l)) return EDEADLK;
    if (Abandoned(l)) {
      KwModLog(kKwLogModError, "!! HMI: drawing lock taken over from task %.64s, which ended while holding it",
               l.ownerTask->name);
      if (!l.lent) break;
      GiveBack(l);
      continue;
    }
    if (l.lending && !l.lent && HmiCallerHalted()) {
      l.lent = true;
      l.lender = l.owner;
      l.lenderTask = l.ownerTask;
      Own(l);
      return 0;
    }
    auto wake = Clock::now() + kOwnerCheck;
    if (deadline != nullptr && *deadline < wake) wake = *deadline;
    l.released.wait_until(hold, wake);
    if (l.held && deadline != nullptr && Clock::now() >= *deadline && !OwnedBySelf(l) && !Abandoned(l)) {
      return ETIMEDOUT;
    }
  }
  l.held = true;
  l.lending = false;
  l.kept = false;
  Own(l);
  return 0;
}
}  // namespace

bool HmiCallerHalted() {
  const TCB* task = CurrentTask();
  return task != nullptr && __atomic_load_n(&task->disabled, __ATOMIC_ACQUIRE) != 0;
}

bool HmiLockUnlessHalted(std::unique_lock<std::timed_mutex>& hold) {
  while (!hold.try_lock_for(kHaltCheck)) {
    if (HmiCallerHalted()) return false;
  }
  return true;
}

int HmiDrawLock() {
  DrawLock& l = Lock();
  std::unique_lock<std::mutex> hold(l.mutex);
  return Take<std::chrono::steady_clock>(l, hold, nullptr);
}

int HmiDrawLockForHalt() {
  DrawLock& l = Lock();
  std::unique_lock<std::mutex> hold(l.mutex);
  // A task still draws with the lock that an earlier stop lent it, or with
  // the lock it held when a halt gave up on it: this stop is its lender from
  // now on, as if it had lent the lock itself, rather than wait for a body
  // that no halt has ended so far.
  if ((l.kept || OwnerHalted(l)) && !OwnedBySelf(l) && !Abandoned(l)) {
    l.kept = false;
    l.lent = true;
    l.lending = true;
    l.lender = pthread_self();
    l.lenderTask = CurrentTask();
    return 0;
  }
  const int result = Take<std::chrono::steady_clock>(l, hold, nullptr);
  if (result == 0) l.lending = true;
  return result;
}

int HmiDrawLockTakeBack(uint32_t ms) {
  DrawLock& l = Lock();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> hold(l.mutex);
  const bool lender = l.held && l.lent && pthread_equal(l.lender, pthread_self());
  if (!lender && !OwnedBySelf(l)) return EPERM;
  l.lending = false;
  if (!lender) return 0;
  if (Take(l, hold, &deadline) == EDEADLK) return 0;
  KwModLog(kKwLogModError, "!! HMI: drawing lock still lent to task %.64s after %u ms",
           l.ownerTask != nullptr ? l.ownerTask->name : "?", ms);
  return ETIMEDOUT;
}

int HmiDrawLockTimed(uint32_t ms) {
  DrawLock& l = Lock();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> hold(l.mutex);
  return Take(l, hold, &deadline);
}

int HmiDrawUnlock() {
  DrawLock& l = Lock();
  {
    std::lock_guard<std::mutex> hold(l.mutex);
    if (l.lent && OwnedBySelf(l)) {
      GiveBack(l);
      return 0;
    }
    // The stop ends while a halted task still has the lock: the task keeps
    // it, since it still draws with it.
    if (l.held && l.lent && pthread_equal(l.lender, pthread_self())) {
      l.lent = false;
      l.lending = false;
      l.kept = true;
      return 0;
    }
    if (!OwnedBySelf(l)) return EPERM;
    l.held = false;
    l.lending = false;
    l.lent = false;
    l.kept = false;
    l.ownerTask = nullptr;
  }
  l.released.notify_one();
  return 0;
}

bool HmiDrawLockHeld() {
  DrawLock& l = Lock();
  std::lock_guard<std::mutex> hold(l.mutex);
  return OwnedBySelf(l);
}
