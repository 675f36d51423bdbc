// The PLC run-time module: exports, life cycle (Init, stop, reset), the
// target information block and checksums, the command register (Manage)
// with its parameters, and the reload requests of PLC code and the HMI.
#include "RuntimeModule.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "Crc16.h"
#include "HmiCharts.h"
#include "HmiControl.h"
#include "HmiDrawLock.h"
#include "HmiEvents.h"
#include "HmiInput.h"
#include "HmiModule.h"
#include "HmiResources.h"
#include "KwCodeImage.h"
#include "KwExport.h"
#include "KwLittleEndian.h"
#include "KwModule.h"
#include "KwModuleSupport.h"
#include "KwParameters.h"
#include "LinkName.h"
#include "iec/IecLibrary.h"

namespace {

// Target information block read by the programming environment, with the
// target descriptor text directly behind it.
struct TargetInfoBlock {
  uint32_t magic;  // 0
  uint32_t reserved4;
  uint32_t code1;  // 8
  uint32_t data;   // 12
  uint32_t reserved16;
  uint32_t ret;             // 20
  uint32_t dataBlockTable;  // 24
  uint32_t functionTable;   // 28
  uint32_t dataBlockCount;  // 32
  uint32_t functionCount;   // 36
  uint32_t codeSize;        // 40
  uint32_t dataSize;        // 44
  uint32_t reserved48;
  uint32_t retSize;         // 52
  uint32_t debugSize;       // 56
  uint32_t code1Again;      // 60
  uint32_t code2;           // 64
  uint32_t targetReserved;  // 68
  uint32_t debug;           // 72
  uint32_t trace;           // 76
  uint32_t traceSize;       // 80
  uint32_t reserved84[6];
  uint32_t version;    // 108
  uint32_t taskTable;  // 112
  uint32_t taskCount;  // 116
  uint32_t reserved120;
  char descriptor[232];  // 124
};
static_assert(offsetof(TargetInfoBlock, code1) == 8);
static_assert(offsetof(TargetInfoBlock, ret) == 20);
static_assert(offsetof(TargetInfoBlock, codeSize) == 40);
static_assert(offsetof(TargetInfoBlock, retSize) == 52);
static_assert(offsetof(TargetInfoBlock, code1Again) == 60);
static_assert(offsetof(TargetInfoBlock, traceSize) == 80);
static_assert(offsetof(TargetInfoBlock, version) == 108);
static_assert(offsetof(TargetInfoBlock, taskCount) == 116);
static_assert(offsetof(TargetInfoBlock, descriptor) == 124);
static_assert(sizeof(TargetInfoBlock) == 124 + 232);

constexpr uint32_t kTargetInfoMagic = 0x8E04296B;
constexpr uint32_t kLayoutSeed = 0x42040;
constexpr uint32_t kDescriptorSize = sizeof(TargetInfoBlock::descriptor);
constexpr uint32_t kLibraryQueryResult = 14;
constexpr size_t kReloadNameSize = 260;

RuntimeData g_data;
KwRuntimeServices g_services;
RtState g_state = {&g_data, &g_services, kRtLoadStartup, 0, 0, 0, 0, 0, nullptr, false};
TargetInfoBlock g_targetInfo;
uint8_t g_targetReserved[204];
uint32_t g_targetInfoCell;
uint32_t g_code1Cell;
uint32_t g_targetCrcCell;
uint32_t g_layoutCrcCell;

bool g_reloadPending;
char g_reloadFileName[kReloadNameSize];

// Set while Manage reads and runs a command of the register.
std::atomic<bool> g_commandRunning{false};

void CommandWritten(uint32_t phase, uint16_t number, uint32_t index);

// The HMI of this library: the stop takes its drawing, event and trend
// locks and unloads it (the unload frees the trends under the trend lock
// that the stop holds), a reload clears its ready flag and a reset makes it
// forget the controls that the program registered. A task halted while the
// stop holds the drawing lock borrows it to end what it draws; the unload
// takes it back first and leaves the HMI loaded while a task whose body
// runs on after the halt still has it, since that task draws into what the
// unload frees. Such a task keeps the lock past the stop, and every later
// stop and reset finds it lent again (HmiDrawLock.h): each leaves the HMI
// loaded, and the reset the controls registered (forgetting them frees the
// charts' objects), until the task lets go.
void LockDrawing() { HmiDrawLockForHalt(); }
void UnlockDrawing() { HmiDrawUnlock(); }
// Whether the drawing lock, which a halted task may have borrowed, is the
// stop's again; logs `leftAlone` when it is not.
bool DrawingTakenBack(const char* leftAlone) {
  if (HmiDrawLockTakeBack(kHmiStopLockWaitMs) == 0) return true;
  KwModLog(kRtLogBasic, "%s", leftAlone);
  return false;
}
void FreeHmiResources() {
  if (DrawingTakenBack("!! HMI left loaded: a halted task still draws with it")) HMIFreeResources();
}
void ForgetControls() {
  if (DrawingTakenBack("!! HMI controls kept: a halted task still draws with them")) HmiForgetControls();
}
constexpr KwRtHmiHooks kHmiHooks = {LockDrawing,     UnlockDrawing,    HmiLockEvents, HmiUnlockEvents, HmiLockTrends,
                                    HmiUnlockTrends, FreeHmiResources, HmiClearReady, ForgetControls};
KwRtHmiHooks g_hmi = kHmiHooks;
const uint8_t* g_library;
void* (*g_libraryLookup)(const char* name);
void (*g_releaseStrings)();

ParEntry g_parameters[] = {
    KwParRow(65030, KW_PAR_UDINT, &g_targetInfoCell, 1, KW_PAR_READ),
    KwParRow(65031, KW_PAR_UDINT, &g_code1Cell, 1, KW_PAR_READ),
    KwParRow(65032, KW_PAR_UDINT, &g_data.imageId, 1, KW_PAR_READ),
    KwParRow(65034, KW_PAR_UINT, const_cast<uint16_t*>(&g_state.loadRequest)),
    KwParRow(65037, KW_PAR_UINT, const_cast<uint16_t*>(&g_state.runtimeCommand), 1, KW_PAR_READ | KW_PAR_WRITE,
             CommandWritten),
    KwParRow(65038, KW_PAR_UDINT, &g_targetCrcCell, 1, KW_PAR_READ),
    KwParRow(65039, KW_PAR_UDINT, &g_layoutCrcCell, 1, KW_PAR_READ),
    KwParRow(65040, KW_PAR_UDINT, const_cast<uint32_t*>(&g_state.runtimeResult)),
    KwParEnd(),
};

uint16_t RuntimeNumber() { return g_data.runtimeNumber; }

// The command register: the code in bits 0-11; in the handshake form a reply
// sets bit 12 (done) or bit 13 (failed); a command with bit 14 fails.
constexpr uint16_t kCmdLoadAndSave = 0x055;
constexpr uint16_t kCmdRequestColdLoad = 0x0BB;
constexpr uint16_t kCmdStop = 0x0CC;
constexpr uint16_t kCmdClearResult = 0x0CD;
constexpr uint16_t kCmdNothing = 0x0CE;
constexpr uint16_t kCmdDescriptorAddress = 0x500;
constexpr uint16_t kCmdDescriptorSize = 0x501;
constexpr uint16_t kCmdDebugMailbox = 0x600;
constexpr uint16_t kCmdHandshakeSet = 0xFC0;
constexpr uint16_t kCmdHandshakeOff = 0xFC1;
constexpr uint16_t kCmdCodeMask = 0xFFF;
// Library queries: 0x400 alone, or a selector and a slot (bits 0-4).
constexpr uint16_t kCmdLibraryFirst = 0x400;
constexpr uint16_t kCmdLibraryLast = 0x4FF;
constexpr uint16_t kCmdLibrarySlotMask = 0x1F;
constexpr uint16_t kCmdLibrarySelectorMask = 0xFE0;
constexpr uint16_t kCmdLibraryDataBlockCount = 0x480;
constexpr uint16_t kCmdLibraryDataBlockRows = 0x4A0;
constexpr uint16_t kCmdLibraryFunctionCount = 0x4C0;
constexpr uint16_t kCmdLibraryFunctionRows = 0x4E0;
constexpr uint16_t kCmdReplyDone = 0x1000;
constexpr uint16_t kCmdReplyFailed = 0x2000;
constexpr uint16_t kCmdReplyBits = kCmdReplyDone | kCmdReplyFailed;
constexpr uint16_t kCmdRefused = 0x4000;
// Without the handshake: the register after a command.
constexpr uint16_t kCmdIdle = 0;
constexpr uint16_t kCmdFailed = 0xFF;

uint16_t ReadCommand() { return __atomic_load_n(const_cast<uint16_t*>(&g_state.runtimeCommand), __ATOMIC_ACQUIRE); }
void WriteCommand(uint16_t value) {
  __atomic_store_n(const_cast<uint16_t*>(&g_state.runtimeCommand), value, __ATOMIC_RELEASE);
}

bool RunsAsStop(uint16_t command);

void Call(void (*fn)()) {
  if (fn) fn();
}

void FillTargetInfo() {
  RuntimeData& d = g_data;
  TargetInfoBlock& t = g_targetInfo;
  memset(&t, 0, offsetof(TargetInfoBlock, descriptor));
  t.magic = kTargetInfoMagic;
  t.code1 = AddressOf(d.code1);
  t.data = AddressOf(d.data);
  t.ret = AddressOf(d.ret);
  t.dataBlockTable = AddressOf(d.dataBlocks);
  t.functionTable = AddressOf(d.functions);
  t.dataBlockCount = d.dataBlockCount;
  t.functionCount = d.functionCount;
  t.codeSize = d.codeSize;
  t.dataSize = d.dataSize;
  t.retSize = d.retSize;
  t.debugSize = d.debugSize;
  t.code1Again = AddressOf(d.code1);
  t.code2 = AddressOf(d.code2);
  t.targetReserved = AddressOf(g_targetReserved);
  t.debug = AddressOf(d.debug);
  t.trace = AddressOf(d.trace);
  t.traceSize = d.traceSize;
  t.version = KW_IMAGE_TARGET_VERSION;
  t.taskTable = AddressOf(d.tasks);
  t.taskCount = d.taskCount;

  // The descriptor text keeps its previous content when a text is too long
  // for it (each at most 64 characters, and the whole text must fit).
  const char* id = d.targetId ? d.targetId : "";
  const char* comm = d.targetComm ? d.targetComm : "";
  if (strlen(id) > 64 || strlen(comm) > 64) return;
  char text[kDescriptorSize + 64];
  int n = snprintf(text, sizeof(text),
                   "<?xml version=\"1.0\"?><target><id>%s</id><proc>ARM32_VFP2</proc><comm>%s</comm>"
                   "<hyplc>1.34.14</hyplc></target>",
                   id, comm);
  if (n < 0 || static_cast<uint32_t>(n) >= kDescriptorSize) {
    KwModLog(kRtLogBasic, "Target descriptor text too long (%d characters), not updated", n);
    return;
  }
  memcpy(t.descriptor, text, static_cast<size_t>(n) + 1);
}

void ComputeTargetCrc() {
  const RuntimeData& d = g_data;
  uint16_t crc = 0xFFFF;
  crc = Crc16UpdateU32(crc, KW_IMAGE_TARGET_CRC_SEED);
  crc = Crc16UpdateU32(crc, AddressOf(d.code1));
  crc = Crc16UpdateU32(crc, AddressOf(d.data));
  crc = Crc16UpdateU32(crc, d.codeSize);
  crc = Crc16UpdateU32(crc, d.dataSize);
  crc = Crc16UpdateU32(crc, KW_IMAGE_TARGET_VERSION);
  crc = Crc16UpdateU32(crc, d.taskCount);
  if (d.tasks) crc = Crc16Update(crc, d.tasks, d.taskCount * static_cast<uint32_t>(sizeof(TaskDescriptor)));
  crc = Crc16UpdateU32(crc, AddressOf(d.code2));
  crc = Crc16UpdateU32(crc, AddressOf(d.ret));
  crc = Crc16UpdateU32(crc, d.retSize);
  g_state.targetCrc = crc;
  g_targetCrcCell = crc;
}

// The stop of the module: HMI locks in the order drawing, event, trend; tasks
// halted; HMI unloaded.
void StopModule() {
  Call(g_hmi.lockDrawing);
  Call(g_hmi.lockEvents);
  Call(g_hmi.lockTrend);
  const KwExecAPI* api = KwModApi();
  if (api != nullptr && api->KwHaltPlcTasks != nullptr) api->KwHaltPlcTasks(RuntimeNumber());
  Call(g_hmi.freeResources);
  Call(g_hmi.unlockTrend);
  Call(g_hmi.unlockEvents);
  Call(g_hmi.unlockDrawing);
}

// Reads the stored image back into CODE1. Nothing is read when the file
// does not start with the image magic or is longer than the code area.
void ReadStoredImage() {
  const KwRuntimeServices& s = g_services;
  const uint16_t rt = RuntimeNumber();
  if (!s.KwCodeFileInitLoad || !s.KwCodeFileRead || !s.KwCodeFileInitLoad(rt)) return;
  uint8_t magic[2];
  uint8_t length[4];
  if (s.KwCodeFileRead(rt, magic, KW_IMAGE_HDR_MAGIC, 2) && LeGet16(magic) == KW_IMAGE_MAGIC &&
      s.KwCodeFileRead(rt, length, KW_IMAGE_HDR_TOTAL_LENGTH, 4)) {
    const uint32_t total = LeGet32(length);
    if (g_data.code1 && total <= g_data.codeSize) {
      s.KwCodeFileRead(rt, g_data.code1, 0, total);
    } else {
      KwModLog(kRtLogBasic, "Stored PLC code of %u bytes does not fit the code area of %u bytes", total,
               g_data.codeSize);
    }
  }
  if (s.KwCodeFileClose) s.KwCodeFileClose(rt);
}

uint32_t InitEntry() {
  FillTargetInfo();
  ComputeTargetCrc();
  g_targetInfoCell = AddressOf(&g_targetInfo);
  RtComputeLayoutCrc();
  g_code1Cell = AddressOf(g_data.code1);
  g_state.loadRequest = kRtLoadStartup;
  // A stop written before the start-up's Init (the IDE link is up while the
  // core starts) stays for the first Manage: reading it as done would lose
  // it.
  if (!RunsAsStop(ReadCommand())) WriteCommand(kCmdIdle);
  g_state.handshake = 0;
  g_state.runtimeResult = 0;
  g_state.imageAddress = nullptr;
  RtReset();
  ReadStoredImage();
  return 1;
}

// Saves the image of the last Load as the runtime's code file. Any failure
// of the save (open, write, flush, sync, close, rename) fails it: the file is
// closed without the partial file being renamed over the code file, so the
// previous image stays stored (as the backup the next load falls back on).
bool SaveImage() {
  const KwRuntimeServices& s = g_services;
  const uint16_t rt = RuntimeNumber();
  const uint8_t* image = g_state.imageAddress;
  if (!image || !s.KwCodeFileInitSave || !s.KwCodeFileWrite || !s.KwCodeFileEndSave) return false;
  if (!s.KwCodeFileInitSave(rt)) return false;
  if (s.KwCodeFileWrite(rt, image, 0, LeGet32(image + KW_IMAGE_HDR_TOTAL_LENGTH)) && s.KwCodeFileEndSave(rt))
    return true;
  // A failed write or sync leaves the file open; close it so that the next
  // load and save are not refused.
  if (s.KwCodeFileClose) s.KwCodeFileClose(rt);
  return false;
}

bool LibraryQuery(uint16_t command) {
  if (command == kCmdLibraryFirst) {
    g_state.runtimeResult = kLibraryQueryResult;
    return true;
  }
  const uint32_t slot = command & kCmdLibrarySlotMask;
  if (slot < 1 || slot > 3) return false;
  const RtLibrarySlot lib = RtLibrary(slot);
  switch (command & kCmdLibrarySelectorMask) {
    case kCmdLibraryDataBlockCount: g_state.runtimeResult = lib.dataBlockCount; return true;
    case kCmdLibraryDataBlockRows: g_state.runtimeResult = AddressOf(lib.dataBlockRows); return true;
    case kCmdLibraryFunctionCount: g_state.runtimeResult = lib.functionCount; return true;
    case kCmdLibraryFunctionRows: g_state.runtimeResult = AddressOf(lib.functionRows); return true;
    default: return false;
  }
}

void FlushCaches(void* begin, uint32_t length) {
  char* p = static_cast<char*>(begin);
  __builtin___clear_cache(p, p + length);
}

// DEBUG mailbox: destination address, length, then the bytes.
bool DebugMailbox() {
  uint8_t* debug = static_cast<uint8_t*>(g_data.debug);
  const uint32_t size = g_data.debugSize;
  if (!debug || size < 8) return false;
  FlushCaches(debug, size);
  const uint32_t destination = LeGet32(debug);
  const uint32_t length = LeGet32(debug + 4);
  if (length > size - 8) {
    KwModLog(kRtLogBasic, "DEBUG mailbox length %u exceeds the DEBUG area", length);
    return false;
  }
  if (length == 0) {
    g_state.runtimeResult = 0;
    return true;
  }
  if (destination == 0) return false;
  void* target = reinterpret_cast<void*>(static_cast<uintptr_t>(destination));
  memmove(target, debug + 8, length);
  FlushCaches(target, length);
  g_state.runtimeResult = 0;
  return true;
}

// Runs one command of the table; false = failed.
bool RunCommand(uint16_t command) {
  switch (command & kCmdCodeMask) {
    case kCmdLoadAndSave:
      RtLoad();
      if (g_data.loaded && !SaveImage()) g_data.loaded = 0;
      return g_data.loaded != 0;
    case kCmdRequestColdLoad: g_state.loadRequest = kRtLoadCold; return true;
    case kCmdStop:
      g_data.loaded = 0;
      StopModule();
      return true;
    case kCmdClearResult: g_state.runtimeResult = 0; return true;
    case kCmdNothing: return true;
    case kCmdDescriptorAddress: g_state.runtimeResult = AddressOf(g_targetInfo.descriptor); return true;
    case kCmdDescriptorSize: g_state.runtimeResult = kDescriptorSize; return true;
    case kCmdDebugMailbox: return DebugMailbox();
    case kCmdHandshakeSet:
      g_state.handshake = g_state.runtimeResult & 1;
      g_state.runtimeResult = g_state.handshake;
      return true;
    case kCmdHandshakeOff: g_state.handshake = 0; return true;
    default: return false;
  }
}

bool HandshakeOn() { return (__atomic_load_n(&g_state.handshake, __ATOMIC_ACQUIRE) & 1) != 0; }

// Whether Manage takes this word as a command to run (an idle or answered
// word is none).
bool CommandToRun(uint16_t command, bool handshake) {
  if (!handshake && (command == kCmdIdle || command == kCmdFailed)) return false;
  return !(handshake && (command & kCmdReplyBits));
}

// A stop written into the register clears the loaded flag at once, on the
// writer's thread, as the stop itself begins: the tasks skip their bodies
// from their next cycle on. A body that runs past its period, which keeps the
// real-time CPUs from the control task, then gives them back, and the next
// Manage runs the stop. Not while Manage runs a command: a load in progress
// is left alone, and Manage reads the stop after it.
bool RunsAsStop(uint16_t command) {
  return CommandToRun(command, HandshakeOn()) && (command & kCmdRefused) == 0 && (command & kCmdCodeMask) == kCmdStop;
}

void CommandWritten(uint32_t phase, uint16_t, uint32_t) {
  if (phase != 1 || g_commandRunning.load()) return;
  if (RunsAsStop(ReadCommand())) __atomic_store_n(&g_data.loaded, 0, __ATOMIC_RELEASE);
}

void ManageEntryImpl() {
  const uint16_t command = ReadCommand();
  const bool handshake = (g_state.handshake & 1) != 0;
  if (!CommandToRun(command, handshake)) return;

  bool ok;
  if (command & kCmdRefused) {
    ok = false;
  } else if (command >= kCmdLibraryFirst && command <= kCmdLibraryLast) {
    ok = LibraryQuery(command);
  } else {
    ok = RunCommand(command);
    const uint16_t code = command & kCmdCodeMask;
    if ((code == kCmdLoadAndSave || code == kCmdStop) && ReadCommand() != command) return;  // a new command arrived
  }
  const bool handshakeNow = (g_state.handshake & 1) != 0;
  if (ok) {
    WriteCommand(handshakeNow ? static_cast<uint16_t>(command | kCmdReplyDone) : kCmdIdle);
  } else {
    WriteCommand(handshakeNow ? static_cast<uint16_t>(command | kCmdReplyFailed) : kCmdFailed);
  }
}

uint32_t ManageEntry() {
  g_commandRunning = true;
  ManageEntryImpl();
  g_commandRunning = false;
  return 0;
}

uint32_t InitAndLoad() {
  InitEntry();
  return RtLoad();
}

}  // namespace

