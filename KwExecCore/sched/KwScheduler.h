// The scheduler: task control blocks built from the task definitions, the
// call lists of the function kinds, the system check, and the start and stop
// of the whole task machinery (KwStartSystem, KwSystemTask, KwStopSystem).
//
// Configuration (ConfigureTasks, CheckSystem, CheckTaskPeriods) runs once in
// the start-up thread before any scheduler thread exists. KwStartSystem and
// KwStopSystem are called by the control task or the delayed restart; their
// status test is their only guard against each other. The flags below are
// written by one thread and polled by the others.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "sched/KwEvent.h"
#include "KwFunctionDef.h"
#include "KwHost.h"
#include "KwRuntimeData.h"
#include "KwTcb.h"

// One task definition of the configuration, as the scheduler needs it.
struct KwSchedTaskDef {
  uint16_t runtimeIndex;  // position of the owning runtime in the runtime table
  uint16_t taskId;
  char name[64];
  uint32_t type;      // TaskType
  uint32_t eventId;   // event tasks; replaced by the event's address later
  uint32_t periodUs;  // the configured period
  int32_t priority;
  uint64_t affinityMask;
  uint8_t procImgType;
  uint8_t asTimed;
};

// Root settings of the configuration that the scheduler reads.
struct KwSchedSettings {
  uint8_t overtimeCheck = 0;
  double overtimeThreshold = 0.9;
  int32_t overtimeAlarmCount = 2;
  int32_t extClkTmoFactor = 4;
  uint64_t realtimeAffinityMask = 0x1;
  uint64_t backgroundAffinityMask = 0xFFFFFFFF;
  uint8_t fullRuntimeCheckOfPointers = 0;
  int32_t plcErrorPolicy = 0;  // 0 stopAtTaskEnd, 1 stopImmediately, 2 continue, others act like 0
  uint8_t waitStartAndStopTasks = 0;
  // Time limit of every wait of a start, stop or halt for another thread.
  uint32_t waitLimitMs = 30000;
};

// What the scheduler takes from the rest of the core. The start-up code sets
// it before ConfigureTasks; empty entries are skipped.
struct KwSchedWiring {
  void* (*getDataBlockAddress)(uint32_t type, uint32_t number, uint32_t index) = nullptr;
  uint32_t (*findFunction)(const char* name, void** function) = nullptr;
  void (*internalError)(const char* what) = nullptr;  // must not return; abort() when empty
  void (*startRetain)() = nullptr;
  void (*stopRetain)() = nullptr;
  void (*setEpochNow)() = nullptr;     // TIME block: epoch seconds = now
  void (*backgroundTick)() = nullptr;  // each background pass: ages the IDE heartbeat
  void (*requestRestart)() = nullptr;  // the control task's restart request
  // The core's data-block area, for pointer checks.
  void (*getCoreDataBlockArea)(uintptr_t* base, uint32_t* size) = nullptr;
};

// Clock of the timing logic. The real one reads CLOCK_MONOTONIC and sleeps
// with clock_nanosleep (absolute); tests hand in a virtual one.
struct KwSchedClock {
  uint64_t (*nowNs)();
  void (*sleepUntilNs)(uint64_t deadlineNs);
};

// The watchdog functions of the scheduler: the registered Watchdog_START,
// Watchdog_FEED and Watchdog_DISABLE, or the software watchdog; empty ones
// are skipped.
struct KwWatchdogHooks {
  uint32_t (*start)(uint32_t periodUs);
  void (*feed)();
  void (*disable)();
};

// Connects the scheduler to the rest of the core: data blocks, registry,
// RETAIN services, TIME block, IDE heartbeat, the configuration's settings
// and task definitions, the runtime records, the host block, and the fault
// handler's lookup of the current task. Call it before ConfigureTasks, once
// the modules are loaded and the registry is merged. The restart request,
// the internal-error handler and the data-block area range are kept as set.
void KwSchedWireCore();

// Set-up (before ConfigureTasks).
void KwSchedSetWiring(const KwSchedWiring& wiring);
void KwSchedSetSettings(const KwSchedSettings& settings);
const KwSchedSettings& KwSchedGetSettings();
void KwSchedSetHostBlock(HostInitBlock* block);
// Runtime table, in runtime order (the pointers must stay valid until KwSchedReset).
void KwSchedSetRuntimes(RuntimeData* const* runtimes, uint32_t count);
// Task definitions of every runtime, runtime by runtime (copied).
void KwSchedSetTaskDefs(const KwSchedTaskDef* defs, uint32_t count);
// The merged function registry in its order (copied by ConfigureTasks).
void KwSchedSetFunctionDefs(const FunctionDef* defs, uint32_t count);
void KwSchedSetClock(const KwSchedClock* clock);  // nullptr: the real clock
const KwSchedClock& KwSchedGetClock();
// Copies the host block's ManualPLCStart into the manual-start latch (end of KwXInit).
void KwSchedSetManualStartLatch(uint8_t value);

