/*
 * Starts, halts and supervises PLC tasks by changing flags in their TCBs and status records, which
 * the task threads poll. Async and worker tasks have threads of their own, started and joined
 * here; the others are only held back or let go through `disabled`. A period change takes three
 * steps: it is stored in the status record, checked against the I/O period, and put into effect by
 * a system restart. Errors, pointer checks and breakpoints arrive from PLC code in the task's own
 * thread, and the task is found by matching that thread's id with `lastRunner`.
 */
#include "sched/TaskControl.h"

#include <cstring>
#include <ctime>

#include "KwLittleEndian.h"
#include "kw_clock.h"
#include "sched/IoCycle.h"
#include "sched/SchedState.h"
#include "sched/SchedTables.h"
#include "sched/TaskThreads.h"
#include "trace/KwLog.h"

using namespace kw::sched;

namespace {

// 0xFFFF selects every runtime, but a null runtime is never selected.
bool Selected(const RuntimeData* rt, uint16_t runtime) {
  return rt != nullptr && (runtime == 0xFFFF || rt->runtimeNumber == runtime);
}

bool OfRuntime(const TCB* tcb, const RuntimeData* rt) { return tcb->runtime == rt; }

uint16_t RuntimeNumberOf(const TCB* tcb) { return tcb->runtime != nullptr ? tcb->runtime->runtimeNumber : 0; }

// `except` is the caller's own TCB; with nullptr no task is left out. Tasks without a status
// record count as not running.
bool AnyBodyRunning(const RuntimeData* rt, const TCB* except) {
  for (uint32_t i = 0; i < KwSchedTcbCount(); ++i) {
    const TCB* tcb = KwSchedTcb(i);
    if (tcb == except || !OfRuntime(tcb, rt) || tcb->status == nullptr) continue;
    if (Load(tcb->status->running) != 0) return true;
  }
  return false;
}

void ClearRunning(TCB* tcb) {
  if (tcb->status != nullptr) Store(tcb->status->running, 0);
}

// Ends an async or worker thread: its own stop flag, a wake-up, a join
// within the wait limit.
void EndTaskThread(TCB* tcb) {
  const uint32_t index = TcbIndex(tcb);
  KwTaskThread& t = KwTaskThreadOf(index);
  // The flag must be set before the wake-up: a thread woken first could find the flag still 0 and
  // go back to sleep for its full pause.
  KwTaskStopFlag(index).store(1);
  WakePauses();
  if (t.joinable) {
    if (pthread_equal(t.thread, pthread_self())) {
      pthread_detach(t.thread);  // stopping itself: it ends after this call
    } else {
      KwJoinWithLimit(t.thread, KwSchedGetSettings().waitLimitMs, tcb->name);
    }
    t.joinable = false;
  }
  Store(tcb->thread, 0);
}

void StartTaskThread(TCB* tcb, void* (*body)(void*), const char* name, bool realTime) {
  const uint32_t index = TcbIndex(tcb);
  KwTaskThread& t = KwTaskThreadOf(index);
  if (t.joinable) {
    // A thread that has ended by itself (stop flag) is collected first.
    void* result = nullptr;
    // pthread_tryjoin_np fails while the old thread is still running. In that case no second
    // thread is started for the same TCB.
    if (Load(tcb->threadActive) != 0 || pthread_tryjoin_np(t.thread, &result) != 0) return;
    t.joinable = false;
  }
  // EndTaskThread leaves this flag at 1, so it has to be cleared before the new thread exists, or
  // that thread would see a stop request at once.
  KwTaskStopFlag(index).store(0);
  pthread_t thread{};
  t.joinable = KwCreateCoreThread(body, tcb, name, realTime, tcb->priority, tcb->cpuMask, false, &thread);
  t.thread = thread;
  // Stored here as well so that KwGetTcbByThread can find the task by its thread id, kept as the
  // low 32 bits.
  Store(tcb->lastRunner, uint32_t(thread));
  Store(tcb->thread, t.joinable ? uint32_t(thread) : 0);
}

RuntimeData* BreakpointRuntime() {
  for (uint32_t i = 0; i < KwSchedRuntimeCount(); ++i) {
    RuntimeData* rt = KwSchedRuntime(i);
    if (rt != nullptr && rt->breakpointSupport != 0) return rt;
  }
  return nullptr;
}

// The order of the tests matters: a >= b comes before the subtraction, which would otherwise wrap.
// With base 0x1000 and size 0x10, 0x100F is inside and 0x1010 is not; a size of 0 contains
// nothing.
bool InRange(uintptr_t a, const void* base, uint64_t size) {
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);
  return base != nullptr && a >= b && uint64_t(a - b) < size;
}

}  // namespace

