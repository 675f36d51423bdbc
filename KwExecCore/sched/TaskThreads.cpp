/*
 * Runs the scheduler's tasks. The scheduled, background, async and worker thread bodies repeat a
 * wait and a call of RunTaskBody until a stop flag is seen, while the init body makes a single
 * pass through RunTaskOnce. Scheduled threads are paced by their task's event, and the others by a
 * pause taken from the task's period. RunTaskBody decides whether the task may run, calls its
 * routines in the configured order and records the run time in the task's status. The watchdog
 * functions touch only fields of the host status block, and the CPU latency request lives in one
 * open descriptor.
 */
#include "sched/TaskThreads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "kw_clock.h"
#include "kw_join.h"
#include "kw_paths.h"
#include "kw_thread.h"
#include "sched/SchedState.h"
#include "sched/SchedTables.h"
#include "system/FaultHandler.h"
#include "trace/KwLog.h"

using namespace kw::sched;

namespace {

using Routine = void (*)();
using HookFn = void (*)(uint16_t, uint16_t);
using VoidFn = void (*)();

// One stop flag and one thread record per TCB place. Indexes outside the table share the single
// "beyond" entries, so the accessors below can return a reference for every index.
std::atomic<uint8_t> g_taskStop[KW_PLC_TCB_PLACES];
KwTaskThread g_taskThreads[KW_PLC_TCB_PLACES];
std::atomic<uint8_t> g_taskStopBeyond{0};
KwTaskThread g_taskThreadBeyond;
std::atomic<bool> g_rrRefusedLogged{false};

void CallRoutine(void* routine) {
  if (routine != nullptr) reinterpret_cast<Routine>(routine)();
}

// Calls every hook of the given kind in list order, with the number of the task's runtime and the
// task id. A task without a runtime reports runtime 0.
void RunHooks(uint32_t kind, const TCB* tcb) {
  uint32_t count = 0;
  void* const* list = KwSchedKindList(kind, &count);
  const uint16_t runtime = tcb->runtime != nullptr ? tcb->runtime->runtimeNumber : 0;
  for (uint32_t i = 0; i < count; ++i) reinterpret_cast<HookFn>(list[i])(runtime, tcb->taskId);
}

// Copying with memcpy makes no demand on the alignment of the field, which a plain 32-bit access
// through the pointer would.
void StoreLe32(uint32_t* field, uint32_t value) { memcpy(field, &value, sizeof(value)); }
uint32_t LoadLe32(const uint32_t* field) {
  uint32_t value;
  memcpy(&value, field, sizeof(value));
  return value;
}

// Pause of async, worker and background threads: the period in whole ms.
uint32_t PauseMsOf(const TCB* tcb) { return tcb->status != nullptr ? Load(tcb->status->periodUs) / 1000 : 1000; }

// The descriptor that carries the latency request, or -1 while there is none.
int g_cpuLatencyFd = -1;

// Holds a function and not the block itself, so each watchdog call asks again and notices a block
// that was attached or forgotten meanwhile.
std::atomic<HostStatusBlock* (*)()> g_watchdogBlock{KwFaultHostStatus};

HostStatusBlock* WatchdogBlock() { return g_watchdogBlock.load()(); }

// One per thread, because a jump may only return into a stack frame of the thread that is running
// the body.
thread_local TCB* t_jumpTcb = nullptr;

}  // namespace

extern "C" void KwEmptyRoutine(void) {}