// ---------------------------------------------------------------------------

RtState& Rt() { return g_state; }

uint32_t RtEmptyTaskBody(uint32_t x) { return x; }

void RtEmptyTaskBodies() {
  const RuntimeData& d = g_data;
  void* empty = reinterpret_cast<void*>(&RtEmptyTaskBody);
  for (uint32_t t = 0; d.taskLinks && t < d.taskCount; ++t) {
    const TaskLink& link = d.taskLinks[t];
    if (link.mainBody) *link.mainBody = empty;
    if (link.initBody) *link.initBody = empty;
    if (link.bodyA) *link.bodyA = empty;
    if (link.bodyB) *link.bodyB = empty;
  }
}

bool RtStopWaiting() { return !g_commandRunning.load() && RunsAsStop(ReadCommand()); }

void RtReset() {
  RuntimeData& d = g_data;
  if (!g_state.reloading) StopModule();
  d.loaded = 0;
  if (d.data && d.dataSize) memset(d.data, 0, d.dataSize);
  // The HMI's touch dispatch reads the registered control records: they were
  // in DATA, and the next program may put anything there.
  Call(g_hmi.lockDrawing);
  Call(g_hmi.lockEvents);
  Call(g_hmi.forgetControls);
  Call(g_hmi.unlockEvents);
  Call(g_hmi.unlockDrawing);
  RtEmptyTaskBodies();
  for (uint32_t t = 0; d.taskLinks && t < d.taskCount; ++t) {
    const TaskLink& link = d.taskLinks[t];
    // Word 6 of the link is the address of a 32-bit word that receives an
    // image offset on a load.
    if (link.reserved6[0]) *reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(link.reserved6[0])) = 0;
  }
  d.releaseMajor = 0xFFFF;
  d.releaseMinor = 0xFFFF;
  d.releaseValue = 0;
  memset(d.appName, ' ', sizeof(d.appName));
}

