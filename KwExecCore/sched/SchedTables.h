// The scheduler's tables as the rest of the core sees them: the settings and
// connections it was given, the task control blocks built from the task
// definitions, the call lists of the function kinds, the runtimes, the
// system status and the runtime faults.
//
// The setters run in the start-up thread before the scheduler is configured
// (ConfigureTasks); the lists and blocks stay as configured until
// KwSchedReset and may be read from any thread meanwhile.
#pragma once

#include <atomic>
#include <cstdint>

#include "KwFunctionDef.h"
#include "KwHost.h"
#include "KwRuntimeData.h"
#include "KwTcb.h"
#include "sched/SchedConfig.h"

// Set-up (before ConfigureTasks).
void KwSchedSetWiring(const KwSchedWiring& wiring);
const KwSchedWiring& KwSchedGetWiring();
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

uint8_t KwIsSchedulerRunning();
uint32_t KwGetPlcErrorPolicy();

// SystemStatus: 1 initialising, 2 ready, 3 starting, 4 running, 5 stopping.
uint32_t KwSchedGetSystemStatus();
void KwSchedSetSystemStatus(uint32_t status);
// The status word itself, for readers that poll it (the IDE's status reply).
const std::atomic<uint32_t>& KwSchedSystemStatusWord();

// Marks the runtime (0xFFFF: every runtime) faulted with `code` and sends
// state event `event` for it.
void KwFaultRuntime(uint32_t event, uint16_t runtime, uint16_t code);
void NotifyStateCallbacks(uint32_t event, uint16_t runtime);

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
