#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/BusyCpu.h"
#include "support/WaitFor.h"
#include "system/SystemControl.h"
#include "trace/KwLog.h"

namespace {

using namespace std::chrono_literals;

// A recorder of everything the control task does, in order.
std::mutex g_mutex;
std::vector<std::string> g_events;
std::vector<std::string> g_log;

void Record(const std::string& e) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_events.push_back(e);
}
void CaptureLog(uint32_t, const char* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_log.emplace_back(text);
}

// Two fake runtimes whose entry points record their calls.
constexpr int kRuntimes = 2;
RuntimeData g_rd[kRuntimes];
bool g_loadFails[kRuntimes];
std::map<std::string, void*> g_hooks;
std::atomic<int> g_exitCalls{0};
std::atomic<int> g_exitCode{-1};
std::atomic<int> g_stopCalls{0};  // every call of the stop, also one that finds nothing to stop
uint32_t g_watchdogReturn = 0;
// The real-time priority of the control task in its last Manage call, start
// and stop (-1 where it runs without real-time scheduling).
std::atomic<int> g_managePriority{-1};
std::atomic<int> g_startPriority{-1};
std::atomic<int> g_stopPriority{-1};

int OwnPriority() {
  int policy = 0;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &policy, &param);
  return policy == SCHED_RR ? param.sched_priority : -1;
}

template <int N>
uint32_t Init() {
  Record("init" + std::to_string(N));
  return 1;
}
template <int N>
uint32_t Load() {
  const bool secondary = g_rd[N].codeFile == g_rd[N].secondaryCodeFile;
  Record((secondary ? "load2nd" : "load") + std::to_string(N));
  g_rd[N].loaded = (secondary || !g_loadFails[N]) ? 1 : 0;
  g_rd[N].error = g_rd[N].loaded ? 0 : 33;
  return g_rd[N].loaded;
}
template <int N>
uint32_t Manage() {
  if (N == 0) g_managePriority = OwnPriority();
  return 1;
}
template <int N>
uint32_t BeforeRestart(uint32_t reason) {
  Record("restart" + std::to_string(N) + ":" + std::to_string(reason));
  return 1;
}

class ControlTaskTest : public ::testing::Test {
 protected:
  ControlTaskEnv env;

  void SetUp() override {
    kw::detail::ResetControlTaskForTests();
    g_events.clear();
    g_log.clear();
    g_hooks.clear();
    g_exitCalls = 0;
    g_stopCalls = 0;
    g_watchdogReturn = 0;
    g_managePriority = g_startPriority = g_stopPriority = -1;
    static char code0[] = "PlcCode0.bin", code1[] = "PlcCode1.bin", second[] = "Secondary.bin", target[] = "T";
    memset(g_rd, 0, sizeof(g_rd));
    for (int i = 0; i < kRuntimes; ++i) {
      g_rd[i].runtimeNumber = uint16_t(i);
      g_rd[i].targetId = target;
      g_loadFails[i] = false;
    }
    g_rd[0].codeFile = code0;
    g_rd[1].codeFile = code1;
    g_rd[0].Init = Init<0>;
    g_rd[1].Init = Init<1>;
    g_rd[0].Load = Load<0>;
    g_rd[1].Load = Load<1>;
    g_rd[0].Manage = Manage<0>;
    g_rd[1].Manage = Manage<1>;
    g_rd[0].BeforeRestart = BeforeRestart<0>;
    g_rd[1].secondaryCodeFile = second;
    strcpy(g_rd[0].appName, "Demo");
    g_rd[0].releaseMajor = 1;
    g_rd[0].releaseMinor = 2;

    env.runtimeCount = [] { return uint32_t(kRuntimes); };
    env.runtime = [](uint32_t i) { return i < kRuntimes ? &g_rd[i] : nullptr; };
    env.startSystem = [] {
      if (KwGetSystemStatus() != KW_STATUS_READY) return;
      g_startPriority = OwnPriority();
      Record("start");
      KwSetSystemStatus(KW_STATUS_STARTING);
      KwSetSystemStatus(KW_STATUS_RUNNING);
    };
    env.stopSystem = [] {
      if (KwGetSystemStatus() == KW_STATUS_RUNNING) g_stopPriority = OwnPriority();
      ++g_stopCalls;
      if (KwGetSystemStatus() != KW_STATUS_RUNNING) return;
      Record("stop");
      KwSetSystemStatus(KW_STATUS_STOPPING);
      KwSetSystemStatus(KW_STATUS_READY);
    };
    env.startTimeTask = [](uint8_t*) { Record("timetask"); };
    env.joinTimeTask = [] { Record("timetask-end"); };
    env.findFunction = [](const char* name, void** fn) {
      auto it = g_hooks.find(name);
      if (it == g_hooks.end()) return false;
      *fn = it->second;
      return true;
    };
    env.exitProcess = [](int code) {
      g_exitCode = code;
      ++g_exitCalls;
    };
    env.shutdownCore = [] {
      Record("shutdown");
      return int32_t(0);
    };
    KwLogSetSink(CaptureLog);
  }
  void TearDown() override {
    if (KwXIsControlTaskActive()) KwXStopControlTask();
    KwLogSetSink(nullptr);
  }