// A table fed into the layout checksum: its row count, then its rows.
static uint16_t FeedRows(uint16_t crc, uint32_t count, const void* rows, uint32_t rowSize) {
  crc = Crc16UpdateU32(crc, count);
  return rows ? Crc16Update(crc, rows, count * rowSize) : crc;
}

void RtComputeLayoutCrc() {
  const RuntimeData& d = g_data;
  uint16_t crc = g_state.targetCrc;
  crc = Crc16UpdateU32(crc, kLayoutSeed);
  crc = Crc16UpdateU32(crc, 0);
  crc = Crc16UpdateU32(crc, AddressOf(g_targetReserved));
  crc = FeedRows(crc, d.dataBlockCount, d.dataBlocks, 16);
  for (uint32_t s = 0; s < kRtLibrarySlots; ++s) {
    const RtLibrarySlot lib = RtLibrary(s);
    crc = FeedRows(crc, lib.dataBlockCount, lib.dataBlockRows, 16);
  }
  crc = FeedRows(crc, d.functionCount, d.functions, 36);
  for (uint32_t s = 0; s < kRtLibrarySlots; ++s) {
    const RtLibrarySlot lib = RtLibrary(s);
    crc = FeedRows(crc, lib.functionCount, lib.functionRows, 36);
  }
  crc = Crc16UpdateU32(crc, AddressOf(d.debug));
  crc = Crc16UpdateU32(crc, d.debugSize);
  crc = Crc16UpdateU32(crc, AddressOf(d.trace));
  crc = Crc16UpdateU32(crc, d.traceSize);
  g_state.layoutCrc = crc;
  g_layoutCrcCell = crc;
}

