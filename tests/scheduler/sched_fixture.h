// A small core around the scheduler: the system data blocks, runtime records,
// task status records, task definitions and function definitions, a log
// sink, and a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kw_paths.h"
#include "registry/MemoryAreas.h"
#include "sched/IoCycle.h"
#include "sched/KwScheduler.h"
#include "sched/SchedState.h"
#include "sched/TaskControl.h"
#include "sched/TaskThreads.h"
#include "task_bodies.h"
#include "trace/KwLog.h"

namespace kwtest {

// Gives the scheduler tests a small core to run against: data blocks, runtime and status records,
// named functions and a clock, all under the test's control. SchedTest collects definitions with
// AddTask and AddFunction, and Configure or Ready then hands them to the scheduler through its
// setters. What the scheduler does in return reaches the callbacks below, which store log lines,
// events, calls and error hooks in this one record under its mutex. The record, the blocks and the
// clock are globals that outlive a test, so SetUp clears them.
struct Captured {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::pair<uint16_t, uint32_t>> events;  // state events (runtime, event)
  std::vector<std::string> calls;                     // hooks and functions, in call order
  std::vector<std::vector<uint32_t>> errorHooks;      // task id, code, info, source, x, line
};

inline Captured& Cap() {
  static Captured captured;
  return captured;
}

inline void Sink(uint32_t, const char* text) {
  std::lock_guard<std::mutex> lock(Cap().mutex);
  // Stores a copy of the text under the lock, since task threads may log while the test is
  // reading.
  Cap().lines.emplace_back(text);
}

inline void Note(const std::string& what) {
  std::lock_guard<std::mutex> lock(Cap().mutex);
  Cap().calls.push_back(what);
}

inline void OnStateEvent(uint16_t runtime, uint32_t event) {
  std::lock_guard<std::mutex> lock(Cap().mutex);
  Cap().events.emplace_back(runtime, event);
}

inline void OnErrorHook(uint32_t taskId, uint32_t code, uint32_t info, uint32_t source, uint32_t x, uint32_t line) {
  std::lock_guard<std::mutex> lock(Cap().mutex);
  // The six values are kept in argument order, so a test compares them as one vector, such as {1,
  // 260, 950, 0, 0, 0} for an overtime.
  Cap().errorHooks.push_back({taskId, code, info, source, x, line});
}

inline uint64_t VirtualNow() { return __atomic_load_n(&kw_virtual_now_ns, __ATOMIC_SEQ_CST); }
// Has no lock, unlike the captured records, so it should be filled and read on the one thread that
// steps the cycle.
inline std::vector<uint64_t>& Sleeps() {
  static std::vector<uint64_t> sleeps;
  return sleeps;
}
inline void VirtualSleepUntil(uint64_t deadline) {
  Sleeps().push_back(deadline);
  // The clock only moves forward. A deadline already in the past is still recorded but leaves the
  // time as it is.
  if (deadline > VirtualNow()) __atomic_store_n(&kw_virtual_now_ns, deadline, __ATOMIC_SEQ_CST);
}
inline const KwSchedClock kVirtualClock = {VirtualNow, VirtualSleepUntil};

// The system data blocks (8-byte aligned, as the data-block area places them).
struct alignas(8) Blocks {
  PLC_STATUS status;
  uint8_t pad[4];
  TCB tcbs[KW_PLC_TCB_PLACES];
  uint8_t time[16];
};

inline Blocks& B() {
  static Blocks blocks;
  return blocks;
}

// Indexed by block number minus 60000. An entry set to true makes GetBlock answer null for that
// block, as if the core didn't have it.
inline bool g_missingBlock[3];
inline void* GetBlock(uint32_t type, uint32_t number, uint32_t index) {
  if (type != 0 || index != 0) return nullptr;
  if (number >= 60000 && number <= 60002 && g_missingBlock[number - 60000]) return nullptr;
  if (number == 60000) return &B().status;
  if (number == 60001) return B().tcbs;
  if (number == 60002) return B().time;
  return nullptr;
}

// Functions found by name (hooks of outside modules).
inline std::vector<std::pair<std::string, void*>>& Named() {
  static std::vector<std::pair<std::string, void*>> named;
  return named;
}
// Names are compared by content and the first match wins. On a miss the caller's pointer is set to
// null as well, so no old address is left in it.
inline uint32_t FindNamed(const char* name, void** fn) {
  for (auto& [n, f] : Named()) {
    if (n == name) {
      *fn = f;
      return 1;
    }
  }
  *fn = nullptr;
  return 0;
}

// The host status block of the software watchdog (none unless a test asks).
inline HostStatusBlock g_hostStatus;
inline bool g_haveHostStatus = false;
// The watchdog is given this function rather than an address, so a test can call UseHostStatus
// after SetUp and the block is found from then on.
inline HostStatusBlock* TestHostStatus() { return g_haveHostStatus ? &g_hostStatus : nullptr; }
inline HostStatusBlock& UseHostStatus() {
  g_haveHostStatus = true;
  return g_hostStatus;
}

inline int g_restartRequests = 0;
inline void RequestRestart() { ++g_restartRequests; }
inline void StartRetain() { Note("retain-start"); }
inline void StopRetain() { Note("retain-stop"); }

// Base of the scheduler tests. The scheduler is given pointers to its members (runtime records,
// status records, definitions and host block), so the system must be stopped and reset before the
// object goes away; TearDown does this.
class SchedTest : public ::testing::Test {
 protected:
  RuntimeData runtimes[2]{};
  TaskStatus statuses[KW_PLC_TCB_PLACES]{};
  std::vector<KwSchedTaskDef> defs;
  std::vector<FunctionDef> functions;
  KwSchedSettings settings;
  HostInitBlock host{};

