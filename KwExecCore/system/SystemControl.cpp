#include "system/SystemControl.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "KwInternalError.h"
#include "kw_clock.h"
#include "sched/SchedTables.h"
#include "sched/TaskThreads.h"
#include "system/SysTime.h"
#include "trace/KwLog.h"

namespace {

constexpr int kControlPriority = 20;
constexpr uint32_t kStateEventLoaded = 10;
// Limits of the waits for other threads; each expiry is logged.
constexpr int kActivateLimitMs = 300000;
constexpr int kDownloadLimitMs = 120000;
constexpr int kEndLimitMs = 60000;

ControlTaskEnv g_env;

std::atomic<uint8_t> g_active{0};
// Set by KwXRunControlTask before it creates the control task, cleared when
// the control task becomes active (or could not be created). A starting
// control task takes stops: they are recorded, lift it, and end its start.
std::atomic<bool> g_starting{false};
// Set by every KwXStopControlTask: no control task starts after it, so that
// a stop that comes before the host's start of the control task is not
// overtaken by that start.
std::atomic<bool> g_startRefused{false};
// Serialises the start of the control task with the stop of it.
std::mutex g_runStopLock;
uint8_t g_stopFlag = 0;  // also the stop flag of the time task, read as a plain byte
std::atomic<uint8_t> g_shutdownRequested{0};
std::atomic<bool> g_shutdownTaken{false};
std::atomic<uint8_t> g_startRequest{0};
std::atomic<uint8_t> g_stopRequest{0};
std::atomic<uint8_t> g_restartRequest{0};
std::atomic<uint8_t> g_delayedStartAllowed{1};
std::atomic<bool> g_ownStartupLoads{false};
bool g_stoppedByRequest = false;  // control task only

// Start, stop, restart and loads run in the control task and in the delayed
// restart thread: one at a time.
std::mutex g_lifecycle;

// The control task's handle while it lives (it is detached): set by the
// control task when it begins, cleared just before it ends.
std::mutex g_controlThreadLock;
pthread_t g_controlThread{};
bool g_controlThreadValid = false;
// Set while the control task runs at the stop's priority.
std::atomic<bool> g_lifted{false};

void Pause(int ms) { KwSleepMs(uint32_t(ms)); }

void StopFlag(uint8_t value) { __atomic_store_n(&g_stopFlag, value, __ATOMIC_SEQ_CST); }
bool StopFlagSet() { return __atomic_load_n(&g_stopFlag, __ATOMIC_SEQ_CST) != 0; }

// The control task runs at its own real-time priority, below the PLC's task
// threads on the real-time CPUs. A task body that keeps those CPUs busy (one
// that runs past its period) would keep it from ever taking a stop: from the
// system stop that it carries out, and from the raise of the system thread
// that this stop makes. So the thread that records a stop (the host's
// thread, an IDE connection, a module), which runs where the task threads do
// not hold it off, lifts the control task above the task threads. The
// control task goes back to its own priority once the system no longer runs
// and no stop is pending, before it starts the system again.
int StopPriority() {
  const int32_t stop = g_env.stopPriority != nullptr ? g_env.stopPriority() : kControlPriority;
  return std::max(int(stop), kControlPriority);
}

bool StopPending() { return g_stopRequest != 0 || g_restartRequest != 0 || StopFlagSet(); }

// Requests reach a control task that is active or still starting, and wait
// for it while the core initialises: a stop must not be lost because it came
// before the control task could take it.
bool TakesRequests() {
  if (g_active != 0 || g_starting) return true;
  return KwGetSystemStatus() == KW_STATUS_INITIALISING && !g_startRefused;
}

// A thread under SCHED_RR to `priority`; one that real-time scheduling was
// refused to stays as it is. A refused change is logged.
void SetRealTimePriority(pthread_t thread, int priority) {
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(thread, &policy, &param) != 0 || policy != SCHED_RR) return;
  if (param.sched_priority == priority) return;
  param.sched_priority = priority;
  const int rc = pthread_setschedparam(thread, SCHED_RR, &param);
  if (rc != 0) {
    KwLog(KW_LOG_BASIC, "!! ControlTask: real-time priority %d refused (%s), a busy task thread may hold the stop off",
          priority, strerror(rc));
  }
}