void RtReleaseIecStrings() { Call(g_releaseStrings); }

RtLibrarySlot RtLibrary(uint32_t slot) {
  RtLibrarySlot lib = {nullptr, nullptr, 0, 0};
  if (!g_library || slot >= kRtLibrarySlots) return lib;
  const uint8_t* p = g_library + 12 * slot;
  lib.functionRows = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(LeGet32(p)));
  lib.dataBlockRows = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(LeGet32(p + 4)));
  lib.functionCount = lib.functionRows ? LeGet16(p + 8) : 0;
  lib.dataBlockCount = lib.dataBlockRows ? LeGet16(p + 10) : 0;
  return lib;
}

void* RtLibraryLookup(const char* name) {
  if (g_libraryLookup) return g_libraryLookup(name);
  for (uint32_t s = 0; s < kRtLibrarySlots; ++s) {
    const RtLibrarySlot lib = RtLibrary(s);
    for (uint32_t i = 0; i < lib.functionCount; ++i) {
      const uint8_t* row = lib.functionRows + 36 * i;
      if (KwLinkNamesMatch(reinterpret_cast<const char*>(row), name)) {
        return reinterpret_cast<void*>(static_cast<uintptr_t>(LeGet32(row + 32)));
      }
    }
  }
  return nullptr;
}

