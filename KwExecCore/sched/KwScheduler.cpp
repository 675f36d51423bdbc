#include "sched/KwScheduler.h"

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kw_clock.h"
#include "kw_join.h"
#include "kw_thread.h"
#include "modules/Hooks.h"
#include "sched/IoCycle.h"
#include "sched/SchedState.h"
#include "sched/TaskControl.h"
#include "sched/TaskThreads.h"
#include "trace/KwLog.h"

static_assert(sizeof(pthread_t) == 4, "thread handles are stored in 32-bit TCB fields");

namespace kw::sched {
namespace {

// The system data blocks (memory type, element 0).
constexpr uint32_t kBlockPlcStatus = 60000;
constexpr uint32_t kBlockPlcTcb = 60001;
constexpr uint32_t kBlockTime = 60002;

using VoidFn = void (*)();
using InitLevelFn = uint32_t (*)();

bool TaskCountsAsStarted(const TCB* tcb) {
  if (Load(tcb->threadActive) != 0) return true;
  switch (tcb->taskType) {
    case KW_TASK_EVENT:
    case KW_TASK_BOOT:
    case KW_TASK_INIT:
    case KW_TASK_CALLBACK: return Load(tcb->disabled) == 0;
    default: return false;
  }
}

bool ScheduledTasksCounted(void*) {
  const uint32_t expected = uint32_t(C().lists[KW_TASK_CYCLIC].size() + C().lists[KW_TASK_EVENT].size());
  return S().startedCount.load() >= expected || S().stopFlag.load() != 0;
}

// Polls every 100 ms until `done` holds for every task, within the wait
// limit. On the 22nd poll and every 21st after it, each task not yet done is
// logged with `pending`.
bool PollTasks(bool (*done)(const TCB*), const char* pending, const char* what) {
  Config& c = C();
  const uint32_t limitPolls = c.settings.waitLimitMs / 100;
  for (uint32_t polls = 0;; ++polls) {
    bool all = true;
    for (uint32_t i = 0; i < c.tcbCount && all; ++i) all = done(&c.tcbs[i]);
    if (all) return true;
    if (polls >= 22 && (polls - 22) % 21 == 0) {
      for (uint32_t i = 0; i < c.tcbCount; ++i) {
        if (!done(&c.tcbs[i])) KwLog(KW_LOG_SCHED, pending, int(c.tcbs[i].taskId), c.tcbs[i].name);
      }
    }
    if (polls >= limitPolls) {
      KwLog(KW_LOG_BASIC, "!! Waiting for %s: no result after %u ms, giving up", what, c.settings.waitLimitMs);
      return false;
    }
    KwSleepMs(100);
  }
}

void* FindForHooks(const char* name) {
  void* fn = nullptr;
  if (C().wiring.findFunction == nullptr || C().wiring.findFunction(name, &fn) == 0) return nullptr;
  return fn;
}

const KwSoftwareWatchdog kSoftwareWatchdog = {SoftWatchdogStatus, SoftWatchdogStart, SoftWatchdogFeed,
                                              SoftWatchdogManageReset, SoftWatchdogDisable};

// What a start has set up, so that a failed start can take it down again.
struct StartProgress {
  bool retainStarted = false;
  bool ioClockStarted = false;
  bool scheduledStarted = false;
  bool backgroundStarted = false;
  bool mutexCreated = false;
};

StartProgress g_progress;

// Joins every scheduled thread within one common limit.
void JoinScheduledThreads(uint32_t limitMs) {
  const uint64_t deadline = KwMonotonicNs() + uint64_t(limitMs) * 1000000ull;
  for (int type : {KW_TASK_CYCLIC, KW_TASK_EVENT}) {
    for (TCB* tcb : C().lists[type]) {
      KwTaskThread& t = KwTaskThreadOf(TcbIndex(tcb));
      if (!t.joinable) continue;
      const uint64_t now = KwMonotonicNs();
      KwJoinWithLimit(t.thread, now < deadline ? uint32_t((deadline - now) / 1000000ull) : 0, tcb->name);
      t.joinable = false;
    }
  }
}

// The overtime threshold in µs; a configured fraction out of range is held
// to the range of the field.
uint32_t OvertimeThreshold(uint32_t periodUs, double fraction) {
  const double value = double(periodUs) * fraction;
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return uint32_t(value);
}

void SignalScheduledEvents() {
  for (int type : {KW_TASK_CYCLIC, KW_TASK_EVENT}) {
    for (TCB* tcb : C().lists[type]) {
      if (KwEvent* event = TaskEvent(tcb); event != nullptr && KwTaskThreadOf(TcbIndex(tcb)).joinable) {
        KwEventSignal(event);
      }
    }
  }
}

// Ends every thread that this start created, with the stop flag set.
void StopStartedThreads() {
  const uint32_t limit = C().settings.waitLimitMs;
  SetStopFlag();
  if (S().startBarrier != nullptr) KwEventSignal(S().startBarrier);
  SignalScheduledEvents();
  if (g_progress.ioClockStarted) {
    KwIoClockStop(limit);
    g_progress.ioClockStarted = false;
  }
  if (g_progress.scheduledStarted) {
    JoinScheduledThreads(limit);
    g_progress.scheduledStarted = false;
  }
  if (g_progress.backgroundStarted) {
    if (S().backgroundThreadValid) KwJoinWithLimit(S().backgroundThread, limit, "KwBackgroundTask");
    S().backgroundThreadValid = false;
    g_progress.backgroundStarted = false;
  }
}

void ReleaseStartedMutex() {
  if (g_progress.mutexCreated) {
    pthread_mutex_destroy(&S().startedMutex);
    g_progress.mutexCreated = false;
  }
}

// Takes down what a failed start had set up and ends the system thread.
void* FailStart() {
  StopStartedThreads();
  KwStopAsyncTasks(0xFFFF, 0xFFFF);
  KwStopWorkerTasks(0xFFFF);
  if (g_progress.retainStarted && Wiring().stopRetain != nullptr) Wiring().stopRetain();
  g_progress.retainStarted = false;
  ReleaseStartedMutex();
  S().running.store(0);
  return reinterpret_cast<void*>(1);
}

// An init level of the start; false when it failed or the start was given up
// meanwhile (stop flag).
bool RunLevel(uint32_t level) {
  uint32_t count = 0;
  KwSchedKindList(100 + level, &count);
  if (count != 0 && RunInitLevel(level) == 0) return false;
  return S().stopFlag.load() == 0;
}

void* KwSystemTask(void*) {
  State& s = S();
  Config& c = C();
  g_progress = StartProgress{};
  const uint32_t period = s.ioPeriodUs.load();
  if (c.plcStatus != nullptr) {
    Store(c.plcStatus->ioPeriodUs, period);
    Store(c.plcStatus->overtimeThresholdUs, OvertimeThreshold(period, c.settings.overtimeThreshold));
  }
  SendStateEvent(6, 0xFFFF);

  if (!RunLevel(0)) return FailStart();
  if (Wiring().startRetain != nullptr) Wiring().startRetain();
  g_progress.retainStarted = true;
  if (!RunLevel(1)) return FailStart();

  if (!c.lists[KW_TASK_BOOT].empty()) KwLog(KW_LOG_SCHED, "Running PLC boot tasks");
  for (TCB* tcb : c.lists[KW_TASK_BOOT]) {
    const uint32_t self = uint32_t(pthread_self());
    Store(tcb->thread, self);
    Store(tcb->lastRunner, self);
    RunTaskOnce(tcb);
  }
  if (!RunLevel(2)) return FailStart();

  KwInitInheritingMutex(&s.startedMutex, true);
  g_progress.mutexCreated = true;
  s.startedCount.store(0);
  g_progress.scheduledStarted = true;
  uint32_t expectedScheduled = 0;
  for (int type : {KW_TASK_CYCLIC, KW_TASK_EVENT}) {
    for (TCB* tcb : c.lists[type]) {
      KwTaskThread& t = KwTaskThreadOf(TcbIndex(tcb));
      pthread_t thread{};
      t.joinable = KwCreateCoreThread(KwScheduledTask, tcb, "KwScheduledTask", true, tcb->priority, tcb->cpuMask, false,
                                      &thread);
      t.thread = thread;
      Store(tcb->thread, t.joinable ? uint32_t(thread) : 0);
      Store(tcb->lastRunner, t.joinable ? uint32_t(thread) : 0);
      if (t.joinable) ++expectedScheduled;
    }
  }

  if (!c.lists[KW_TASK_IO].empty()) {
    if (Wiring().setEpochNow != nullptr) Wiring().setEpochNow();
    if (!KwIoClockStart(period)) {
      KwLog(KW_LOG_BASIC, "!! Unable to run I/O timer");
      return FailStart();
    }
    g_progress.ioClockStarted = true;
  }
  if (!RunLevel(3)) return FailStart();

  // Every scheduled thread counts itself in, then the barrier lets them go.
  const uint32_t all = uint32_t(c.lists[KW_TASK_CYCLIC].size() + c.lists[KW_TASK_EVENT].size());
  if (expectedScheduled < all) {
    KwLog(KW_LOG_BASIC, "!! %u of %u task threads could not be created", all - expectedScheduled, all);
    SetStopFlag();
    return FailStart();
  }
  if (!WaitWithLimit(ScheduledTasksCounted, nullptr, "task threads counting in") || s.stopFlag.load() != 0) {
    SetStopFlag();
    return FailStart();
  }
  KwEventSignal(s.startBarrier);
  if (!RunLevel(4)) return FailStart();

  pthread_t background{};
  if (KwCreateCoreThread(KwBackgroundTask, nullptr, "KwBackgroundTask", false, 0,
                         c.lists[KW_TASK_BACKGROUND].empty() ? 0 : c.lists[KW_TASK_BACKGROUND][0]->cpuMask, false,
                         &background)) {
    s.backgroundThread = background;
    s.backgroundThreadValid = true;
    g_progress.backgroundStarted = true;
    if (!c.lists[KW_TASK_BACKGROUND].empty()) {
      Store(c.lists[KW_TASK_BACKGROUND][0]->thread, uint32_t(background));
      Store(c.lists[KW_TASK_BACKGROUND][0]->lastRunner, uint32_t(background));
    }
  } else {
    SetStopFlag();
    return FailStart();
  }
  if (!RunLevel(5)) return FailStart();

  s.running.store(1);
  KwLog(KW_LOG_BASIC, "** Scheduler is running");
  if (s.manualStartLatch.load() != 0) {
    s.manualStartLatch.store(0);
    KwLog(KW_LOG_BASIC, "** ManualPLCStart, PLC not started yet");
  } else {
    KwRunPlcTasks(0xFFFF, 1);
  }

  while (s.stopRequest.load() == 0) Pause(500, &s.stopRequest);

  // Stop part.
  SendStateEvent(8, 0xFFFF);
  s.stopRequest.store(0);
  SetStopFlag();
  SignalScheduledEvents();
  KwHaltPlcTasks(0xFFFF);
  StopStartedThreads();
  if (Wiring().stopRetain != nullptr) Wiring().stopRetain();
  g_progress.retainStarted = false;
  KwLog(KW_LOG_SCHED, "Running shutdown functions");
  uint32_t count = 0;
  void* const* shutdown = KwSchedKindList(KWFUNCT_SHUTDOWN, &count);
  for (uint32_t i = count; i > 0; --i) reinterpret_cast<VoidFn>(shutdown[i - 1])();
  SendStateEvent(7, 0xFFFF);
  ReleaseStartedMutex();
  KwLog(KW_LOG_SCHED, "** Scheduler has been stopped");
  s.running.store(0);
  return nullptr;
}

// The caller's test of a start in progress: true when a stop is pending, so
// that the start's waits end at once (nullptr: none).
std::atomic<bool (*)()> g_startGivenUp{nullptr};

bool StartGivenUp() {
  bool (*givenUp)() = g_startGivenUp.load();
  return givenUp != nullptr && givenUp();
}

bool StartSettled(void*) {
  return S().running.load() != 0 || S().stopFlag.load() != 0 || !S().systemThreadValid || StartGivenUp();
}

// The system thread's stop part waits for the PLC bodies, the I/O thread,
// the scheduled threads and the background thread, each within the wait
// limit: its join allows for all four.
uint32_t SystemThreadJoinLimitMs() { return C().settings.waitLimitMs * 4 + 2000; }

int32_t HighestTaskPriority() {
  int32_t highest = 0;
  for (uint32_t i = 0; i < C().tcbCount; ++i) highest = std::max(highest, C().tcbs[i].priority);
  return highest;
}

bool HasCapSysNice() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_NICE)].effective & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
}

