/*
 * Holds the two function tables through which modules call the core, plus a few values that
 * start-up hands over: the host block, the affinity masks and the IDE port. KwFillApiTables writes
 * both tables at start-up; KwCoreApi, KwCoreServices and KwXGetAPI then just give out their fixed
 * addresses. The Set functions have to run before the matching getters are useful; until then
 * these return null or 0. The calls meant for a runtime look up its record in the module loader
 * and forward to a function pointer in it, answering 0 when the record or the pointer is missing.
 */
#include "CoreApi.h"

#include <atomic>

#include "files/PlcFileServices.h"
#include "ide/GdbServer.h"
#include "modules/ModuleLoader.h"
#include "params/ParDatabase.h"
#include "registry/MemoryAreas.h"
#include "registry/Registry.h"
#include "retain/Retain.h"
#include "sched/IoCycle.h"
#include "sched/SchedTables.h"
#include "sched/TaskControl.h"
#include "system/SysTime.h"
#include "system/SystemControl.h"
#include "trace/KwLog.h"
#include "trace/TraceArea.h"

namespace {

KwExecAPI g_api;
KwRuntimeServices g_services;
// Borrowed from the host: the pointer alone is kept, so the block has to outlive its use through
// KwGetHostInitBlock.
HostInitBlock* g_host = nullptr;
uint64_t g_realtimeAffinity = 0;
uint64_t g_backgroundAffinity = 0;
// Atomic because the exported getter may run on another thread than the start-up that stores the
// port; 0 until a port is stored.
std::atomic<uint16_t> g_tcpPort{0};

// Placed in the reserved slots, which no module calls.
void ReservedSlot(void) {}

// Offset of the breakpoint-halt byte in PLC_STATUS.
constexpr size_t kStatusHaltedAtBreakpoint = 26;

}  // namespace

