// The execution core: host interface, start-up and tear-down.
//
// KwXInit builds the whole system in one fixed sequence of steps and returns
// 0 or the code of the step that failed; KwXShutdown takes it down again.
// Both run on the host's thread.

#include "KwExecCore.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CoreApi.h"
#include "KwExport.h"
#include "KwInternalError.h"
#include "config/XMLConfig.h"
#include "files/PlcFileServices.h"
#include "ide/GdbServer.h"
#include "ide/IdeRuntimeAccess.h"
#include "ide/KwScan.h"
#include "kw_platform_log.h"
#include "modules/Hooks.h"
#include "modules/ModuleLoader.h"
#include "modules/RuntimeRecords.h"
#include "params/ParDatabase.h"
#include "registry/MemoryAreas.h"
#include "registry/Registry.h"
#include "retain/Retain.h"
#include "sched/KwScheduler.h"
#include "sched/TaskControl.h"
#include "system/FaultHandler.h"
#include "system/SysTime.h"
#include "system/SystemControl.h"
#include "trace/KwLog.h"
#include "trace/TraceArea.h"

namespace {

constexpr const char* kVersion = "3.0.1";

// Start-up codes of KwXInit.
enum : int32_t {
  kInitOk = 0,
  kInitNoBlock = 1,
  kInitNoConfiguration = 2,
  kInitParameters = 8,
  kInitSystemCheck = 9,
  kInitCommunication = 11,
  kInitScan = 12,
  kInitConfiguration = 16,
  kInitScheduler = 17,
};

HostInitBlock* g_block = nullptr;
std::vector<KwRuntimeSetup> g_runtimes;
bool g_gdbStarted = false;
std::mutex g_shutdownLock;
bool g_built = false;  // KwXInit went past its first step, KwXShutdown has not run since

int32_t Fail(int32_t code) {
  KwSetSystemStatus(KW_STATUS_NOT_INITIALISED);
  return code;
}

// Completes a directory of the host block: it ends in "/" and fits its 260
// bytes. An empty working directory becomes the executable's directory.
void CompleteDirectory(char* dir, const char* emptyValue) {
  constexpr size_t kSize = 260;
  if (dir[0] == '\0') {
    if (emptyValue != nullptr) {
      snprintf(dir, kSize, "%s", emptyValue);
      return;
    }
    char path[kSize];
    if (KwExePath(path, kSize) > 0) {
      char* slash = strrchr(path, '/');
      if (slash != nullptr) slash[1] = '\0';
      snprintf(dir, kSize, "%s", path);
    } else {
      snprintf(dir, kSize, "./");
    }
    return;
  }
  size_t n = strnlen(dir, kSize - 1);
  if (n > kSize - 2) {
    KwLog(KW_LOG_BASIC, "!! Directory name cut to %d characters: %.*s", int(kSize - 2), int(kSize - 2), dir);
    n = kSize - 2;
  }
  dir[n] = '\0';
  if (dir[n - 1] != '/') {
    dir[n] = '/';
    dir[n + 1] = '\0';
  }
}

// The address of a registered function, or nullptr.
void* FindFunctionAddress(const char* name) {
  void* fn = nullptr;
  return KwFindFunction(name, &fn) ? fn : nullptr;
}

bool FindRegistered(const char* name, void** fn) { return KwFindFunction(name, fn) != 0; }

// The parameter database answers IDE commands through the server.
int32_t AddParTable(const void* table) { return int32_t(GdbAddCommandTable(static_cast<const GdbCommand*>(table))); }
int32_t ReplyParData(const void* data, uint32_t length, GdbConnection* conn) {
  return int32_t(GdbReplyData(data, length, conn));
}
int32_t ReplyParStatus(uint8_t status, GdbConnection* conn) { return int32_t(GdbReplyStatus(status, conn)); }

uint32_t ParTableLink(const ParEntry* table) { return KwParAddTable(table); }
uint32_t ParWriteFallbackLink(void* fn) { return KwParAddWriteFallback(reinterpret_cast<KwParWriteFn>(fn)); }
uint32_t ParReadFallbackLink(void* fn) { return KwParAddReadFallback(reinterpret_cast<KwParReadFn>(fn)); }

// The file service's "@r" removes a directory tree without following links.
uint32_t RemoveDirForIde(const char* path) { return uint32_t(RemoveDirRecursive(path)); }

// Step 9: parameter database, IDE parameter and file-service tables, the
// date and time table, the default RETAIN service.
int32_t SetUpParameters(const KwConfigSettings& settings) {
  static const KwParIdeOps ops = {AddParTable, ReplyParData, ReplyParStatus};
  KwParSetIdeOps(&ops);
  GdbfsSetWorkingDir(g_block->workingDir);
  GdbfsSetRemoveDir(RemoveDirForIde);
  if (!KwParInit() || !GdbfsRegister()) {
    KwLog(KW_LOG_BASIC, "!! Parameter init error");
    return kInitParameters;
  }
  KwParAddTable(KwTimeParTable());
  KwFileRetainSetWorkingDir(g_block->workingDir);
  KwRetainRegisterService(KwFileRetainService());
  KwRetainSetDefault(settings.defaultRetainMemoryService);
  return kInitOk;
}

// Module definitions of the configuration as the loader takes them.
KwModuleEntry ModuleSpec(const char* file, const char* prefix, const char* params) {
  KwModuleEntry spec;
  spec.file = file != nullptr ? file : "";
  spec.prefix = prefix != nullptr ? prefix : "";
  spec.hasParams = params != nullptr;
  spec.params = params != nullptr ? params : "";
  return spec;
}

int32_t LoadModules() {
  static const KwModuleLinks links = {ParTableLink, ParWriteFallbackLink, ParReadFallbackLink, KwRetainRegisterService};
  KwModulesSetLinks(links);
  std::vector<KwModuleEntry> runtimes, plugins;
  for (uint32_t i = 0; i < KwConfigGetRuntimeCount(); ++i) {
    const RuntimeDef* r = KwConfigGetRuntime(i);
    runtimes.push_back(ModuleSpec(r->fileName, r->dllPrefix, r->params));
  }
  for (uint32_t i = 0; i < KwConfigGetPluginCount(); ++i) {
    const PluginDef* p = KwConfigGetPlugin(i);
    plugins.push_back(ModuleSpec(p->fileName, p->dllPrefix, p->params));
  }
  return KwLoadModules(runtimes, plugins, KwCoreApi(), KwCoreServices());
}

// The runtime definitions as the memory areas and run-time records take them.
void BuildRuntimeSetups() {
  g_runtimes.clear();
  for (uint32_t i = 0; i < KwConfigGetRuntimeCount(); ++i) {
    RuntimeDef* r = KwConfigGetRuntime(i);
    KwRuntimeSetup s;
    s.number = r->runtimeNumber;
    s.targetId = r->targetId;
    s.targetComm = r->targetComm;
    s.codeFile = r->codeFileName;
    s.faultFile = r->faultMarkerName;
    s.retainImage = r->retainImageName;
    s.secondaryCodeFile = r->secondaryCodeFileName;
    s.compilerCommandLine = r->compilerCommandLine;
    s.sourceDownload = r->sourceCodeDownload;
    s.debugDownload = r->debugSymbolsDownload;
    s.dataAddr = r->dataAddress;
    s.dataSize = r->dataSize;
    s.bitSize = r->bitSize;
    s.retSize = r->retSize;
    s.codeAddr = r->code1Address;
    s.codeSize = r->codeSize;
    s.debugAddr = r->debugAddress;
    s.debugSize = r->debugSize;
    s.traceAddr = r->traceAddress;
    s.traceSize = r->traceSize;
    s.retainConfig = &r->retainService;
    for (uint32_t t = 0; t < r->taskCount; ++t) {
      KwTaskSetup task;
      task.timeProgrammable = r->tasks[t].programmableTaskTime != 0;
      task.processImage = r->tasks[t].procImgType != 0;
      task.periodUs = r->tasks[t].period;
      s.tasks.push_back(task);
    }
    g_runtimes.push_back(s);
  }
}

// The control task's view of the core.
// A start gives way to a stop that is recorded meanwhile.
void StartSystemForControl() { KwStartSystem(KwControlStopPending); }
void StopSystemForControl() { KwStopSystem(); }
void CallControlFunctions() {
  uint32_t count = 0;
  void* const* list = KwSchedKindList(KWFUNCT_CONTROL, &count);
  for (uint32_t i = 0; i < count; ++i) reinterpret_cast<void (*)()>(list[i])();
}
void SetLoadResult(uint16_t rt, uint16_t result) {
  PLC_STATUS* status = KwSchedPlcStatus();
  if (status != nullptr && rt < 3) __atomic_store_n(&status->loadResult[rt], result, __ATOMIC_RELEASE);
}
void StateEvent(uint16_t rt, uint32_t event) { NotifyStateCallbacks(event, rt); }
RuntimeData* RuntimeAt(uint32_t index) { return KwModuleRuntimeData(index); }
int32_t ShutdownCore() { return KwXShutdown(); }
void RequestRestart() { KwXRestartSystemRequest(); }
void SchedulerInternalError(const char*) { KW_INTERNAL_ERROR(); }
void RemoteStartPlc() {
  KwLog(KW_LOG_BASIC, "Remote START PLC command");
  KwRunPlcTasks(0xFFFF, 1);
}
void RemoteHaltPlc() {
  KwLog(KW_LOG_BASIC, "Remote STOP PLC command");
  KwHaltPlcTasks(0xFFFF);
}

void WireControlTask(const KwConfigSettings& settings) {
  ControlTaskEnv env;
  env.runtimeCount = KwModuleRuntimeCount;
  env.runtime = RuntimeAt;
  env.startSystem = StartSystemForControl;
  env.stopSystem = StopSystemForControl;
  env.stopSystemLimitMs = KwStopSystemLimitMs;
  env.stopPriority = KwStopPriority;
  env.callControlFunctions = CallControlFunctions;
  env.startTimeTask = KwStartTimeTask;
  env.joinTimeTask = KwJoinTimeTask;
  env.setLoadResult = SetLoadResult;
  env.stateEvent = StateEvent;
  env.findFunction = FindRegistered;
  env.watchdogStatus = KwHookWatchdogStatus;
  env.watchdogManageReset = KwHookWatchdogManageReset;
  env.manualSystemStart = g_block->ManualSystemStart != 0;
  env.waitRestartAfterWatchdogSec = settings.waitRestartAfterWatchdogSec;
  env.realTimeMask = settings.realtimeAffinityMask;
  env.shutdownCore = ShutdownCore;
  KwControlTaskSetEnv(env);

  static const KwRemoteControlHooks hooks = {KwRemoteStartSystem, KwRemoteStopSystem, KwRemoteShutdown,
                                             RemoteStartPlc,      RemoteHaltPlc,      KwRemoteRestartSystem};
  KwParSetRemoteControlHooks(&hooks);
}

// Step 15: the remote-control parameters read the status word and fields
// of PLC_STATUS.
uint32_t AddRemoteControlParameters() {
  PLC_STATUS* status = KwSchedPlcStatus();
  if (status == nullptr) return 0;
  KwRemoteControlSources sources{};
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  sources.systemStatus = reinterpret_cast<const uint32_t*>(&KwSchedSystemStatusWord());
  sources.ioPeriodUs = &status->ioPeriodUs;
  sources.ioDurationUs = &status->durationUs;
  sources.haltedByte = &status->haltedAtBreakpoint;
  return KwParAddRemoteControlTable(g_block, &sources);
}

const char* WorkingDir() { return g_block != nullptr ? g_block->workingDir : "./"; }
RuntimeData* ResolveRuntime(uint16_t rt) { return KwGetRuntimeData(rt); }
bool FaultRestartHook() { return KwHookFaultRestartRegistered(); }
void* RuntimeRecordForIde(uint32_t rt) { return KwGetRuntimeData(rt); }

// The fault handler writes the task's control block into the fault marker
// file of its runtime in the working directory.
uint32_t FaultFilePath(uint32_t runtime, char* buffer, uint32_t size) {
  RuntimeData* rd = runtime < KwModuleRuntimeCount() ? KwModuleRuntimeData(runtime) : nullptr;
  if (rd == nullptr || rd->faultFile == nullptr || g_block == nullptr) return 0;
  int n = snprintf(buffer, size, "%s%s", g_block->workingDir, rd->faultFile);
  return n > 0 && uint32_t(n) < size ? 1 : 0;
}

void WireIde(const KwConfigSettings& settings) {
  const KwHookTable& hooks = KwHooks();
  GdbSetByteIo(hooks.commGetchar, hooks.commPutchar, hooks.commFlush);
  GdbSetRuntimeDataHandlers(GdbRuntimeRead, GdbRuntimeWrite);
  IdeSetRuntimeAccess(KwGetRuntimeCount, RuntimeRecordForIde);
  GdbServerSettings server;
  server.maxConnections = settings.maxNumGdbTasks > 0 ? uint32_t(settings.maxNumGdbTasks) : 0;
  server.inactivityTimeoutSec = settings.gdbInactivityTimeoutSec > 0 ? uint32_t(settings.gdbInactivityTimeoutSec) : 0;
  server.fastWriteMemory = settings.gdbFastWriteMemory != 0;
  server.packetBufferSize = settings.gdbBufLen;
  server.writeBufferSize = settings.gdbWriteBufSize;
  server.readBufferSize = settings.gdbReadBufSize;
  server.tcpPort = g_block->ideTcpPort;
  server.nextPortWhenBusy = g_block->ideNextPortWhenBusy != 0;
  server.allInterfaces = g_block->ideAllInterfaces != 0;
  server.cpuMask = settings.backgroundAffinityMask;
  GdbSetServerSettings(server);
}

int32_t StartScan(const KwConfigSettings& settings) {
  KwScanSettings scan;
  snprintf(scan.vendor, sizeof(scan.vendor), "%s", settings.kwscanVendorStr);
  snprintf(scan.ignoreList, sizeof(scan.ignoreList), "%s", settings.kwscanIgnoreInterface);
  scan.ideTcpPort = g_block->ideTcpPort;
  scan.cpuMask = settings.backgroundAffinityMask;
  KwScanSetSettings(scan);
  KwScanSetFunctionLookup(KwFindFunction);
  return KwScanServer_Start() ? kInitOk : kInitScan;
}

}  // namespace

