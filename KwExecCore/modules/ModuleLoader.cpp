/*
 * Opens the configured modules with dlopen and takes from each the tables, callbacks and records
 * it exports. KwLoadModules first copies the configuration into two lists, then loads the runtimes
 * completely, opens all plug-ins, and only then calls the optional exports, so every module is
 * mapped before the first of those runs. Data blocks and functions go to the registry; parameter
 * tables, RETAIN services and fallbacks go through g_links, which must be set beforehand. The
 * first failure ends the loading with its code and leaves the lists as they are, so that
 * KwCloseModules can release what was opened.
 */
#include "modules/ModuleLoader.h"

#include <dlfcn.h>

#include <cstring>

#include "KwModule.h"
#include "registry/Registry.h"
#include "trace/KwLog.h"

namespace {

struct Module {
  std::string file;
  std::string prefix;
  bool hasParams = false;
  std::string params;
  bool runtime = false;
  void* handle = nullptr;
  // Set once the destroy step has passed this module, so that a second pass skips it.
  bool destroyed = false;
};

KwModuleLinks g_links;
std::vector<Module> g_plugins;
std::vector<Module> g_runtimes;
// Indexed by the runtime's position in the configuration. The records belong to the modules; only
// pointers are kept.
std::vector<RuntimeData*> g_runtimeData;

// Export names are the prefix followed by the name, cut to 99 characters.
void* FindExport(const Module& m, const char* name) {
  // With a prefix of 90 characters, "InitRuntime" would make 101, so the name looked up ends in
  // "InitRunti". Long prefixes can thus make different exports share one name.
  std::string full = m.prefix + name;
  if (full.size() > 99) full.resize(99);
  return dlsym(m.handle, full.c_str());
}

template <typename Fn>
Fn Export(const Module& m, const char* name) {
  return reinterpret_cast<Fn>(FindExport(m, name));
}

// dlerror returns null when nothing failed since its last call, and reading a message also clears
// it; the substitute keeps a null away from the "%s" of the log line.
const char* LoaderError() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown error";
}

// `format` must hold exactly one "%s", which receives the file name.
int RuntimeFailure(const char* format, const std::string& file) {
  KwLog(KW_LOG_BASIC, format, file.c_str());
  KwLog(KW_LOG_BASIC, "!! Runtime loader error");
  return 13;
}

int PluginFailure(const char* format, const std::string& file) {
  KwLog(KW_LOG_BASIC, format, file.c_str());
  KwLog(KW_LOG_BASIC, "!! Plugin loader error");
  return 14;
}

// The order is fixed: the module is initialized before its parameter table and its record are
// asked for. Unlike in CallOptionalExports, a missing export is an error here.
int LoadRuntime(Module& m, uint32_t index, KwRuntimeServices* services) {
  const char* file = m.file.c_str();
  KwLog(KW_LOG_CONFIG, "Loading runtime %s", file);
  // Drops any older message, so that LoaderError reports this dlopen.
  dlerror();
  m.handle = dlopen(file, RTLD_NOW);
  if (m.handle == nullptr) {
    KwLog(KW_LOG_BASIC, "Loading runtime %s failed: %s", file, LoaderError());
    KwLog(KW_LOG_BASIC, "!! Runtime loader error");
    return 13;
  }
  auto initRuntime = Export<KwInitRuntimeFn>(m, "InitRuntime");
  if (initRuntime == nullptr) return RuntimeFailure("Missing InitRuntime() function in %s", m.file);
  if (initRuntime(services) == 0) return RuntimeFailure("Failed to init PLC runtime in %s", m.file);
  KwLog(KW_LOG_CONFIG, "Initialized runtime in %s", file);

  auto getPars = Export<KwGetRuntimeParDatabaseFn>(m, "GetRuntimeParDatabase");
  if (getPars == nullptr) return RuntimeFailure("Missing GetRuntimeParDatabase() function in %s", m.file);
  ParEntry* pars = getPars(index);
  if (pars == nullptr) return RuntimeFailure("Failed parameters table from %s", m.file);
  // Without a registering function the table is dropped and the loading goes on; a 0 from it
  // counts as a failure of the module.
  if (g_links.registerParTable != nullptr && g_links.registerParTable(pars) == 0)
    return RuntimeFailure("Failed parameters table from %s", m.file);
  KwLog(KW_LOG_CONFIG, "Added parameters from %s", file);

  auto getData = Export<KwGetRuntimeDataFn>(m, "GetRuntimeData");
  if (getData == nullptr) return RuntimeFailure("Missing GetRuntimeData() function in %s", m.file);
  RuntimeData* data = getData();
  if (data == nullptr) return RuntimeFailure("Failed to get runtime data from %s", m.file);
  // Stored before the function pointers are checked, so a record that fails the check below can
  // still be fetched with KwModuleRuntimeData.
  g_runtimeData[index] = data;
  KwLog(KW_LOG_CONFIG, "Added runtime data from %s", file);
  if (data->Init == nullptr || data->Load == nullptr || data->Manage == nullptr)
    return RuntimeFailure("Missing runtime functions (Init, Load, Manage) in %s", m.file);
  return 0;
}

