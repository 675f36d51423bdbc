/*
 * Builds the descriptor tables of data blocks, functions and tasks and points each runtime's
 * record at them. KwFillRuntimeRecords reads the registry, the task control blocks and the
 * configuration, so these must be complete, and the modules loaded, before it runs. The block and
 * function tables are shared by all runtimes, while the task tables are one array cut into
 * consecutive slices. The records hold plain pointers into the vectors here, so the vectors must
 * not grow or shrink until KwFreeRuntimeRecords has cleared those pointers.
 */
#include "modules/RuntimeRecords.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KwInternalError.h"
#include "modules/ModuleLoader.h"
#include "registry/MemoryAreas.h"
#include "registry/Registry.h"
#include "trace/KwLog.h"

namespace {

// Offsets of the fields of a TCB that the task links point at.
constexpr size_t kTcbSize = 536;
constexpr size_t kTcbRunInitOnce = 4;
constexpr size_t kTcbStatus = 16;
constexpr size_t kTcbInit = 20;
constexpr size_t kTcbInput = 24;
constexpr size_t kTcbMain = 28;
constexpr size_t kTcbOutput = 32;
constexpr size_t kTcbId = 0;
constexpr size_t kTcbName = 52;
constexpr size_t kTcbNameSize = 64;
// Places in the TCB block; tasks from index 100 on get no TCB.
constexpr size_t kTcbPlaces = 100;

std::vector<DataBlockDescriptor> g_blockDescs;
std::vector<FunctionDescriptor> g_functionDescs;
std::vector<TaskDescriptor> g_taskDescs;
std::vector<TaskLink> g_taskLinks;
std::vector<TaskStatus> g_taskStatus;
std::vector<char*> g_fileNames;  // source and debug names, freed at shutdown
int g_breakpointRuntime = -1;

// Writes the lowest byte first and drops what does not fit: 0x1234 in two bytes becomes 34 12.
// Bytewise writing also makes the alignment of the target irrelevant.
void PutLe(uint8_t* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Keeps the low 32 bits, the width of the address fields it is written to.
uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// For index 0, the prefix "Line1" and the source format, this gives "Line1_PlcSource0.bin";
// without a prefix, "PlcSource0.bin". The result is a heap copy that g_fileNames owns, so callers
// must not free it.
char* RuntimeFileName(const char* format, size_t index, const char* prefix) {
  char name[300];
  char base[64];
  snprintf(base, sizeof(base), format, static_cast<int>(index));
  if (prefix != nullptr && prefix[0] != '\0')
    snprintf(name, sizeof(name), "%s_%s", prefix, base);
  else
    snprintf(name, sizeof(name), "%s", base);
  char* copy = strdup(name);
  g_fileNames.push_back(copy);
  return copy;
}

void BuildBlockDescriptors() {
  const auto& blocks = KwRegistryDataBlocks();
  g_blockDescs.assign(blocks.size(), DataBlockDescriptor{});
  for (size_t i = 0; i < blocks.size(); ++i) {
    const DataBlockDef& b = blocks[i];
    DataBlockDescriptor& d = g_blockDescs[i];
    d.img = b.img;
    // The mask strips the attribute bits from the type; RETAIN is carried over to the flags below.
    d.type = b.type & KW_DB_TYPE_MASK;
    PutLe(d.number, b.id, 2);
    PutLe(d.address, b.address, 4);
    PutLe(d.elems, b.elems, 4);
    PutLe(d.elemSize, b.datasize, 2);
    d.access = static_cast<uint8_t>(b.access);
    d.flags = b.flags;
    if (b.resetOnRestart) d.flags |= KW_DBDESC_RESET_ON_RESTART;
    // Compares with the whole mask, so a block with only some of the KW_DB_RETAIN bits is not
    // marked.
    if ((b.type & KW_DB_RETAIN) == KW_DB_RETAIN) d.flags |= KW_DBDESC_RETAIN;
    if (b.codeBlock) d.flags |= KW_DBDESC_CODE;
  }
}

void BuildFunctionDescriptors() {
  g_functionDescs.clear();
  for (const FunctionDef& f : KwRegistryFunctions()) {
    // Other kinds are left out, so a descriptor's index is not the function's index in the
    // registry.
    if (f.kind != KWFUNCT_PLC) continue;
    FunctionDescriptor d{};
    // At most size - 1 characters are copied into a zeroed record, so a long name is cut but stays
    // terminated.
    memcpy(d.name, f.name, strnlen(f.name, sizeof(d.name) - 1));
    PutLe(d.address, Addr(f.function), 4);
    g_functionDescs.push_back(d);
  }
}

void BuildTaskRecords(const std::vector<KwRuntimeSetup>& runtimes) {
  size_t total = 0;
  for (const auto& rt : runtimes) total += rt.tasks.size();
  // All three arrays get their final size before the loop, because the links store addresses of
  // g_taskStatus elements, which a later growth would invalidate.
  g_taskDescs.assign(total, TaskDescriptor{});
  g_taskLinks.assign(total, TaskLink{});
  g_taskStatus.assign(total, TaskStatus{});
  auto* tcbs = static_cast<uint8_t*>(KwCoreBlockAddress(KW_DB_PLC_TCB));
  size_t t = 0;
  for (const auto& rt : runtimes) {
    for (const KwTaskSetup& task : rt.tasks) {
      TaskDescriptor& d = g_taskDescs[t];
      TaskLink& l = g_taskLinks[t];
      TaskStatus& s = g_taskStatus[t];
      d.flags = KW_TASKDESC_FLAGS | (task.timeProgrammable ? KW_TASKDESC_PROGRAMMABLE : 0) |
                (task.processImage ? KW_TASKDESC_PROCIMAGE : 0);
      d.one = 1;
      d.periodUs = task.periodUs;
      s.periodUs = task.periodUs;
      // The links point into the status record, so a reader sees the current values and not a copy
      // from start-up.
      l.period = &s.periodUs;
      l.lastExecTime = &s.lastExecUs;
      l.cycleCount = &s.cycleCount;
      l.running = &s.running;
      l.longestExecTime = &s.longestExecUs;
      // Without a TCB the task keeps its period and counters, but its id stays 0, its name empty
      // and its body links null.
      if (tcbs != nullptr && t < kTcbPlaces) {
        // Tasks are numbered across runtimes: with 3 tasks in the first runtime, the first task of
        // the second has t = 3 and its TCB at byte 1608.
        uint8_t* tcb = tcbs + t * kTcbSize;
        uint16_t id;
        memcpy(&id, tcb + kTcbId, sizeof(id));
        d.id = id;
        l.taskId = id;
        const char* name = reinterpret_cast<const char*>(tcb + kTcbName);
        // The source field is read for at most 64 bytes, terminated or not. A shorter name is
        // padded with zeros; one that fills d.name has no terminator.
        memcpy(d.name, name, std::min(strnlen(name, kTcbNameSize), sizeof(d.name)));
        // These are the addresses of the TCB's slots, not the bodies themselves, so a body entered
        // later is found through the same link.
        l.mainBody = reinterpret_cast<void**>(tcb + kTcbMain);
        l.initBody = reinterpret_cast<void**>(tcb + kTcbInit);
        l.bodyA = reinterpret_cast<void**>(tcb + kTcbInput);
        l.bodyB = reinterpret_cast<void**>(tcb + kTcbOutput);
        l.runInitOnce = tcb + kTcbRunInitOnce;
        // The reverse link: the TCB gets the address of its status record.
        uint32_t status = Addr(&s);
        memcpy(tcb + kTcbStatus, &status, sizeof(status));
      }
      ++t;
    }
  }
}

}  // namespace

int KwFillRuntimeRecords(const std::vector<KwRuntimeSetup>& runtimes, const char* filePrefix) {
  KwLog(KW_LOG_BASIC, "** Configuring the PLC runtimes");
  g_breakpointRuntime = -1;
  for (size_t i = 0; i < runtimes.size(); ++i) {
    RuntimeData* rd = KwModuleRuntimeData(static_cast<uint32_t>(i));
    // A missing record is passed over here and caught in the second loop. This check comes before
    // any table is built, so a configuration with two breakpoint runtimes returns 18 with all
    // records unchanged.
    if (rd == nullptr || rd->breakpointSupport == 0) continue;
    if (g_breakpointRuntime >= 0) {
      KwLog(KW_LOG_CONFIG, "Multiple breakpoints management (RT: %d)", static_cast<int>(i));
      KwLog(KW_LOG_BASIC, "!! PLC configuration error");
      return 18;
    }
    g_breakpointRuntime = static_cast<int>(i);
  }
  BuildBlockDescriptors();
  BuildFunctionDescriptors();
  BuildTaskRecords(runtimes);

  // Start of the current runtime's slice: with 3 and 2 tasks the slices start at 0 and 3. It must
  // advance in the order that BuildTaskRecords used.
  size_t firstTask = 0;
  for (size_t i = 0; i < runtimes.size(); ++i) {
    const KwRuntimeSetup& rt = runtimes[i];
    RuntimeData* rd = KwModuleRuntimeData(static_cast<uint32_t>(i));
    if (rd == nullptr) {
      // Every runtime handed over its record while loading; without one the
      // core cannot go on.
      KwLog(KW_LOG_BASIC, "!! Internal program error: runtime %d has no runtime data", static_cast<int>(i));
      KW_INTERNAL_ERROR();
    }
    rd->loaded = 0;
    rd->fault = 0;
    rd->error = 0;
    rd->runtimeNumber = rt.number;
    rd->taskCount = static_cast<uint32_t>(rt.tasks.size());
    bool hasTasks = !rt.tasks.empty();
    // A runtime without tasks gets null, since firstTask may already equal the array size and
    // index no element.
    rd->tasks = hasTasks ? &g_taskDescs[firstTask] : nullptr;
    rd->taskLinks = hasTasks ? &g_taskLinks[firstTask] : nullptr;
    rd->taskStatus = hasTasks ? &g_taskStatus[firstTask] : nullptr;
    firstTask += rt.tasks.size();
    rd->dataBlockCount = static_cast<uint32_t>(g_blockDescs.size());
    rd->functionCount = static_cast<uint32_t>(g_functionDescs.size());
    rd->dataBlocks = g_blockDescs.empty() ? nullptr : g_blockDescs.data();
    rd->functions = g_functionDescs.empty() ? nullptr : g_functionDescs.data();
    rd->codeFile = rt.codeFile;
    rd->faultFile = rt.faultFile;
    rd->retainImage = rt.retainImage;
    rd->secondaryCodeFile = rt.secondaryCodeFile;
    rd->compilerCommandLine = rt.compilerCommandLine;
    rd->targetId = rt.targetId;
    rd->targetComm = rt.targetComm;
    rd->sourceDownload = rt.sourceDownload;
    rd->debugDownload = rt.debugDownload;
    rd->sourceFile = RuntimeFileName("PlcSource%d.bin", i, filePrefix);
    rd->debugFile = RuntimeFileName("PlcDebug%d.bin", i, filePrefix);
    rd->startHoldOffUs = 0;
  }
  return 0;
}

int KwBreakpointRuntime() { return g_breakpointRuntime; }

// Must run before KwCloseModules, which sets the runtime count to 0 and would leave the loop
// nothing to clear.
void KwFreeRuntimeRecords() {
  for (uint32_t i = 0; i < KwModuleRuntimeCount(); ++i) {
    RuntimeData* rd = KwModuleRuntimeData(i);
    if (rd == nullptr) continue;
    rd->sourceFile = nullptr;
    rd->debugFile = nullptr;
    rd->tasks = nullptr;
    rd->taskLinks = nullptr;
    rd->taskStatus = nullptr;
    rd->dataBlocks = nullptr;
    rd->functions = nullptr;
    rd->taskCount = rd->dataBlockCount = rd->functionCount = 0;
  }
  // Freed only after the records have let go of the names; the same order holds for the vectors
  // below.
  for (char* name : g_fileNames) free(name);
  g_fileNames.clear();
  g_blockDescs.clear();
  g_functionDescs.clear();
  g_taskDescs.clear();
  g_taskLinks.clear();
  g_taskStatus.clear();
  g_breakpointRuntime = -1;
}