  // Tests that loop over cases also call this by hand, so it can't count on freshly built members
  // and clears them along with the globals.
  void SetUp() override {
    defs.clear();
    functions.clear();
    settings = KwSchedSettings{};
    settings.realtimeAffinityMask = 0;  // every CPU (support/RealtimeSpread.h)
    host = HostInitBlock{};
    memset(runtimes, 0, sizeof(runtimes));
    memset(statuses, 0, sizeof(statuses));
    // A path that doesn't exist, so that a system start in a test can't change the CPU latency of
    // the machine it runs on.
    KwPathSet(KwPath::CpuDmaLatency, "/nonexistent/kw_cpu_dma_latency");
    memset(&B(), 0, sizeof(Blocks));
    memset(kw_body_count, 0, sizeof(kw_body_count));
    kw_body_hold = kw_body_entered = kw_body_after_error = 0;
    kw_order_len = 0;
    kw_virtual_now_ns = 0;
    kw_io_body_us = 0;
    Sleeps().clear();
    Named().clear();
    std::fill(std::begin(g_missingBlock), std::end(g_missingBlock), false);
    g_restartRequests = 0;
    {
      // The inner block releases the lock before the scheduler calls below. Sink takes the same
      // mutex, which isn't recursive, so a message logged from one of them would otherwise hang
      // the test.
      std::lock_guard<std::mutex> lock(Cap().mutex);
      Cap().lines.clear();
      Cap().events.clear();
      Cap().calls.clear();
      Cap().errorHooks.clear();
    }
    KwLogSetSink(Sink);
    kw::sched::S().stopFlag.store(0);
    for (uint16_t i = 0; i < 2; ++i) {
      runtimes[i].runtimeNumber = i;
      runtimes[i].loaded = 1;
      runtimes[i].ErrorHook = OnErrorHook;
    }
    // Set here, after the settings were replaced by defaults above; it reaches the scheduler only
    // when Configure passes the settings on.
    settings.waitLimitMs = 10000;
    KwSchedWiring wiring;
    wiring.getDataBlockAddress = GetBlock;
    wiring.findFunction = FindNamed;
    wiring.requestRestart = RequestRestart;
    wiring.startRetain = StartRetain;
    wiring.stopRetain = StopRetain;
    KwSchedSetWiring(wiring);
    KwSchedSetClock(nullptr);
    memset(&g_hostStatus, 0, sizeof(g_hostStatus));
    g_haveHostStatus = false;
    KwSoftWatchdogSetBlockSource(TestHostStatus);
    // Registered for every test so that Events() has something to show. Functions a test adds come
    // after this entry.
    AddFunction(KWFUNCT_STATE_EVENT, reinterpret_cast<void*>(&OnStateEvent), "events");
  }

