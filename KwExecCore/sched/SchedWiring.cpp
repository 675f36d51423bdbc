// The scheduler's connections to the rest of the core.
#include <cstdio>
#include <vector>

#include "CoreApi.h"
#include "config/XMLConfig.h"
#include "params/ParDatabase.h"
#include "registry/MemoryAreas.h"
#include "registry/Registry.h"
#include "retain/Retain.h"
#include "sched/KwScheduler.h"
#include "sched/TaskControl.h"
#include "system/FaultHandler.h"
#include "system/SysTime.h"

namespace {

void SetEpochNow() { KwSetEpochTime(1, 0); }
void AgeIdeHeartbeat() { KwParCheckIdeHeartbeat(GetTime_ms()); }

// For the fatal-signal handler: reads the TCBs only, takes no lock.
uint32_t FaultCurrentTask(KwFaultTask* out) {
  // Found by the calling thread's id, so this must run in the thread that faulted. Without a match
  // `out` is left untouched and 0 is returned.
  const TCB* tcb = KwGetCurrentTcb();
  if (tcb == nullptr) return 0;
  out->tcb = tcb;
  out->tcbSize = sizeof(TCB);
  out->name = tcb->name;
  // A task without a runtime is reported as runtime 0.
  out->runtime = tcb->runtime != nullptr ? tcb->runtime->runtimeNumber : 0;
  return 1;
}

}  // namespace

// Takes a snapshot: settings, task definitions, runtime pointers and functions are read once, as
// they stand at this call. Configuration, registry and runtimes must therefore be complete before
// it, and a later change reaches the scheduler only through another call.
void KwSchedWireCore() {
  KwSchedWiring wiring;
  wiring.getDataBlockAddress = KwGetDataBlockAddress;
  wiring.findFunction = KwFindFunction;
  wiring.startRetain = KwRetainStart;
  wiring.stopRetain = KwRetainStop;
  wiring.setEpochNow = SetEpochNow;
  wiring.backgroundTick = AgeIdeHeartbeat;
  // KwSchedSetWiring replaces the whole structure, so the three connections that are not made here
  // are carried over first. Without this, a restart or error handler set earlier would be lost.
  const KwSchedWiring& kept = KwSchedGetWiring();
  wiring.internalError = kept.internalError;
  wiring.requestRestart = kept.requestRestart;
  wiring.getCoreDataBlockArea = kept.getCoreDataBlockArea;
  KwSchedSetWiring(wiring);

  const KwConfigSettings& config = KwConfigGetSettings();
  // Starts from the stored settings so that values the configuration does not supply, such as
  // waitLimitMs, survive.
  KwSchedSettings settings = KwSchedGetSettings();
  settings.overtimeCheck = config.overtimeCheck;
  settings.overtimeThreshold = config.overtimeThreshold;
  settings.overtimeAlarmCount = config.overtimeAlarmCount;
  settings.extClkTmoFactor = config.extClkTmoFactor;
  settings.realtimeAffinityMask = config.realtimeAffinityMask;
  settings.backgroundAffinityMask = config.backgroundAffinityMask;
  settings.fullRuntimeCheckOfPointers = config.fullRuntimeCheckOfPointers;
  settings.plcErrorPolicy = config.plcErrorPolicy;
  settings.waitStartAndStopTasks = config.waitStartAndStopTasks;
  KwSchedSetSettings(settings);

  std::vector<KwSchedTaskDef> defs;
  for (uint32_t r = 0; r < KwConfigGetRuntimeCount(); ++r) {
    const RuntimeDef* runtime = KwConfigGetRuntime(r);
    // A runtime without a definition contributes no tasks, but its index is still used up, so
    // runtimeIndex remains the position in the configuration.
    for (uint32_t t = 0; runtime != nullptr && t < runtime->taskCount; ++t) {
      const TaskDef& task = runtime->tasks[t];
      KwSchedTaskDef d{};
      d.runtimeIndex = uint16_t(r);
      d.taskId = uint16_t(task.taskId);
      // A name longer than the field is cut short and still ends in a zero byte.
      snprintf(d.name, sizeof(d.name), "%s", task.name);
      d.type = task.type;
      d.eventId = task.eventId;
      d.periodUs = task.period;
      d.priority = task.priority;
      d.affinityMask = task.affinityMask;
      d.procImgType = task.procImgType;
      d.asTimed = task.asTimed;
      defs.push_back(d);
    }
  }
  KwSchedSetTaskDefs(defs.data(), uint32_t(defs.size()));

  std::vector<RuntimeData*> runtimes;
  // Whatever KwGetRuntimeData returns is stored at position r, null included, so that positions do
  // not shift; users of the table test for null.
  for (uint32_t r = 0; r < KwGetRuntimeCount(); ++r) runtimes.push_back(KwGetRuntimeData(r));
  KwSchedSetRuntimes(runtimes.data(), uint32_t(runtimes.size()));
  const std::vector<FunctionDef>& functions = KwRegistryFunctions();
  KwSchedSetFunctionDefs(functions.data(), uint32_t(functions.size()));
  KwSchedSetHostBlock(KwGetHostInitBlock());
  // The handler may be called before any TCB exists; the lookup then runs over a count of zero and
  // reports no task.
  KwFaultSetCurrentTask(FaultCurrentTask);
}