int OpenPlugin(Module& m) {
  const char* shown = m.file.empty() ? "NULL" : m.file.c_str();
  KwLog(KW_LOG_CONFIG, "Loading %s", shown);
  dlerror();
  // dlopen with a null name returns a handle for the main program, which lets functions linked
  // into the host act as a plug-in.
  m.handle = dlopen(m.file.empty() ? nullptr : m.file.c_str(), RTLD_NOW);
  if (m.handle == nullptr) {
    KwLog(KW_LOG_BASIC, "Loading plugin %s failed: %s", shown, LoaderError());
    KwLog(KW_LOG_BASIC, "!! Plugin loader error");
    return 14;
  }
  return 0;
}

// A table of definition rows handed over as (count, table); it goes to the
// registry as it stands.
template <typename Fn, typename Row>
int TakeTable(const Module& m, const char* name, void (*add)(uint32_t, const Row*), const char* failure,
              const char* added) {
  auto get = Export<Fn>(m, name);
  // A module without this export simply has no such table, which is a success; only an export that
  // returns 0 fails.
  if (get == nullptr) return 0;
  uint32_t count = 0;
  Row* table = nullptr;
  if (get(&count, &table) == 0) return PluginFailure(failure, m.file);
  // A count without a table would make the registry read through null, so it becomes 0 and an
  // empty table is added.
  if (table == nullptr) count = 0;
  add(count, table);
  KwLog(KW_LOG_CONFIG, added, static_cast<int>(count), m.file.c_str());
  return 0;
}

// Serves plug-ins and runtimes alike, so a runtime failing here gives 14 and the plug-in message,
// not 13. InitializePlugin comes first and may prepare what the later exports hand over.
int CallOptionalExports(Module& m, KwExecAPI* api) {
  const char* file = m.file.c_str();
  if (auto init = Export<KwInitializePluginFn>(m, "InitializePlugin")) {
    // Null means that the configuration has no parameter text; a text that is present but empty
    // arrives as "". The pointer refers to the module's own copy and holds until
    // KwFreeModuleParams.
    const char* params = m.hasParams ? m.params.c_str() : nullptr;
    if (init(api, params) == 0) return PluginFailure("Failed to initialize plugin %s", m.file);
    KwLog(KW_LOG_CONFIG, "Initialized plugin %s with params %s", file, params != nullptr ? params : "(null)");
  }
  if (int rc = TakeTable<KwGetDataBlockDefsFn, DataBlockDef>(m, "GetDataBlockDefs", KwRegistryAddDataBlockTable,
                                                             "Failed to load data block definitions in %s",
                                                             "Added %d data blocks from %s"))
    return rc;
  if (int rc = TakeTable<KwGetFunctionDefsFn, FunctionDef>(m, "GetFunctionDefs", KwRegistryAddFunctionTable,
                                                           "Failed to load function definitions in %s",
                                                           "Added %d functions from %s"))
    return rc;
  if (auto getRetain = Export<KwGetRetainMemoryServicesFn>(m, "GetRetainMemoryServices")) {
    int32_t count = 0;
    RetainService* table = nullptr;
    if (getRetain(&count, &table) == 0) return PluginFailure("Failed to load RETAIN memory services from %s", m.file);
    KwLog(KW_LOG_CONFIG, "Registering %d RETAIN memory service%s from %s", static_cast<int>(count),
          count == 1 ? "" : "s", file);
    // Zero services with a null table is accepted. A negative count also passes, and the loop
    // below then registers nothing.
    if (count > 0 && table == nullptr)
      return PluginFailure("Failed to register RETAIN memory services from %s", m.file);
    // A RetainService record is 28 bytes: seven 32-bit fields.
    const auto* base = reinterpret_cast<const uint8_t*>(table);
    // The step is taken in bytes: the third record (i = 2) starts at byte 56. Services registered
    // before a failing one are not taken back here.
    for (int32_t i = 0; i < count; ++i) {
      const auto* service = reinterpret_cast<const RetainService*>(base + 28 * static_cast<size_t>(i));
      if (g_links.registerRetainService != nullptr && g_links.registerRetainService(service) == 0)
        return PluginFailure("Failed to register RETAIN memory services from %s", m.file);
    }
  }
  if (auto link = Export<KwLinkKwExecAPIFn>(m, "LinkKwExecAPI")) {
    if (link(api) == 0) return PluginFailure("Failed to link KWEXEC API to %s", m.file);
    KwLog(KW_LOG_CONFIG, "Linked KWEXEC API to %s", file);
  }
  if (auto getPars = Export<KwGetPluginParDatabaseFn>(m, "GetPluginParDatabase")) {
    ParEntry* pars = getPars();
    if (pars == nullptr) return PluginFailure("Failed parameters table from %s", m.file);
    if (g_links.registerParTable != nullptr && g_links.registerParTable(pars) == 0)
      return PluginFailure("Failed parameters table from %s", m.file);
    KwLog(KW_LOG_CONFIG, "Added parameters from %s", file);
  }
  if (void* write = FindExport(m, "KwWriteParameter")) {
    if (g_links.addWriteFallback != nullptr && g_links.addWriteFallback(write) == 0)
      return PluginFailure("Failed to add WriteParameter callback from %s", m.file);
    KwLog(KW_LOG_CONFIG, "Added WriteParameter callback from %s", file);
  }
  if (void* read = FindExport(m, "KwReadParameter")) {
    if (g_links.addReadFallback != nullptr && g_links.addReadFallback(read) == 0)
      return PluginFailure("Failed to add ReadParameter callback from %s", m.file);
    KwLog(KW_LOG_CONFIG, "Added ReadParameter callback from %s", file);
  }
  return 0;
}