// Brings up each selected runtime in a fixed order: clear the fault code, send the start event,
// run the init tasks on a cold start, start async and worker threads, and only then release the
// tasks. Returns 0 when starting is blocked or the scheduler is not running, and 1 otherwise, even
// if no runtime matched.
uint32_t KwRunPlcTasks(uint16_t runtime, uint32_t cold) {
  State& s = S();
  // Set by KwApplyTaskConfig once it has asked for a restart; from then on no runtime is started
  // here.
  if (s.runBlocked.load() != 0) {
    KwLog(KW_LOG_SCHED, "KwRunPlcTasks disabled, waiting for full restart");
    return 0;
  }
  if (s.running.load() == 0) return 0;
  PLC_STATUS* ps = KwSchedPlcStatus();
  for (uint32_t r = 0; r < KwSchedRuntimeCount(); ++r) {
    RuntimeData* rt = KwSchedRuntime(r);
    if (!Selected(rt, runtime)) continue;
    const uint16_t number = rt->runtimeNumber;
    KwLog(KW_LOG_SCHED, "Running all PLC tasks of runtime %d...", int(number));
    if (ps != nullptr && number < 4) Store(ps->faultCode[number], 0);
    if (cold == 0) {
      SendStateEvent(12, number);
    } else {
      SendStateEvent(11, number);
      for (uint32_t i = 0; i < KwSchedTcbCount(); ++i) {
        TCB* tcb = KwSchedTcb(i);
        if (tcb->taskType == KW_TASK_BOOT || tcb->taskType == KW_TASK_CALLBACK || tcb->status == nullptr) continue;
        uint32_t zero = 0;
        memcpy(&tcb->status->cycleCount, &zero, sizeof(zero));
      }
      uint32_t count = 0;
      TCB* const* inits = KwSchedTaskList(KW_TASK_INIT, &count);
      // Init tasks run one after another in list order: each thread is joined, within the wait
      // limit, before the next is created. A task whose thread cannot be created is passed over
      // and does not stop the start.
      for (uint32_t i = 0; i < count; ++i) {
        TCB* tcb = inits[i];
        if (!OfRuntime(tcb, rt)) continue;
        pthread_t thread{};
        if (!KwCreateCoreThread(KwInitTask, tcb, "KwInitTask", true, tcb->priority,
                                KwSchedGetSettings().realtimeAffinityMask, false, &thread)) {
          continue;
        }
        Store(tcb->thread, uint32_t(thread));
        KwJoinWithLimit(thread, KwSchedGetSettings().waitLimitMs, tcb->name);
        Store(tcb->thread, 0);
      }
    }
    KwStartAsyncTasks(number, 0xFFFF);
    KwStartWorkerTasks(number);
    if (Load(rt->loaded) != 0) SendStateEvent(1, number);
    // Released last, so that tasks held by `disabled` do not begin before the init tasks have had
    // their turn. The divider counts go to zero together, which makes the cyclic tasks count from
    // a common start.
    for (uint32_t i = 0; i < KwSchedTcbCount(); ++i) {
      TCB* tcb = KwSchedTcb(i);
      if (!OfRuntime(tcb, rt)) continue;
      Store(tcb->disabled, 0);
      Store(tcb->dividerCount, 0);
    }
  }
  return 1;
}