// Called after the stop has been recorded.
void LiftControlTask() {
  std::lock_guard<std::mutex> lock(g_controlThreadLock);
  if (!g_controlThreadValid) return;
  g_lifted = true;
  SetRealTimePriority(g_controlThread, StopPriority());
}

// The control task, while the system does not run (so no task thread holds
// it off between the two looks at the pending stops).
void ReturnToOwnPriority() {
  if (!g_lifted || KwGetSystemStatus() == KW_STATUS_RUNNING || StopPending()) return;
  g_lifted = false;
  SetRealTimePriority(pthread_self(), kControlPriority);
  // A stop recorded since the first look lifted it before the line above.
  if (StopPending()) LiftControlTask();
}

uint32_t RuntimeCount() { return g_env.runtimeCount != nullptr ? g_env.runtimeCount() : 0; }

RuntimeData* Runtime(uint32_t index) {
  RuntimeData* rd = g_env.runtime != nullptr ? g_env.runtime(index) : nullptr;
  if (rd == nullptr) KW_INTERNAL_ERROR();
  return rd;
}

template <typename Fn>
Fn FindHook(const char* name, bool* registered = nullptr) {
  void* fn = nullptr;
  bool found = g_env.findFunction != nullptr && g_env.findFunction(name, &fn);
  if (registered != nullptr) *registered = found;
  return found ? reinterpret_cast<Fn>(fn) : nullptr;
}

// The wait for the control task's end outlasts the bounded waits that the
// end contains: the system's stop and the time task's join, with the
// general limit on top for the rest of its last pass.
int ControlTaskEndLimitMs() {
  const uint32_t stop = g_env.stopSystemLimitMs != nullptr ? g_env.stopSystemLimitMs() : 0;
  return int(stop + kKwTimeTaskJoinLimitMs) + kEndLimitMs;
}

void StartSystem() {
  if (g_env.startSystem != nullptr) g_env.startSystem();
}
void StopSystem() {
  if (g_env.stopSystem != nullptr) g_env.stopSystem();
}

void NotifyRestart() {
  for (uint32_t i = 0; i < RuntimeCount(); ++i) {
    RuntimeData* rd = Runtime(i);
    if (rd->BeforeRestart != nullptr) rd->BeforeRestart(2);
  }
}

void CustomErrorNotify(uint16_t runtime) {
  using Fn = void (*)(uint32_t, uint16_t, const char*, void*);
  if (auto fn = FindHook<Fn>("CustomErrorNotify")) fn(0, runtime, "", nullptr);
}

bool LoadSecondary(RuntimeData* rd) {
  if (rd->secondaryCodeFile == nullptr || rd->secondaryCodeFile[0] == '\0') {
    CustomErrorNotify(rd->runtimeNumber);
    return false;
  }
  KwLog(KW_LOG_BASIC, "Loading secondary PLC code...");
  char* primary = rd->codeFile;
  rd->codeFile = rd->secondaryCodeFile;
  KwLog(KW_LOG_BASIC, "** Initializing secondary PLC runtime %i for %s", int(rd->runtimeNumber),
        rd->targetId != nullptr ? rd->targetId : "");
  rd->Init();
  rd->Load();
  rd->codeFile = primary;
  if (rd->loaded) {
    KwLog(KW_LOG_BASIC, "Secondary PLC code loaded");
    return true;
  }
  KwLog(KW_LOG_BASIC, "Secondary PLC code load failed, err %i", int(rd->error));
  CustomErrorNotify(rd->runtimeNumber);
  return false;
}

// The control task's threads are real-time threads of the core (SCHED_RR
// 20 unless given, real-time mask); 0 once started.
int StartRealTimeThread(void* (*body)(void*), const char* name, bool detached, pthread_t* thread,
                        int priority = kControlPriority) {
  return KwCreateCoreThread(body, nullptr, name, true, priority, g_env.realTimeMask, detached, thread) ? 0 : -1;
}