void KwRtSetHmiHooks(const KwRtHmiHooks* hooks) { g_hmi = hooks != nullptr ? *hooks : kHmiHooks; }
void KwRtSetIecLibrary(const void* descriptor) { g_library = static_cast<const uint8_t*>(descriptor); }
void KwRtSetIecLookup(void* (*lookup)(const char* name)) { g_libraryLookup = lookup; }
void KwRtSetIecStringRelease(void (*release)()) { g_releaseStrings = release; }

// ---------------------------------------------------------------------------
// Exports.

namespace {
// The calling PLC task's id for the IEC library's result buffers: the first
// 16-bit word of its control block.
uint32_t CurrentIecTaskId() {
  const KwExecAPI* api = KwModApi();
  if (api == nullptr || api->KwGetCurrentTcb == nullptr) return kIecNoTask;
  const auto* tcb = reinterpret_cast<const uint8_t*>(api->KwGetCurrentTcb());
  return tcb != nullptr ? LeGet16(tcb) : kIecNoTask;
}
}  // namespace

// What the HMI's function table and window close name of this module.
const HmiRuntimeFunctions kHmiFunctions = {HMIRestart, ReloadHMIFromFile, HMIControlFunc, ReloadRuntime};

KW_EXPORT uint32_t InitRuntime(KwRuntimeServices* services) {
  HmiSetRuntimeFunctions(&kHmiFunctions);
  // The built-in IEC library, unless another one was installed.
  if (g_library == nullptr) g_library = reinterpret_cast<const uint8_t*>(IecLibraryDescriptor());
  if (g_releaseStrings == nullptr) g_releaseStrings = IecReleaseStringBuffers;
  IecSetTaskIdSource(CurrentIecTaskId);
  memset(&g_data, 0, sizeof(g_data));
  g_data.Init = &InitEntry;
  g_data.Load = &RtLoad;
  g_data.Manage = &ManageEntry;
  g_reloadPending = false;
  g_reloadFileName[0] = '\0';
  g_state.reloading = false;
  g_state.handshake = 0;
  if (services) {
    memcpy(&g_services, services, sizeof(g_services));
  } else {
    memset(&g_services, 0, sizeof(g_services));
  }
  return 1;
}