// Sends the stop event first, then blocks new cycles, ends the threads and waits for bodies that
// are still running. A runtime that does not settle turns the result to 0, but the remaining
// runtimes are still halted.
uint32_t KwHaltPlcTasks(uint16_t runtime) {
  if (S().running.load() == 0) return 0;
  TCB* self = KwGetCurrentTcb();
  uint32_t result = 1;
  for (uint32_t r = 0; r < KwSchedRuntimeCount(); ++r) {
    RuntimeData* rt = KwSchedRuntime(r);
    if (!Selected(rt, runtime)) continue;
    const uint16_t number = rt->runtimeNumber;
    KwLog(KW_LOG_SCHED, "Halting PLC tasks of runtime %d...", int(number));
    if (Load(rt->loaded) != 0) SendStateEvent(2, number);
    for (uint32_t i = 0; i < KwSchedTcbCount(); ++i) {
      TCB* tcb = KwSchedTcb(i);
      // Must precede the wait below; otherwise new cycles could keep starting and the bodies would
      // never be seen at rest.
      if (OfRuntime(tcb, rt)) Store(tcb->disabled, 1);
    }
    KwStopWorkerTasks(number);
    KwStopAsyncTasks(number, 0xFFFF);
    // The caller's own body (when it is one of this runtime's) is not waited for.
    const uint32_t limit = KwSchedGetSettings().waitLimitMs;
    uint32_t waited = 0;
    // Sleeps at least once, and the limit is tested only after each 100 ms. With a limit of 250 ms
    // it gives up after 300 ms.
    do {
      KwSleepMs(100);
      waited += 100;
    } while (AnyBodyRunning(rt, self) && waited < limit);
    // Tested again because the loop ends both when the bodies are done and when time has run out.
    if (AnyBodyRunning(rt, self)) {
      KwLog(KW_LOG_BASIC, "!! Halting PLC tasks of runtime %d: bodies still running after %u ms", int(number), limit);
      result = 0;
    }
  }
  return result;
}

// 0xFFFF stands for every runtime or every task, each argument on its own. Tasks whose thread is
// active are skipped, so a repeated call does no harm.
void KwStartAsyncTasks(uint16_t runtime, uint16_t taskId) {
  uint32_t count = 0;
  TCB* const* list = KwSchedTaskList(KW_TASK_ASYNC, &count);
  for (uint32_t i = 0; i < count; ++i) {
    TCB* tcb = list[i];
    if (!Selected(tcb->runtime, runtime) || (taskId != 0xFFFF && tcb->taskId != taskId)) continue;
    if (Load(tcb->threadActive) != 0) continue;
    StartTaskThread(tcb, KwAsyncTask, "KwAsyncTask", true);
  }
}

void KwStopAsyncTasks(uint16_t runtime, uint16_t taskId) {
  uint32_t count = 0;
  TCB* const* list = KwSchedTaskList(KW_TASK_ASYNC, &count);
  for (uint32_t i = 0; i < count; ++i) {
    TCB* tcb = list[i];
    if (!Selected(tcb->runtime, runtime) || (taskId != 0xFFFF && tcb->taskId != taskId)) continue;
    // A thread that ended by itself is no longer active but may still be joinable; it goes through
    // EndTaskThread too, so that its resources are collected.
    if (Load(tcb->threadActive) == 0 && !KwTaskThreadOf(TcbIndex(tcb)).joinable) continue;
    EndTaskThread(tcb);
    // Reset here as well, since a thread that was stopped may not have reached the point of
    // clearing its own marks; KwStartAsyncTasks would then skip the task.
    Store(tcb->threadActive, 0);
    ClearRunning(tcb);
  }
}

void KwStartWorkerTasks(uint16_t runtime) {
  uint32_t count = 0;
  TCB* const* list = KwSchedTaskList(KW_TASK_WORKER, &count);
  for (uint32_t i = 0; i < count; ++i) {
    TCB* tcb = list[i];
    if (!Selected(tcb->runtime, runtime) || Load(tcb->threadActive) != 0) continue;
    // Workers differ from async tasks in that their threads are created without real-time
    // scheduling.
    StartTaskThread(tcb, KwWorkerTask, "KwWorkerTask", false);
  }
}

void KwStopWorkerTasks(uint16_t runtime) {
  uint32_t count = 0;
  TCB* const* list = KwSchedTaskList(KW_TASK_WORKER, &count);
  for (uint32_t i = 0; i < count; ++i) {
    TCB* tcb = list[i];
    if (!Selected(tcb->runtime, runtime)) continue;
    if (Load(tcb->threadActive) == 0 && !KwTaskThreadOf(TcbIndex(tcb)).joinable) continue;
    // Gives a running body up to 5 x 100 ms to finish its work before the thread is told to stop.
    for (int pause = 0; pause < 5 && tcb->status != nullptr && Load(tcb->status->running) != 0; ++pause) KwSleepMs(100);
    EndTaskThread(tcb);
    Store(tcb->threadActive, 0);
    ClearRunning(tcb);
  }
}