// Configuration.
int32_t ConfigureTasks();
uint32_t CheckSystem();
uint32_t CheckTaskPeriods();
void FreeTaskEvents();
// Frees the lists and forgets the tasks, runtimes and hooks (KwXShutdown, tests).
void KwSchedReset();

// Life cycle. Both return 1 when the start or stop succeeded, else 0 (also
// when they did nothing because of the system status).
uint32_t KwStartSystem();
uint32_t KwStopSystem();
uint8_t KwIsSchedulerRunning();
uint32_t KwGetPlcErrorPolicy();

// SystemStatus: 1 initialising, 2 ready, 3 starting, 4 running, 5 stopping.
uint32_t KwSchedGetSystemStatus();
void KwSchedSetSystemStatus(uint32_t status);

void KwFaultRuntime(uint32_t event, uint16_t runtime, uint16_t code);
void NotifyStateCallbacks(uint32_t event, uint16_t runtime);
uint32_t RunInitLevel(uint32_t level);

// Lists for the other services of the core.
void* const* KwSchedKindList(uint32_t kind, uint32_t* count);  // kinds 1,3,4,5,6,8,9,10,11,100..105
uint32_t KwSchedKindCount(uint32_t kind);                      // also kind 7
TCB* const* KwSchedTaskList(uint32_t type, uint32_t* count);   // types 0..7
uint32_t KwSchedTcbCount();
TCB* KwSchedTcb(uint32_t index);  // nullptr beyond the count
uint32_t KwSchedRuntimeCount();
RuntimeData* KwSchedRuntime(uint32_t index);  // nullptr beyond the count
PLC_STATUS* KwSchedPlcStatus();
uint32_t KwSchedConfiguredPeriod(uint32_t tcbIndex);
const KwWatchdogHooks& KwSchedWatchdog();

// Private to the scheduler's units (KwScheduler, IoCycle, TaskThreads,
// TaskControl).
namespace kw::sched {

struct State {
  std::atomic<uint8_t> stopFlag{0};
  std::atomic<uint8_t> running{0};
  std::atomic<uint8_t> stopRequest{0};
  std::atomic<uint8_t> manualStartLatch{0};
  std::atomic<uint8_t> runBlocked{0};
  std::atomic<uint32_t> systemStatus{0};  // 0 from process start until KwXInit
  std::atomic<uint32_t> ioPeriodUs{0};
  std::atomic<int32_t> defaultCheckRuntime{-1};
  std::atomic<uint8_t> taskConfigChanged{0};
  KwEvent* startBarrier = nullptr;
  pthread_mutex_t startedMutex;
  std::atomic<uint32_t> startedCount{0};
  pthread_t systemThread{};
  bool systemThreadValid = false;
  pthread_t backgroundThread{};
  bool backgroundThreadValid = false;
  uint64_t ioClockStartNs = 0;
  // Hooks taken by CheckSystem (the feed function is cleared when the
  // watchdog does not start).
  KwWatchdogHooks watchdog{};
  uint32_t (*customCheckPointers)(void* address) = nullptr;
  uint32_t (*cyclicTaskSignal)(uint16_t runtime, uint16_t taskId) = nullptr;
};

State& S();
const KwSchedWiring& Wiring();
HostInitBlock* HostBlock();

// Stop flag: set it and wake every pause of the scheduler's threads.
void SetStopFlag();
// Sleeps up to `ms`; returns early (true) when the stop flag or *ownStop is set.
bool Pause(uint32_t ms, const std::atomic<uint8_t>* ownStop = nullptr);
void WakePauses();

// Relaxed access to the plain bytes and words shared between threads.
inline uint8_t Load(const uint8_t& b) { return __atomic_load_n(&b, __ATOMIC_ACQUIRE); }
inline void Store(uint8_t& b, uint8_t v) { __atomic_store_n(&b, v, __ATOMIC_RELEASE); }
inline uint32_t Load(const uint32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
inline void Store(uint32_t& w, uint32_t v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }
inline uint16_t Load(const uint16_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
inline void Store(uint16_t& w, uint16_t v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

// Runs the kind-8 list for one event.
void SendStateEvent(uint32_t event, uint16_t runtime);
void InternalError(const char* what);
uint32_t TcbIndex(const TCB* tcb);  // KwSchedTcbCount() when not a TCB
KwEvent* TaskEvent(const TCB* tcb);
void SleepMs(uint32_t ms);
TCB* IoTask();  // nullptr without an io task
// Waits (polling every 100 ms) for `done` up to the wait limit; logs and
// returns false when the limit expires.
bool WaitWithLimit(bool (*done)(void*), void* arg, const char* what);

}  // namespace kw::sched