KW_EXPORT ParEntry* GetRuntimeParDatabase(uint32_t runtimeIndex) { return g_parameters; }

KW_EXPORT RuntimeData* GetRuntimeData(void) { return &g_data; }

// The plug-in face of the library hands over the same table first; taking it
// here as well lets the run-time face work when it is loaded on its own.
KW_EXPORT uint32_t LinkKwExecAPI(KwExecAPI* api) {
  if (KwModApi() == nullptr) KwModSetApi(api);
  return 1;
}

// ---------------------------------------------------------------------------
// Reload requests.

uint32_t HMIRestart() {
  if (!g_reloadPending) {
    g_reloadFileName[0] = '\0';
    g_reloadPending = true;
  }
  return 1;
}

uint32_t ReloadHMIFromFile(const char* fileName) {
  if (g_reloadPending) return 1;
  if (!fileName) return 0;
  const size_t nameLength = strnlen(fileName, kReloadNameSize);
  if (nameLength >= kReloadNameSize) {
    KwModLog(kRtLogBasic, "ReloadHMIFromFile: file name too long");
    return 0;
  }
  memcpy(g_reloadFileName, fileName, nameLength + 1);
  const char* dir = KwModWorkingDir();
  char path[kReloadNameSize];
  const int n = snprintf(path, sizeof(path), "%.*s%s", static_cast<int>(kReloadNameSize), dir, fileName);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
    KwModLog(kRtLogBasic, "ReloadHMIFromFile: path of %s too long", fileName);
    return 0;
  }
  if (access(path, F_OK) != 0) return 0;
  Call(g_hmi.clearReady);
  g_reloadPending = true;
  return 1;
}

void HMIControlFunc() {
  if (!g_reloadPending) return;
  char* configured = g_data.codeFile;
  if (g_reloadFileName[0]) g_data.codeFile = g_reloadFileName;
  InitAndLoad();
  g_data.codeFile = configured;
  if (!g_data.loaded) InitAndLoad();
  g_reloadPending = false;
}

uint32_t ReloadRuntime() {
  g_state.reloading = true;
  const uint32_t result = InitAndLoad();
  g_state.reloading = false;
  return result;
}