  void Run() {
    KwControlTaskSetEnv(env);
    KwSetSystemStatus(KW_STATUS_INITIALISING);
    ASSERT_EQ(KwXRunControlTask(), 1);
  }
  static std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_events;
  }
  static bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& l : g_log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Waits (bounded) until the recorder holds `n` events.
  static bool WaitEvents(size_t n) {
    return kwtest::WaitFor([n] { return Events().size() >= n; });
  }
  static bool WaitStatus(uint32_t status) {
    return kwtest::WaitFor([status] { return KwXGetSystemStatus() == status; });
  }
  static bool WaitLogged(const std::string& text) {
    return kwtest::WaitFor([&text] { return Logged(text); });
  }
  using Events_t = std::vector<std::string>;
  static Events_t Tail(size_t from) {
    Events_t all = Events();
    return from < all.size() ? Events_t(all.begin() + long(from), all.end()) : Events_t{};
  }
};

TEST_F(ControlTaskTest, StartsEveryRuntimeAndTheSystem) {
  EXPECT_EQ(KwXStartSystemRequest(), 0);  // not active yet: nothing recorded
  Run();
  EXPECT_EQ(KwXGetSystemStatus(), uint32_t(KW_STATUS_RUNNING));
  ASSERT_TRUE(WaitEvents(6));  // the time task starts after the control task became active
  EXPECT_EQ(Events(), (Events_t{"init0", "init1", "load0", "load1", "start", "timetask"}));
  EXPECT_TRUE(Logged("** Initializing PLC runtime 1 for T"));
  EXPECT_EQ(KwXRunControlTask(), 1);  // already active
  ASSERT_EQ(KwXStopControlTask(), 1);
  EXPECT_EQ(KwXGetSystemStatus(), uint32_t(KW_STATUS_CONTROL_ENDED));
  EXPECT_EQ(KwXIsControlTaskActive(), 0);
  EXPECT_EQ(Events(), (Events_t{"init0", "init1", "load0", "load1", "start", "timetask", "stop", "timetask-end"}));
  EXPECT_EQ(KwXStopControlTask(), 0);
  EXPECT_EQ(KwIsShutdownRequested(), 1u);
}

TEST_F(ControlTaskTest, ManualStartWaitsForARequestAndRequestsFollowTheStatus) {
  env.manualSystemStart = true;
  Run();
  EXPECT_EQ(KwXGetSystemStatus(), uint32_t(KW_STATUS_READY));
  EXPECT_TRUE(Logged("** ManualSystemStart, system not started yet"));
  KwRemoteStopSystem();  // stopped already: consumed without effect
  ASSERT_TRUE(kwtest::WaitFor([] { return g_stopCalls == 1; }));
  KwRemoteStartSystem();
  ASSERT_TRUE(WaitStatus(KW_STATUS_RUNNING));
  EXPECT_TRUE(Logged("Remote START SYSTEM command"));
  EXPECT_TRUE(Logged("** Start PLC command received: starting the system..."));
  // The stop request counts as a stop by request even though it found
  // nothing to stop: the start notifies the restart first.
  EXPECT_EQ(Events(), (Events_t{"init0", "init1", "load0", "load1", "timetask", "restart0:2", "start"}));
}

