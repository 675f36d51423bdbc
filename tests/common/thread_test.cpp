/*
 * Starts threads through KwStartThread and checks, from inside the new thread, which attributes it
 * really got. Observe writes them into a Seen on the test's stack, so a test waits for the thread,
 * by join or through the ran flag, before it reads the fields or returns. For refused creations,
 * the tests expect an error, an entry that does not run and no start record left alive.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "kw_thread.h"
#include "support/WaitFor.h"

namespace {

struct Seen {
  std::atomic<bool> ran{false};
  std::string name;
  int nice = 0;
  // No policy has the value -1, so a field that Observe did not fill fails its comparison.
  int policy = -1;
  int priority = -1;
  size_t stackSize = 0;
  int detachState = -1;
  int cancelType = -1;
  cpu_set_t cpus;
};

void* Observe(void* p) {
  auto* seen = static_cast<Seen*>(p);
  // Name and CPUs are the thread's before its entry runs.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  seen->name = name;
  CPU_ZERO(&seen->cpus);
  pthread_getaffinity_np(pthread_self(), sizeof(seen->cpus), &seen->cpus);
  errno = 0;
  // Linux keeps the nice value per thread, so the kernel thread id selects this thread's own
  // value.
  seen->nice = getpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)));
  sched_param param{};
  pthread_getschedparam(pthread_self(), &seen->policy, &param);
  seen->priority = param.sched_priority;
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &seen->stackSize);
  pthread_attr_getdetachstate(&attr, &seen->detachState);
  pthread_attr_destroy(&attr);
  // There is no call that only reads the cancel type; setting it hands back the previous one.
  int old = -1;
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old);
  seen->cancelType = old;
  // Stored last: a waiter that sees true can read the plain fields, and Observe no longer touches
  // the record.
  seen->ran = true;
  return p;
}

TEST(ThreadStart, AppliesEveryAttributeAndFreesTheRecord) {
  Seen seen;
  KwThreadOptions o;
  o.name = "KwThreadStartTestLongName";
  o.niceIncrement = 3;
  o.stackSize = 0x14000;
  // Bit 0 stands for CPU 0, the one CPU expected in the set below.
  o.cpuMask = 0x1;
  pthread_t thread;
  const int baseNice = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(KwStartThread(Observe, &seen, o, &thread), 0);
  void* result = nullptr;
  ASSERT_EQ(pthread_join(thread, &result), 0);
  EXPECT_EQ(result, &seen);
  EXPECT_EQ(seen.name, "KwThreadStartTe");  // cut to 15 characters
  // Nice values end at 19: a base of 18 gives 19, not 21.
  EXPECT_EQ(seen.nice, std::min(baseNice + 3, 19));
  EXPECT_EQ(seen.policy, SCHED_OTHER);
  EXPECT_EQ(seen.stackSize, size_t(0x14000));
  EXPECT_EQ(seen.detachState, PTHREAD_CREATE_JOINABLE);
  EXPECT_EQ(seen.cancelType, PTHREAD_CANCEL_DEFERRED);
  EXPECT_EQ(CPU_COUNT(&seen.cpus), 1);
  EXPECT_TRUE(CPU_ISSET(0, &seen.cpus));
  EXPECT_EQ(kw::detail::LiveThreadStartRecords(), 0);
}

TEST(ThreadStart, ZeroNiceLeavesTheNiceValueAndDetachedThreadsRun) {
  Seen seen;
  KwThreadOptions o;
  o.detached = true;
  const int baseNice = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(KwStartThread(Observe, &seen, o, nullptr), 0);
  // A detached thread cannot be joined, so the flag is what keeps seen alive long enough.
  ASSERT_TRUE(kwtest::WaitFor([&seen] { return seen.ran.load(); }));
  EXPECT_EQ(seen.nice, baseNice);
  EXPECT_EQ(seen.detachState, PTHREAD_CREATE_DETACHED);
}

TEST(ThreadStart, RealTimePolicyAndPriority) {
  Seen seen;
  KwThreadOptions o;
  o.policy = SCHED_RR;
  o.priority = 10;
  pthread_t thread;
  int rc = KwStartThread(Observe, &seen, o, &thread);
  if (rc == EPERM) GTEST_SKIP() << "no permission for SCHED_RR here";
  ASSERT_EQ(rc, 0);
  pthread_join(thread, nullptr);
  EXPECT_EQ(seen.policy, SCHED_RR);
  EXPECT_EQ(seen.priority, 10);
}

void* MustNotRun(void* p) {
  static_cast<std::atomic<bool>*>(p)->store(true);
  return nullptr;
}

TEST(ThreadStart, FailedCreationStartsNothingAndFreesTheRecord) {
  struct Case {
    int policy, priority;
    size_t stack;
  } cases[] = {
      {SCHED_OTHER, 0, size_t(0xF0000000)},  // more stack than a 32-bit process can map
      {SCHED_RR, 1000, 0},                   // priority out of range
      {12345, 0, 0},                         // no such policy
  };
  for (const auto& c : cases) {
    std::atomic<bool> ran{false};
    KwThreadOptions o;
    o.policy = c.policy;
    o.priority = c.priority;
    o.stackSize = c.stack;
    pthread_t thread;
    EXPECT_NE(KwStartThread(MustNotRun, &ran, o, &thread), 0) << c.policy << " " << c.priority;
    // Gives a thread started by mistake time to set the flag before it is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ran);
    EXPECT_EQ(kw::detail::LiveThreadStartRecords(), 0);
  }
}

}  // namespace