void* DelayStartAfterWatchdogSTask(void*) {
  const char* disabled = "** Delayed start after Watchdog disabled by user action.";
  if (!g_delayedStartAllowed) {
    KwLog(KW_LOG_BASIC, "%s", disabled);
    return nullptr;
  }
  for (int k = 1; k <= g_env.waitRestartAfterWatchdogSec; ++k) {
    KwLog(KW_LOG_BASIC, "** Delayed start after Watchdog enabled. Restarting PLC in %d seconds...",
          g_env.waitRestartAfterWatchdogSec - k);
    if (KwGetSystemStatus() == KW_STATUS_CONTROL_ENDED) {
      KwLog(KW_LOG_BASIC, "** PLC shutted down from user action, aborting delayed start countdown.");
      return nullptr;
    }
    Pause(1000);
    if (!g_delayedStartAllowed) {
      KwLog(KW_LOG_BASIC, "%s", disabled);
      return nullptr;
    }
  }
  KwLog(KW_LOG_BASIC, "** Delayed start after Watchdog countdown elapsed. Restarting PLC.");
  std::lock_guard<std::mutex> lock(g_lifecycle);
  StopSystem();
  for (int waited = 0; KwGetSystemStatus() != KW_STATUS_READY; waited += 100) {
    if (waited >= kEndLimitMs) {
      KwLog(KW_LOG_BASIC, "!! Delayed start: the system did not stop within %d s", kEndLimitMs / 1000);
      return nullptr;
    }
    Pause(100);
  }
  // Init before Load, so that the module reads its stored code again.
  for (uint32_t i = 0; i < RuntimeCount(); ++i) {
    RuntimeData* rd = Runtime(i);
    rd->Init();
    rd->Load();
  }
  StartSystem();
  return nullptr;
}

void StartUp() {
  bool abnormal = false;
  bool askFault = g_env.waitRestartAfterWatchdogSec < 0;
  if (g_env.watchdogStatus != nullptr && g_env.watchdogStatus() != 0) {
    KwLog(KW_LOG_BASIC, "** System return from watchdog reset");
    if (g_env.watchdogManageReset != nullptr) g_env.watchdogManageReset();
    abnormal = true;
    if (g_env.waitRestartAfterWatchdogSec >= 0) {
      KwLog(KW_LOG_BASIC, "** Delayed PLC restart after watchdog enabled for %d secs",
            g_env.waitRestartAfterWatchdogSec);
      pthread_t delayed;
      StartRealTimeThread(DelayStartAfterWatchdogSTask, "DelayStartAfterW", true, &delayed);
    }
  }
  if (askFault) {
    auto faultRestart = FindHook<uint32_t (*)()>("Fault_RESTART");
    if (faultRestart != nullptr && faultRestart() != 0) {
      KwLog(KW_LOG_BASIC, "** System return from fault");
      if (auto ack = FindHook<void (*)()>("Fault_ACK")) ack();
      abnormal = true;
    }
  }

  std::lock_guard<std::mutex> lock(g_lifecycle);
  g_ownStartupLoads = true;
  for (uint32_t i = 0; i < RuntimeCount(); ++i) {
    RuntimeData* rd = Runtime(i);
    KwLog(KW_LOG_BASIC, "** Initializing PLC runtime %i for %s", int(rd->runtimeNumber),
          rd->targetId != nullptr ? rd->targetId : "");
    rd->Init();
  }
  auto forceSecondary = FindHook<uint32_t (*)(uint32_t)>("ForceSecondaryPLC");
  for (uint32_t i = 0; i < RuntimeCount(); ++i) {
    RuntimeData* rd = Runtime(i);
    if (forceSecondary != nullptr && forceSecondary(i) != 0) {
      KwLog(KW_LOG_BASIC, "** System forcing to load secondary PLC for rt %d", int(i));
      LoadSecondary(rd);
    } else if (abnormal) {
      LoadSecondary(rd);
    } else {
      rd->Load();
      if (!rd->loaded) {
        KwLog(KW_LOG_BASIC, "!! PLC code load failed for %s: err %i", rd->targetId != nullptr ? rd->targetId : "",
              int(rd->error));
        LoadSecondary(rd);
      }
    }
  }
  g_ownStartupLoads = false;
  KwSetSystemStatus(KW_STATUS_READY);
  if (StopPending()) {
    // A stop that came while the runtimes loaded: nothing to start.
    KwLog(KW_LOG_BASIC, "** Stop requested during the start-up, system not started");
  } else if (!g_env.manualSystemStart) {
    StartSystem();
  } else {
    KwLog(KW_LOG_BASIC, "** ManualSystemStart, system not started yet");
  }
}