TEST_F(ControlTaskTest, RestartNotificationsAfterAStopAndOnARestart) {
  Run();
  KwXStopSystemRequest();
  ASSERT_TRUE(WaitStatus(KW_STATUS_READY));
  KwXStartSystemRequest();
  ASSERT_TRUE(WaitStatus(KW_STATUS_RUNNING));
  KwRemoteRestartSystem();
  ASSERT_TRUE(WaitEvents(12));
  EXPECT_EQ(Tail(6), (Events_t{"stop", "restart0:2", "start", "stop", "restart0:2", "start"}));
}

TEST_F(ControlTaskTest, StartAndStopInOnePassAreHandledInTwoPasses) {
  env.manualSystemStart = true;
  Run();
  KwXStartSystemRequest();
  KwXStopSystemRequest();
  ASSERT_TRUE(WaitEvents(7));
  ASSERT_TRUE(WaitStatus(KW_STATUS_READY));
  EXPECT_EQ(Tail(5), (Events_t{"start", "stop"}));
}

TEST_F(ControlTaskTest, FailedLoadFallsBackOnSecondaryCodeOrNotifies) {
  static std::vector<std::string> notified;
  notified.clear();
  g_hooks["CustomErrorNotify"] = reinterpret_cast<void*>(+[](uint32_t kind, uint16_t rt, const char* text, void* d) {
    notified.push_back(std::to_string(kind) + ":" + std::to_string(rt) + ":" + text + (d ? "x" : ""));
  });
  g_loadFails[0] = true;  // no secondary code
  g_loadFails[1] = true;  // secondary code present
  Run();
  ASSERT_TRUE(WaitEvents(8));
  EXPECT_EQ(Events(), (Events_t{"init0", "init1", "load0", "load1", "init1", "load2nd1", "start", "timetask"}));
  EXPECT_EQ(notified, (std::vector<std::string>{"0:0:"}));
  EXPECT_TRUE(Logged("!! PLC code load failed for T: err 33"));
  EXPECT_TRUE(Logged("** Initializing secondary PLC runtime 1 for T"));
  EXPECT_TRUE(Logged("Secondary PLC code loaded"));
  EXPECT_STREQ(g_rd[1].codeFile, "PlcCode1.bin");  // the primary name is put back
}

TEST_F(ControlTaskTest, WatchdogReturnCountsDownThenReloadsThePrimaryCode) {
  env.watchdogStatus = [] { return uint32_t(1); };
  env.watchdogManageReset = [] { Record("wdreset"); };
  env.waitRestartAfterWatchdogSec = 1;
  g_hooks["Fault_RESTART"] = reinterpret_cast<void*>(+[] {
    Record("fault-asked");
    return uint32_t(0);
  });
  Run();
  // The secondary code runs first; runtime 0 has none.
  ASSERT_TRUE(WaitEvents(13));
  EXPECT_EQ(Events(), (Events_t{"wdreset", "init0", "init1", "init1", "load2nd1", "start", "timetask", "stop", "init0",
                                "load0", "init1", "load1", "start"}));
  EXPECT_TRUE(Logged("** Delayed PLC restart after watchdog enabled for 1 secs"));
  EXPECT_TRUE(Logged("** Delayed start after Watchdog enabled. Restarting PLC in 0 seconds..."));
  EXPECT_TRUE(Logged("** Delayed start after Watchdog countdown elapsed. Restarting PLC."));
}

