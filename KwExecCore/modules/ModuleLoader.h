// Loading of run-time modules and plug-ins with the dynamic loader, binding
// of their exports by DLLPrefix + name, the calls of their optional entry
// points during start-up and their release at shutdown. Runs on the host's
// thread during KwXInit and KwXShutdown only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KwExecAPI.h"
#include "KwRuntimeData.h"
#include "KwRuntimeServices.h"

struct ParEntry;
struct RetainService;

// One module definition of the configuration.
struct KwModuleEntry {
  std::string file;        // module file; for a plug-in "" opens the host program itself
  std::string prefix;      // DLLPrefix, "" for plain export names
  bool hasParams = false;  // false: the definition has no parameter text (NULL is passed)
  std::string params;      // parameter text handed to InitializePlugin
};

// Where the tables and callbacks that modules hand over are registered (the
// parameter database and the RETAIN services). A NULL member registers
// nothing and counts as success.
struct KwModuleLinks {
  uint32_t (*registerParTable)(const ParEntry* table) = nullptr;
  uint32_t (*addWriteFallback)(void* function) = nullptr;
  uint32_t (*addReadFallback)(void* function) = nullptr;
  uint32_t (*registerRetainService)(const RetainService* service) = nullptr;
};
void KwModulesSetLinks(const KwModuleLinks& links);

// Start-up: loads every run-time module, opens every plug-in and calls the
// optional entry points of all modules, plug-ins first. Returns 0, 13 (a
// run-time module failed) or 14 (a plug-in or an optional entry point
// failed); the messages, "!! Runtime loader error" and "!! Plugin loader
// error" included, are logged here. What was opened before a failure stays
// open.
int KwLoadModules(const std::vector<KwModuleEntry>& runtimes, const std::vector<KwModuleEntry>& plugins, KwExecAPI* api,
                  KwRuntimeServices* services);

// End of the start-up's definition step: the parameter texts are no longer
// valid for the modules.
void KwFreeModuleParams();

// Number of runtimes of the configuration and their records (NULL for a
// runtime whose module did not hand one over).
uint32_t KwModuleRuntimeCount();
RuntimeData* KwModuleRuntimeData(uint32_t index);

// Shutdown, in two halves so that module threads are stopped before the
// memory areas that they use are unmapped, and the records are read before
// the modules are closed: KwDestroyModules calls DestroyPlugin of every
// plug-in, then of every run-time module; KwCloseModules closes every handle
// in the same order and forgets all modules (the runtime count becomes 0).
void KwDestroyModules();
void KwCloseModules();