// Each table is first reset as a whole and then filled, so a slot without an assignment here is
// null and a second start-up keeps nothing from the first. A new API function needs its line here,
// or modules find null. This has to run before the modules are loaded, because they receive these
// tables.
void KwFillApiTables() {
  g_api = KwExecAPI{};
  g_api.KwGetDataBlockAddress = KwGetDataBlockAddress;
  g_api.KwFindFunction = KwFindFunction;
  g_api.KwGetHostInitBlock = KwGetHostInitBlock;
  g_api.KwGetVersion = KwGetVersion;
  // Unlike slots without an assignment, the reserved ones hold a real function, so a call through
  // one returns at once instead of jumping to null.
  for (auto& slot : g_api.reserved6) slot = ReservedSlot;
  g_api.KwLog = KwLog;
  g_api.KwTraceRecord = KwTraceRecord;
  g_api.KwDumpTraceToFile = KwDumpTraceToFile;
  g_api.KwRuntimeErrorMessage = KwRuntimeErrorMessage;
  g_api.KwReadTraceLine = KwReadTraceLine;
  g_api.KwGetTraceStartTime = KwGetTraceStartTime;
  g_api.KwGetTraceArea = KwGetTraceArea;
  g_api.KwGetRuntimeData = KwGetRuntimeData;
  g_api.KwGetRuntimeCount = KwGetRuntimeCount;
  g_api.KwIsHaltedAtBreakpoint = KwIsHaltedAtBreakpoint;
  g_api.KwNoOperation = KwNoOperation;
  g_api.KwGetRealtimeAffinity = KwGetRealtimeAffinity;
  g_api.KwGetBackgroundAffinity = KwGetBackgroundAffinity;
  g_api.KwXGetCommunicationTCPPort = KwXGetCommunicationTCPPort;

  g_api.KwGetExecutablePath = KwGetExecutablePath;
  g_api.KwGetPlcErrorPolicy = KwGetPlcErrorPolicy;
  g_api.KwRunPlcTasks = KwRunPlcTasks;
  g_api.KwHaltPlcTasks = KwHaltPlcTasks;
  g_api.KwIsSchedulerRunning = KwIsSchedulerRunning;
  g_api.KwStartAsyncTasks = KwStartAsyncTasks;
  g_api.KwStopAsyncTasks = KwStopAsyncTasks;
  g_api.KwSetExternalTiming = KwSetExternalTiming;
  g_api.KwIsExternalTimingActive = KwIsExternalTimingActive;
  g_api.KwExternalTimingSignal = KwExternalTimingSignal;
  g_api.KwCheckPointer = KwCheckPointer;
  g_api.SignalTask = SignalTask;
  g_api.KwSignalTaskByTcb = KwSignalTaskByTcb;
  g_api.KwEnableTask = KwEnableTask;
  g_api.KwEnableTaskByThread = KwEnableTaskByThread;
  g_api.KwIsTaskRunning = KwIsTaskRunning;
  g_api.KwGetCurrentTcb = KwGetCurrentTcb;
  g_api.KwGetTcbByThread = KwGetTcbByThread;
  g_api.KwGetTcb = KwGetTcb;
  g_api.KwGetTcbByName = KwGetTcbByName;
  g_api.KwRunTaskCycle = KwRunTaskCycle;
  g_api.GetTime_ns = GetTime_ns;
  g_api.GetTime_us = GetTime_us;
  g_api.GetTime_ms = GetTime_ms;
  g_api.KwSetEpochTime = KwSetEpochTime;
  g_api.KwGetEpochTime = KwGetEpochTime;
  g_api.KwXStartSystemRequest = KwXStartSystemRequest;
  g_api.KwXStopSystemRequest = KwXStopSystemRequest;
  g_api.KwXRestartSystemRequest = KwXRestartSystemRequest;
  g_api.KwXIsControlTaskActive = KwXIsControlTaskActive;
  g_api.KwXGetSystemStatus = KwXGetSystemStatus;
  g_api.KwXGetFaultStatus = KwXGetFaultStatus;
  g_api.KwRequestShutdown = KwRequestShutdown;
  g_api.KwIsShutdownRequested = KwIsShutdownRequested;
  g_api.KwGetIdeHeartbeat = KwGetIdeHeartbeat;
  g_api.KwGetParameter = KwGetParameter;
  g_api.KwSetParameter = KwSetParameter;
  g_api.GdbPutChar = GdbPutChar;
  g_api.GdbGetChar = GdbGetChar;
  g_api.GdbFlush = GdbFlush;
  g_api.GdbRegisterCommandTable = GdbRegisterCommandTable;
  g_api.GdbReplyData = GdbReplyData;
  g_api.GdbReplyStatus = GdbReplyStatus;
  g_api.GdbAddCloseCallback = GdbAddCloseCallback;
  g_api.KwRetainBind = KwRetainBind;
  g_api.KwRetainFlush = KwRetainFlush;
  g_api.KwRetainReset = KwRetainReset;
  g_api.KwRetainRelease = KwRetainRelease;

  g_services = KwRuntimeServices{};
  g_services.KwPlcEndLoad = KwPlcEndLoad;
  g_services.KwPlcInitLoad = KwPlcInitLoad;
  g_services.KwPlcDownloadRequestInit = KwPlcDownloadRequestInit;
  g_services.KwPlcDownloadRetainRealloc = KwPlcDownloadRetainRealloc;
  g_services.KwCodeFileWrite = KwCodeFileWrite;
  g_services.KwCodeFileRead = KwCodeFileRead;
  g_services.KwCodeFileInitLoad = KwCodeFileInitLoad;
  g_services.KwCodeFileInitSave = KwCodeFileInitSave;
  g_services.KwCodeFileClose = KwCodeFileClose;
  g_services.KwCodeFileEndSave = KwCodeFileEndSave;
  g_services.KwPlcFileInitSave = KwPlcFileInitSave;
  g_services.KwPlcFileSave = KwPlcFileSave;
  g_services.KwPlcFileEndSave = KwPlcFileEndSave;
  g_services.KwPlcFileInitLoad = KwPlcFileInitLoad;
  g_services.KwPlcFileLoad = KwPlcFileLoad;
  g_services.KwPlcFileEndLoad = KwPlcFileEndLoad;
  g_services.KwPlcFileGetSize = KwPlcFileGetSize;
  g_services.KwSetRuntimeBuffer = KwSetRuntimeBuffer;
  g_services.KwClearTaskConfigChanged = KwClearTaskConfigChanged;
  g_services.KwSetTaskPeriod = KwSetTaskPeriod;
  g_services.KwApplyTaskConfig = KwApplyTaskConfig;
  g_services.KwBreakpointHit = KwBreakpointHit;
  g_services.KwColdRestartReset = KwColdRestartReset;
}