void HandleRequests() {
  std::lock_guard<std::mutex> lock(g_lifecycle);
  if (g_startRequest.exchange(0)) {
    if (g_stoppedByRequest) NotifyRestart();
    ReturnToOwnPriority();
    StartSystem();
    g_stoppedByRequest = false;
  } else if (g_stopRequest.exchange(0)) {
    g_stoppedByRequest = true;
    StopSystem();
  } else if (g_restartRequest.exchange(0)) {
    StopSystem();
    Pause(50);
    NotifyRestart();
    ReturnToOwnPriority();
    StartSystem();
    g_stoppedByRequest = false;
  }
}

void* ControlTask(void*) {
  {
    std::lock_guard<std::mutex> lock(g_controlThreadLock);
    g_controlThread = pthread_self();
    g_controlThreadValid = true;
  }
  // A stop recorded before the handle could not lift this thread.
  if (StopPending()) LiftControlTask();
  StartUp();
  g_stoppedByRequest = false;
  g_active = 1;
  g_starting = false;
  if (g_env.startTimeTask != nullptr) g_env.startTimeTask(&g_stopFlag);
  for (;;) {
    if (StopFlagSet()) {
      {
        std::lock_guard<std::mutex> lock(g_lifecycle);
        StopSystem();
        KwSetSystemStatus(KW_STATUS_CONTROL_ENDED);
      }
      if (g_env.joinTimeTask != nullptr) g_env.joinTimeTask();
      {
        std::lock_guard<std::mutex> lock(g_controlThreadLock);
        g_controlThreadValid = false;
      }
      g_active = 0;
      return nullptr;
    }
    Pause(50);
    {
      // Manage may load new code: never beside a delayed restart's loads.
      std::lock_guard<std::mutex> lock(g_lifecycle);
      for (uint32_t i = 0; i < RuntimeCount(); ++i) Runtime(i)->Manage();
    }
    HandleRequests();
    if (g_env.callControlFunctions != nullptr) g_env.callControlFunctions();
    ReturnToOwnPriority();
  }
}

void* KwShutdownTask(void*) {
  KwXStopControlTask();
  if (g_env.shutdownCore != nullptr) g_env.shutdownCore();
  fflush(nullptr);
  if (g_env.exitProcess != nullptr) {
    g_env.exitProcess(0);
    return nullptr;
  }
  // The host releases what it created and ends the process.
  if (KwEndProcessFn end = __atomic_load_n(&KwXFcnEndProcess, __ATOMIC_ACQUIRE)) end(0);
  // Ends the process from this thread without running the destructors of
  // libraries whose threads may still be running.
  _exit(0);
}

}  // namespace

KwEndProcessFn KwXFcnEndProcess = nullptr;

// The scheduler keeps the status word; the control task and the host read it.
uint32_t KwGetSystemStatus() { return KwSchedGetSystemStatus(); }
void KwSetSystemStatus(uint32_t status) { KwSchedSetSystemStatus(status); }

void KwControlTaskSetEnv(const ControlTaskEnv& env) { g_env = env; }

KW_EXPORT int32_t KwXRunControlTask() {
  {
    std::lock_guard<std::mutex> lock(g_runStopLock);
    if (g_active) return 1;
    if (g_startRefused) {
      KwLog(KW_LOG_BASIC, "!! ControlTask not started: the control task has been stopped");
      return 0;
    }
    if (!g_starting) {
      g_starting = true;
      pthread_t thread;
      if (StartRealTimeThread(ControlTask, "ControlTask", true, &thread) != 0) {
        g_starting = false;
        return 0;
      }
      KwLog(KW_LOG_ADVANCED, "Created ControlTask thread %08X", unsigned(thread));
    }
  }
  for (int waited = 0; g_starting; waited += 100) {
    if (waited >= kActivateLimitMs) {
      KwLog(KW_LOG_BASIC, "!! ControlTask did not become active within %d s", kActivateLimitMs / 1000);
      return 0;
    }
    Pause(100);
  }
  // 0 when a stop ended the control task during its start.
  return g_active != 0 ? 1 : 0;
}