// Tells whether the task is able to run, not whether its body is executing at this moment:
// status->running is not consulted.
uint32_t KwIsTaskRunning(uint16_t runtime, uint16_t taskId) {
  const TCB* tcb = KwGetTcb(runtime, taskId);
  return tcb != nullptr && Load(tcb->threadActive) != 0 && Load(tcb->disabled) == 0 && tcb->runtime != nullptr &&
                 Load(tcb->runtime->loaded) != 0
             ? 1
             : 0;
}

uint32_t KwEnableTask(uint32_t tcbIndex, uint32_t enable) {
  TCB* tcb = KwSchedTcb(tcbIndex);
  if (tcb == nullptr) return 0;
  Store(tcb->disabled, enable != 0 ? 0 : 1);
  return 1;
}

// `thread` is the 32-bit form of the id, as kept in lastRunner.
uint32_t KwEnableTaskByThread(uint32_t thread, uint32_t enable) {
  TCB* tcb = KwGetTcbByThread(thread);
  if (tcb == nullptr) return 0;
  Store(tcb->disabled, enable != 0 ? 0 : 1);
  return 1;
}

// Compares lastRunner rather than `thread`, which is zeroed when a task's thread is ended. The
// first match in table order wins.
TCB* KwGetTcbByThread(uint32_t thread) {
  for (uint32_t i = 0; i < KwSchedTcbCount(); ++i) {
    TCB* tcb = KwSchedTcb(i);
    if (Load(tcb->lastRunner) == thread) return tcb;
  }
  return nullptr;
}

// Cuts the id to 32 bits exactly as StartTaskThread does when storing it; the two must stay alike.
// Returns nullptr in a thread that has run no task.
TCB* KwGetCurrentTcb() { return KwGetTcbByThread(uint32_t(pthread_self())); }

// Task ids are matched together with the runtime number, so the same id may occur in several
// runtimes.
TCB* KwGetTcb(uint16_t runtime, uint16_t taskId) {
  for (uint32_t i = 0; i < KwSchedTcbCount(); ++i) {
    TCB* tcb = KwSchedTcb(i);
    if (tcb->runtime != nullptr && tcb->runtime->runtimeNumber == runtime && tcb->taskId == taskId) return tcb;
  }
  return nullptr;
}

// The runtime plays no part here: if two runtimes use the same name, the first in table order is
// returned.
TCB* KwGetTcbByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (uint32_t i = 0; i < KwSchedTcbCount(); ++i) {
    TCB* tcb = KwSchedTcb(i);
    if (strcmp(tcb->name, name) == 0) return tcb;
  }
  return nullptr;
}

// A result of 1 says only that the index names an event task; when the task has no event object,
// nothing is signalled.
uint32_t SignalTask(uint32_t tcbIndex) {
  TCB* tcb = KwSchedTcb(tcbIndex);
  if (tcb == nullptr || tcb->taskType != KW_TASK_EVENT) return 0;
  if (KwEvent* event = TaskEvent(tcb); event != nullptr) KwEventSignal(event);
  return 1;
}

uint32_t KwSignalTaskByTcb(TCB* tcb) {
  const uint32_t index = TcbIndex(tcb);
  // TcbIndex returns the count for a pointer outside the table, so such a pointer ends here with
  // 0.
  return index < KwSchedTcbCount() ? SignalTask(index) : 0;
}

// Runs the cycle in the caller's thread and returns when the post-task hooks are done.
void KwRunTaskCycle(TCB* tcb) {
  if (TcbIndex(tcb) >= KwSchedTcbCount()) return;
  RunPreTaskHooks(tcb);
  RunTaskBody(tcb);
  RunPostTaskHooks(tcb);
}

