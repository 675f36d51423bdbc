// The scheduler on real threads: start, the task threads of every type, the
// stop that ends them all, failed and manual starts, and the time limits of
// the waits.
#include <sched.h>

#include <atomic>
#include <csignal>

#include "kw_clock.h"
#include "sched_fixture.h"
#include "support/BusyCpu.h"

namespace kwtest {
namespace {

using Threads = SchedTest;

void ShutdownA() { Note("shutdown A"); }
void ShutdownB() { Note("shutdown B"); }
void ShutdownC() { Note("shutdown C"); }
uint32_t Level0() {
  Note("level 0");
  return 1;
}
void PreHook(uint16_t runtime, uint16_t taskId) {
  if (taskId >= 70) Note("pre " + std::to_string(runtime) + "/" + std::to_string(taskId));
}

bool AllThreadsInactive(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (B().tcbs[i].threadActive != 0) return false;
  }
  return true;
}

size_t IndexOf(const std::vector<std::string>& v, const std::string& s) {
  return size_t(std::find(v.begin(), v.end(), s) - v.begin());
}

TEST_F(Threads, EveryTaskTypeRunsAndTheStopEndsEveryThread) {
  const uint32_t io = AddTask(KW_TASK_IO, 1, 1000, 0, "io");
  const uint32_t cyc = AddTask(KW_TASK_CYCLIC, 2, 4000, 0, "cyclic");
  const uint32_t ev = AddTask(KW_TASK_EVENT, 3, 0, 0, "event");
  const uint32_t bg = AddTask(KW_TASK_BACKGROUND, 4, 10000, 0, "background");
  const uint32_t as = AddTask(KW_TASK_ASYNC, 5, 5000, 0, "async");
  const uint32_t wk = AddTask(KW_TASK_WORKER, 6, 5000, 0, "worker");
  const uint32_t boot = AddTask(KW_TASK_BOOT, 7, 0, 0, "boot");
  const uint32_t init = AddTask(KW_TASK_INIT, 8, 0, 0, "init");
  AddFunction(KWFUNCT_SHUTDOWN, reinterpret_cast<void*>(&ShutdownA), "A");
  AddFunction(KWFUNCT_SHUTDOWN, reinterpret_cast<void*>(&ShutdownB), "B");
  AddFunction(KWFUNCT_SHUTDOWN, reinterpret_cast<void*>(&ShutdownC), "C");
  AddFunction(KWFUNCT_INIT_LEVEL0, reinterpret_cast<void*>(&Level0), "level0");
  Ready();
  void (*bodies[])() = {kw_body_0, kw_body_1, kw_body_2, kw_body_3, kw_body_4, kw_body_5, kw_body_6, kw_body_7};
  for (uint32_t i : {io, cyc, ev, bg, as, wk, boot, init}) SetMain(i, bodies[i]);

  ASSERT_EQ(KwStartSystem(), 1u);
  EXPECT_EQ(KwSchedGetSystemStatus(), 4u);
  EXPECT_EQ(KwIsSchedulerRunning(), 1);
  EXPECT_TRUE(Logged("** System has been started"));
  EXPECT_TRUE(Logged("Starting I/O clock at 1.000 ms"));
  EXPECT_EQ(B().status.ioPeriodUs, 1000u);
  EXPECT_EQ(B().status.overtimeThresholdUs, 900u);
  EXPECT_EQ(Count(boot), 1u);
  ASSERT_TRUE(WaitFor([&] { return Count(cyc) >= 10; }));
  EXPECT_GT(Count(io), Count(cyc));
  ASSERT_TRUE(WaitFor([&] { return Count(init) == 1 && Count(bg) >= 2 && Count(as) >= 2 && Count(wk) >= 2; }));
  EXPECT_EQ(Count(ev), 0u);
  EXPECT_EQ(SignalTask(ev), 1u);
  ASSERT_TRUE(WaitFor([&] { return Count(ev) == 1; }));
  EXPECT_EQ(KwIsTaskRunning(0, 2), 1u);
  EXPECT_EQ(KwGetTcbByThread(Tcb(cyc).thread), &Tcb(cyc));

  ASSERT_EQ(KwStopSystem(), 1u);
  EXPECT_EQ(KwSchedGetSystemStatus(), 2u);
  EXPECT_EQ(KwIsSchedulerRunning(), 0);
  EXPECT_TRUE(AllThreadsInactive(uint32_t(defs.size())));
  EXPECT_TRUE(Logged("** System has been stopped"));
  uint32_t before[8];
  for (int i = 0; i < 8; ++i) before[i] = Count(i);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Count(i), before[i]) << "task " << i << " ran after the stop";

