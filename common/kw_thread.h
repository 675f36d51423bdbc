// Starting background threads: a small start record handed to one trampoline,
// which sets the new thread up before its body runs. Compiled into every
// deliverable that starts such threads.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

using KwThreadEntry = void* (*)(void*);

// Allocated with malloc by the starter, owned and freed by the new thread.
struct ThreadStartRecord {
  KwThreadEntry entry;
  void* arg;
  int8_t niceIncrement;  // 0 leaves the thread's nice value alone
  uint64_t cpuMask;      // 0 leaves the thread's CPUs alone
  char name[16];         // empty: the thread keeps the process's name
};

// Start routine handed to pthread_create: names the thread, sets its CPUs
// and nice increment (before its entry runs, and through the thread itself,
// whose handle a detached thread that ends at once would leave dangling for
// its starter), frees the record, and runs the entry function. Cancellation
// stays deferred, so a thread can only be cancelled at a cancellation point,
// never while it holds a lock or is inside the allocator.
extern "C" void* ThreadTrampoline(void* record);

struct KwThreadOptions {
  int policy = SCHED_OTHER;  // SCHED_OTHER, SCHED_RR or SCHED_FIFO
  int priority = 0;
  size_t stackSize = 0;  // 0: the library's default
  bool detached = false;
  const char* name = nullptr;  // cut to 15 characters
  uint64_t cpuMask = 0;        // bit n = CPU n; 0 leaves the affinity alone
  int8_t niceIncrement = 0;
};

// Starts `entry(arg)` on a new thread with explicit scheduling. Returns 0 and
// the handle in *thread, or the error number of the failing call; on failure
// nothing was started and the record is freed.
int KwStartThread(KwThreadEntry entry, void* arg, const KwThreadOptions& options, pthread_t* thread);

// Applies a 64-bit CPU mask to a thread; 0 when done or the mask is 0.
int KwSetThreadAffinity(pthread_t thread, uint64_t cpuMask);

// Initialises a mutex whose holder runs at the priority of its highest
// waiter (priority inheritance), for locks that real-time threads of
// different priorities share. With a plain mutex, a low thread that holds
// the lock while a busy thread above it keeps their CPU holds off every
// thread that waits for the lock, even one above the busy thread, such as a
// stop: for as long as the busy thread runs, which may be for ever. Where
// the protocol is refused the mutex is a plain one. Returns 0 or the error
// of pthread_mutex_init.
int KwInitInheritingMutex(pthread_mutex_t* mutex, bool recursive);

namespace kw::detail {
// Start records allocated and not yet freed (for tests).
long LiveThreadStartRecords();
}  // namespace kw::detail
