/*
 * Holds the access functions over the one Config and one State that the scheduler's units share.
 * The setters fill Config before the tables are built from it. The getters then hand out pointers
 * and references into that same storage rather than copies, so what a caller holds is good only
 * while the tables stay as configured. A runtime fault also starts here: it is written to the
 * runtime's own record and to the PLC status, then announced through the kind-8 list.
 */
#include "sched/SchedTables.h"

#include <cerrno>
#include <ctime>

#include "kw_clock.h"
#include "sched/SchedState.h"

using namespace kw::sched;

namespace {

// The deadline is absolute, so a sleep broken by a signal resumes with the same timespec and does
// not drift. A deadline of 2500000000 ns splits into 2 s and 500000000 ns.
void RealSleepUntilNs(uint64_t deadlineNs) {
  timespec ts;
  ts.tv_sec = time_t(deadlineNs / 1000000000ull);
  ts.tv_nsec = long(deadlineNs % 1000000000ull);
  // clock_nanosleep returns the error number itself.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

const KwSchedClock kRealClock = {KwMonotonicNs, RealSleepUntilNs};

}  // namespace

void KwSchedSetWiring(const KwSchedWiring& wiring) { C().wiring = wiring; }
const KwSchedWiring& KwSchedGetWiring() { return C().wiring; }
void KwSchedSetSettings(const KwSchedSettings& settings) { C().settings = settings; }
const KwSchedSettings& KwSchedGetSettings() { return C().settings; }
void KwSchedSetHostBlock(HostInitBlock* block) { C().hostBlock = block; }
// Copies the pointers, not the records behind them; an earlier table is replaced as a whole.
void KwSchedSetRuntimes(RuntimeData* const* runtimes, uint32_t count) {
  C().runtimes.assign(runtimes, runtimes + count);
}
void KwSchedSetTaskDefs(const KwSchedTaskDef* defs, uint32_t count) { C().taskDefs.assign(defs, defs + count); }
void KwSchedSetFunctionDefs(const FunctionDef* defs, uint32_t count) { C().functionDefs.assign(defs, defs + count); }
void KwSchedSetClock(const KwSchedClock* clock) { C().clock = clock; }
// Until a clock is set, or after nullptr is set, callers get the real one.
const KwSchedClock& KwSchedGetClock() { return C().clock != nullptr ? *C().clock : kRealClock; }
void KwSchedSetManualStartLatch(uint8_t value) { S().manualStartLatch.store(value); }

uint8_t KwIsSchedulerRunning() { return S().running.load(); }

uint32_t KwGetPlcErrorPolicy() { return uint32_t(C().settings.plcErrorPolicy); }

uint32_t KwSchedGetSystemStatus() { return S().systemStatus.load(); }
void KwSchedSetSystemStatus(uint32_t status) { S().systemStatus.store(status); }
const std::atomic<uint32_t>& KwSchedSystemStatusWord() { return S().systemStatus; }

// A number that matches no runtime changes nothing and sends no event.
void KwFaultRuntime(uint32_t event, uint16_t runtime, uint16_t code) {
  Config& c = C();
  for (RuntimeData* rt : c.runtimes) {
    if (rt == nullptr || (runtime != 0xFFFF && rt->runtimeNumber != runtime)) continue;
    Store(rt->fault, 1);
    Store(rt->error, code);
    // Only runtimes 0 to 3 have their code mirrored in the PLC status.
    if (c.plcStatus != nullptr && rt->runtimeNumber < 4) Store(c.plcStatus->faultCode[rt->runtimeNumber], code);
    SendStateEvent(event, rt->runtimeNumber);
    // Cleared after the event, so the callbacks run with the fault and its code in place but
    // before this function takes `loaded` away.
    Store(rt->loaded, 0);
  }
}

void NotifyStateCallbacks(uint32_t event, uint16_t runtime) { SendStateEvent(event, runtime); }

// Callers must go by `count`: the data pointer of an empty list may or may not be null.
void* const* KwSchedKindList(uint32_t kind, uint32_t* count) {
  const int slot = KindSlot(kind);
  if (slot < 0) {
    *count = 0;
    return nullptr;
  }
  *count = uint32_t(C().kindLists[slot].size());
  return C().kindLists[slot].data();
}

uint32_t KwSchedKindCount(uint32_t kind) {
  if (kind == KWFUNCT_SERVICE) return C().serviceKindCount;
  uint32_t count = 0;
  KwSchedKindList(kind, &count);
  return count;
}

TCB* const* KwSchedTaskList(uint32_t type, uint32_t* count) {
  // KW_TASK_WORKER is the highest type, and this test keeps the index inside the eight lists.
  if (type > KW_TASK_WORKER) {
    *count = 0;
    return nullptr;
  }
  *count = uint32_t(C().lists[type].size());
  return C().lists[type].data();
}

uint32_t KwSchedTcbCount() { return C().tcbCount; }
TCB* KwSchedTcb(uint32_t index) { return index < C().tcbCount ? &C().tcbs[index] : nullptr; }
uint32_t KwSchedRuntimeCount() { return uint32_t(C().runtimes.size()); }
RuntimeData* KwSchedRuntime(uint32_t index) { return index < C().runtimes.size() ? C().runtimes[index] : nullptr; }
PLC_STATUS* KwSchedPlcStatus() { return C().plcStatus; }
// An index beyond the table gives 0, which callers cannot tell from a configured period of 0.
uint32_t KwSchedConfiguredPeriod(uint32_t tcbIndex) {
  return tcbIndex < C().configuredPeriods.size() ? C().configuredPeriods[tcbIndex] : 0;
}
const KwWatchdogHooks& KwSchedWatchdog() { return S().watchdog; }
