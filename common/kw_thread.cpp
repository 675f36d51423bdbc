/*
 * Starts threads with explicit scheduling settings and passes each its start data in a heap
 * record. KwStartThread fills the record; the trampoline, already running in the new thread,
 * applies name, affinity and nice value, frees the record and enters the caller's function. A
 * counter follows the records from allocation to release. The mutex setup is independent of this
 * path.
 */
#include "kw_thread.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<long> g_liveRecords{0};

void FreeRecord(ThreadStartRecord* record) {
  free(record);
  g_liveRecords.fetch_sub(1, std::memory_order_relaxed);
}
}  // namespace

long kw::detail::LiveThreadStartRecords() { return g_liveRecords.load(); }

extern "C" void* ThreadTrampoline(void* p) {
  auto* record = static_cast<ThreadStartRecord*>(p);
  if (record->name[0] != '\0') pthread_setname_np(pthread_self(), record->name);
  KwSetThreadAffinity(pthread_self(), record->cpuMask);
  // On Linux the nice value belongs to the single thread, so it is changed here and not by the
  // creator.
  if (record->niceIncrement != 0) {
    errno = 0;
    (void)nice(record->niceIncrement);
  }
  // Entry and argument are copied out because the record is freed before the entry function runs,
  // which may not return.
  KwThreadEntry entry = record->entry;
  void* arg = record->arg;
  FreeRecord(record);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  return entry(arg);
}

int KwInitInheritingMutex(pthread_mutex_t* mutex, bool recursive) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return pthread_mutex_init(mutex, nullptr);
  if (recursive) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  // Starting at -1 sends a refused protocol into the same fallback as a failed mutex init.
  int rc = -1;
  if (pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) == 0) rc = pthread_mutex_init(mutex, &attr);
  if (rc != 0) {
    // The library or the kernel has no inheriting mutexes.
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
    rc = pthread_mutex_init(mutex, &attr);
  }
  pthread_mutexattr_destroy(&attr);
  return rc;
}

int KwSetThreadAffinity(pthread_t thread, uint64_t cpuMask) {
  if (cpuMask == 0) return 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu) {
    // Bit n stands for CPU n: mask 0x5 allows CPUs 0 and 2.
    if (cpuMask & (uint64_t{1} << cpu)) CPU_SET(cpu, &set);
  }
  return pthread_setaffinity_np(thread, sizeof(set), &set);
}

int KwStartThread(KwThreadEntry entry, void* arg, const KwThreadOptions& o, pthread_t* thread) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  sched_param param{};
  param.sched_priority = o.priority;
  // Without explicit scheduling the new thread would take over its creator's policy and priority.
  // The first failing step leaves its code in rc and skips the rest.
  if ((rc = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED)) == 0 &&
      (rc = pthread_attr_setschedpolicy(&attr, o.policy)) == 0 &&
      (rc = pthread_attr_setschedparam(&attr, &param)) == 0 &&
      (o.stackSize == 0 || (rc = pthread_attr_setstacksize(&attr, o.stackSize)) == 0) &&
      (!o.detached || (rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED)) == 0)) {
    auto* record = static_cast<ThreadStartRecord*>(malloc(sizeof(ThreadStartRecord)));
    if (record == nullptr) {
      rc = ENOMEM;
    } else {
      // Counted before pthread_create, since the new thread may free the record before that call
      // returns.
      g_liveRecords.fetch_add(1, std::memory_order_relaxed);
      record->entry = entry;
      record->arg = arg;
      record->niceIncrement = o.niceIncrement;
      record->cpuMask = o.cpuMask;
      record->name[0] = '\0';
      if (o.name != nullptr) {
        strncpy(record->name, o.name, sizeof(record->name) - 1);
        record->name[sizeof(record->name) - 1] = '\0';
      }
      pthread_t handle;
      rc = pthread_create(&handle, &attr, ThreadTrampoline, record);
      if (rc != 0) {
        FreeRecord(record);
      } else {
        // The record belongs to the new thread now.
        if (thread != nullptr) *thread = handle;
      }
    }
  }
  pthread_attr_destroy(&attr);
  return rc;
}