// The highest real-time priority that this process may give its threads:
// without CAP_SYS_NICE the kernel holds it to RLIMIT_RTPRIO.
int32_t RealTimePriorityLimit() {
  const int32_t highest = sched_get_priority_max(SCHED_RR);
  if (HasCapSysNice()) return highest;
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return highest;
  return int32_t(std::min<rlim_t>(limit.rlim_cur, rlim_t(highest)));
}

std::atomic<bool> g_stopPriorityHeldLogged{false};

// The system thread runs at the priority of the first boot task, else at the
// lowest real-time priority: below the task threads that its stop has to end.
// A task thread that keeps their CPU busy (a body as long as its period)
// would hold the stop off for as long as it runs, while the caller waits in
// the join. For its stop the system thread therefore runs at the highest
// priority of the scheduler's tasks and of the caller (within the process's
// real-time limit), as a waiter lends its priority to the thread it waits
// for. Without real-time scheduling there is nothing to raise; a refused
// raise is logged.
void RaiseSystemThreadForStop() {
  State& s = S();
  if (!s.systemThreadValid) return;
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(s.systemThread, &policy, &param) != 0 || policy != SCHED_RR) return;
  int highest = std::max(param.sched_priority, int(HighestTaskPriority()));
  int ownPolicy = 0;
  sched_param own{};
  if (pthread_getschedparam(pthread_self(), &ownPolicy, &own) == 0 && ownPolicy != SCHED_OTHER) {
    highest = std::max(highest, own.sched_priority);
  }
  highest = std::min({highest, sched_get_priority_max(SCHED_RR), int(RealTimePriorityLimit())});
  if (highest <= param.sched_priority) return;
  param.sched_priority = highest;
  const int rc = pthread_setschedparam(s.systemThread, SCHED_RR, &param);
  if (rc != 0) {
    KwLog(KW_LOG_BASIC, "!! KwSystemTask: real-time priority %d for the stop refused (%s)", highest, strerror(rc));
  }
}