KW_EXPORT int32_t KwXStopControlTask() {
  bool starting = false;
  {
    std::lock_guard<std::mutex> lock(g_runStopLock);
    g_startRefused = true;
    starting = g_starting;
    if (!g_active && !starting) return 0;
  }
  g_shutdownRequested = 1;
  bool waitedForDownload = false;
  for (int waited = 0;; waited += 100) {
    bool busy = false;
    for (uint32_t i = 0; i < RuntimeCount(); ++i) busy = busy || Runtime(i)->downloadInProgress != 0;
    if (!busy) break;
    if (waited >= kDownloadLimitMs) {
      KwLog(KW_LOG_BASIC, "!! PLC download still in progress after %d s, stopping anyway", kDownloadLimitMs / 1000);
      break;
    }
    if (!waitedForDownload) KwLog(KW_LOG_BASIC, "PLC download in progress, waiting to finish ...");
    waitedForDownload = true;
    Pause(100);
  }
  if (waitedForDownload) {
    KwLog(KW_LOG_BASIC, "PLC download finished");
    Pause(200);
  }
  StopFlag(1);
  LiftControlTask();
  // A starting control task first ends its start (bounded like a stop).
  const int limit = ControlTaskEndLimitMs() + (starting ? ControlTaskEndLimitMs() : 0);
  for (int waited = 0; g_active || g_starting; waited += 100) {
    if (waited >= limit) {
      KwLog(KW_LOG_BASIC, "!! ControlTask did not end within %d s", limit / 1000);
      return 0;
    }
    Pause(100);
  }
  KwLog(KW_LOG_ADVANCED, "Closed ControlTask thread");
  StopFlag(0);
  return 1;
}

KW_EXPORT uint32_t KwXStartSystemRequest() {
  if (!TakesRequests()) return 0;
  KwLog(KW_LOG_BASIC, "** Start PLC command received: starting the system...");
  g_startRequest = 1;
  return 1;
}

KW_EXPORT uint32_t KwXStopSystemRequest() {
  if (!TakesRequests()) return 0;
  KwLog(KW_LOG_BASIC, "** Stop PLC command received: stopping the system...");
  g_stopRequest = 1;
  LiftControlTask();
  return 1;
}

KW_EXPORT uint32_t KwXRestartSystemRequest() {
  if (!TakesRequests()) return 0;
  g_restartRequest = 1;
  LiftControlTask();
  return 1;
}

KW_EXPORT uint8_t KwXIsControlTaskActive() { return g_active; }
KW_EXPORT uint32_t KwXGetSystemStatus() { return KwGetSystemStatus(); }

KW_EXPORT uint32_t KwXGetFaultStatus(uint16_t runtime) {
  for (uint32_t i = 0; i < RuntimeCount(); ++i) {
    RuntimeData* rd = Runtime(i);
    if (runtime != 0xFFFF && rd->runtimeNumber != runtime) continue;
    if (rd->fault != 0 && rd->error != 0) return 1;
  }
  return 0;
}

void KwRequestShutdown() {
  if (g_shutdownRequested) return;
  // One request only, also when several arrive during the wait below.
  if (g_shutdownTaken.exchange(true)) return;
  for (int i = 0; i < 30 && KwGetSystemStatus() != KW_STATUS_RUNNING; ++i) Pause(1000);
  g_shutdownRequested = 1;
  // It stops the system: at the stop's priority from the start.
  pthread_t thread;
  StartRealTimeThread(KwShutdownTask, "KwShutdownTask", true, &thread, StopPriority());
}

uint8_t KwIsShutdownRequested() { return g_shutdownRequested; }

bool KwControlStopPending() { return StopPending(); }

uint32_t KwPlcInitLoad(uint16_t runtime, uint32_t typeOfStart, uint16_t* error) {
  if (!g_ownStartupLoads) g_delayedStartAllowed = 0;
  KwLog(KW_LOG_BASIC, "** Starting to load PLC for runtime %i (typeOfStart: %i)", int(runtime), int(typeOfStart));
  using Fn = uint32_t (*)(uint16_t, uint32_t, uint16_t*);
  if (auto fn = FindHook<Fn>("PLCRuntime_INITLOAD")) return fn(runtime, typeOfStart, error);
  return 1;
}

