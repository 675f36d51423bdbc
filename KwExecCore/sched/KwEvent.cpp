#include "sched/KwEvent.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "kw_clock.h"
#include "kw_thread.h"

namespace {

[[noreturn]] void FatalEventError(const char* text) {
  sleep(1);
  fputs(text, stdout);
  fflush(stdout);
  // A process that cannot build its events cannot schedule anything: end with
  // a failure status so that the host's supervisor notices.
  exit(EXIT_FAILURE);
}

timespec ToTimespec(uint64_t ns) {
  timespec ts;
  ts.tv_sec = time_t(ns / 1000000000ull);
  ts.tv_nsec = long(ns % 1000000000ull);
  return ts;
}

}  // namespace

KwEvent* KwEventCreate() {
  auto* event = static_cast<KwEvent*>(calloc(1, sizeof(KwEvent)));
  if (event == nullptr) FatalEventError("\n\nFATAL ERROR pthread_condattr_init\n");
  // The system thread signals the events of lower task threads, also for a
  // stop: a task held off by a busy one above it while it holds the mutex
  // lends it the signaller's priority.
  KwInitInheritingMutex(&event->mutex, false);
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) FatalEventError("\n\nFATAL ERROR pthread_condattr_init\n");
  if (pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) != 0 || pthread_cond_init(&event->cond, &attr) != 0) {
    FatalEventError("\n\nFATAL ERROR pthread_condattr_setclock\n");
  }
  pthread_condattr_destroy(&attr);
  event->signalled = 0;
  return event;
}

void KwEventDestroy(KwEvent* event) {
  if (event == nullptr) return;
  pthread_cond_destroy(&event->cond);
  pthread_mutex_destroy(&event->mutex);
  free(event);
}

void KwEventSignal(KwEvent* event) {
  pthread_mutex_lock(&event->mutex);
  event->signalled = 1;
  pthread_cond_broadcast(&event->cond);
  pthread_mutex_unlock(&event->mutex);
}

void KwEventClear(KwEvent* event) {
  pthread_mutex_lock(&event->mutex);
  event->signalled = 0;
  pthread_mutex_unlock(&event->mutex);
}

bool KwEventIsSignalled(KwEvent* event) {
  pthread_mutex_lock(&event->mutex);
  bool result = event->signalled != 0;
  pthread_mutex_unlock(&event->mutex);
  return result;
}

int KwEventWaitUntil(KwEvent* event, uint64_t deadlineNs) {
  int rc = 0;
  pthread_mutex_lock(&event->mutex);
  if (deadlineNs == 0) {
    while (event->signalled == 0 && rc == 0) rc = pthread_cond_wait(&event->cond, &event->mutex);
  } else {
    timespec until = ToTimespec(deadlineNs);
    while (event->signalled == 0 && rc == 0) rc = pthread_cond_timedwait(&event->cond, &event->mutex, &until);
  }
  if (event->signalled != 0) rc = 0;
  pthread_mutex_unlock(&event->mutex);
  return rc;
}

int KwEventWaitUs(KwEvent* event, uint64_t timeoutUs) {
  return KwEventWaitUntil(event, timeoutUs == 0 ? 0 : KwMonotonicNs() + timeoutUs * 1000ull);
}