  void TearDown() override {
    // A system still in state 4 is stopped first, because its threads use the blocks and the
    // records in this object.
    if (KwSchedGetSystemStatus() == 4) KwStopSystem();
    KwSchedReset();
    KwSchedSetClock(nullptr);
    KwPathSet(KwPath::CpuDmaLatency, nullptr);
    KwSoftWatchdogSetBlockSource(nullptr);
    // The sink is removed last so that messages from the stop and the reset still land in the
    // captured log.
    KwLogSetSink(nullptr);
  }

  // Adds a task; returns its TCB index.
  uint32_t AddTask(uint32_t type, uint16_t id, uint32_t periodUs, uint16_t runtime = 0, const char* name = nullptr,
                   int32_t priority = 10) {
    KwSchedTaskDef d{};
    d.runtimeIndex = runtime;
    d.taskId = id;
    // snprintf cuts a long name to the field and always ends it with a zero. Without a name the
    // task is called after its index, so the first one becomes "task0".
    snprintf(d.name, sizeof(d.name), "%s", name != nullptr ? name : ("task" + std::to_string(defs.size())).c_str());
    d.type = type;
    d.periodUs = periodUs;
    d.priority = priority;
    defs.push_back(d);
    // The position in defs is also the TCB index, which lets a test pass this value straight to
    // Tcb or SetMain.
    return uint32_t(defs.size() - 1);
  }

  void AddFunction(uint32_t kind, void* fn, const char* name) {
    FunctionDef f{};
    f.kind = kind;
    f.function = fn;
    snprintf(f.name, sizeof(f.name), "%s", name);
    functions.push_back(f);
  }

  // ConfigureTasks, then the runtime records (task status), CheckSystem.
  int32_t Configure(uint32_t runtimeCount = 1) {
    KwSchedSetSettings(settings);
    KwSchedSetHostBlock(&host);
    RuntimeData* rts[2] = {&runtimes[0], &runtimes[1]};
    KwSchedSetRuntimes(rts, runtimeCount);
    // The scheduler gets pointers into the vectors, and a later AddTask or AddFunction can move
    // their storage. Add everything before calling Configure.
    KwSchedSetTaskDefs(defs.data(), uint32_t(defs.size()));
    KwSchedSetFunctionDefs(functions.data(), uint32_t(functions.size()));
    const int32_t rc = ConfigureTasks();
    if (rc != 0) return rc;
    for (uint32_t i = 0; i < defs.size(); ++i) {
      // Status records are attached once ConfigureTasks has filled the TCBs and before CheckSystem
      // runs. The period is the one from the definition, even when the host block overrides the
      // I/O period.
      B().tcbs[i].status = &statuses[i];
      statuses[i].periodUs = defs[i].periodUs;
    }
    CheckSystem();
    return rc;
  }

  // The whole configuration, ready for KwStartSystem.
  void Ready(uint32_t runtimeCount = 1) {
    // A failed ASSERT leaves only this method, not the test that called it; the test is marked as
    // failed but carries on.
    ASSERT_EQ(Configure(runtimeCount), 0);
    ASSERT_EQ(CheckTaskPeriods(), 1u);
    KwSchedSetSystemStatus(2);
  }

  TCB& Tcb(uint32_t index) { return B().tcbs[index]; }
  // Call this after Configure or Ready, because ConfigureTasks writes the main routine too.
  void SetMain(uint32_t index, void (*fn)()) { B().tcbs[index].mainRoutine = reinterpret_cast<void*>(fn); }

  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(Cap().mutex);
    for (auto& line : Cap().lines) {
      // A part of a line is enough, so a test can leave out the end of a message. The search
      // covers the lines logged since the last SetUp.
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::pair<uint16_t, uint32_t>> Events() {
    std::lock_guard<std::mutex> lock(Cap().mutex);
    // Returns a copy made under the lock, so the caller can walk through it while other threads go
    // on adding.
    return Cap().events;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(Cap().mutex);
    return Cap().calls;
  }
};

// Polls `done` every 5 ms for up to `seconds`; generous, for emulated lanes.
template <typename F>
bool WaitFor(F done, int seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the time is up, for a condition that came true during the final sleep.
  return done();
}

// Read atomically because task bodies on other threads may be raising the counter.
inline uint32_t Count(int slot) { return __atomic_load_n(&kw_body_count[slot], __ATOMIC_SEQ_CST); }

}  // namespace kwtest