  // Kind-4 functions in reverse order, after the RETAIN services stopped.
  auto calls = Calls();
  const size_t retainStop = IndexOf(calls, "retain-stop");
  ASSERT_LT(retainStop, calls.size());
  EXPECT_LT(IndexOf(calls, "level 0"), IndexOf(calls, "retain-start"));
  EXPECT_EQ(IndexOf(calls, "shutdown C"), retainStop + 1);
  EXPECT_EQ(IndexOf(calls, "shutdown B"), retainStop + 2);
  EXPECT_EQ(IndexOf(calls, "shutdown A"), retainStop + 3);
  // State events: starting, cold run, running, stopping, halting, stopped.
  std::vector<uint32_t> seen;
  for (auto& [rt, e] : Events()) seen.push_back(e);
  EXPECT_EQ(seen, (std::vector<uint32_t>{6, 11, 1, 8, 2, 7}));
}

TEST_F(Threads, EventTaskAbsorbsASignalThatArrivesWhileItRuns) {
  AddTask(KW_TASK_IO, 1, 1000);
  const uint32_t ev = AddTask(KW_TASK_EVENT, 2, 0);
  Ready();
  SetMain(ev, kw_body_blocking);
  ASSERT_EQ(KwStartSystem(), 1u);
  ASSERT_TRUE(WaitFor([&] { return Tcb(ev).disabled == 0; }));
  __atomic_store_n(&kw_body_hold, 1, __ATOMIC_SEQ_CST);
  EXPECT_EQ(SignalTask(ev), 1u);
  ASSERT_TRUE(WaitFor([] { return __atomic_load_n(&kw_body_entered, __ATOMIC_SEQ_CST) == 1; }));
  EXPECT_EQ(SignalTask(ev), 1u);  // arrives while the body runs
  EXPECT_EQ(SignalTask(ev), 1u);
  __atomic_store_n(&kw_body_hold, 0, __ATOMIC_SEQ_CST);
  ASSERT_TRUE(WaitFor([] { return Count(KW_BODY_SLOTS - 1) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(__atomic_load_n(&kw_body_entered, __ATOMIC_SEQ_CST), 1u);
  EXPECT_EQ(SignalTask(ev), 1u);  // the next signal after the body wakes it again
  ASSERT_TRUE(WaitFor([] { return Count(KW_BODY_SLOTS - 1) == 2; }));
}

int g_level0Result = 0;
uint32_t FailingLevel0() {
  Note("level 0 a");
  return uint32_t(g_level0Result);
}
uint32_t SecondLevel0() {
  Note("level 0 b");
  return 1;
}

TEST_F(Threads, FailedInitLevelFailsTheStartAndTakesItDown) {
  g_level0Result = 0;
  AddTask(KW_TASK_IO, 1, 1000);
  AddFunction(KWFUNCT_INIT_LEVEL0, reinterpret_cast<void*>(&FailingLevel0), "a");
  AddFunction(KWFUNCT_INIT_LEVEL0, reinterpret_cast<void*>(&SecondLevel0), "b");
  Ready();
  EXPECT_EQ(KwStartSystem(), 0u);
  EXPECT_EQ(KwSchedGetSystemStatus(), 2u);
  EXPECT_TRUE(Logged("!! CRITICAL ERROR, can not start the system"));
  EXPECT_TRUE(Logged("Running init level 0 functions"));
  auto calls = Calls();
  EXPECT_EQ(IndexOf(calls, "level 0 b"), calls.size());
  auto events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), std::make_pair(uint16_t(0xFFFF), uint32_t(9)));
  EXPECT_EQ(KwIsSchedulerRunning(), 0);
  // Nothing was left behind: the next start succeeds.
  g_level0Result = 1;
  EXPECT_EQ(KwStartSystem(), 1u);
  EXPECT_EQ(KwStopSystem(), 1u);
}

// A start that a pending stop overtakes (the control task's test) ends its
// waits at once and takes down what it had set up, without calling it a
// failure; the next start works.
TEST_F(Threads, AStartGivesWayToAPendingStop) {
  AddTask(KW_TASK_IO, 1, 1000);
  const uint32_t cyc = AddTask(KW_TASK_CYCLIC, 2, 2000);
  settings.waitStartAndStopTasks = 1;
  Ready();
  SetMain(cyc, kw_body_1);
  EXPECT_EQ(KwStartSystem([] { return true; }), 0u);
  EXPECT_EQ(KwSchedGetSystemStatus(), 2u);
  EXPECT_EQ(KwIsSchedulerRunning(), 0);
  EXPECT_TRUE(Logged("** System start given up: a stop is pending"));
  EXPECT_FALSE(Logged("!! CRITICAL ERROR, can not start the system"));
  EXPECT_FALSE(Logged("giving up"));  // no wait ran out its limit
  ASSERT_EQ(KwStartSystem([] { return false; }), 1u);
  ASSERT_TRUE(WaitFor([] { return Count(1) > 0; }));
  EXPECT_EQ(KwStopSystem(), 1u);
}

TEST_F(Threads, ManualStartRunsNoTaskUntilTheNextStart) {
  AddTask(KW_TASK_IO, 1, 1000);
  const uint32_t cyc = AddTask(KW_TASK_CYCLIC, 2, 2000);
  settings.waitStartAndStopTasks = 1;
  Ready();
  SetMain(cyc, kw_body_1);
  KwSchedSetManualStartLatch(1);
  ASSERT_EQ(KwStartSystem(), 1u);
  EXPECT_EQ(KwSchedGetSystemStatus(), 4u);
  EXPECT_TRUE(Logged("** ManualPLCStart, PLC not started yet"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Count(1), 0u);
  EXPECT_EQ(KwStartSystem(), 0u);  // already running: nothing happens
  ASSERT_EQ(KwStopSystem(), 1u);
  EXPECT_EQ(KwStopSystem(), 0u);  // not running: nothing happens
  ASSERT_EQ(KwStartSystem(), 1u);
  ASSERT_TRUE(WaitFor([] { return Count(1) > 0; }));
}

TEST_F(Threads, AStuckBodyEndsTheStopAtItsTimeLimit) {
  AddTask(KW_TASK_IO, 1, 1000, 0, "io");
  const uint32_t cyc = AddTask(KW_TASK_CYCLIC, 2, 1000, 0, "cyclic");
  settings.waitStartAndStopTasks = 1;
  settings.waitLimitMs = 3000;
  Ready();
  SetMain(cyc, kw_body_blocking);
  __atomic_store_n(&kw_body_hold, 1, __ATOMIC_SEQ_CST);
  ASSERT_EQ(KwStartSystem(), 1u);
  ASSERT_TRUE(WaitFor([] { return __atomic_load_n(&kw_body_entered, __ATOMIC_SEQ_CST) == 1; }));
  EXPECT_EQ(KwStopSystem(), 0u);
  EXPECT_EQ(KwSchedGetSystemStatus(), 2u);
  EXPECT_TRUE(Logged("Task 2 'cyclic' seems to be locked"));
  EXPECT_TRUE(Logged("giving up"));
  // Released, the body ends and its thread with it.
  __atomic_store_n(&kw_body_hold, 0, __ATOMIC_SEQ_CST);
  ASSERT_TRUE(WaitFor([&] { return Tcb(cyc).threadActive == 0; }));
}

// A cyclic body that keeps its CPU busy until the system thread sends the
// stop's first state event (8), or gives up after its bound.
std::atomic<bool> g_busyEntered{false};
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_busyGaveUp{false};
void BusyUntilTheStop() {
  g_busyEntered = true;
  const uint64_t bound = KwMonotonicMs() + 20000;
  while (!g_stopping.load()) {
    if (KwMonotonicMs() > bound) {
      g_busyGaveUp = true;
      return;
    }
  }
}
void SeeTheStop(uint16_t, uint32_t event) {
  if (event == 8) g_stopping = true;
}

// The system thread carries out the stop at the lowest real-time priority,
// below the task threads it has to end. All of them on one CPU, a task body
// that keeps that CPU busy must not hold the stop off: the stop reaches the
// system thread while the body still runs.
TEST_F(Threads, ABusyTaskAboveTheSystemThreadDoesNotHoldItsStopOff) {
  const int cpu = kw_test::BusyCpu();
  if (cpu < 0) GTEST_SKIP() << "needs a CPU for the task threads and another for the test";
  settings.realtimeAffinityMask = uint64_t{1} << cpu;
  AddTask(KW_TASK_IO, 1, 10000, 0, "io", 60);
  const uint32_t cyc = AddTask(KW_TASK_CYCLIC, 2, 10000, 0, "busy", 36);
  AddFunction(KWFUNCT_STATE_EVENT, reinterpret_cast<void*>(&SeeTheStop), "see the stop");
  g_busyEntered = g_stopping = g_busyGaveUp = false;
  Ready();
  SetMain(cyc, BusyUntilTheStop);
  // The test's own thread stays off the tasks' CPU.
  const kw_test::OffTheCpu off(cpu);
  ASSERT_TRUE(off.moved);
  ASSERT_EQ(KwStartSystem(), 1u);
  if (Logged("Real-time scheduling refused")) {
    KwStopSystem();
    GTEST_SKIP() << "needs real-time scheduling";
  }
  ASSERT_TRUE(WaitFor([] { return g_busyEntered.load(); }));
  EXPECT_EQ(KwStopSystem(), 1u);
  EXPECT_FALSE(g_busyGaveUp) << "the busy body ran out its bound before the system thread could stop it";
  EXPECT_TRUE(Logged("Running shutdown functions"));
}

TEST_F(Threads, ATaskThreadThatCannotBeCreatedFailsTheStartAndIsReported) {
  AddTask(KW_TASK_IO, 1, 1000);
  AddTask(KW_TASK_CYCLIC, 2, 1000, 0, "cyclic", 1000);  // no such real-time priority
  Ready();
  EXPECT_EQ(KwStartSystem(), 0u);
  EXPECT_TRUE(Logged("!! Unable to create thread KwScheduledTask"));
  EXPECT_TRUE(Logged("!! CRITICAL ERROR, can not start the system"));
  EXPECT_EQ(KwSchedGetSystemStatus(), 2u);
  EXPECT_EQ(Tcb(1).thread, 0u);
  EXPECT_TRUE(AllThreadsInactive(2));
}

TEST_F(Threads, TheWaitForEveryTaskToStartHasATimeLimit) {
  AddTask(KW_TASK_IO, 1, 1000);
  AddTask(KW_TASK_ASYNC, 2, 10000, 0, "async", 1000);  // its thread cannot be created
  settings.waitStartAndStopTasks = 1;
  settings.waitLimitMs = 2500;
  Ready();
  EXPECT_EQ(KwStartSystem(), 0u);
  EXPECT_TRUE(Logged("!! Unable to create thread KwAsyncTask"));
  EXPECT_TRUE(Logged("Task 2 'async' waiting for start"));
  EXPECT_TRUE(Logged("!! Waiting for the tasks to start: no result after 2500 ms, giving up"));
  EXPECT_EQ(KwSchedGetSystemStatus(), 2u);
  EXPECT_EQ(KwIsSchedulerRunning(), 0);
  EXPECT_TRUE(AllThreadsInactive(2));
}

// Signals that the process takes (a handler without SA_RESTART makes every
// sleep return early) must not shorten the waits: a wait limit counts real
// time, not interrupted naps.
void IgnoreSignal(int) {}

// The sender says when it has sent its last signal: under qemu-user a join
// of a thread that a signal storm surrounds has been seen to return while the
// thread still ran, so the test waits for that word before it lets the storm
// and the handler go.
struct SignalStorm {
  pthread_t target = pthread_self();
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  static void* Run(void* arg) {
    auto* storm = static_cast<SignalStorm*>(arg);
    while (!storm->stop.load()) {
      pthread_kill(storm->target, SIGUSR2);
      KwSleepMs(5);
    }
    storm->done.store(true);
    return nullptr;
  }
  void End(pthread_t sender) {
    stop.store(true);
    while (!done.load()) KwSleepMs(1);
    pthread_join(sender, nullptr);
  }
};

TEST_F(Threads, SignalsDoNotCutTheWaitLimitShort) {
  settings.waitLimitMs = 400;
  KwSchedSetSettings(settings);
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;
  struct sigaction old {};
  sigaction(SIGUSR2, &action, &old);
  SignalStorm storm;
  pthread_t sender;
  ASSERT_EQ(pthread_create(&sender, nullptr, SignalStorm::Run, &storm), 0);
  const uint64_t start = KwMonotonicMs();
  const bool done = kw::sched::WaitWithLimit([](void*) { return false; }, nullptr, "nothing");
  const uint64_t waited = KwMonotonicMs() - start;
  storm.End(sender);
  sigaction(SIGUSR2, &old, nullptr);
  EXPECT_FALSE(done);
  EXPECT_GE(waited, 400u);
  EXPECT_TRUE(Logged("!! Waiting for nothing: no result after 400 ms, giving up"));
}

TEST_F(Threads, ColdRunRunsTheInitTasksRuntimeByRuntime) {
  AddTask(KW_TASK_IO, 1, 1000, 0);
  AddTask(KW_TASK_INIT, 70, 0, 0);
  AddTask(KW_TASK_INIT, 71, 0, 0);
  AddTask(KW_TASK_INIT, 72, 0, 1);
  AddFunction(KWFUNCT_PRE_TASK, reinterpret_cast<void*>(&PreHook), "pre");
  Ready(2);
  runtimes[1].loaded = 0;
  ASSERT_EQ(KwStartSystem(), 1u);
  std::vector<std::string> pre;
  ASSERT_TRUE(WaitFor([&] {
    pre.clear();
    for (auto& c : Calls()) {
      if (c.rfind("pre", 0) == 0) pre.push_back(c);
    }
    return pre.size() >= 3;
  }));
  EXPECT_EQ(pre, (std::vector<std::string>{"pre 0/70", "pre 0/71", "pre 1/72"}));
  std::vector<std::pair<uint16_t, uint32_t>> runs;
  for (auto& e : Events()) {
    if (e.second == 11 || e.second == 1) runs.push_back(e);
  }
  // Event 1 only for a runtime whose code is loaded.
  EXPECT_EQ(runs, (std::vector<std::pair<uint16_t, uint32_t>>{{0, 11}, {0, 1}, {1, 11}}));
  // Halting a runtime without tasks still pauses once.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(KwHaltPlcTasks(1), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
}

TEST_F(Threads, AcceptedPeriodChangeBlocksRunningUntilTheRestart) {
  AddTask(KW_TASK_IO, 1, 1000);
  const uint32_t cyc = AddTask(KW_TASK_CYCLIC, 2, 2000);
  Ready();
  ASSERT_EQ(KwStartSystem(), 1u);
  EXPECT_EQ(KwSetTaskPeriod(0, 2, 8000), 1u);
  EXPECT_EQ(KwApplyTaskConfig(0), 1u);
  EXPECT_TRUE(Logged("** PLC task configuration OK: resetting the system..."));
  EXPECT_EQ(g_restartRequests, 1);
  EXPECT_EQ(KwRunPlcTasks(0, 0), 0u);
  EXPECT_TRUE(Logged("KwRunPlcTasks disabled, waiting for full restart"));
  ASSERT_EQ(KwStopSystem(), 1u);
  ASSERT_EQ(KwStartSystem(), 1u);
  EXPECT_EQ(Tcb(cyc).divider, 8u);
  EXPECT_EQ(KwRunPlcTasks(0, 0), 1u);
}

TEST_F(Threads, AsyncAndWorkerThreadsStopByFlagAndJoinAndStartAgain) {
  AddTask(KW_TASK_IO, 1, 1000);
  const uint32_t as = AddTask(KW_TASK_ASYNC, 5, 2000, 0, "async");
  const uint32_t wk = AddTask(KW_TASK_WORKER, 6, 1500, 0, "worker");
  Ready();
  SetMain(as, kw_body_1);
  SetMain(wk, kw_body_2);
  ASSERT_EQ(KwStartSystem(), 1u);
  ASSERT_TRUE(WaitFor([] { return Count(1) >= 3 && Count(2) >= 3; }));
  KwStopAsyncTasks(0, 5);
  EXPECT_EQ(Tcb(as).threadActive, 0);
  EXPECT_EQ(Tcb(as).thread, 0u);
  const uint32_t stopped = Count(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Count(1), stopped);
  EXPECT_GT(Count(2), 0u);  // the worker goes on
  KwStartAsyncTasks(0xFFFF, 0xFFFF);
  ASSERT_TRUE(WaitFor([&] { return Count(1) > stopped + 2; }));
  EXPECT_EQ(KwHaltPlcTasks(0), 1u);
  EXPECT_EQ(Tcb(as).threadActive, 0);
  EXPECT_EQ(Tcb(wk).threadActive, 0);
  const uint32_t halted[2] = {Count(1), Count(2)};
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Count(1), halted[0]);
  EXPECT_EQ(Count(2), halted[1]);
  EXPECT_EQ(KwRunPlcTasks(0, 0), 1u);  // warm: the threads come back
  ASSERT_TRUE(WaitFor([&] { return Count(1) > halted[0] && Count(2) > halted[1]; }));
}

// The I/O body, which also counts the cycles that run under the external
// timing: the hand-over's last own-clock cycle and one per tick.
std::atomic<uint32_t> g_externalCycles{0};
void CountExternalCycles() {
  kw_body_0();
  if (KwExternalTimingState() == 3) g_externalCycles.fetch_add(1);
}

TEST_F(Threads, ExternalTimingDrivesOneCyclePerTickAndHandsBack) {
  AddTask(KW_TASK_IO, 1, 1000);
  settings.extClkTmoFactor = 0;  // ticks without time-out
  Ready();
  g_externalCycles = 0;
  SetMain(0, CountExternalCycles);
  EXPECT_EQ(KwIsExternalTimingActive(), 0u);
  ASSERT_EQ(KwStartSystem(), 1u);
  ASSERT_TRUE(WaitFor([] { return Count(0) > 3; }));
  KwSetExternalTiming(1);
  EXPECT_EQ(KwExternalTimingState(), 1u);
  EXPECT_EQ(KwIsExternalTimingActive(), 1u);
  KwExternalTimingSignal();  // returns once the I/O thread has taken over
  EXPECT_EQ(KwExternalTimingState(), 3u);
  // The cycle of the hand-over ends; the next one waits for a tick.
  ASSERT_TRUE(WaitFor([] { return g_externalCycles.load() == 1; }));
  const uint32_t c0 = Count(0);
  for (uint32_t k = 1; k <= 5; ++k) {
    KwExternalTimingSignal();
    ASSERT_TRUE(WaitFor([&] { return Count(0) == c0 + k; })) << k;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Count(0), c0 + 5);  // no cycle without a tick
  KwSetExternalTiming(0);       // running -> disabling, the waiting cycle is released
  ASSERT_TRUE(WaitFor([] { return KwExternalTimingState() == 0; }));
  ASSERT_TRUE(WaitFor([&] { return Count(0) > c0 + 10; }));  // back on the own clock
}

TEST_F(Threads, LostExternalTickFallsBackToTheOwnClock) {
  AddTask(KW_TASK_IO, 1, 1000);
  settings.extClkTmoFactor = 1;  // 1500 us
  Ready();
  SetMain(0, kw_body_0);
  ASSERT_EQ(KwStartSystem(), 1u);
  KwSetExternalTiming(1);
  KwExternalTimingSignal();
  ASSERT_TRUE(WaitFor([] { return KwExternalTimingState() == 0; }));
  EXPECT_TRUE(Logged("** Lost external IO timer"));
  const uint32_t c0 = Count(0);
  ASSERT_TRUE(WaitFor([&] { return Count(0) > c0 + 5; }));
}

TEST(ExternalTiming, StateTableWithoutTheIoClock) {
  KwSetExternalTiming(1);
  EXPECT_EQ(KwExternalTimingState(), 1u);
  KwExternalTimingSignal();  // no I/O clock: nothing to wait for
  EXPECT_EQ(KwExternalTimingState(), 1u);
  KwSetExternalTiming(0);
  EXPECT_EQ(KwExternalTimingState(), 0u);
  KwSetExternalTiming(0);
  EXPECT_EQ(KwExternalTimingState(), 0u);
  KwExternalTimingSignal();
  EXPECT_EQ(KwExternalTimingState(), 0u);
}

}  // namespace
}  // namespace kwtest
