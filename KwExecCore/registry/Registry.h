// The function and data-block registry: the definition tables handed over by
// the modules and the core, merged once during start-up into one function
// list with a name index and one data-block list. Written only by KwXInit on
// the host's thread; read-only (and lock-free) afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "KwDataBlockDef.h"
#include "KwFunctionDef.h"

struct KwRuntimeSetup;

// Definition tables in merge order. The module loader adds each module's
// tables as the module hands them over (plug-ins first, then run-time
// modules); KwAppendCoreDefinitions adds the core's behind them.
void KwRegistryAddFunctionTable(uint32_t count, const FunctionDef* table);
void KwRegistryAddDataBlockTable(uint32_t count, const DataBlockDef* table);

// Start-up: appends the core's built-in data blocks, the configuration's db
// records (count 0: none) and the core's built-in functions behind the
// modules' tables.
void KwAppendCoreDefinitions(const DataBlockDef* configBlocks, uint32_t configCount);

// The data-block rows of every table, concatenated in merge order.
std::vector<DataBlockDef> KwCollectDataBlocks();

// Start-up: checks the tasks of every runtime, merges the data-block and
// function tables and places and binds the data blocks. 0, or -1 on failure.
int32_t ProcessConfiguration(const std::vector<KwRuntimeSetup>& runtimes);

// Exact, case-sensitive lookup; 1 and *function set, or 0 and *function
// unchanged. Valid once ProcessConfiguration has run.
extern "C" uint32_t KwFindFunction(const char* name, void** function);

// The merged lists (valid after ProcessConfiguration).
const std::vector<FunctionDef>& KwRegistryFunctions();
std::vector<DataBlockDef>& KwRegistryDataBlocks();

// Index of the core's first built-in row in the merged data-block list.
uint32_t KwRegistryCoreBlockIndex();

// The core's built-in function table (merged last).
const FunctionDef* KwCoreFunctionTable(uint32_t* count);

// Shutdown: forgets every table and empties the merged lists and the index.
void KwRegistryClear();
