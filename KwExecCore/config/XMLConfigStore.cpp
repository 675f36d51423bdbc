/*
 * Holds the one global configuration record, g_kwConfig, and manages the memory behind it. The
 * settings start from built-in defaults, while the runtime, plug-in and data-block arrays start
 * empty and are read through index-checked or plain getters. The arrays and their texts come from
 * the C allocator and are released with free, so a release can run again without harm once
 * pointers and counts are reset. Running out of memory in the allocation helpers ends the process,
 * which spares their callers a null check.
 */
#include "config/XMLConfigStore.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "trace/KwLog.h"

// The stop on an internal program error of the start-up code, when it is
// linked in; the reader ends the process itself otherwise.
[[noreturn]] void KwInternalError(const char* sourceFile, int line) __attribute__((weak));

namespace {

KwConfigSettings DefaultSettings() {
  // The empty braces zero every member that has no initializer of its own, so only defaults that
  // differ from that are set below.
  KwConfigSettings s{};
  s.overtimeThreshold = 0.9;
  s.overtimeAlarmCount = 2;
  s.extClkTmoFactor = 4;
  s.realtimeAffinityMask = 0x1;
  s.backgroundAffinityMask = 0xFFFFFFFF;
  s.maxNumGdbTasks = 10;
  s.gdbBufLen = 1056;
  s.gdbWriteBufSize = 4096;
  s.gdbReadBufSize = 2048;
  s.changeFPUMode = 1;
  s.waitStartAndStopTasks = 1;
  s.waitRestartAfterWatchdogSec = -1;
  return s;
}

void FreeRetainTexts(char** service, char** configuration) {
  free(*service);
  free(*configuration);
  *service = nullptr;
  *configuration = nullptr;
}

}  // namespace

// The values follow the member order of KwConfigStore; a new member there needs its place here
// too.
KwConfigStore g_kwConfig = {DefaultSettings(), 0, nullptr, 0, nullptr, 0, nullptr, 0};

void KwConfigOutOfMemory() {
  KwLog(KW_LOG_BASIC, "!! XML: out of memory while reading the configuration");
  // A weak function that is not linked in has a null address, which is what this test detects.
  // _exit then ends the process without running exit handlers or flushing stdio buffers.
  if (KwInternalError != nullptr) KwInternalError("KwExecCore/XMLConfig", __LINE__);
  _exit(255);
}

char* KwConfigStrdup(const char* text) {
  char* copy = strdup(text);
  if (copy == nullptr) KwConfigOutOfMemory();
  return copy;
}

// The memory is zeroed, so a text pointer not yet filled in is null and can be passed to free.
void* KwConfigCalloc(size_t count, size_t size) {
  void* p = calloc(count, size);
  if (p == nullptr) KwConfigOutOfMemory();
  return p;
}

// Texts go before the array that holds their pointers. Each array pointer and count is then reset,
// so a second call finds nothing to free.
void KwConfigReleaseRecords() {
  for (uint32_t i = 0; i < g_kwConfig.dataBlockCount; ++i) {
    DataBlockDef& db = g_kwConfig.dataBlocks[i];
    FreeRetainTexts(&db.retainService, &db.retainConfig);
  }
  free(g_kwConfig.dataBlocks);
  g_kwConfig.dataBlocks = nullptr;
  g_kwConfig.dataBlockCount = 0;

  for (uint32_t i = 0; i < g_kwConfig.pluginCount; ++i) {
    PluginDef& p = g_kwConfig.plugins[i];
    free(p.fileName);
    free(p.dllPrefix);
    free(p.params);
  }
  free(g_kwConfig.plugins);
  g_kwConfig.plugins = nullptr;
  g_kwConfig.pluginCount = 0;

  for (uint32_t i = 0; i < g_kwConfig.runtimeCount; ++i) {
    RuntimeDef& r = g_kwConfig.runtimes[i];
    for (char* text : {r.fileName, r.dllPrefix, r.compilerCommandLine, r.codeFileName, r.faultMarkerName,
                       r.retainImageName, r.secondaryCodeFileName, r.targetId, r.targetComm, r.params})
      free(text);
    FreeRetainTexts(&r.retainService, &r.retainConfig);
    free(r.tasks);
  }
  free(g_kwConfig.runtimes);
  g_kwConfig.runtimes = nullptr;
  g_kwConfig.runtimeCount = 0;
  g_kwConfig.dataBlockAreaAddress = 0;
}

// Releases the records and the one text owned by the settings; the other settings keep their
// values.
void KwConfigFree() {
  KwConfigReleaseRecords();
  free(g_kwConfig.settings.defaultRetainMemoryService);
  g_kwConfig.settings.defaultRetainMemoryService = nullptr;
}

void KwConfigRestoreDefaults() {
  // Must come before the assignment, which would overwrite the only pointer to the default service
  // text.
  KwConfigFree();
  g_kwConfig.settings = DefaultSettings();
}

const KwConfigSettings& KwConfigGetSettings() { return g_kwConfig.settings; }
uint32_t KwConfigGetRuntimeCount() { return g_kwConfig.runtimeCount; }
// The pointer leads into the stored array and is valid only until the records are released; an
// index at or past the count gives null.
RuntimeDef* KwConfigGetRuntime(uint32_t index) {
  return index < g_kwConfig.runtimeCount ? &g_kwConfig.runtimes[index] : nullptr;
}
uint32_t KwConfigGetPluginCount() { return g_kwConfig.pluginCount; }
const PluginDef* KwConfigGetPlugin(uint32_t index) {
  return index < g_kwConfig.pluginCount ? &g_kwConfig.plugins[index] : nullptr;
}
uint32_t KwConfigGetDataBlockCount() { return g_kwConfig.dataBlockCount; }
const DataBlockDef* KwConfigGetDataBlocks() { return g_kwConfig.dataBlocks; }
uint32_t KwConfigGetDataBlockAreaAddress() { return g_kwConfig.dataBlockAreaAddress; }
