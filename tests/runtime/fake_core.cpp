/*
 * Stands in for the PLC core that the runtime module normally runs under. The constructor fills
 * the API and service tables with recording doubles, describes three tasks, two data blocks and a
 * small IEC library, and hands all of it to the runtime through its data record. The code file is
 * an in-memory map reached through a single stream, and a save reaches that map only when it ends
 * successfully. The doubles are plain functions without a context argument, so they find their
 * state through one global pointer, and one fake core can be live at a time.
 */
#include "fake_core.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "KwModuleSupport.h"
#include "KwParameters.h"

// Set by the constructor and cleared by the destructor. Destroy the old core before building a new
// one: a destructor running afterwards would null the pointer of its successor.
FakeCore* g_core = nullptr;

namespace {

// Overlay for the rows of the runtime's parameter table, which ends at a row whose first is 0. The
// fields add up to 16 bytes only with 4-byte pointers: 2+1+1+4+2+1+1+4.
struct ParRow {
  uint16_t first;
  uint8_t reserved;
  uint8_t type;
  void* data;
  uint16_t count;
  uint8_t bit;
  uint8_t access;
  void* notify;
};
static_assert(sizeof(ParRow) == 16);

// Maps at exactly the given address or returns null. MAP_FIXED_NOREPLACE makes an occupied range
// fail instead of silently replacing what is there, and PROT_EXEC is needed because tests call
// task bodies inside the code area.
void* MapAt(uintptr_t address, uint32_t size) {
  void* p = mmap(reinterpret_cast<void*>(address), size, PROT_READ | PROT_WRITE | PROT_EXEC,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // qemu-user may place a mapping elsewhere instead of failing.
  if (reinterpret_cast<uintptr_t>(p) != address) {
    munmap(p, size);
    return nullptr;
  }
  return p;
}

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Writes byte by byte, so p needs no alignment: 0x12345678 is stored as 78 56 34 12.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// --- API doubles -----------------------------------------------------------
void FakeLog(uint32_t level, const char* format, ...) {
  char line[600];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  g_core->logs.push_back(line);
}
HostInitBlock* FakeHost() { return &g_core->host; }
uint32_t FakeRun(uint16_t rt, uint32_t cold) {
  g_core->runs.push_back(cold);
  return 1;
}
// Also logged among the HMI calls, so that a test can check where the halt falls relative to the
// hooks.
uint32_t FakeHalt(uint16_t rt) {
  g_core->halts++;
  g_core->hmiCalls.push_back("halt");
  return 1;
}

// --- Run-time service doubles ----------------------------------------------
uint32_t FakeInitLoad(uint16_t rt, uint32_t mode, uint16_t* error) {
  g_core->initLoads.push_back(mode);
  // Runs in the middle of a load, before the result is returned, which lets a test write a command
  // at that moment.
  if (g_core->onInitLoad) g_core->onInitLoad();
  if (!g_core->initLoadResult) *error = g_core->initLoadError;
  return g_core->initLoadResult;
}
uint32_t FakeEndLoad(uint16_t rt, uint32_t ok, uint32_t mode, uint16_t* error) {
  // Recorded before the refusal below overwrites *error, so the entry holds the code the loader
  // passed in, not endLoadError.
  g_core->endLoads.push_back({ok, mode, *error});
  if (!g_core->endLoadResult) *error = g_core->endLoadError;
  return g_core->endLoadResult;
}
uint32_t FakeCodeInitLoad(uint16_t rt) {
  FakeCore& c = *g_core;
  if (c.stream != FakeCore::Stream::none) return 0;
  auto it = c.files.find(c.rd->codeFile);
  if (it == c.files.end()) return 0;
  c.stream = FakeCore::Stream::load;
  c.streamName = it->first;
  c.codeFileOpens++;
  return 1;
}
uint32_t FakeCodeRead(uint16_t rt, void* buffer, uint32_t offset, uint32_t length) {
  FakeCore& c = *g_core;
  if (c.stream != FakeCore::Stream::load) return 0;
  const std::vector<uint8_t>& f = c.files[c.streamName];
  // Testing offset first keeps the subtraction from wrapping. With a 100-byte file, offset 90 and
  // length 20 are refused because 20 > 10; nothing is copied.
  if (offset > f.size() || length > f.size() - offset) return 0;
  memcpy(buffer, f.data() + offset, length);
  return 1;
}
// Ends a load or abandons a save: bytes collected so far stay out of files, so the stored image is
// unchanged.
void FakeCodeClose(uint16_t rt) {
  g_core->stream = FakeCore::Stream::none;
  g_core->codeFileCloses++;
}
uint32_t FakeCodeInitSave(uint16_t rt) {
  FakeCore& c = *g_core;
  if (c.stream != FakeCore::Stream::none || c.failInitSave) return 0;
  c.stream = FakeCore::Stream::save;
  c.streamName = c.rd->codeFile;
  c.saving.clear();
  c.codeFileOpens++;
  return 1;
}
uint32_t FakeCodeWrite(uint16_t rt, const void* buffer, uint32_t offset, uint32_t length) {
  FakeCore& c = *g_core;
  if (c.stream != FakeCore::Stream::save || c.failWrite) return 0;
  if (c.saving.size() < offset + length) c.saving.resize(offset + length);
  memcpy(c.saving.data() + offset, buffer, length);
  return 1;
}
uint32_t FakeCodeEndSave(uint16_t rt) {
  FakeCore& c = *g_core;
  // A refused end leaves the stream open, so the caller still has to close it before another load
  // or save can start.
  if (c.stream != FakeCore::Stream::save || c.failEndSave) return 0;
  c.files[c.streamName] = c.saving;
  c.stream = FakeCore::Stream::none;
  c.codeFileCloses++;
  return 1;
}

uint32_t TestAdd(uint32_t a, uint32_t b) { return a + b; }
uint32_t IecTwice(uint32_t x) { return 2 * x; }

void Hmi(const char* what) { g_core->hmiCalls.push_back(what); }
const KwRtHmiHooks kHmiHooks = {
    [] { Hmi("lockDrawing"); },  [] { Hmi("unlockDrawing"); }, [] { Hmi("lockEvents"); },
    [] { Hmi("unlockEvents"); }, [] { Hmi("lockTrend"); },     [] { Hmi("unlockTrend"); },
    [] { Hmi("free"); },         [] { Hmi("clearReady"); },    [] { Hmi("forgetControls"); },
};

// A row is 36 bytes: a name of at most 31 characters, ended by the zeros from memset, then the
// 32-bit function address at offset 32.
void FillFunctionRow(uint8_t* row, const char* name, const void* fn) {
  memset(row, 0, 36);
  strncpy(reinterpret_cast<char*>(row), name, 31);
  PutLe32(row + 32, Addr(fn));
}

void FillBlock(DataBlockDescriptor& d, uint8_t type, uint16_t number, const void* address, uint32_t elems,
               uint16_t size) {
  d.img = 0;
  d.type = type;
  PutLe16(d.number, number);
  PutLe32(d.address, Addr(address));
  PutLe32(d.elems, elems);
  PutLe16(d.elemSize, size);
  d.access = 3;
}

}  // namespace

bool FakeCore::MapFixedAreas() {
  // The outcome is kept for the whole process. A second attempt would collide with the mappings of
  // the first and fail, since they are never unmapped.
  static int state = 0;  // 0 not tried, 1 mapped, 2 failed
  if (state == 0) {
    const bool ok = MapAt(KW_RT_DATA, KW_RT_DATA_SIZE) && MapAt(KW_RT_RET, KW_RT_RET_SIZE) &&
                    MapAt(KW_RT_CODE, KW_RT_CODE_SIZE) && MapAt(KW_RT_DEBUG, KW_RT_DEBUG_SIZE);
    state = ok ? 1 : 2;
  }
  return state == 1;
}

FakeCore::FakeCore(bool fixed) {
  g_core = this;
  api.KwLog = &FakeLog;
  api.KwGetHostInitBlock = &FakeHost;
  api.KwRunPlcTasks = &FakeRun;
  api.KwHaltPlcTasks = &FakeHalt;
  services.KwPlcInitLoad = &FakeInitLoad;
  services.KwPlcEndLoad = &FakeEndLoad;
  services.KwCodeFileInitLoad = &FakeCodeInitLoad;
  services.KwCodeFileRead = &FakeCodeRead;
  services.KwCodeFileClose = &FakeCodeClose;
  services.KwCodeFileInitSave = &FakeCodeInitSave;
  services.KwCodeFileWrite = &FakeCodeWrite;
  services.KwCodeFileEndSave = &FakeCodeEndSave;

  const char* names[kTasks] = {"Fast", "Slow", "Idle"};
  const uint32_t periods[kTasks] = {10000, 100000, 0};
  for (uint32_t t = 0; t < kTasks; ++t) {
    tasks[t].id = static_cast<uint16_t>(t + 1);
    strncpy(tasks[t].name, names[t], sizeof(tasks[t].name));
    tasks[t].flags = KW_TASKDESC_FLAGS;
    tasks[t].one = 1;
    tasks[t].periodUs = periods[t];
    links[t].taskId = t + 1;
    links[t].mainBody = &tcb[t].mainBody;
    links[t].initBody = &tcb[t].initBody;
    links[t].bodyA = t == 0 ? &tcb[t].bodyA : nullptr;  // only the first task has image bodies
    links[t].bodyB = t == 0 ? &tcb[t].bodyB : nullptr;
    links[t].runInitOnce = &tcb[t].runInitOnce;
    // This link field is a plain 32-bit word, so the target's address goes in as a number.
    links[t].reserved6[0] = Addr(&tcb[t].word24);
    links[t].period = &status[t].periodUs;
    links[t].lastExecTime = &status[t].lastExecUs;
    links[t].cycleCount = &status[t].cycleCount;
    links[t].running = &status[t].running;
    links[t].longestExecTime = &status[t].longestExecUs;
  }
  FillBlock(blocks[0], 1, 0, block100, 4, 1);  // an input image, not used by the image
  // Shares its memory with the row above: four elements of 4 bytes here, the first four single
  // bytes there.
  FillBlock(blocks[1], 0, 100, block100, 4, 4);
  FillFunctionRow(reinterpret_cast<uint8_t*>(&functions[0]), "KwNop", reinterpret_cast<void*>(&IecTwice));
  FillFunctionRow(reinterpret_cast<uint8_t*>(&functions[1]), "Test_Add", reinterpret_cast<void*>(&TestAdd));

  // IEC library: slot 1 one function, slot 2 one data-block row, slot 3 two functions.
  FillFunctionRow(libraryFunctions, "IEC_TWICE", reinterpret_cast<void*>(&IecTwice));
  FillFunctionRow(libraryFunctions + 36, "IEC_A", reinterpret_cast<void*>(&IecTwice));
  FillFunctionRow(libraryFunctions + 72, "IEC_B", reinterpret_cast<void*>(&IecTwice));
  FillBlock(*reinterpret_cast<DataBlockDescriptor*>(libraryBlocks), 0, 200, block100, 1, 4);
  // Library slots are 12 bytes apart: function rows pointer at +0, block rows pointer at +4,
  // function count at +8, block count at +10. Slot 3 therefore starts at 36 and has its count of 2
  // at 44.
  PutLe32(library + 12, Addr(libraryFunctions));
  PutLe16(library + 12 + 8, 1);
  PutLe32(library + 24 + 4, Addr(libraryBlocks));
  PutLe16(library + 24 + 10, 1);
  PutLe32(library + 36, Addr(libraryFunctions + 36));
  PutLe16(library + 36 + 8, 2);

  strcpy(host.workingDir, "/nonexistent/");

  KwRtSetHmiHooks(&kHmiHooks);
  KwRtSetIecLibrary(library);
  KwRtSetIecLookup(nullptr);
  InitRuntime(&services);
  // The api table must be complete by now, because the module copies it; a test that changes an
  // entry later has to call this again.
  KwModSetApi(&api);
  rd = GetRuntimeData();

  // What the core fills before Init.
  rd->runtimeNumber = kRuntime;
  rd->targetId = const_cast<char*>(targetId.c_str());
  rd->targetComm = const_cast<char*>(targetComm.c_str());
  rd->taskCount = kTasks;
  rd->dataBlockCount = 2;
  rd->functionCount = 2;
  rd->tasks = tasks;
  rd->taskLinks = links;
  rd->taskStatus = status;
  rd->dataBlocks = blocks;
  rd->functions = functions;
  rd->codeFile = codeFile;
  rd->dataSize = KW_RT_DATA_SIZE;
  rd->retSize = KW_RT_RET_SIZE;
  rd->codeSize = KW_RT_CODE_SIZE;
  rd->debugSize = KW_RT_DEBUG_SIZE;
  if (fixed) {
    rd->data = reinterpret_cast<void*>(KW_RT_DATA);
    rd->ret = reinterpret_cast<void*>(KW_RT_RET);
    rd->code1 = reinterpret_cast<void*>(KW_RT_CODE);
    rd->debug = reinterpret_cast<void*>(KW_RT_DEBUG);
  } else {
    // The vectors are sized once and not resized here again, so the raw pointers taken below stay
    // valid.
    heapData_.resize(KW_RT_DATA_SIZE);
    heapRet_.resize(KW_RT_RET_SIZE);
    heapCode_.resize(KW_RT_CODE_SIZE);
    heapDebug_.resize(KW_RT_DEBUG_SIZE);
    rd->data = heapData_.data();
    rd->ret = heapRet_.data();
    rd->code1 = heapCode_.data();
    rd->debug = heapDebug_.data();
  }
  // A non-zero pattern makes it visible whether a load really clears DATA and retain memory.
  memset(rd->data, 0x5A, rd->dataSize);
  memset(rd->ret, 0x5A, rd->retSize);
  memset(rd->code1, 0, rd->codeSize);
}

// The module holds pointers to this object's library and to hooks that use g_core, so they are
// detached before the members go away.
FakeCore::~FakeCore() {
  KwRtSetHmiHooks(nullptr);
  KwRtSetIecLibrary(nullptr);
  KwRtSetIecLookup(nullptr);
  KwModSetApi(nullptr);
  g_core = nullptr;
}

// Returns the live variable, not a copy, or null for an unknown number. Writing through it skips
// the notify function, unlike WriteParameter.
void* FakeCore::Parameter(uint16_t number, uint8_t* type, uint8_t* access) const {
  for (const ParRow* row = reinterpret_cast<const ParRow*>(GetRuntimeParDatabase(0)); row->first; ++row) {
    if (row->first == number) {
      if (type) *type = row->type;
      if (access) *access = row->access;
      return row->data;
    }
  }
  return nullptr;
}

bool FakeCore::WriteParameter(uint16_t number, uint16_t value) {
  for (const ParRow* row = reinterpret_cast<const ParRow*>(GetRuntimeParDatabase(0)); row->first; ++row) {
    if (row->first != number) continue;
    *static_cast<uint16_t*>(row->data) = value;
    // Called after the store, so the notify function already sees the new value.
    if (row->notify != nullptr) reinterpret_cast<KwParNotifyFn>(row->notify)(1, number, 0);
    return true;
  }
  return false;
}

void FakeCore::WriteCode(const std::vector<uint8_t>& image) {
  memset(rd->code1, 0, KW_RT_CODE_SIZE);  // the area as mapped, whatever the record claims
  if (!image.empty()) memcpy(rd->code1, image.data(), std::min<size_t>(image.size(), KW_RT_CODE_SIZE));
}

void ResealImage(uint8_t* code, uint32_t areaSize) {
  // Added in 64 bits: 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and pass the limit. An oversized
  // range leaves the image untouched.
  const uint64_t summed = static_cast<uint64_t>(Le32(code + 20)) + Le32(code + 24);
  if (summed > areaSize) return;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < summed; ++i) sum += code[i];
  // The checksum does not count its own field; where the range covers it, its four old bytes are
  // taken out again.
  for (uint32_t i = 32; i < 36; ++i) sum -= code[i];
  memcpy(code + 32, &sum, 4);
}

bool FakeCore::AllTasksEmpty() const {
  void* empty = reinterpret_cast<void*>(&RtEmptyTaskBody);
  for (uint32_t t = 0; t < kTasks; ++t) {
    if (tcb[t].mainBody != empty || tcb[t].initBody != empty) return false;
    if (links[t].bodyA && (tcb[t].bodyA != empty || tcb[t].bodyB != empty)) return false;
    if (tcb[t].word24 != 0) return false;
  }
  return true;
}

// A file that cannot be opened gives an empty vector, so callers check the size.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ImagePath(const std::string& name) { return std::string(KW_RT_IMAGES) + "/" + name; }

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