TEST_F(ControlTaskTest, ALoadDuringTheCountdownCancelsTheDelayedRestart) {
  env.watchdogStatus = [] { return uint32_t(1); };
  // Long enough that the countdown cannot run out before the download
  // begins, however slowly this thread gets there.
  env.waitRestartAfterWatchdogSec = 3600;
  Run();
  uint16_t error = 0;
  EXPECT_EQ(KwPlcInitLoad(0, 2, &error), 1u);  // a download begins
  // The countdown looks once a second and gives up.
  EXPECT_TRUE(WaitLogged("** Delayed start after Watchdog disabled by user action."));
  for (const auto& e : Events()) EXPECT_NE(e, "stop");
}

TEST_F(ControlTaskTest, FaultReturnLoadsSecondaryCodeWhenNoWatchdogDelay) {
  g_hooks["Fault_RESTART"] = reinterpret_cast<void*>(+[] { return uint32_t(1); });
  g_hooks["Fault_ACK"] = reinterpret_cast<void*>(+[] { Record("ack"); });
  Run();
  ASSERT_TRUE(WaitEvents(7));
  EXPECT_EQ(Events(), (Events_t{"ack", "init0", "init1", "init1", "load2nd1", "start", "timetask"}));
  EXPECT_TRUE(Logged("** System return from fault"));
}

TEST_F(ControlTaskTest, StopWaitsForARunningDownload) {
  Run();
  g_rd[1].downloadInProgress = 1;
  std::thread finisher([] {
    // Ends the download once the stop waits for it.
    EXPECT_TRUE(WaitLogged("PLC download in progress, waiting to finish ..."));
    g_rd[1].downloadInProgress = 0;
  });
  EXPECT_EQ(KwXStopControlTask(), 1);
  finisher.join();
  int waiting = 0;
  for (const auto& l : g_log) waiting += l == "PLC download in progress, waiting to finish ...";
  EXPECT_EQ(waiting, 1);
  EXPECT_TRUE(Logged("PLC download finished"));
}

TEST_F(ControlTaskTest, TwoShutdownRequestsEndTheProcessOnce) {
  Run();
  std::thread a(KwRemoteShutdown), b(KwRemoteShutdown);
  a.join();
  b.join();
  ASSERT_TRUE(kwtest::WaitFor([] { return g_exitCalls != 0; }));
  std::this_thread::sleep_for(200ms);  // time for a second end, which must not come
  EXPECT_EQ(g_exitCalls, 1);
  EXPECT_EQ(g_exitCode, 0);
  EXPECT_EQ(KwXGetSystemStatus(), uint32_t(KW_STATUS_CONTROL_ENDED));
  int shutdowns = 0;
  for (const auto& e : Events()) shutdowns += e == "shutdown";
  EXPECT_EQ(shutdowns, 1);
}

TEST_F(ControlTaskTest, LoadNotifications) {
  Run();
  uint16_t error = 12;
  EXPECT_EQ(KwPlcEndLoad(9, 1, 2, &error), 0u);  // no such runtime
  EXPECT_EQ(KwPlcEndLoad(0, 1, 2, &error), 1u);
  EXPECT_TRUE(Logged("** Application release info: Demo 1.2"));
  EXPECT_EQ(KwPlcEndLoad(1, 0, 2, &error), 1u);
  EXPECT_TRUE(Logged("** PLC loading failed, error code 12"));
  EXPECT_EQ(KwPlcDownloadRequestInit(0), 0u);
  g_hooks["PLCRuntime_DOWNLREQ_INIT"] = nullptr;  // registered without a function
  EXPECT_EQ(KwPlcDownloadRequestInit(0), 1u);
  g_hooks["PLCRuntime_DOWNLREQ_INIT"] = reinterpret_cast<void*>(+[](uint16_t rt) { return uint32_t(40 + rt); });
  EXPECT_EQ(KwPlcDownloadRequestInit(1), 41u);
  EXPECT_EQ(KwPlcDownloadRetainRealloc(0), 7u);
  EXPECT_TRUE(Logged("** Triggering COLD restart of PLC run-time 0, due to RETAIN data reallocation"));
  g_hooks["PLCRuntime_ENDLOAD"] =
      reinterpret_cast<void*>(+[](uint16_t, uint32_t, uint32_t, uint16_t*) { return uint32_t(0); });
  EXPECT_EQ(KwPlcEndLoad(0, 1, 2, &error), 0u);
  g_hooks["PLCRuntime_INITLOAD"] = reinterpret_cast<void*>(+[](uint16_t, uint32_t, uint16_t* e) {
    *e = 5;
    return uint32_t(0);
  });
  EXPECT_EQ(KwPlcInitLoad(0, 1, &error), 0u);
  EXPECT_EQ(error, 5);
}