// Joins the system thread within the limits of its own waits.
bool JoinSystemThread() {
  if (!S().systemThreadValid) return true;
  const uint32_t limit = SystemThreadJoinLimitMs();
  const bool ended = KwJoinWithLimit(S().systemThread, limit, "KwSystemTask");
  S().systemThreadValid = false;
  return ended;
}

void ReleaseStartBarrier() {
  if (S().startBarrier != nullptr) {
    KwEventClear(S().startBarrier);
    KwEventDestroy(S().startBarrier);
    S().startBarrier = nullptr;
  }
}

}  // namespace
}  // namespace kw::sched

using namespace kw::sched;

int32_t ConfigureTasks() {
  Config& c = C();
  auto lookup = [&](uint32_t number) -> void* {
    return c.wiring.getDataBlockAddress != nullptr ? c.wiring.getDataBlockAddress(0, number, 0) : nullptr;
  };
  c.plcStatus = static_cast<PLC_STATUS*>(lookup(kBlockPlcStatus));
  if (c.plcStatus == nullptr) {
    KwLog(KW_LOG_BASIC, "!! System error, can't get PLC_STATUS address");
    return -1;
  }
  c.tcbs = static_cast<TCB*>(lookup(kBlockPlcTcb));
  if (c.tcbs == nullptr) {
    KwLog(KW_LOG_BASIC, "!! System error, can't get PLC_TCB address");
    return -1;
  }
  if (lookup(kBlockTime) == nullptr) {
    KwLog(KW_LOG_BASIC, "!! System error, can't get TIME address");
    return -1;
  }
  const uint32_t count = uint32_t(c.taskDefs.size());
  if (count > KW_PLC_TCB_PLACES) {
    KwLog(KW_LOG_CONFIG, "Too many task definitions: %u (at most %d)", count, KW_PLC_TCB_PLACES);
    c.tcbCount = 0;
    return -1;
  }
  c.tcbCount = count;
  memset(static_cast<void*>(c.tcbs), 0, sizeof(TCB) * count);
  c.configuredPeriods.assign(count, 0);
  KwLog(KW_LOG_CONFIG, "Found %d TCBs, size %d bytes each", int(count), int(sizeof(TCB)));
  uint32_t typeCount[9] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const KwSchedTaskDef& d = c.taskDefs[i];
    TCB& t = c.tcbs[i];
    if (d.runtimeIndex >= c.runtimes.size() || d.type > KW_TASK_CALLBACK) {
      KwLog(KW_LOG_CONFIG, "Task ID %d has no valid runtime or type", int(d.taskId));
      return -1;
    }
    t.taskId = d.taskId;
    t.taskType = uint16_t(d.type);
    strncpy(t.name, d.name, sizeof(t.name) - 1);
    t.name[sizeof(t.name) - 1] = '\0';
    t.priority = d.priority;
    t.cpuMask = d.affinityMask;
    t.routineOrder = d.procImgType;
    t.asTimed = d.asTimed;
    t.event = d.eventId;
    t.runtime = c.runtimes[d.runtimeIndex];
    t.initRoutine = t.inputRoutine = t.mainRoutine = t.outputRoutine = reinterpret_cast<void*>(&KwEmptyRoutine);
    t.disabled = 0;
    memset(t.reserved36, 0, sizeof(t.reserved36));
    c.configuredPeriods[i] = d.periodUs;
    ++typeCount[d.type];
    KwLog(KW_LOG_CONFIG, "Task ID %d, is %s, prio %i", int(t.taskId), t.name, int(t.priority));
  }
  if (typeCount[KW_TASK_IO] > 1) {
    KwLog(KW_LOG_CONFIG, "Multiple I/O task definitions");
    return -1;
  }
  if (typeCount[KW_TASK_IO] == 0) {
    KwLog(KW_LOG_CONFIG, "No I/O task defined");
    if (typeCount[KW_TASK_CYCLIC] > 0) {
      KwLog(KW_LOG_CONFIG, "Cyclic task defined without I/O task defined");
      return -1;
    }
  }
  if (typeCount[KW_TASK_BACKGROUND] > 1) {
    KwLog(KW_LOG_CONFIG, "Multiple background task definitions");
    return -1;
  }
  for (auto& list : c.lists) list.clear();
  for (uint32_t i = 0; i < count; ++i) {
    TCB& t = c.tcbs[i];
    if (t.taskType > KW_TASK_WORKER) continue;
    t.realTime = (t.taskType == KW_TASK_BACKGROUND || t.taskType == KW_TASK_WORKER) ? 0 : 1;
    c.lists[t.taskType].push_back(&t);
  }
  for (auto& list : c.kindLists) list.clear();
  c.serviceKindCount = 0;
  for (const FunctionDef& def : c.functionDefs) {
    if (def.function == nullptr) continue;
    if (def.kind == KWFUNCT_SERVICE) ++c.serviceKindCount;
    const int slot = KindSlot(def.kind);
    if (slot < 0) continue;
    auto& list = c.kindLists[slot];
    if (def.kind == KWFUNCT_IO) KwLog(KW_LOG_CONFIG, "KWFUNCT_IO %d: %s", int(list.size()), def.name);
    if (def.kind == KWFUNCT_POST_IO) KwLog(KW_LOG_CONFIG, "KWFUNCT_POST_IO %d: %s", int(list.size()), def.name);
    list.push_back(def.function);
  }
  return 0;
}

