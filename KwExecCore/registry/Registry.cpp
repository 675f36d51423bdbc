/*
 * Collects tables of function and data-block definitions and merges them into lists for lookup and
 * placement. Adding a table only notes its pointer and row count; ProcessConfiguration later
 * copies the rows out. Functions of the same name collapse into one entry, where the last table
 * wins, whereas data-block rows are kept even when they repeat. The order of calls therefore
 * decides the result: the modules' tables first, KwAppendCoreDefinitions next, then the merge, and
 * lookups after that.
 */
#include "registry/Registry.h"

#include <cstring>
#include <map>
#include <string>

#include "modules/RuntimeSetup.h"
#include "registry/MemoryAreas.h"
#include "sched/TaskControl.h"
#include "system/SysTime.h"
#include "trace/KwLog.h"
#include "trace/TraceArea.h"

namespace {

// Borrows the rows: only the pointer is kept, so the array must stay valid and in place until the
// merge has copied it.
struct FunctionTable {
  uint32_t count;
  const FunctionDef* rows;
};
struct DataBlockTable {
  uint32_t count;
  const DataBlockDef* rows;
};

std::vector<FunctionTable> g_functionTables;
std::vector<DataBlockTable> g_blockTables;
std::vector<FunctionDef> g_functions;
std::vector<DataBlockDef> g_blocks;
// Maps a name to a position in g_functions. KwFindFunction uses that position unchecked, so the
// two must be filled and cleared together.
std::map<std::string, size_t> g_index;
uint32_t g_coreBlockIndex = 0;
bool g_coreAppended = false;

// The name of a row, read within its 32 bytes whether or not it is terminated.
std::string RowName(const FunctionDef& row) { return std::string(row.name, strnlen(row.name, sizeof(row.name))); }

// The row starts zeroed and the last byte of the name is left alone, so the name stays terminated;
// a longer one is cut off.
FunctionDef CoreRow(const char* name, void* function) {
  FunctionDef row{};
  row.kind = KWFUNCT_PLC;
  row.function = function;
  strncpy(row.name, name, sizeof(row.name) - 1);
  return row;
}

// Rows whose functions are not part of this build keep their place with a
// NULL function and are left out of the merge.
FunctionDef g_coreFunctions[] = {
    CoreRow("_plcerror", reinterpret_cast<void*>(&_plcerror)),
    CoreRow("_checkptr", reinterpret_cast<void*>(&_checkptr)),
    CoreRow("GetDBAddress", reinterpret_cast<void*>(&KwGetDataBlockAddress)),
    CoreRow("GetTime_us", reinterpret_cast<void*>(&GetTime_us)),
    CoreRow("GetTime_ns", reinterpret_cast<void*>(&GetTime_ns)),
    CoreRow("GetEpochTime_s", reinterpret_cast<void*>(&GetEpochTime_s)),
    CoreRow("SignalTask", reinterpret_cast<void*>(&SignalTask)),
    CoreRow("sysGetTime", reinterpret_cast<void*>(&sysGetTime)),
    CoreRow("sysSetTime", reinterpret_cast<void*>(&sysSetTime)),
    CoreRow("sysTraceLog", reinterpret_cast<void*>(&sysTraceLog)),
    CoreRow("GetTime_ms", reinterpret_cast<void*>(&GetTime_ms)),
    CoreRow("sysSetTimezone", reinterpret_cast<void*>(&sysSetTimezone)),
    CoreRow("sysGetTimezone", reinterpret_cast<void*>(&sysGetTimezone)),
};
// Owns the filtered core rows that a registered table points at; resizing it after registration
// could leave that pointer dangling.
std::vector<FunctionDef> g_coreFunctionRows;

}  // namespace

void KwRegistryAddFunctionTable(uint32_t count, const FunctionDef* table) {
  if (count > 0 && table != nullptr) g_functionTables.push_back({count, table});
}

void KwRegistryAddDataBlockTable(uint32_t count, const DataBlockDef* table) {
  if (count > 0 && table != nullptr) g_blockTables.push_back({count, table});
}

const FunctionDef* KwCoreFunctionTable(uint32_t* count) {
  *count = sizeof(g_coreFunctions) / sizeof(g_coreFunctions[0]);
  return g_coreFunctions;
}

