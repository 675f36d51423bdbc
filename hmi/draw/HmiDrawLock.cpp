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

struct DrawLock {
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;
  pthread_t owner{};
  const TCB* ownerTask = nullptr;  // the owner's PLC task, nullptr for other threads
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

// Waits until the lock is free or abandoned, up to `deadline` when one is
// given; takes it. Called with l.mutex held.
template <typename Clock>
int Take(DrawLock& l, std::unique_lock<std::mutex>& hold, const std::chrono::time_point<Clock>* deadline) {
  if (OwnedBySelf(l)) return EDEADLK;
  while (l.held) {
    if (Abandoned(l)) {
      KwModLog(kKwLogModError, "!! HMI: drawing lock taken over from task %.64s, which ended while holding it",
               l.ownerTask->name);
      break;
    }
    auto wake = Clock::now() + kOwnerCheck;
    if (deadline != nullptr && *deadline < wake) wake = *deadline;
    l.released.wait_until(hold, wake);
    if (l.held && deadline != nullptr && Clock::now() >= *deadline && !Abandoned(l)) return ETIMEDOUT;
  }
  l.held = true;
  l.owner = pthread_self();
  l.ownerTask = CurrentTask();
  return 0;
}
}  // namespace

int HmiDrawLock() {
  DrawLock& l = Lock();
  std::unique_lock<std::mutex> hold(l.mutex);
  return Take<std::chrono::steady_clock>(l, hold, nullptr);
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
    if (!OwnedBySelf(l)) return EPERM;
    l.held = false;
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
