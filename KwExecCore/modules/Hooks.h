// Hooks of outside modules: functions that no module of the system provides
// and that the core looks up by name in the function registry. A module added
// by the configuration (a watchdog driver, a fault recorder...) registers a
// function under one of these names; without it the core runs on the defaults
// below.
//
// KwBindHooks runs once during start-up, after the registry is complete and
// before the core starts any thread; the registry does not change afterwards,
// so a hook absent then stays absent. The call functions may then be used from
// any thread; each runs the hook on the caller's thread.
//
// The hooks that modules call themselves (HMI, remote parameters of controls,
// serial overrides, parameter database, symbol server) are looked up by those
// modules through the API's lookup by name and are not kept here.
#pragma once

#include <cstdint>

struct GdbConnection;

// Finds a registered function by its exact, case-sensitive name; NULL when none.
using KwFindFunctionFn = void* (*)(const char* name);

// Signatures of the hooks, by name.
using KwWatchdogStatusFn = uint32_t (*)();                    // Watchdog_STATUS
using KwWatchdogStartFn = uint32_t (*)(uint32_t ioPeriodUs);  // Watchdog_START
using KwHookVoidFn = void (*)();          // Watchdog_FEED, Watchdog_MANAGERESET, Watchdog_DISABLE, Fault_ACK
using KwFaultRestartFn = uint32_t (*)();  // Fault_RESTART
using KwCustomCheckPointersFn = uint32_t (*)(void* address);                               // CustomCheckPointers
using KwForceSecondaryPlcFn = uint32_t (*)(uint32_t runtimeIndex);                         // ForceSecondaryPLC
using KwCyclicTaskSignalFn = uint32_t (*)(uint16_t runtime, uint16_t taskId);              // CyclicTask_SIGNAL
using KwInitLoadFn = uint32_t (*)(uint16_t runtime, uint32_t startType, uint16_t* error);  // PLCRuntime_INITLOAD
using KwEndLoadFn = uint32_t (*)(uint16_t runtime, uint32_t ok, uint32_t loadMode,
                                 uint16_t* error);           // PLCRuntime_ENDLOAD
using KwDownloadRequestFn = uint32_t (*)(uint16_t runtime);  // PLCRuntime_DOWNLREQ_INIT, _RET_REALLOC
using KwCustomErrorNotifyFn = void (*)(uint32_t kind, uint16_t runtime, const char* text, void* detail);
using KwCommGetcharFn = uint32_t (*)(GdbConnection* conn, uint8_t* byte, uint32_t timeoutMs);  // Override_Comm_Getchar
using KwCommPutcharFn = void (*)(GdbConnection* conn, uint32_t byte);                          // Override_Comm_Putchar
using KwCommFlushFn = void (*)(GdbConnection* conn);                                           // Override_Comm_Flush

// The bound hooks; NULL where not registered.
struct KwHookTable {
  KwWatchdogStatusFn watchdogStatus;
  KwWatchdogStartFn watchdogStart;
  KwHookVoidFn watchdogFeed;
  KwHookVoidFn watchdogManageReset;
  KwHookVoidFn watchdogDisable;
  KwFaultRestartFn faultRestart;
  KwHookVoidFn faultAck;
  KwCustomCheckPointersFn customCheckPointers;
  KwForceSecondaryPlcFn forceSecondaryPlc;
  KwCyclicTaskSignalFn cyclicTaskSignal;
  KwInitLoadFn initLoad;
  KwEndLoadFn endLoad;
  KwDownloadRequestFn downloadRequestInit;
  KwDownloadRequestFn downloadRequestRetRealloc;
  KwCustomErrorNotifyFn customErrorNotify;
  KwCommGetcharFn commGetchar;
  KwCommPutcharFn commPutchar;
  KwCommFlushFn commFlush;
};

// The watchdog that stands in for the five watchdog hooks when
// Watchdog_STATUS is not registered (the scheduler's software watchdog:
// SoftWatchdogStatus, SoftWatchdogStart, SoftWatchdogFeed,
// SoftWatchdogManageReset, SoftWatchdogDisable).
struct KwSoftwareWatchdog {
  uint32_t (*status)();
  uint32_t (*start)(uint32_t ioPeriodUs);
  void (*feed)();
  uint32_t (*manageReset)();
  void (*disable)();
};

// Looks every hook up with findFunction (the registry's KwFindFunction). The
// hooks of the system check (watchdog, fault, pointer check, secondary code,
// cyclic signal) are looked up in that order with their "** Loading ..." and
// "** ... not found" lines at level 4. A NULL findFunction binds none.
void KwBindHooks(KwFindFunctionFn findFunction);
// Forgets every hook (shutdown, tests).
void KwUnbindHooks();
// Installs the software watchdog used in place of missing watchdog hooks;
// NULL: none (the watchdog calls then do nothing).
void KwSetSoftwareWatchdog(const KwSoftwareWatchdog* watchdog);

const KwHookTable& KwHooks();
// Watchdog_STATUS was not registered: the software watchdog takes its place.
bool KwHooksUseSoftwareWatchdog();

// Calls with the default of a missing hook.
uint32_t KwHookWatchdogStatus();                    // 0: no reset
uint32_t KwHookWatchdogStart(uint32_t ioPeriodUs);  // missing start function: 1 (feeding goes on)
void KwHookWatchdogFeed();
void KwHookWatchdogManageReset();
void KwHookWatchdogDisable();
bool KwHookFaultRestartRegistered();  // the code file services leave the fault marker alone
uint32_t KwHookFaultRestart();        // 0: no fault
void KwHookFaultAck();
uint32_t KwHookCustomCheckPointers(void* address);                               // 0: the own checks decide alone
uint32_t KwHookForceSecondaryPlc(uint32_t runtimeIndex);                         // 0: Load as usual
uint32_t KwHookCyclicTaskSignal(uint16_t runtime, uint16_t taskId);              // 1: wake the task
uint32_t KwHookInitLoad(uint16_t runtime, uint32_t startType, uint16_t* error);  // 1
uint32_t KwHookEndLoad(uint16_t runtime, uint32_t ok, uint32_t loadMode, uint16_t* error);  // 1
uint32_t KwHookDownloadRequestInit(uint16_t runtime);                                       // 0
uint32_t KwHookDownloadRequestRetRealloc(uint16_t runtime);                                 // 7 (cold restart), logged
// May be called inside the fatal-signal handler: reads the table only.
void KwHookCustomErrorNotify(uint32_t kind, uint16_t runtime, const char* text, void* detail);