void LowerIoHoldOff() {
  TCB* io = IoTask();
  if (io == nullptr || io->runtime == nullptr) return;
  RuntimeData* rt = io->runtime;
  // Without a status block the period counts as 0, and the exchange below then leaves the hold-off
  // at its value.
  const uint64_t period = io->status != nullptr ? Load(io->status->periodUs) : 0;
  // One atomic exchange from the value read: a hold-off that the loader sets
  // meanwhile is not overwritten with the lowered old one. The field is named
  // in each access, so that the compiler sees its alignment.
  uint64_t value = __atomic_load_n(&rt->startHoldOffUs, __ATOMIC_ACQUIRE);
  // A failed exchange reloads value, so the next try subtracts from the current hold-off. The
  // result stops at 0 and cannot wrap: with a period of 10000, a hold-off of 25000 goes to 15000,
  // 5000 and then 0 over three calls.
  while (value != 0 && !__atomic_compare_exchange_n(&rt->startHoldOffUs, &value, value > period ? value - period : 0,
                                                    false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
}

std::atomic<uint8_t>& KwTaskStopFlag(uint32_t index) {
  return index < KW_PLC_TCB_PLACES ? g_taskStop[index] : g_taskStopBeyond;
}

KwTaskThread& KwTaskThreadOf(uint32_t index) {
  return index < KW_PLC_TCB_PLACES ? g_taskThreads[index] : g_taskThreadBeyond;
}

void RunPreTaskHooks(TCB* tcb) { RunHooks(KWFUNCT_PRE_TASK, tcb); }
void RunPostTaskHooks(TCB* tcb) { RunHooks(KWFUNCT_POST_TASK, tcb); }

TCB* KwSwapJumpTcb(TCB* tcb) {
  TCB* previous = t_jumpTcb;
  t_jumpTcb = tcb;
  return previous;
}

TCB* KwJumpTcb() { return t_jumpTcb; }

// One pass of a task, or nothing at all: a disabled task, a halt at a breakpoint, a missing or
// unloaded runtime and a hold-off that has not reached 0 each end the call before running or the
// counters are touched.
void RunTaskBody(TCB* tcb) {
  const uint32_t self = uint32_t(pthread_self());
  // Written only when the thread changes, so a task that stays on its thread does not store here
  // in every cycle.
  if (Load(tcb->lastRunner) != self) Store(tcb->lastRunner, self);
  RuntimeData* rt = tcb->runtime;
  const PLC_STATUS* plcStatus = KwSchedPlcStatus();
  if (Load(tcb->disabled) != 0 || (plcStatus != nullptr && Load(plcStatus->haltedAtBreakpoint) != 0) || rt == nullptr ||
      Load(rt->loaded) == 0 || __atomic_load_n(&rt->startHoldOffUs, __ATOMIC_ACQUIRE) != 0) {
    return;
  }
  // Takes the writes of a task without a status block, so the code below needs no further null
  // checks. Its values are lost on return.
  TaskStatus fallback{};
  TaskStatus* status = tcb->status != nullptr ? tcb->status : &fallback;
  Store(status->running, 1);
  // The outer jump point is kept and put back on both ways out, so a body started from within
  // another body on the same thread does not leave the outer one without its target. It is cleared
  // first because tcb->jumpBuffer is not valid until sigsetjmp has filled it.
  TCB* const outerJump = KwSwapJumpTcb(nullptr);
  if (KwGetPlcErrorPolicy() == 1) {
    // A PLC code error under stopImmediately comes back here and ends the body.
    if (sigsetjmp(*reinterpret_cast<sigjmp_buf*>(tcb->jumpBuffer), 0) != 0) {
      KwSwapJumpTcb(outerJump);
      Store(status->running, 0);
      return;
    }
    KwSwapJumpTcb(tcb);
  }
  // The flag is cleared after the init routine has returned. If the routine is left through the
  // jump point, the flag stays set and the next cycle calls the routine again.
  if (Load(tcb->runInitOnce) != 0) {
    CallRoutine(tcb->initRoutine);
    Store(tcb->runInitOnce, 0);
  }
  const KwSchedClock& clock = KwSchedGetClock();
  // Taken after the init routine, so the measured time covers only the main, input and output
  // routines.
  const uint64_t begin = clock.nowNs();
  switch (tcb->routineOrder) {
    case KW_ORDER_MAIN: CallRoutine(tcb->mainRoutine); break;
    case KW_ORDER_IN_MAIN_OUT:
      CallRoutine(tcb->inputRoutine);
      CallRoutine(tcb->mainRoutine);
      CallRoutine(tcb->outputRoutine);
      break;
    case KW_ORDER_OUT_IN_MAIN:
      CallRoutine(tcb->outputRoutine);
      CallRoutine(tcb->inputRoutine);
      CallRoutine(tcb->mainRoutine);
      break;
    case KW_ORDER_MAIN_OUT_IN:
      CallRoutine(tcb->mainRoutine);
      CallRoutine(tcb->outputRoutine);
      CallRoutine(tcb->inputRoutine);
      break;
    default: break;
  }
  // Whole microseconds, rounded down: 1,500,999 ns are stored as 1500.
  const uint32_t execUs = uint32_t((clock.nowNs() - begin) / 1000);
  StoreLe32(&status->lastExecUs, execUs);
  StoreLe32(&status->cycleCount, LoadLe32(&status->cycleCount) + 1);
  if (execUs > LoadLe32(&status->longestExecUs)) StoreLe32(&status->longestExecUs, execUs);
  KwSwapJumpTcb(outerJump);
  Store(status->running, 0);
}

void* KwScheduledTask(void* arg) {
  TCB* tcb = static_cast<TCB*>(arg);
  State& s = S();
  // Done before this thread counts itself as started, so the count already implies the lowered
  // hold-off.
  if (tcb->taskId == 0) LowerIoHoldOff();
  pthread_mutex_lock(&s.startedMutex);
  s.startedCount.fetch_add(1);
  pthread_mutex_unlock(&s.startedMutex);
  // Waits for the common start in steps of 100 ms, so that a stop is noticed even if the barrier
  // is never signalled.
  while (KwEventWaitUs(s.startBarrier, 100000) != 0 && s.stopFlag.load() == 0) {
  }
  KwEvent* event = TaskEvent(tcb);
  Store(tcb->threadActive, 1);
  while (s.stopFlag.load() == 0) {
    // A nonzero result means the wait brought no signal; going back to the loop head checks the
    // stop flag at least every 100 ms while the task is idle.
    if (KwEventWaitUs(event, 100000) != 0) continue;
    // The event may also have been signalled to end the thread, and then the body must not run
    // once more.
    if (s.stopFlag.load() != 0) break;
    RunPreTaskHooks(tcb);
    RunTaskBody(tcb);
    RunPostTaskHooks(tcb);
    // Signals that came while the body ran are absorbed here.
    KwEventClear(event);
  }
  Store(tcb->threadActive, 0);
  return nullptr;
}

void* KwBackgroundTask(void*) {
  State& s = S();
  while (s.running.load() == 0 && s.stopFlag.load() == 0) KwSleepMs(10);
  uint32_t count = 0;
  TCB* const* list = KwSchedTaskList(KW_TASK_BACKGROUND, &count);
  // Only the first background task of the list is run. Without one the thread still runs the
  // background hooks and the tick, once per 1000 ms.
  TCB* tcb = count > 0 ? list[0] : nullptr;
  uint32_t pause = 1000;
  if (tcb != nullptr) {
    Store(tcb->threadActive, 1);
    pause = PauseMsOf(tcb);
  }
  for (;;) {
    if (Pause(pause)) break;
    uint32_t n = 0;
    void* const* pre = KwSchedKindList(KWFUNCT_BACKGROUND_PRE, &n);
    for (uint32_t i = 0; i < n; ++i) reinterpret_cast<VoidFn>(pre[i])();
    if (tcb != nullptr) RunTaskBody(tcb);
    // Reads the list again and reuses n, so the count of the hooks before the body must not be
    // needed after this point.
    void* const* post = KwSchedKindList(KWFUNCT_BACKGROUND_POST, &n);
    for (uint32_t i = 0; i < n; ++i) reinterpret_cast<VoidFn>(post[i])();
    if (Wiring().backgroundTick != nullptr) Wiring().backgroundTick();
  }
  if (tcb != nullptr) Store(tcb->threadActive, 0);
  return nullptr;
}

void* KwAsyncTask(void* arg) {
  TCB* tcb = static_cast<TCB*>(arg);
  std::atomic<uint8_t>& ownStop = KwTaskStopFlag(TcbIndex(tcb));
  Store(tcb->threadActive, 1);
  const uint32_t pause = PauseMsOf(tcb);
  while (S().stopFlag.load() == 0 && ownStop.load() == 0) {
    // The pause comes before the body, so the first run starts one period after the thread. The
    // task's own flag is passed along so that it can end the pause as well as the global stop.
    if (Pause(pause, &ownStop)) break;
    // Periods below 1000 us give a pause of 0 ms; yielding lets other threads of the same priority
    // run between two passes.
    if (pause == 0) sched_yield();
    RunTaskBody(tcb);
  }
  Store(tcb->threadActive, 0);
  return nullptr;
}

void* KwWorkerTask(void* arg) {
  TCB* tcb = static_cast<TCB*>(arg);
  std::atomic<uint8_t>& ownStop = KwTaskStopFlag(TcbIndex(tcb));
  Store(tcb->threadActive, 1);
  const uint32_t pause = PauseMsOf(tcb);
  for (;;) {
    const bool stopped = Pause(pause, &ownStop);
    if (pause == 0) sched_yield();
    // Comes before the stop check, so the worker of task 0 lowers the hold-off after each pause,
    // including the last one. Unlike the async body, this one also runs the task hooks.
    if (tcb->taskId == 0) LowerIoHoldOff();
    if (stopped) break;
    RunPreTaskHooks(tcb);
    RunTaskBody(tcb);
    RunPostTaskHooks(tcb);
    if (S().stopFlag.load() != 0 || ownStop.load() != 0) break;
  }
  Store(tcb->threadActive, 0);
  return nullptr;
}

void* KwInitTask(void* arg) {
  TCB* tcb = static_cast<TCB*>(arg);
  if (tcb == nullptr) InternalError("init task without TCB");
  RunTaskOnce(tcb);
  return nullptr;
}

void RunTaskOnce(TCB* tcb) {
  RunPreTaskHooks(tcb);
  Store(tcb->threadActive, 1);
  // Must precede RunTaskBody, which returns at once for a disabled task. The task stays enabled
  // afterwards.
  Store(tcb->disabled, 0);
  RunTaskBody(tcb);
  Store(tcb->threadActive, 0);
  RunPostTaskHooks(tcb);
}

bool KwCreateCoreThread(void* (*body)(void*), void* arg, const char* name, bool realTime, int32_t priority,
                        uint64_t mask, bool detached, pthread_t* thread) {
  const KwSchedSettings& settings = KwSchedGetSettings();
  KwThreadOptions o;
  o.policy = realTime ? SCHED_RR : SCHED_OTHER;
  o.priority = realTime ? priority : 0;
  o.stackSize = realTime ? 1064960 : 81920;
  o.detached = detached;
  o.name = name;
  // An explicit mask wins. The choice follows the requested class, so a thread that falls back to
  // SCHED_OTHER below keeps the real-time mask and the larger stack.
  o.cpuMask = mask != 0 ? mask : (realTime ? settings.realtimeAffinityMask : settings.backgroundAffinityMask);
  int rc = KwStartThread(body, arg, o, thread);
  if (rc == EPERM && realTime) {
    // Real-time scheduling is refused here (no privilege): run without it.
    if (!g_rrRefusedLogged.exchange(true)) {
      KwLog(KW_LOG_BASIC, "!! Real-time scheduling refused: task threads run under SCHED_OTHER");
    }
    o.policy = SCHED_OTHER;
    o.priority = 0;
    rc = KwStartThread(body, arg, o, thread);
  }
  if (rc != 0) {
    KwLog(KW_LOG_BASIC, "!! Unable to create thread %s, error %d", name, rc);
    return false;
  }
  return true;
}

bool KwJoinWithLimit(pthread_t thread, uint32_t limitMs, const char* what) {
  if (KwJoinThreadTimed(thread, limitMs, what)) return true;
  // After the detach the handle must not be joined or used again.
  pthread_detach(thread);
  return false;
}

void KwReleaseCpuLatency() {
  if (g_cpuLatencyFd >= 0) close(g_cpuLatencyFd);
  g_cpuLatencyFd = -1;
}

void KwRequestCpuLatency() {
  struct stat st;
  if (stat(KwPathGet(KwPath::CpuDmaLatency), &st) != 0) {
    KwLog(KW_LOG_SCHED, "!! WARN stat /dev/cpu_dma_latency failed");
    return;
  }
  // A request that is already held is kept, so repeated calls do not open a second descriptor.
  if (g_cpuLatencyFd >= 0) return;
  int fd = open(KwPathGet(KwPath::CpuDmaLatency), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    KwLog(KW_LOG_SCHED, "!! WARN: open /dev/cpu_dma_latency error %d", errno);
    return;
  }
  const int32_t target = 0;
  if (write(fd, &target, sizeof(target)) != ssize_t(sizeof(target))) {
    KwLog(KW_LOG_SCHED, "!! WARN: error setting cpu_dma_latency to %d!, error %d", 0, errno);
    close(fd);
    return;
  }
  g_cpuLatencyFd = fd;  // held open: the request lasts as long as the descriptor
  KwLog(KW_LOG_SCHED, "** /dev/cpu_dma_latency set to %dus", 0);
}

void KwSoftWatchdogSetBlockSource(HostStatusBlock* (*source)()) {
  g_watchdogBlock.store(source != nullptr ? source : KwFaultHostStatus);
}

uint32_t SoftWatchdogStart(uint32_t periodUs) {
  // Periods of half a second or more are refused with 0. An accepted period returns 1 even when no
  // block is attached, and the period itself is not stored.
  if (periodUs > 499999) return 0;
  if (HostStatusBlock* block = WatchdogBlock(); block != nullptr) Store(block->watchdogEnabled, 1);
  return 1;
}

void SoftWatchdogFeed() {
  if (HostStatusBlock* block = WatchdogBlock(); block != nullptr) Store(block->watchdogFed, 1);
}

uint32_t SoftWatchdogStatus() {
  const HostStatusBlock* block = WatchdogBlock();
  if (block == nullptr) return 0;
  // Put together byte by byte, lowest first, which needs no alignment: the bytes 01 02 00 00 give
  // 0x0201, or 513.
  const auto* p = reinterpret_cast<const uint8_t*>(block) + offsetof(HostStatusBlock, watchdogStatus);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t SoftWatchdogManageReset() { return 1; }

void SoftWatchdogDisable() {
  if (HostStatusBlock* block = WatchdogBlock(); block != nullptr) Store(block->watchdogEnabled, 0);
}
