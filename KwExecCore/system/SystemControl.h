// The control task: supervises the system. It initialises and loads every
// runtime, starts the system, and then every 50 ms lets each run-time module
// do its periodic work, carries out start, stop and restart requests and
// calls the control functions. It owns the system status.
#pragma once

#include <cstdint>

#include "KwExport.h"
#include "KwHost.h"
#include "KwRuntimeData.h"

enum SystemStatus : uint32_t {
  KW_STATUS_NOT_INITIALISED = 0,
  KW_STATUS_INITIALISING = 1,
  KW_STATUS_READY = 2,
  KW_STATUS_STARTING = 3,
  KW_STATUS_RUNNING = 4,
  KW_STATUS_STOPPING = 5,
  KW_STATUS_CONTROL_ENDED = 6,
};

uint32_t KwGetSystemStatus();
void KwSetSystemStatus(uint32_t status);

// What the control task needs from the rest of the core; the start-up fills
// it before KwXRunControlTask. Hooks that are not registered stay nullptr.
struct ControlTaskEnv {
  uint32_t (*runtimeCount)() = nullptr;
  RuntimeData* (*runtime)(uint32_t index) = nullptr;  // by position; nullptr is an internal error
  void (*startSystem)() = nullptr;                    // acts only in status 2
  void (*stopSystem)() = nullptr;                     // acts only in status 4
  uint32_t (*stopSystemLimitMs)() = nullptr;          // the longest that stopSystem waits
  void (*callControlFunctions)() = nullptr;           // every kind-6 function, in list order
  // The real-time priority at which the threads that stop the system run
  // while a stop is pending: above the PLC's task threads.
  int32_t (*stopPriority)() = nullptr;
  void (*startTimeTask)(uint8_t* stop) = nullptr;
  void (*joinTimeTask)() = nullptr;
  void (*setLoadResult)(uint16_t rt, uint16_t result) = nullptr;  // PLC_STATUS load result
  void (*stateEvent)(uint16_t rt, uint32_t event) = nullptr;
  // Looks a function up in the registry: true when the name is registered,
  // with its address (which may be nullptr) in *fn.
  bool (*findFunction)(const char* name, void** fn) = nullptr;
  // Watchdog status and reset management: the hooks or the software watchdog.
  uint32_t (*watchdogStatus)() = nullptr;
  void (*watchdogManageReset)() = nullptr;
  bool manualSystemStart = false;
  int32_t waitRestartAfterWatchdogSec = -1;
  uint64_t realTimeMask = 0;
  // Ends the process after a shutdown; replaceable for tests. Unset: the
  // host's KwXFcnEndProcess when it set one, else the core's own end.
  void (*exitProcess)(int code) = nullptr;
  // Ends the core (KwXShutdown); called by the shutdown thread.
  int32_t (*shutdownCore)() = nullptr;
};
void KwControlTaskSetEnv(const ControlTaskEnv& env);

// The host's end of the process after a remote shutdown (KwHost.h); NULL:
// the shutdown thread ends the process itself.
KW_EXPORT KwEndProcessFn KwXFcnEndProcess;

KW_EXPORT int32_t KwXRunControlTask();
KW_EXPORT int32_t KwXStopControlTask();
KW_EXPORT uint32_t KwXStartSystemRequest();
KW_EXPORT uint32_t KwXStopSystemRequest();
KW_EXPORT uint32_t KwXRestartSystemRequest();
KW_EXPORT uint8_t KwXIsControlTaskActive();
KW_EXPORT uint32_t KwXGetSystemStatus();
KW_EXPORT uint32_t KwXGetFaultStatus(uint16_t runtime);

void KwRequestShutdown();
uint8_t KwIsShutdownRequested();
// A stop of the system, a restart or the end of the control task is
// recorded and not yet carried out: a start in progress gives way to it.
bool KwControlStopPending();

// Load notifications of the run-time modules.
uint32_t KwPlcEndLoad(uint16_t runtime, uint32_t ok, uint32_t mode, uint16_t* error);
uint32_t KwPlcInitLoad(uint16_t runtime, uint32_t typeOfStart, uint16_t* error);
uint32_t KwPlcDownloadRequestInit(uint16_t runtime);
uint32_t KwPlcDownloadRetainRealloc(uint16_t runtime);

// Notify functions of the remote-control parameters 65153 to 65155 and
// 65179: log the remote command and make the request.
void KwRemoteStartSystem();
void KwRemoteStopSystem();
void KwRemoteShutdown();
void KwRemoteRestartSystem();

namespace kw::detail {
// Forgets every state of the control task (tests run it several times).
void ResetControlTaskForTests();
}  // namespace kw::detail