// Only records the wish: the dividers and the I/O period in use stay as they are until
// KwApplyTaskConfig checks the new value. A period of 0 asks for the configured one.
uint32_t KwSetTaskPeriod(uint16_t runtime, uint16_t taskId, uint32_t periodUs) {
  TCB* tcb = KwGetTcb(runtime, taskId);
  if (tcb == nullptr || tcb->status == nullptr) {
    KwLog(KW_LOG_ADVANCED,
          "Request to set the execution period of an invalid PLC task recevied (run-time ID: %u - task ID: %u)",
          unsigned(runtime), unsigned(taskId));
    return 0;
  }
  const HostInitBlock* host = HostBlock();
  // The host's override decides the I/O period, so the request is accepted without effect.
  if (tcb->taskType == KW_TASK_IO && host != nullptr && host->ioPeriodOverride != 0) return 1;
  uint32_t period = periodUs;
  if (period == 0) {
    period = KwSchedConfiguredPeriod(TcbIndex(tcb));
    KwLog(KW_LOG_ADVANCED, "Request to set PLC task %s's execution period to its default value (%u [us]) received",
          tcb->name, unsigned(period));
  } else {
    KwLog(KW_LOG_ADVANCED, "Request to set PLC task %s's execution period to %u [us] received", tcb->name,
          unsigned(period));
  }
  uint32_t current;
  memcpy(&current, &tcb->status->periodUs, sizeof(current));
  // An unchanged period must not set the change flag, which would lead to a needless restart.
  if (current == period) return 1;
  memcpy(&tcb->status->periodUs, &period, sizeof(period));
  KwLog(KW_LOG_BASIC, "** PLC task %s's execution period set to %u [us]", tcb->name, unsigned(period));
  S().taskConfigChanged.store(1);
  return 1;
}

// Returns 0 only when the new periods do not fit together. The change flag is not cleared here, so
// until KwClearTaskConfigChanged is called each further call checks again.
uint32_t KwApplyTaskConfig(uint16_t runtime) {
  State& s = S();
  if (s.taskConfigChanged.load() == 0) return 1;
  KwLog(KW_LOG_BASIC, "** Checking new PLC task configuration...");
  if (CheckTaskPeriods() == 0) {
    KwLog(KW_LOG_BASIC, "!! Invalid PLC task configuration");
    for (uint32_t i = 0; i < KwSchedTcbCount(); ++i) {
      TCB* tcb = KwSchedTcb(i);
      if (tcb->runtime == nullptr || tcb->runtime->runtimeNumber != runtime || tcb->status == nullptr) continue;
      const uint32_t period = KwSchedConfiguredPeriod(i);
      memcpy(&tcb->status->periodUs, &period, sizeof(period));
      KwLog(KW_LOG_ADVANCED, "PLC task %s's execution period reset to its default value (%u [us])", tcb->name,
            unsigned(period));
    }
    // The failed check may already have stored an I/O period and some dividers from the rejected
    // values; a second pass recomputes them from the restored periods.
    CheckTaskPeriods();
    return 0;
  }
  // Status 4 is running. In any other state the checked values stand and no restart is requested.
  if (KwSchedGetSystemStatus() != 4) return 1;
  KwLog(KW_LOG_BASIC, "** PLC task configuration OK: resetting the system...");
  if (Wiring().requestRestart != nullptr) Wiring().requestRestart();
  s.runBlocked.store(1);
  return 1;
}

uint32_t KwClearTaskConfigChanged() {
  S().taskConfigChanged.store(0);
  return 1;
}

// Policy 2 only logs and calls the runtime's hook. Other policies also fault the runtime, and
// policy 1 then abandons the task body. An error from a thread without a task cannot be assigned,
// so it faults every runtime.
extern "C" void _plcerror(int32_t id, uint32_t info, const char* source, uint32_t extra, uint32_t line) {
  TCB* tcb = KwGetCurrentTcb();
  KwLog(KW_LOG_FAULT, "!! PLC code error id=%d, info=%d, source=%s, line=%d", int(id), int(info),
        source != nullptr ? source : "", int(line));
  // Bit 8 is set in addition to the id, and the result is cut to 16 bits: id 5 becomes 0x105.
  const uint16_t code = uint16_t(uint32_t(id) | 0x100);
  const uint32_t policy = KwGetPlcErrorPolicy();
  if (tcb != nullptr) {
    RuntimeData* rt = tcb->runtime;
    if (rt != nullptr && rt->ErrorHook != nullptr) {
      rt->ErrorHook(tcb->taskId, code, info, uint32_t(reinterpret_cast<uintptr_t>(source)), extra, line);
    }
    if (policy != 2) KwFaultRuntime(5, RuntimeNumberOf(tcb), code);
  } else if (policy != 2) {
    KwFaultRuntime(5, 0xFFFF, code);
  }
  // Only into the jump point that the task cycle set in this very thread.
  TCB* const jump = KwJumpTcb();
  // The jump point is usable only while the body that set it is still on the stack, which
  // `running` shows. The jump does not return and runs no destructors, so everything that must
  // happen, such as recording the fault, comes before it.
  if (policy == 1 && tcb != nullptr && jump != nullptr && jump->status != nullptr && Load(jump->status->running) != 0) {
    siglongjmp(*reinterpret_cast<sigjmp_buf*>(jump->jumpBuffer), 1);
  }
}