uint32_t CheckSystem() {
  Config& c = C();
  State& s = S();
  if (!c.lists[KW_TASK_IO].empty()) {
    KwRequestCpuLatency();
    for (TCB* tcb : c.lists[KW_TASK_CYCLIC]) {
      if (tcb->event == 0) tcb->event = uint32_t(reinterpret_cast<uintptr_t>(KwEventCreate()));
    }
  }
  for (TCB* tcb : c.lists[KW_TASK_EVENT]) {
    // The configured event id has no further use: the field holds the event.
    tcb->event = uint32_t(reinterpret_cast<uintptr_t>(KwEventCreate()));
  }
  // The hooks of outside modules: looked up (with their log lines) by the
  // hook table; the software watchdog stands in for a missing Watchdog_STATUS.
  KwSetSoftwareWatchdog(&kSoftwareWatchdog);
  KwBindHooks(c.wiring.findFunction != nullptr ? FindForHooks : nullptr);
  const KwHookTable& hooks = KwHooks();
  if (KwHooksUseSoftwareWatchdog()) {
    s.watchdog = KwWatchdogHooks{SoftWatchdogStart, SoftWatchdogFeed, SoftWatchdogDisable};
  } else {
    s.watchdog = KwWatchdogHooks{hooks.watchdogStart, hooks.watchdogFeed, hooks.watchdogDisable};
  }
  s.customCheckPointers = hooks.customCheckPointers;
  s.cyclicTaskSignal = hooks.cyclicTaskSignal;
  s.defaultCheckRuntime.store(c.runtimes.size() == 1 ? 0 : -1);
  return 1;
}