// A second call does nothing, even with other configuration blocks, until KwRegistryClear resets
// the flag.
void KwAppendCoreDefinitions(const DataBlockDef* configBlocks, uint32_t configCount) {
  if (!g_coreAppended) {
    uint32_t builtinCount = 0;
    const DataBlockDef* builtins = KwCoreDataBlockTable(&builtinCount);
    // Counting the rows before the built-ins are added yields their start in the concatenated
    // list: module tables of 3 and 5 blocks give index 8.
    size_t before = 0;
    for (const auto& t : g_blockTables) before += t.count;
    g_coreBlockIndex = static_cast<uint32_t>(before);
    KwRegistryAddDataBlockTable(builtinCount, builtins);
    KwLog(KW_LOG_CONFIG, "Added %d internal data blocks", static_cast<int>(builtinCount));
    if (configCount > 0 && configBlocks != nullptr) {
      KwRegistryAddDataBlockTable(configCount, configBlocks);
      KwLog(KW_LOG_CONFIG, "Added %d configuration data blocks", static_cast<int>(configCount));
    }
    g_coreFunctionRows.clear();
    for (const FunctionDef& row : g_coreFunctions)
      if (row.function != nullptr) g_coreFunctionRows.push_back(row);
    KwRegistryAddFunctionTable(static_cast<uint32_t>(g_coreFunctionRows.size()), g_coreFunctionRows.data());
    KwLog(KW_LOG_CONFIG, "Added %d internal functions", static_cast<int>(g_coreFunctionRows.size()));
    g_coreAppended = true;
  }
}

std::vector<DataBlockDef> KwCollectDataBlocks() {
  std::vector<DataBlockDef> rows;
  for (const auto& t : g_blockTables) rows.insert(rows.end(), t.rows, t.rows + t.count);
  return rows;
}

static void MergeFunctions() {
  g_functions.clear();
  g_index.clear();
  size_t room = 0;
  for (const auto& t : g_functionTables) room += t.count;
  g_functions.reserve(room);
  for (const auto& t : g_functionTables) {
    for (uint32_t i = 0; i < t.count; ++i) {
      const FunctionDef& row = t.rows[i];
      std::string name = RowName(row);
      if (name.empty())
        KwLog(KW_LOG_BASIC, "** ERROR: PLC function at %08x has no name!",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(row.function)));
      // An existing name keeps its position and emplace returns it. For rows A, B, A the second A
      // overwrites slot 0 and B stays at 1; a core function, merged last, thus replaces a module's
      // function of the same name.
      auto [it, added] = g_index.emplace(name, g_functions.size());
      if (added)
        g_functions.push_back(row);
      else
        g_functions[it->second] = row;
    }
  }
}

// One runtime without tasks ends the call before the merge, leaving the lists as they were; a
// placement failure comes after it, so the lists are then already filled.
int32_t ProcessConfiguration(const std::vector<KwRuntimeSetup>& runtimes) {
  KwLog(KW_LOG_CONFIG, "Task definitions .. ");
  size_t tasks = 0;
  for (size_t i = 0; i < runtimes.size(); ++i) {
    if (runtimes[i].tasks.empty()) {
      KwLog(KW_LOG_CONFIG, "No task definition found for runtime %d", static_cast<int>(i));
      return -1;
    }
    tasks += runtimes[i].tasks.size();
  }
  // These are copies, so the addresses set by KwPlaceDataBlocks land in g_blocks and not in the
  // registered tables.
  g_blocks = KwCollectDataBlocks();
  MergeFunctions();
  KwLog(KW_LOG_CONFIG, "Tasks .. %d processed", static_cast<int>(tasks));
  KwLog(KW_LOG_CONFIG, "Data blocks .. %d processed", static_cast<int>(g_blocks.size()));
  KwLog(KW_LOG_CONFIG, "Functions .. %d processed", static_cast<int>(g_functions.size()));
  return KwPlaceDataBlocks(g_blocks) ? 0 : -1;
}

extern "C" uint32_t KwFindFunction(const char* name, void** function) {
  if (name == nullptr || function == nullptr) return 0;
  auto it = g_index.find(name);
  if (it == g_index.end()) return 0;
  *function = g_functions[it->second].function;
  return 1;
}

const std::vector<FunctionDef>& KwRegistryFunctions() { return g_functions; }
std::vector<DataBlockDef>& KwRegistryDataBlocks() { return g_blocks; }
uint32_t KwRegistryCoreBlockIndex() { return g_coreBlockIndex; }

void KwRegistryClear() {
  g_functionTables.clear();
  g_blockTables.clear();
  g_functions.clear();
  g_blocks.clear();
  g_index.clear();
  g_coreFunctionRows.clear();
  g_coreBlockIndex = 0;
  g_coreAppended = false;
}
