#include "HmiDrawLock.h"

#include <errno.h>
#include <pthread.h>

#include <atomic>

namespace {
// An error-checking mutex refuses a second lock by its owner and an unlock by
// another thread; the owner is kept beside it for HmiDrawLockHeld.
struct DrawLock {
  DrawLock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  pthread_mutex_t mutex;
  std::atomic<pthread_t> owner{0};
  std::atomic<bool> held{false};
};

DrawLock& Lock() {
  static DrawLock lock;
  return lock;
}
}  // namespace

int HmiDrawLock() {
  DrawLock& l = Lock();
  const int rc = pthread_mutex_lock(&l.mutex);
  if (rc != 0) return rc;
  l.owner.store(pthread_self());
  l.held.store(true);
  return 0;
}

int HmiDrawUnlock() {
  DrawLock& l = Lock();
  if (!HmiDrawLockHeld()) return EPERM;
  l.held.store(false);
  const int rc = pthread_mutex_unlock(&l.mutex);
  if (rc != 0) l.held.store(true);
  return rc;
}

bool HmiDrawLockHeld() {
  const DrawLock& l = Lock();
  return l.held.load() && pthread_equal(l.owner.load(), pthread_self());
}