KW_EXPORT int32_t KwXInit(HostInitBlock* block) {
  // 1. Initialising. The platform layer logs through the core's log.
  KwSetSystemStatus(KW_STATUS_INITIALISING);
  KwPlatformSetLog(KwLogPlatformLine);
  if (block == nullptr) return Fail(kInitNoBlock);
  {
    // From here on there is something for KwXShutdown to undo, also when a
    // later step fails.
    std::lock_guard<std::mutex> lock(g_shutdownLock);
    g_built = true;
  }

  // 2. The function tables handed to modules.
  KwFillApiTables();

  // 3. The host status block and the fatal-signal handler (result not checked).
  KwFaultSetFaultFilePath(FaultFilePath);
  KwFaultSetTraceDump(KwDumpTraceToFile);
  KwFaultSetFindFunction(FindFunctionAddress);
  KwFaultInit(KwCoreApi(), 1);

  // 4. The host block and its directories.
  g_block = block;
  KwSetHostInitBlock(block);
  CompleteDirectory(block->workingDir, nullptr);
  CompleteDirectory(block->secondDir, block->workingDir);

  // 5.-7. Trace area, banner, level lines.
  KwTraceStartup(block);
  KwLog(KW_LOG_BASIC, "KWEXEC %s (Build: %s %s 32bit)\n", kVersion, __DATE__, __TIME__);
  KwLog(KW_LOG_BASIC, "KWEXEC Starting up...");
  KwTraceWriteLevelLines(block);

  // 8. Configuration.
  KwLog(KW_LOG_BASIC, "** Loading configuration");
  int32_t rc;
  if (block->xmlPath[0] != '\0') {
    rc = KwConfigLoadFile(block->xmlPath, block);
  } else if (block->xmlText != nullptr) {
    rc = KwConfigParse(block->xmlText, block);
  } else {
    KwLog(KW_LOG_BASIC, "!! Missing configuration info");
    return Fail(kInitNoConfiguration);
  }
  if (rc != 0) {
    KwLog(KW_LOG_BASIC, "!! Configuration loading error");
    return Fail(rc);
  }
  const KwConfigSettings& settings = KwConfigGetSettings();
  KwSetAffinityMasks(settings.realtimeAffinityMask, settings.backgroundAffinityMask);
  KwSysTimeSetBackgroundMask(settings.backgroundAffinityMask);

  // 9. Parameters, IDE tables, RETAIN default.
  if ((rc = SetUpParameters(settings)) != kInitOk) return Fail(rc);

  // 10. Run-time modules and plug-ins.
  if ((rc = LoadModules()) != 0) return Fail(rc);

  // 11. The core's own definitions behind the modules'; the modules'
  // parameter texts are no longer needed.
  KwAppendCoreDefinitions(KwConfigGetDataBlocks(), KwConfigGetDataBlockCount());
  KwFreeModuleParams();

  // 12. Memory areas.
  BuildRuntimeSetups();
  if ((rc = KwMapMemoryAreas(g_runtimes, KwConfigGetDataBlockAreaAddress())) != 0) return Fail(rc);

  // 13. Registry, data-block placement, RETAIN binding.
  KwLog(KW_LOG_BASIC, "** Processing configuration");
  if (ProcessConfiguration(g_runtimes) != 0) {
    KwLog(KW_LOG_BASIC, "!! Configuration error");
    return Fail(kInitConfiguration);
  }
  KwSysTimeSetBlock(static_cast<KwTimeBlock*>(KwCoreBlockAddress(KW_DB_TIME)));

  // 14. Scheduler.
  KwLog(KW_LOG_BASIC, "** Configuring the scheduler");
  KwSchedWireCore();
  KwSchedWiring wiring = KwSchedGetWiring();
  wiring.requestRestart = RequestRestart;
  wiring.internalError = SchedulerInternalError;
  wiring.getCoreDataBlockArea = KwGetDataBlockArea;
  KwSchedSetWiring(wiring);
  if (ConfigureTasks() != 0) {
    KwLog(KW_LOG_BASIC, "!! Scheduler configuration error");
    return Fail(kInitScheduler);
  }

  // 15. Remote-control parameters.
  WireControlTask(settings);
  if (block->remoteControlParams) AddRemoteControlParameters();

  // 16. Run-time records.
  if ((rc = KwFillRuntimeRecords(g_runtimes, block->filePrefix)) != 0) {
    KwLog(KW_LOG_BASIC, "!! PLC configuration error");
    return Fail(rc);
  }
  PlcFileContext files;
  files.workingDir = WorkingDir;
  files.resolveRuntime = ResolveRuntime;
  files.hasFaultRestartHook = FaultRestartHook;
  KwPlcFilesSetContext(files);

  // 17.-18. IDE byte I/O and runtime data handlers; system check (binds
  // the hooks of outside modules).
  KwLog(KW_LOG_BASIC, "** Checking system");
  if (!CheckSystem() || !CheckTaskPeriods()) {
    KwLog(KW_LOG_BASIC, "!! System check failed");
    return Fail(kInitSystemCheck);
  }
  WireIde(settings);

  // 19. IDE server.
  KwLog(KW_LOG_BASIC, "** Communication starting");
  g_gdbStarted = false;
  if (!settings.disableGdbCommunication) {
    if (!GdbStartServer()) {
      KwLog(KW_LOG_BASIC, "!! Communication init error");
      return Fail(kInitCommunication);
    }
    g_gdbStarted = true;
    KwSetCommunicationTCPPort(GdbGetServerPort());
  }

  // 20. Scan service.
  if (block->scanEnabled && !settings.kwscanDisabled) {
    if (StartScan(settings) != kInitOk) {
      KwLog(KW_LOG_BASIC, "!! KwScan init error");
      return Fail(kInitScan);
    }
  } else {
    KwLog(KW_LOG_BASIC, "** KwScan disabled");
  }

  // 21. The PLC start option for the scheduler; the control task sets 2.
  KwSchedSetManualStartLatch(block->ManualPLCStart);
  return kInitOk;
}