// Accepts an address that lies in any known area, trying the cheap ranges first, then the data
// block table, then the custom check. Only the address itself is tested, not the length of the
// access that follows.
uint32_t KwCheckPointer(uint16_t runtime, const void* address) {
  RuntimeData* rt = nullptr;
  for (uint32_t i = 0; i < KwSchedRuntimeCount(); ++i) {
    if (KwSchedRuntime(i) != nullptr && KwSchedRuntime(i)->runtimeNumber == runtime) rt = KwSchedRuntime(i);
  }
  if (rt == nullptr || address == nullptr) return 0;
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  uintptr_t areaBase = 0;
  uint32_t areaSize = 0;
  if (Wiring().getCoreDataBlockArea != nullptr) Wiring().getCoreDataBlockArea(&areaBase, &areaSize);
  if (InRange(a, rt->data, rt->dataSize) || InRange(a, reinterpret_cast<void*>(areaBase), areaSize) ||
      InRange(a, rt->ret, rt->retSize) || InRange(a, rt->bit, rt->bitSize)) {
    return 1;
  }
  if (KwSchedGetSettings().fullRuntimeCheckOfPointers != 0 && rt->dataBlocks != nullptr) {
    for (uint32_t i = 0; i < rt->dataBlockCount; ++i) {
      const DataBlockDescriptor& d = rt->dataBlocks[i];
      // Multiplied in 64 bits because the product can exceed 32: 70000 elements of 65535 bytes
      // make 4587450000.
      const uint64_t size = uint64_t(LeGet32(d.elems)) * LeGet16(d.elemSize);
      if (InRange(a, reinterpret_cast<void*>(uintptr_t(LeGet32(d.address))), size)) return 1;
    }
  }
  if (S().customCheckPointers != nullptr && S().customCheckPointers(const_cast<void*>(address)) != 0) return 1;
  KwLog(KW_LOG_BASIC, "!!! KwCheckPointer FAILED for address %p", address);
  return 0;
}

extern "C" uint32_t _checkptr(const void* address) {
  // A value of 0 or more overrides the caller's own runtime; at -1 the runtime comes from the task
  // running in this thread.
  const int32_t fallback = S().defaultCheckRuntime.load();
  if (fallback >= 0) return KwCheckPointer(uint16_t(fallback), address);
  const TCB* tcb = KwGetCurrentTcb();
  if (tcb == nullptr || tcb->runtime == nullptr) return 0;
  return KwCheckPointer(tcb->runtime->runtimeNumber, address);
}