KwExecAPI* KwCoreApi() { return &g_api; }
KwRuntimeServices* KwCoreServices() { return &g_services; }

void KwSetHostInitBlock(HostInitBlock* block) { g_host = block; }

void KwSetAffinityMasks(uint64_t realtime, uint64_t background) {
  g_realtimeAffinity = realtime;
  g_backgroundAffinity = background;
}

void KwSetCommunicationTCPPort(uint16_t port) { g_tcpPort.store(port); }

extern "C" {

HostInitBlock* KwGetHostInitBlock(void) { return g_host; }

const char* KwGetVersion(void) { return "3.0.1"; }

// Checks the number against the loader's count before it asks for the record: with two runtimes, 0
// and 1 are looked up, while 2 is logged and gives null. A number in range can still give null
// when the loader has no record for it, so callers must test the result.
RuntimeData* KwGetRuntimeData(uint32_t rt) {
  if (rt >= KwModuleRuntimeCount()) {
    KwLog(KW_LOG_ADVANCED, "GetRuntimeCtrl: invalid runtime number (%d)", static_cast<int>(rt));
    return nullptr;
  }
  RuntimeData* rd = KwModuleRuntimeData(rt);
  if (rd == nullptr) KwLog(KW_LOG_ADVANCED, "GetRuntimeCtrl: invalid runtime data (%d)", static_cast<int>(rt));
  return rd;
}

uint32_t KwGetRuntimeCount(void) { return KwModuleRuntimeCount(); }

// Reads the byte straight from the PLC_STATUS block on each call. While that block has no address,
// the answer is 0, the same as for a system that is not halted.
uint8_t KwIsHaltedAtBreakpoint(void) {
  auto* status = static_cast<const uint8_t*>(KwCoreBlockAddress(KW_DB_PLC_STATUS));
  return status != nullptr ? status[kStatusHaltedAtBreakpoint] : 0;
}

uint32_t KwNoOperation(uint32_t x) { return x; }

uint64_t KwGetRealtimeAffinity(void) { return g_realtimeAffinity; }
uint64_t KwGetBackgroundAffinity(void) { return g_backgroundAffinity; }

// Goes to runtime 0 whatever the arguments are, and asks the loader directly, so a missing record
// is not logged here. A caller cannot tell the 0 for a missing handler from a 0 that the handler
// returned.
uint32_t KwRuntimeErrorMessage(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
  RuntimeData* rd = KwModuleRuntimeData(0);
  if (rd == nullptr || rd->ErrorMessage == nullptr) return 0;
  return rd->ErrorMessage(a, b, c, d, e, f);
}

// rt picks the record and is left out of the forwarded call, so the later arguments move up one
// place: a, c, d, e, f, g. KwGetRuntimeData logs a bad number; a record without a read function
// gives 0 with no log line.
uint32_t GdbRuntimeRead(uint32_t a, uint32_t rt, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint16_t g) {
  RuntimeData* rd = KwGetRuntimeData(rt);
  if (rd == nullptr || rd->RuntimeRead == nullptr) return 0;
  return rd->RuntimeRead(a, c, d, e, f, g);
}

// Takes the same path as GdbRuntimeRead but tests its own pointer, so a runtime may offer reading
// without writing; a write then returns 0.
uint32_t GdbRuntimeWrite(uint32_t a, uint32_t rt, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint16_t g) {
  RuntimeData* rd = KwGetRuntimeData(rt);
  if (rd == nullptr || rd->RuntimeWrite == nullptr) return 0;
  return rd->RuntimeWrite(a, c, d, e, f, g);
}

// Gives the same table as KwCoreApi. The address is valid as soon as the library is loaded, but
// the slots are null until KwFillApiTables has run.
KwExecAPI* KwXGetAPI(void) { return &g_api; }

uint16_t KwXGetCommunicationTCPPort(void) { return g_tcpPort.load(); }

}  // extern "C"
