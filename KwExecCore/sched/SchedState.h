// State shared by the scheduler's own units (KwScheduler, SchedTables,
// IoCycle, TaskThreads, TaskControl) and nothing else: the configuration
// they were given, the tables built from it, the flags by which its threads
// stop and the pauses that those flags cut short. The rest of the core goes
// through sched/KwScheduler.h and sched/SchedTables.h.
//
// The tables are written only by the start-up thread (ConfigureTasks,
// CheckSystem); the flags below are written by one thread and polled by the
// others.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "KwFunctionDef.h"
#include "KwHost.h"
#include "KwRuntimeData.h"
#include "KwTcb.h"
#include "sched/KwEvent.h"
#include "sched/SchedConfig.h"

namespace kw::sched {

// Kinds that get a call list, in a fixed order of slots.
constexpr uint32_t kListedKinds[] = {1, 3, 4, 5, 6, 8, 9, 10, 11, 100, 101, 102, 103, 104, 105};
constexpr int kKindSlots = sizeof(kListedKinds) / sizeof(kListedKinds[0]);
// The slot of `kind`, or -1 when the kind gets no list.
int KindSlot(uint32_t kind);

// What the scheduler was given and the tables it built from it.
struct Config {
  KwSchedWiring wiring;
  KwSchedSettings settings;
  HostInitBlock* hostBlock = nullptr;
  std::vector<RuntimeData*> runtimes;
  std::vector<KwSchedTaskDef> taskDefs;
  std::vector<FunctionDef> functionDefs;
  PLC_STATUS* plcStatus = nullptr;
  TCB* tcbs = nullptr;
  uint32_t tcbCount = 0;
  std::vector<uint32_t> configuredPeriods;
  std::vector<TCB*> lists[8];
  std::vector<void*> kindLists[kKindSlots];
  uint32_t serviceKindCount = 0;  // kind 7: counted, not listed
  const KwSchedClock* clock = nullptr;
};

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

Config& C();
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
TCB* IoTask();  // nullptr without an io task
// Waits (polling every 100 ms) for `done` up to the wait limit; logs and
// returns false when the limit expires.
bool WaitWithLimit(bool (*done)(void*), void* arg, const char* what);

}  // namespace kw::sched
