// Locks that real-time threads of different priorities share: a holder that
// a busy thread above it keeps from its CPU runs at the priority of a
// higher waiter, so the waiter (a stop) is not held off by the busy thread.
#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "kw_emulation.h"
#include "kw_thread.h"
#include "support/BusyCpu.h"
#include "support/WaitFor.h"

namespace {

// Three real-time threads on one CPU: the low one holds the lock, the busy
// one above it keeps the CPU, the high one waits for the lock.
struct Inversion {
  pthread_mutex_t mutex;
  std::atomic<bool> lowHolds{false};
  std::atomic<bool> busyRuns{false};
  std::atomic<bool> highHasLock{false};
  std::atomic<bool> busyGaveUp{false};
  // Whether the busy thread still ran when the high thread got the lock.
  std::atomic<int> busyRanAtHighLock{-1};
  std::atomic<int> ended{0};
};

// The busy thread's own limit, in CPU time of its own: another process's
// thread on the same CPU does not make it give up sooner.
constexpr double kBusyCpuSeconds = 5.0;

double OwnCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void* Low(void* p) {
  auto* s = static_cast<Inversion*>(p);
  pthread_mutex_lock(&s->mutex);
  // Runs on only once the busy thread, above it, has given it the CPU back
  // (or a waiter has lent it its priority). It says that it holds the lock
  // only once its loop has run a while, and the loop makes no system call:
  // under emulation a thread that the busy one holds off while the emulator
  // translates or links its code holds the emulator's own locks, which lend
  // no priority, and the test's other threads would wait for the busy
  // thread's end.
  for (uint32_t round = 0; !s->busyRuns.load(); ++round) {
    if (round == 1000) s->lowHolds = true;
  }
  pthread_mutex_unlock(&s->mutex);
  s->ended.fetch_add(1);
  return nullptr;
}

void* Busy(void* p) {
  auto* s = static_cast<Inversion*>(p);
  s->busyRuns = true;
  const double start = OwnCpuSeconds();
  while (!s->highHasLock.load()) {
    if (OwnCpuSeconds() - start > kBusyCpuSeconds) {
      s->busyGaveUp = true;
      break;
    }
  }
  s->ended.fetch_add(1);
  return nullptr;
}

void* High(void* p) {
  auto* s = static_cast<Inversion*>(p);
  pthread_mutex_lock(&s->mutex);
  s->busyRanAtHighLock = s->busyGaveUp.load() ? 0 : 1;
  s->highHasLock = true;
  pthread_mutex_unlock(&s->mutex);
  s->ended.fetch_add(1);
  return nullptr;
}

int Start(void* (*entry)(void*), Inversion* s, int priority, int cpu, pthread_t* thread) {
  KwThreadOptions o;
  o.policy = SCHED_FIFO;
  o.priority = priority;
  o.cpuMask = uint64_t(1) << cpu;
  return KwStartThread(entry, s, o, thread);
}

// One run of the three threads on `cpu`: 1 when the high thread got the
// lock while the busy thread still ran, 0 when only after it gave up, -1
// when real-time scheduling is refused.
int HighGotTheLockWhileBusyRan(int cpu) {
  Inversion s;
  EXPECT_EQ(KwInitInheritingMutex(&s.mutex, false), 0);
  pthread_t low, busy, high;
  const int rc = Start(Low, &s, 10, cpu, &low);
  if (rc == EPERM) return -1;
  EXPECT_EQ(rc, 0);
  if (rc != 0) return 0;
  EXPECT_TRUE(kwtest::WaitFor([&] { return s.lowHolds.load(); }));
  EXPECT_EQ(Start(Busy, &s, 20, cpu, &busy), 0);
  EXPECT_TRUE(kwtest::WaitFor([&] { return s.busyRuns.load(); }));
  EXPECT_EQ(Start(High, &s, 30, cpu, &high), 0);
  // Bounded by the busy thread's own limit in any case.
  EXPECT_TRUE(kwtest::WaitFor([&] { return s.ended.load() == 3; }, 120000));
  pthread_join(high, nullptr);
  pthread_join(busy, nullptr);
  pthread_join(low, nullptr);
  pthread_mutex_destroy(&s.mutex);
  return s.busyRanAtHighLock.load() == 1 && !s.busyGaveUp.load() ? 1 : 0;
}

TEST(InheritingMutex, AHolderHeldOffByABusyThreadGetsTheCpuForAHigherWaiter) {
  // This thread starts the others and waits: on another CPU than theirs.
  const int cpu = kw_test::BusyCpu();
  const kw_test::OffTheCpu off(cpu);
  if (!off.moved || cpu >= 64) GTEST_SKIP() << "needs a CPU for the real-time threads and another for this one";
  // Under emulation the held-off low thread can also hold the emulator's own
  // locks, which lend no priority, and then this thread cannot start the
  // high one before the busy thread ends (seen now and then while other
  // tests keep the machine's real-time threads busy): such a run is tried
  // again. With a lock that lends nothing every run fails.
  const int tries = KwRunsUnderEmulation() ? 3 : 1;
  int result = 0;
  for (int tried = 1; tried <= tries && result == 0 && !HasFailure(); ++tried) {
    result = HighGotTheLockWhileBusyRan(cpu);
    if (result == 0 && tried < tries) std::printf("the waiter got the lock only after the busy thread: once more\n");
  }
  if (result < 0) GTEST_SKIP() << "no permission for real-time scheduling here";
  EXPECT_EQ(result, 1) << "the waiter got the lock only once the busy thread had given up";
}

TEST(InheritingMutex, ARecursiveOneIsTakenAgainByItsHolder) {
  pthread_mutex_t mutex;
  ASSERT_EQ(KwInitInheritingMutex(&mutex, true), 0);
  ASSERT_EQ(pthread_mutex_lock(&mutex), 0);
  EXPECT_EQ(pthread_mutex_trylock(&mutex), 0);
  EXPECT_EQ(pthread_mutex_unlock(&mutex), 0);
  EXPECT_EQ(pthread_mutex_unlock(&mutex), 0);
  // Free again: another thread takes it.
  std::atomic<int> taken{-1};
  std::thread other([&] {
    taken = pthread_mutex_trylock(&mutex);
    if (taken == 0) pthread_mutex_unlock(&mutex);
  });
  other.join();
  EXPECT_EQ(taken.load(), 0);
  pthread_mutex_destroy(&mutex);
}

}  // namespace