KW_EXPORT int32_t KwXShutdown() {
  // The host's stop and the core's own shutdown thread (a remote shutdown)
  // may both get here: the first takes the system down, the second finds
  // nothing left to undo.
  std::lock_guard<std::mutex> lock(g_shutdownLock);
  if (!g_built) return 0;
  KwLog(KW_LOG_BASIC, "KWEXEC shutting down...");
  if (g_gdbStarted) GdbStopServer();
  g_gdbStarted = false;
  // Module threads stop before the areas they use are unmapped; the records
  // are read before the modules are closed.
  KwPlcFilesCloseAll();
  KwFreeRuntimeRecords();
  KwSchedReset();
  KwDestroyModules();
  KwReleaseMemoryAreas();
  KwRegistryClear();
  KwCloseModules();
  KwRetainShutdown();
  KwUnbindHooks();
  KwConfigFree();
  GdbResetCommandTables();
  g_runtimes.clear();
  g_built = false;
  KwSetSystemStatus(KW_STATUS_NOT_INITIALISED);
  KwLog(KW_LOG_BASIC, "KWEXEC stopped\n");
  return 0;
}

[[noreturn]] void KwInternalError(const char* sourceFile, int line) {
  TracePrintf(KW_LOG_BASIC, "!! Internal program error in %s at line %d", sourceFile, line);
  KwPrintLogFn print = __atomic_load_n(&KwXFcnPrintLog, __ATOMIC_ACQUIRE);
  if (print != nullptr) print("\n! Internal program error\n");
  _exit(255);
}