TEST_F(ControlTaskTest, FaultStatusNeedsFaultAndErrorCode) {
  KwControlTaskSetEnv(env);
  EXPECT_EQ(KwXGetFaultStatus(0xFFFF), 0u);
  g_rd[1].fault = 1;
  EXPECT_EQ(KwXGetFaultStatus(0xFFFF), 0u);
  g_rd[1].error = 4;
  EXPECT_EQ(KwXGetFaultStatus(0xFFFF), 1u);
  EXPECT_EQ(KwXGetFaultStatus(1), 1u);
  EXPECT_EQ(KwXGetFaultStatus(0), 0u);
}

// A real-time thread above the control task, on the control task's CPU,
// that keeps the CPU busy (as a task body that runs past its period does)
// until a stop of the system begins, or gives up after its bound.
constexpr int kBusyPriority = 30;
std::atomic<bool> g_busyEntered{false};
std::atomic<bool> g_busyGaveUp{false};

void* BusyUntilTheStop(void*) {
  g_busyEntered = true;
  const auto bound = std::chrono::steady_clock::now() + 10s;
  while (g_stopPriority.load() < 0) {
    if (std::chrono::steady_clock::now() > bound) {
      g_busyGaveUp = true;
      break;
    }
  }
  return nullptr;
}

// The control task's real-time threads on the lane's busy CPU, which a busy
// thread is to share, with the stop above that thread; the CPU, or -1.
int BesideABusyThread(ControlTaskEnv* env) {
  const int cpu = kw_test::BusyCpu();
  if (cpu < 0) return -1;
  env->realTimeMask = uint64_t{1} << cpu;
  env->stopPriority = [] { return int32_t(kBusyPriority + 1); };
  g_busyEntered = g_busyGaveUp = false;
  return cpu;
}

// Keeps the calling thread off a CPU while it lives.
// Starts `body` under SCHED_RR at kBusyPriority, on `cpu` (-1: where its
// creator may run).
bool StartBusyThread(void* (*body)(void*), int cpu, pthread_t* thread) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attr, SCHED_RR);
  sched_param param{};
  param.sched_priority = kBusyPriority;
  pthread_attr_setschedparam(&attr, &param);
  if (cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_attr_setaffinity_np(&attr, sizeof(one), &one);
  }
  const bool started = pthread_create(thread, &attr, body, nullptr) == 0;
  pthread_attr_destroy(&attr);
  return started;
}

struct StopRequest {
  const char* name;
  void (*request)();
  bool endsTheControlTask;
  bool startsAgain;
  bool endsTheProcess;  // on a thread of its own, after the control task
};

class ControlTaskStopTest : public ControlTaskTest, public ::testing::WithParamInterface<StopRequest> {};