uint32_t RunInitLevel(uint32_t level) {
  KwLog(KW_LOG_SCHED, "Running init level %d functions", int(level));
  uint32_t count = 0;
  void* const* list = KwSchedKindList(100 + level, &count);
  for (uint32_t i = 0; i < count; ++i) {
    if (reinterpret_cast<InitLevelFn>(list[i])() == 0) {
      SetStopFlag();
      return 0;
    }
  }
  return 1;
}

void FreeTaskEvents() {
  Config& c = C();
  // Event tasks' events are released here as well: they are made by the same
  // system check and would otherwise never be freed.
  for (int type : {KW_TASK_CYCLIC, KW_TASK_EVENT}) {
    for (TCB* tcb : c.lists[type]) {
      KwEventDestroy(TaskEvent(tcb));
      tcb->event = 0;
    }
  }
}

void KwSchedReset() {
  Config& c = C();
  FreeTaskEvents();
  ReleaseStartBarrier();
  for (auto& list : c.lists) list.clear();
  for (auto& list : c.kindLists) list.clear();
  c.serviceKindCount = 0;
  c.tcbCount = 0;
  c.tcbs = nullptr;
  c.plcStatus = nullptr;
  c.runtimes.clear();
  c.taskDefs.clear();
  c.functionDefs.clear();
  c.configuredPeriods.clear();
  State& s = S();
  s.watchdog = KwWatchdogHooks{};
  s.customCheckPointers = nullptr;
  s.cyclicTaskSignal = nullptr;
  s.defaultCheckRuntime.store(-1);
  s.taskConfigChanged.store(0);
  s.runBlocked.store(0);
  s.ioPeriodUs.store(0);
  s.systemStatus.store(0);
}