// Holds the calling thread until its breakpoint's bit disappears from the request mask, so the
// task stands still at this point.
uint32_t KwBreakpointHit(uint32_t breakpoint, uint32_t address) {
  // The masks have 32 bits, and shifting by 32 or more would be undefined.
  if (breakpoint >= 32) return 0;
  RuntimeData* rt = BreakpointRuntime();
  if (rt == nullptr) {
    KwLog(KW_LOG_FAULT, "BRKPT: no breakpoint support configured");
    return 0;
  }
  PLC_STATUS* ps = KwSchedPlcStatus();
  const uint32_t bit = 1u << breakpoint;
  if (ps != nullptr) Store(ps->haltedAtBreakpoint, 1);
  __atomic_fetch_or(&rt->breakpointRequestMask, bit, __ATOMIC_ACQ_REL);
  const TCB* tcb = KwGetCurrentTcb();
  int32_t taskId = 0xFFFF;
  uint32_t periodMs = 0;
  if (tcb != nullptr) {
    taskId = tcb->taskId;
    if (tcb->taskType == KW_TASK_IO) {
      periodMs = S().ioPeriodUs.load() / 1000;
    } else if (tcb->status != nullptr) {
      periodMs = Load(tcb->status->periodUs) / 1000;
    }
  }
  // Periods below 1000 us come out as 0 ms after the division and would make the wait loop spin;
  // they poll every 100 ms instead, as does a thread without a task.
  if (periodMs == 0) periodMs = 100;
  KwLog(KW_LOG_FAULT, "BRKPT: breakpoint %d hit at %08X, task %i (period %i ms, realtime %i)", int(breakpoint),
        unsigned(address), int(taskId), int(periodMs), 0);
  while ((__atomic_load_n(&rt->breakpointRequestMask, __ATOMIC_ACQUIRE) & bit) != 0) {
    KwSleepMs(periodMs);
    if (S().watchdog.feed != nullptr) S().watchdog.feed();
    const uint32_t release = __atomic_load_n(&rt->breakpointReleaseMask, __ATOMIC_ACQUIRE);
    if (release != 0) {
      // One waiting thread may release others. With requests 0101 and release 0100, the request
      // mask becomes 0001 and bit 2 is taken out of the release mask; the thread held at
      // breakpoint 2 then finds its bit gone and leaves, while breakpoint 0 stays held.
      const uint32_t requested = __atomic_fetch_and(&rt->breakpointRequestMask, ~release, __ATOMIC_ACQ_REL);
      // Only the release bits read above are used up: a release written in
      // the meantime, for another breakpoint that is still held, stays.
      __atomic_fetch_and(&rt->breakpointReleaseMask, ~(requested & release), __ATOMIC_ACQ_REL);
    }
  }
  KwLog(KW_LOG_FAULT, "BRKPT: breakpoint %d leaved", int(breakpoint));
  KwIoClearCycleStart();
  if (ps != nullptr) {
    // Stays 1 while another breakpoint of this runtime is still held.
    Store(ps->haltedAtBreakpoint, __atomic_load_n(&rt->breakpointRequestMask, __ATOMIC_ACQUIRE) != 0 ? 1 : 0);
  }
  return 1;
}

uint32_t CheckTaskPeriods() {
  Config& c = C();
  State& s = S();
  // Without an I/O task there is nothing to divide by: the I/O period becomes 0, no divider is
  // touched and the check passes.
  if (c.lists[KW_TASK_IO].empty()) {
    s.ioPeriodUs.store(0);
    return 1;
  }
  uint32_t period = c.hostBlock != nullptr ? c.hostBlock->ioPeriodOverride : 0;
  if (period == 0) {
    // Only the first I/O task's period counts.
    const TaskStatus* status = c.lists[KW_TASK_IO][0]->status;
    period = status != nullptr ? Load(status->periodUs) : 0;
  }
  // Stored before it is checked, so a rejected period remains visible until the next call.
  s.ioPeriodUs.store(period);
  // 250 itself passes, as does 1000; 600 fails because it leaves a remainder of 100. The lower
  // bound also catches 0, which would pass the remainder test and then be a divisor below.
  if (period < 250 || period % 250 != 0) {
    KwLog(KW_LOG_SCHED, "Invalid I/O period: %d us (must be > %i and multiple of %i)", int(period), 250, 250);
    return 0;
  }
  for (TCB* tcb : c.lists[KW_TASK_CYCLIC]) {
    const uint32_t p = tcb->status != nullptr ? Load(tcb->status->periodUs) : 0;
    // Also rejects a period of 0, for which the remainder test alone would pass and give a divider
    // of 0.
    if (p < period) {
      KwLog(KW_LOG_SCHED, "Period of task %d isn't greater or equal than I/O period: %d us", int(tcb->taskId), int(p));
      return 0;
    }
    if (p % period != 0) {
      KwLog(KW_LOG_SCHED, "Period of task %d isn't multiple of I/O period: %d us", int(tcb->taskId), int(p));
      return 0;
    }
    // A 4000 us task with a 1000 us I/O period gets divider 4. Tasks earlier in the list keep
    // their new divider even if a later one fails.
    Store(tcb->divider, p / period);
    Store(tcb->dividerCount, 0);
  }
  return 1;
}