// The thread that makes the request runs elsewhere; the control task, below
// the busy thread, takes the stop all the same: lifted above it while the
// stop is pending, back at its own priority for the next start and once the
// system is stopped.
TEST_P(ControlTaskStopTest, ATaskThreadThatKeepsTheCpuBusyDoesNotHoldTheStopOff) {
  const int cpu = BesideABusyThread(&env);
  if (cpu < 0) GTEST_SKIP() << "needs a CPU for the real-time threads and another for the test";
  Run();
  ASSERT_TRUE(kwtest::WaitFor([] { return g_managePriority != -1 || Logged("Real-time scheduling refused"); }));
  if (g_managePriority != 20) GTEST_SKIP() << "needs real-time scheduling";
  kw_test::OffTheCpu off(cpu);
  ASSERT_TRUE(off.moved);
  pthread_t busy;
  ASSERT_TRUE(StartBusyThread(BusyUntilTheStop, cpu, &busy));
  ASSERT_TRUE(kwtest::WaitFor([] { return g_busyEntered.load(); }));

  g_startPriority = -1;
  GetParam().request();
  const bool stopped = kwtest::WaitFor([] { return g_stopPriority != -1; }, 30000);
  pthread_join(busy, nullptr);
  ASSERT_TRUE(stopped) << "no stop";
  EXPECT_FALSE(g_busyGaveUp) << "the busy thread ran out its bound before the control task took the stop";
  EXPECT_EQ(g_stopPriority, kBusyPriority + 1);
  if (GetParam().endsTheControlTask) {
    ASSERT_TRUE(kwtest::WaitFor([] { return KwXIsControlTaskActive() == 0; }));
    // The shutdown's thread records its steps until it ends the process:
    // the test ends after it, not while it still writes into what the
    // test's exit destroys.
    if (GetParam().endsTheProcess) {
      ASSERT_TRUE(kwtest::WaitFor([] { return g_exitCalls != 0; }));
    }
    return;
  }
  g_managePriority = -1;
  ASSERT_TRUE(kwtest::WaitFor([] { return g_managePriority != -1; }));
  EXPECT_EQ(g_managePriority, 20) << "the control task stays above the task threads after the stop";
  if (GetParam().startsAgain) {
    EXPECT_EQ(g_startPriority, 20) << "the start after the stop runs above the task threads";
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Requests, ControlTaskStopTest, ::testing::Values(
    StopRequest{"Stop",                [] { KwXStopSystemRequest(); },    false, false, false},
    StopRequest{"Restart",             [] { KwXRestartSystemRequest(); }, false, true,  false},
    StopRequest{"EndOfTheControlTask", [] { KwXStopControlTask(); },      true,  false, false},
    StopRequest{"Shutdown",            [] { KwRequestShutdown(); },       true,  false, true}),
    [](const ::testing::TestParamInfo<StopRequest>& info) { return std::string(info.param.name); });
// clang-format on

// Takes CAP_SYS_NICE out of the calling thread's effective set while it
// lives (the permission to change another thread's real-time priority is
// the caller's), as a normal user is without it.
struct WithoutSysNice {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
  bool dropped = false;
  WithoutSysNice() {
    if (syscall(SYS_capget, &header, caps) != 0) return;
    __user_cap_data_struct without[_LINUX_CAPABILITY_U32S_3];
    memcpy(without, caps, sizeof(without));
    without[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    dropped = syscall(SYS_capset, &header, without) == 0;
  }
  ~WithoutSysNice() {
    if (dropped) syscall(SYS_capset, &header, caps);
  }
};

// A lift that the kernel refuses (no CAP_SYS_NICE, a real-time limit below
// the stop's priority) is said in the log, not passed over.
TEST_F(ControlTaskTest, ARefusedLiftIsLogged) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &limit), 0);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= rlim_t(kBusyPriority + 1)) {
    GTEST_SKIP() << "the real-time limit of this process allows the lift";
  }
  env.stopPriority = [] { return int32_t(kBusyPriority + 1); };
  Run();
  ASSERT_TRUE(kwtest::WaitFor([] { return g_managePriority != -1 || Logged("Real-time scheduling refused"); }));
  if (g_managePriority != 20) GTEST_SKIP() << "needs real-time scheduling";
  {
    WithoutSysNice normalUser;
    ASSERT_TRUE(normalUser.dropped);
    EXPECT_EQ(KwXStopSystemRequest(), 1u);
  }
  EXPECT_TRUE(Logged("!! ControlTask: real-time priority 31 refused"));
  ASSERT_TRUE(WaitStatus(KW_STATUS_READY));  // the stop itself goes on
}

// A start of the system that is in progress until a stop is recorded (as
// the scheduler's start gives way to one), bounded; `g_inStart` is set while
// it waits.
std::atomic<bool> g_inStart{false};
std::atomic<bool> g_startGaveWay{false};
std::atomic<int> g_gaveWayPriority{-1};  // the control task's, when it gave way