uint32_t KwStartSystem(bool (*givenUp)()) {
  State& s = S();
  Config& c = C();
  uint32_t expected = 2;
  if (!s.systemStatus.compare_exchange_strong(expected, 3)) return 0;
  g_startGivenUp.store(givenUp);
  KwLog(KW_LOG_SCHED, "** System near to be started ...");
  if (!c.lists[KW_TASK_CYCLIC].empty() && c.lists[KW_TASK_IO].empty()) InternalError("cyclic task without io task");
  s.stopFlag.store(0);
  s.stopRequest.store(0);
  s.runBlocked.store(0);
  s.running.store(0);
  for (uint32_t i = 0; i < c.tcbCount; ++i) {
    TCB& t = c.tcbs[i];
    Store(t.disabled, 1);
    if (t.status != nullptr) Store(t.status->running, 0);
    Store(t.threadActive, 0);
    Store(t.dividerCount, 0);
  }
  if (s.startBarrier == nullptr) s.startBarrier = KwEventCreate();
  KwEventClear(s.startBarrier);
  const bool manual = s.manualStartLatch.load() != 0;

  const int32_t priority = c.lists[KW_TASK_BOOT].empty() ? 1 : c.lists[KW_TASK_BOOT][0]->priority;
  pthread_t thread{};
  s.systemThreadValid = KwCreateCoreThread(KwSystemTask, nullptr, "KwSystemTask", true, priority,
                                           c.settings.realtimeAffinityMask, false, &thread);
  s.systemThread = thread;
  bool ok = s.systemThreadValid;
  if (!ok) SetStopFlag();
  // The start has settled when the scheduler runs or the system thread gave up.
  if (ok) ok = WaitWithLimit(StartSettled, nullptr, "the scheduler to run") && s.running.load() != 0;
  if (ok && c.settings.waitStartAndStopTasks != 0 && !manual) {
    ok = PollTasks([](const TCB* t) { return TaskCountsAsStarted(t) || S().stopFlag.load() != 0 || StartGivenUp(); },
                   "Task %d '%s' waiting for start", "the tasks to start") &&
         s.stopFlag.load() == 0;
  }
  const bool gaveWay = StartGivenUp();
  g_startGivenUp.store(nullptr);
  if (!ok) {
    // Take down whatever the start had set up, then report. The system
    // thread may be held off by busy task threads in either case: it ends
    // at the stop's priority.
    RaiseSystemThreadForStop();
    // The stop request also ends a system thread that comes to run just
    // after the look at `running`.
    s.stopRequest.store(1);
    if (s.running.load() != 0) {
      WakePauses();
    } else {
      SetStopFlag();
    }
    // A system thread that did not end may still touch the barrier: keep it.
    if (JoinSystemThread()) ReleaseStartBarrier();
    s.running.store(0);
    s.systemStatus.store(2);
    SendStateEvent(9, 0xFFFF);
    if (gaveWay) {
      KwLog(KW_LOG_SCHED, "** System start given up: a stop is pending");
    } else {
      KwLog(KW_LOG_SCHED, "!! CRITICAL ERROR, can not start the system");
    }
    return 0;
  }
  s.systemStatus.store(4);
  KwLog(KW_LOG_SCHED, "** System has been started");
  return 1;
}

