/*
 * Runs one thread that calls DtRefresh at once and then about every 500 ms until it is told to
 * stop. g_stop, guarded by g_mutex, is both the loop condition and the wait predicate, and g_wake
 * cuts the wait short, so a stop need not sit out the period.
 */
#include "UpdateTask.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "DateTime.h"
#include "KwModuleSupport.h"
#include "kw_join.h"
#include "kw_thread.h"

namespace {

constexpr uint32_t kPeriodMs = 500;
constexpr uint32_t kJoinLimitMs = 5000;

std::mutex g_mutex;
std::condition_variable g_wake;
bool g_stop = false;  // under g_mutex
pthread_t g_thread;
bool g_running = false;  // only the starter and stopper (the core's thread) touch it

void* UpdateBody(void*) {
  // The longer name does not fit the 15 characters of a thread name, so the
  // thread keeps "UpdateTask".
  pthread_setname_np(pthread_self(), "Thread-TimeUpdate");
  std::unique_lock<std::mutex> lock(g_mutex);
  while (!g_stop) {
    lock.unlock();
    DtRefresh(time(nullptr));
    lock.lock();
    // The predicate catches a stop set during the refresh, whose notify found nobody waiting.
    g_wake.wait_for(lock, std::chrono::milliseconds(kPeriodMs), [] { return g_stop; });
  }
  return nullptr;
}

}  // namespace

bool DtStartUpdateTask(uint64_t cpuMask) {
  if (g_running) return false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Reset before the thread exists; left true from an earlier stop, it would end the new thread
    // at once.
    g_stop = false;
  }
  KwThreadOptions options;
  options.policy = SCHED_OTHER;
  options.priority = 0;
  options.stackSize = 81920;
  options.name = "UpdateTask";
  options.cpuMask = cpuMask;
  options.niceIncrement = 0;
  const int rc = KwStartThread(UpdateBody, nullptr, options, &g_thread);
  if (rc != 0) {
    KwModLog(kKwLogModError, "!!! DT: cannot create thread UpdateTask: error %d", rc);
    return false;
  }
  g_running = true;
  return true;
}

void DtStopUpdateTask() {
  if (!g_running) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stop = true;
  }
  g_wake.notify_all();
  // After a join that timed out g_running stays true, so a later start is refused instead of
  // adding a second thread.
  if (KwJoinThreadTimed(g_thread, kJoinLimitMs, "UpdateTask")) g_running = false;
}