void StartThatWaitsForAStop() {
  if (KwGetSystemStatus() != KW_STATUS_READY) return;
  Record("start");
  KwSetSystemStatus(KW_STATUS_STARTING);
  g_inStart = true;
  const auto bound = std::chrono::steady_clock::now() + 20s;
  while (!KwControlStopPending() && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(1ms);
  g_inStart = false;
  if (KwControlStopPending()) {
    Record("start given up");
    g_gaveWayPriority = OwnPriority();
    g_startGaveWay = true;
    KwSetSystemStatus(KW_STATUS_READY);
  } else {
    KwSetSystemStatus(KW_STATUS_RUNNING);
  }
}

// The host's start of the control task on a thread of its own, for a test
// that stops the control task during its start.
struct Starter {
  std::atomic<int> result{-1};
  std::thread thread{[this] { result = KwXRunControlTask(); }};
  ~Starter() {
    if (thread.joinable()) thread.join();
  }
  int Wait() {
    thread.join();
    return result;
  }
};

struct StopDuringStart {
  const char* name;
  // True when the control task still runs afterwards (a stop of the system).
  bool controlTaskGoesOn;
  uint32_t (*stop)();
};

class ControlTaskStopDuringStartTest : public ControlTaskTest, public ::testing::WithParamInterface<StopDuringStart> {
 protected:
  void SetUp() override {
    ControlTaskTest::SetUp();
    g_inStart = g_startGaveWay = false;
    env.startSystem = StartThatWaitsForAStop;
    KwControlTaskSetEnv(env);
    KwSetSystemStatus(KW_STATUS_INITIALISING);
  }
};

// The control task is still in its start when the stop comes: the request
// is taken, the start gives way, and the control task ends or goes on with
// the system stopped.
TEST_P(ControlTaskStopDuringStartTest, TheStartGivesWayToTheStop) {
  Starter starter;
  ASSERT_TRUE(kwtest::WaitFor([] { return g_inStart.load(); }));
  EXPECT_EQ(KwXIsControlTaskActive(), 0);
  EXPECT_EQ(GetParam().stop(), 1u);
  if (GetParam().controlTaskGoesOn) {
    EXPECT_EQ(starter.Wait(), 1);
    EXPECT_TRUE(g_startGaveWay);
    EXPECT_EQ(KwXIsControlTaskActive(), 1);
    ASSERT_TRUE(kwtest::WaitFor([] { return g_stopCalls != 0; }));  // the stop request, consumed
    EXPECT_EQ(KwXGetSystemStatus(), uint32_t(KW_STATUS_READY));
    return;
  }
  EXPECT_EQ(starter.Wait(), 0) << "the control task ended during its start";
  EXPECT_TRUE(g_startGaveWay);
  EXPECT_EQ(KwXIsControlTaskActive(), 0);
  EXPECT_EQ(KwXGetSystemStatus(), uint32_t(KW_STATUS_CONTROL_ENDED));
  EXPECT_EQ(Events(),
            (Events_t{"init0", "init1", "load0", "load1", "start", "start given up", "timetask", "timetask-end"}));
  EXPECT_EQ(KwXRunControlTask(), 0) << "a control task started again after its stop";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Requests, ControlTaskStopDuringStartTest, ::testing::Values(
    StopDuringStart{"EndOfTheControlTask", false, [] { return uint32_t(KwXStopControlTask()); }},
    StopDuringStart{"Stop",                true,  KwXStopSystemRequest}),
    [](const ::testing::TestParamInfo<StopDuringStart>& info) { return std::string(info.param.name); });
// clang-format on

// A stop recorded while the core initialises or the runtimes load: the
// control task does not start the system at all.
TEST_F(ControlTaskTest, AStopBeforeTheSystemStartsSkipsTheStart) {
  KwControlTaskSetEnv(env);
  KwSetSystemStatus(KW_STATUS_INITIALISING);
  EXPECT_EQ(KwXStopSystemRequest(), 1u);  // before the host starts the control task
  ASSERT_EQ(KwXRunControlTask(), 1);
  EXPECT_TRUE(Logged("** Stop requested during the start-up, system not started"));
  ASSERT_TRUE(kwtest::WaitFor([] { return g_stopCalls != 0; }));
  EXPECT_EQ(KwXGetSystemStatus(), uint32_t(KW_STATUS_READY));
  for (const auto& e : Events()) EXPECT_NE(e, "start");
}

// The host's stop that comes before its start of the control task (a signal
// during the initialisation): no control task starts after it.
TEST_F(ControlTaskTest, NoControlTaskStartsAfterItsStop) {
  KwControlTaskSetEnv(env);
  KwSetSystemStatus(KW_STATUS_INITIALISING);
  EXPECT_EQ(KwXStopControlTask(), 0);
  EXPECT_EQ(KwXRunControlTask(), 0);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(KwXStopSystemRequest(), 0u);
}

// The start of a control task that a busy real-time thread above it holds
// off on its CPU (a task body that runs past its period from its first
// cycle): the end of the control task lifts it above that thread, and the
// start gives way.
void* BusyUntilTheControlTaskEnds(void*) {
  g_busyEntered = true;
  const auto bound = std::chrono::steady_clock::now() + 30s;
  while (!g_startGaveWay.load()) {
    if (std::chrono::steady_clock::now() > bound) {
      g_busyGaveUp = true;
      break;
    }
  }
  return nullptr;
}

TEST_F(ControlTaskTest, TheEndOfAControlTaskHeldOffInItsStartLiftsIt) {
#ifdef KW_SANITIZE
  // Here the control task itself starts the busy thread above it, through
  // the sanitizer's thread-start wrapper, which hands the new thread over
  // with spin waits and locks of its own: now and then the lifted control
  // task still waits for the busy thread there (about one run in three),
  // and a plain-lane run of this test does not. A property of the
  // sanitizer's runtime, which the plain lanes leave out.
  GTEST_SKIP() << "the sanitizer's thread start and one busy real-time CPU";
#endif
  const int cpu = BesideABusyThread(&env);
  if (cpu < 0) GTEST_SKIP() << "needs a CPU for the real-time threads and another for the test";
  g_inStart = g_startGaveWay = false;
  g_gaveWayPriority = -1;
  // The start begins on the real-time CPU, then the busy thread takes it.
  env.startSystem = [] {
    if (OwnPriority() != 20) {
      StartThatWaitsForAStop();  // no real-time scheduling here: the test skips
      return;
    }
    g_inStart = true;
    pthread_t busy;
    if (StartBusyThread(BusyUntilTheControlTaskEnds, -1, &busy)) pthread_detach(busy);
    StartThatWaitsForAStop();
  };
  KwControlTaskSetEnv(env);
  KwSetSystemStatus(KW_STATUS_INITIALISING);
  kw_test::OffTheCpu off(cpu);
  ASSERT_TRUE(off.moved);
  Starter starter;
  ASSERT_TRUE(kwtest::WaitFor([] { return g_inStart.load(); }));
  if (!kwtest::WaitFor([] { return g_busyEntered.load(); }, 2000)) {
    EXPECT_EQ(KwXStopControlTask(), 1);
    starter.Wait();
    GTEST_SKIP() << "needs real-time scheduling";
  }
  EXPECT_EQ(KwXStopControlTask(), 1);
  EXPECT_EQ(starter.Wait(), 0);
  EXPECT_TRUE(g_startGaveWay);
  // Lifted above the busy thread, it gave way while that thread still ran
  // (the thread's bound only keeps a failing test finite).
  EXPECT_EQ(g_gaveWayPriority, kBusyPriority + 1);
  EXPECT_FALSE(g_busyGaveUp) << "the busy thread ran out its bound before the control task took the stop";
  EXPECT_EQ(KwXGetSystemStatus(), uint32_t(KW_STATUS_CONTROL_ENDED));
}

}  // namespace