Module MakeModule(const KwModuleEntry& entry, bool runtime) {
  Module m;
  m.file = entry.file;
  m.prefix = entry.prefix;
  m.hasParams = entry.hasParams;
  m.params = entry.params;
  m.runtime = runtime;
  return m;
}

void Destroy(std::vector<Module>& modules, const char* format) {
  for (Module& m : modules) {
    if (m.handle == nullptr || m.destroyed) continue;
    // Set before the call, so the module is skipped next time whether or not it exports
    // DestroyPlugin.
    m.destroyed = true;
    if (auto destroy = Export<KwDestroyPluginFn>(m, "DestroyPlugin")) {
      destroy();
      KwLog(KW_LOG_CONFIG, format, m.file.empty() ? "NULL" : m.file.c_str());
    }
  }
}

// Expects DestroyPlugin to have run, because the module's code may be unmapped after dlclose. A
// module that failed to open has a null handle and is only forgotten.
void Close(std::vector<Module>& modules) {
  for (Module& m : modules) {
    if (m.handle != nullptr) dlclose(m.handle);
    m.handle = nullptr;
  }
  modules.clear();
}

}  // namespace

// Copies the links. They must be in place before KwLoadModules, or the tables handed over during
// loading are lost without an error.
void KwModulesSetLinks(const KwModuleLinks& links) { g_links = links; }

int KwLoadModules(const std::vector<KwModuleEntry>& runtimes, const std::vector<KwModuleEntry>& plugins, KwExecAPI* api,
                  KwRuntimeServices* services) {
  g_runtimes.clear();
  g_plugins.clear();
  // Sized before any module loads, because LoadRuntime writes by index; a runtime that fails or is
  // never reached keeps its null.
  g_runtimeData.assign(runtimes.size(), nullptr);
  // Both lists are complete before the first module is called. Growing them later would move the
  // entries and with them the parameter texts whose addresses plug-ins were given.
  for (const auto& entry : runtimes) g_runtimes.push_back(MakeModule(entry, true));
  for (const auto& entry : plugins) g_plugins.push_back(MakeModule(entry, false));

  KwLog(KW_LOG_BASIC, "** Loading runtimes");
  if (g_runtimes.empty()) {
    KwLog(KW_LOG_BASIC, "Missing runtime definitions");
    KwLog(KW_LOG_BASIC, "!! Runtime loader error");
    return 13;
  }
  for (uint32_t i = 0; i < g_runtimes.size(); ++i)
    if (int rc = LoadRuntime(g_runtimes[i], i, services)) return rc;

  KwLog(KW_LOG_BASIC, "** Loading plugins");
  for (Module& m : g_plugins)
    if (int rc = OpenPlugin(m)) return rc;

  for (Module& m : g_plugins)
    if (int rc = CallOptionalExports(m, api)) return rc;
  for (Module& m : g_runtimes)
    if (int rc = CallOptionalExports(m, api)) return rc;
  return 0;
}

void KwFreeModuleParams() {
  for (auto* list : {&g_plugins, &g_runtimes}) {
    for (Module& m : *list) {
      m.hasParams = false;
      // Swapping with an empty string releases the memory, which clear() need not do.
      std::string().swap(m.params);
    }
  }
}

// Counts the configured runtimes, those without a record included, so callers must test each
// record for null.
uint32_t KwModuleRuntimeCount() { return static_cast<uint32_t>(g_runtimeData.size()); }

RuntimeData* KwModuleRuntimeData(uint32_t index) {
  return index < g_runtimeData.size() ? g_runtimeData[index] : nullptr;
}

void KwDestroyModules() {
  Destroy(g_plugins, "Destroyed plugin %s");
  Destroy(g_runtimes, "Destroyed runtime %s");
}

void KwCloseModules() {
  // Does nothing for modules already destroyed, so KwCloseModules works both after
  // KwDestroyModules and on its own, as after a failed start.
  KwDestroyModules();
  Close(g_plugins);
  Close(g_runtimes);
  // The records came from the modules just closed, so the pointers to them must go as well.
  g_runtimeData.clear();
}