uint32_t KwPlcEndLoad(uint16_t runtime, uint32_t ok, uint32_t mode, uint16_t* error) {
  RuntimeData* rd = nullptr;
  for (uint32_t i = 0; i < RuntimeCount() && rd == nullptr; ++i) {
    RuntimeData* candidate = g_env.runtime(i);
    if (candidate != nullptr && candidate->runtimeNumber == runtime) rd = candidate;
  }
  if (rd == nullptr) return 0;
  if (ok != 0) {
    if (g_env.setLoadResult != nullptr) g_env.setLoadResult(runtime, 0);
    KwLog(KW_LOG_BASIC, "** PLC loaded into memory");
    if (rd->appName[0] != ' ' && rd->releaseMajor != 0xFFFF && rd->releaseMinor != 0xFFFF) {
      KwLog(KW_LOG_BASIC, "** Application release info: %.10s %d.%d", rd->appName, int(rd->releaseMajor),
            int(rd->releaseMinor));
    } else {
      KwLog(KW_LOG_BASIC, "** No release info");
    }
    if (g_env.stateEvent != nullptr) g_env.stateEvent(runtime, kStateEventLoaded);
  } else {
    uint16_t code = error != nullptr ? *error : 0;
    if (g_env.setLoadResult != nullptr) g_env.setLoadResult(runtime, code);
    KwLog(KW_LOG_BASIC, "** PLC loading failed, error code %d", int(code));
  }
  using Fn = uint32_t (*)(uint16_t, uint32_t, uint32_t, uint16_t*);
  if (auto fn = FindHook<Fn>("PLCRuntime_ENDLOAD")) return fn(runtime, ok, mode, error);
  return 1;
}

uint32_t KwPlcDownloadRequestInit(uint16_t runtime) {
  bool registered = false;
  auto fn = FindHook<uint32_t (*)(uint16_t)>("PLCRuntime_DOWNLREQ_INIT", &registered);
  if (fn != nullptr) {
    KwLog(KW_LOG_ADVANCED,
          "Notifying the plug-in that registered to handle any PLC download request, that such a request has been "
          "received for PLC run-time %u",
          unsigned(runtime));
    return fn(runtime);
  }
  return registered ? 1 : 0;
}

uint32_t KwPlcDownloadRetainRealloc(uint16_t runtime) {
  if (auto fn = FindHook<uint32_t (*)(uint16_t)>("PLCRuntime_DOWNLREQ_RET_REALLOC")) {
    KwLog(KW_LOG_ADVANCED,
          "Forwarding download request for PLC run-time %u to the plug-in that registered to handle it",
          unsigned(runtime));
    return fn(runtime);
  }
  KwLog(KW_LOG_BASIC, "** Triggering COLD restart of PLC run-time %u, due to RETAIN data reallocation",
        unsigned(runtime));
  return 7;
}

void KwRemoteStartSystem() {
  KwLog(KW_LOG_BASIC, "Remote START SYSTEM command");
  KwXStartSystemRequest();
}
void KwRemoteStopSystem() {
  KwLog(KW_LOG_BASIC, "Remote STOP SYSTEM command");
  KwXStopSystemRequest();
}
void KwRemoteShutdown() {
  KwLog(KW_LOG_BASIC, "Remote SHUTDOWN command");
  KwRequestShutdown();
}
void KwRemoteRestartSystem() {
  KwLog(KW_LOG_BASIC, "Remote RE-START SYSTEM command");
  KwXRestartSystemRequest();
}

void kw::detail::ResetControlTaskForTests() {
  KwSetSystemStatus(KW_STATUS_NOT_INITIALISED);
  g_active = 0;
  g_starting = false;
  g_startRefused = false;
  StopFlag(0);
  g_shutdownRequested = 0;
  g_shutdownTaken = false;
  g_startRequest = g_stopRequest = g_restartRequest = 0;
  g_delayedStartAllowed = 1;
  g_ownStartupLoads = false;
  g_stoppedByRequest = false;
  g_lifted = false;
}