uint32_t KwStopSystemLimitMs() {
  // PollTasks sleeps 100 ms between polls and may take a little longer than
  // the wait limit itself: one second more covers it.
  const uint32_t poll = C().settings.waitStartAndStopTasks != 0 ? C().settings.waitLimitMs + 1000 : 0;
  return poll + SystemThreadJoinLimitMs();
}

int32_t KwStopPriorityWithin(int32_t highestTask, int32_t limit) {
  // A process whose real-time limit ends at the highest task priority (a
  // user's "rtprio" limit) cannot go above the task threads: at their
  // priority a stop still gets the CPU, as SCHED_RR shares it by time slices
  // among threads of equal priority. With a lower limit the tasks above it
  // were refused real-time scheduling and run below every real-time thread.
  return std::min({highestTask + 1, int32_t(sched_get_priority_max(SCHED_RR)), limit});
}

int32_t KwStopPriority() {
  const int32_t highest = HighestTaskPriority();
  const int32_t stop = KwStopPriorityWithin(highest, RealTimePriorityLimit());
  // Without any real-time priority the task threads were refused real-time
  // scheduling, which is logged already.
  if (stop <= highest && stop > 0 && !g_stopPriorityHeldLogged.exchange(true)) {
    KwLog(KW_LOG_BASIC,
          "** Stops run at real-time priority %d, the limit of this process (RLIMIT_RTPRIO), not above every task "
          "priority (%d)",
          int(stop), int(highest));
  }
  return stop;
}

uint32_t KwStopSystem() {
  State& s = S();
  Config& c = C();
  if (s.systemStatus.load() != 4) return 0;
  if (s.watchdog.disable != nullptr) s.watchdog.disable();
  s.systemStatus.store(5);
  KwLog(KW_LOG_SCHED, "** System near to be stopped ...");
  RaiseSystemThreadForStop();
  s.stopRequest.store(1);
  WakePauses();
  bool ok = true;
  if (c.settings.waitStartAndStopTasks != 0) {
    ok = PollTasks([](const TCB* t) { return Load(t->threadActive) == 0; }, "Task %d '%s' seems to be locked",
                   "the tasks to stop");
  }
  for (TCB* tcb : c.lists[KW_TASK_CYCLIC]) Store(tcb->thread, 0);
  const bool joined = JoinSystemThread();
  ok = joined && ok;
  s.backgroundThreadValid = false;
  if (joined) ReleaseStartBarrier();  // else the system thread may still touch it
  s.systemStatus.store(2);
  if (ok) {
    KwLog(KW_LOG_SCHED, "** System has been stopped");
  } else {
    KwLog(KW_LOG_BASIC, "!! System stopped with task threads still running");
  }
  return ok ? 1 : 0;
}
