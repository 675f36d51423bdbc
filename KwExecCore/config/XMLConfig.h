// The XML configuration reader: reads the one configuration document of the
// process into the core's settings and its runtime, task, plug-in and
// data-block records.
//
// KwConfigLoadFile or KwConfigParse runs once during KwXInit, before the core
// starts any thread; from then on the settings and records are read by every
// thread without a lock, and only the memory-area code completes the area
// addresses of the runtime records. KwConfigFree (KwXShutdown) releases them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KwDataBlockDef.h"
#include "KwHost.h"

// Values of DataBlockDef.access.
enum : uint16_t {
  KW_DB_ACCESS_READ = 1,
  KW_DB_ACCESS_WRITE = 2,
  KW_DB_ACCESS_RW = 3,
};

// Results of the reader (passed on by KwXInit unchanged).
enum : int32_t {
  KW_CONFIG_OK = 0,
  KW_CONFIG_UNREADABLE = 3,    // file cannot be opened, is empty or cannot be read whole
  KW_CONFIG_XML_SYNTAX = 4,    // not well-formed XML, or no root element
  KW_CONFIG_BAD_RUNTIME = 5,   // the first bad runtime or task definition
  KW_CONFIG_BAD_SETTINGS = 6,  // bad root attribute, no runtime, the first bad <db>
};

// Results of KwConfigParseRuntime.
enum : int32_t {
  KW_CONFIG_RUNTIME_BAD = -3,
  KW_CONFIG_TASK_BAD = -4,
};

// PLCErrorPolicy values.
enum : int32_t {
  KW_PLC_ERROR_STOP_AT_TASK_END = 0,
  KW_PLC_ERROR_STOP_IMMEDIATELY = 1,
  KW_PLC_ERROR_CONTINUE = 2,
};

constexpr uint32_t KW_CONFIG_GDB_BUF_LEN_MAX = 65532;
constexpr uint32_t KW_CONFIG_CODE_SIZE_MAX = 0x4000000;
constexpr uint16_t KW_CONFIG_NO_RUNTIME_NUMBER = 0xFFFF;

// Process-wide settings from the root element's attributes.
struct KwConfigSettings {
  char kwscanVendorStr[128];            // kwscan_vendorstr
  char kwscanIgnoreInterface[128];      // kwscan_ignoreinterface: ";"-separated names or IPv4 addresses
  uint8_t kwscanDisabled;               // kwscan_disabled
  uint8_t overtimeCheck;                // overtime_check
  int32_t overtimePolicy;               // overtime_policy (read and logged only)
  double overtimeThreshold;             // overtime_threshold: fraction of the I/O period
  int32_t overtimeAlarmCount;           // overtime_alarmCount
  int32_t extClkTmoFactor;              // ext_clk_tmo_factor: I/O periods
  uint64_t realtimeAffinityMask;        // realtime_affinity_mask
  uint64_t backgroundAffinityMask;      // background_affinity_mask
  int32_t overrideCpuFreqKhz;           // override_cpu_freq_khz (read and logged only)
  uint8_t disableGdbCommunication;      // disable_gdb_communication
  int32_t maxNumGdbTasks;               // max_num_gdb_tasks
  int32_t gdbInactivityTimeoutSec;      // gdb_inactivity_timeout_sec, 0 = none
  uint8_t gdbFastWriteMemory;           // gdbFastWriteMemory
  uint32_t gdbBufLen;                   // gdbBufLen
  uint32_t gdbWriteBufSize;             // gdbWriteBufSize
  uint32_t gdbReadBufSize;              // gdbReadBufSize
  uint8_t changeFPUMode;                // changeFPUMode (read and logged only)
  uint8_t fullRuntimeCheckOfPointers;   // fullRuntimeCheckOfPointers
  char* defaultRetainMemoryService;     // defaultRetainMemoryService; NULL when none
  int32_t plcErrorPolicy;               // PLCErrorPolicy: KW_PLC_ERROR_* or any other number
  uint8_t waitStartAndStopTasks;        // waitStartAndStopTasks
  int32_t waitRestartAfterWatchdogSec;  // waitRestartAfterWatchdogSec, below 0 = no delayed restart
};

// One <task> of a runtime.
struct TaskDef {
  uint16_t runtimeNumber;        // the owning runtime's number
  uint32_t taskId;               // id
  char name[64];                 // name, at most 63 characters
  uint32_t period;               // period in microseconds
  uint32_t type;                 // TaskType: 0 io ... 8 callback
  uint32_t eventId;              // eventid, event tasks only
  uint8_t programmableTaskTime;  // programmableTaskTime
  int32_t priority;              // priority, else the type's default
  uint8_t procImgType;           // 0 main routine only, 1 ieo, 2 oie, 3 eoi
  uint8_t asTimed;               // asTimed
  uint64_t affinityMask;         // affinity_mask; 0 = default mask of the thread kind
};

// One <runtime>; its index is its position in the document, counted from 0.
struct RuntimeDef {
  uint16_t runtimeNumber;       // area
  char* fileName;               // filename: the run-time module
  uint32_t dataAddress;         // memory/data addr; 0 = placed by the memory-area code
  uint32_t bitAddress;          // set when the area is placed
  uint32_t retAddress;          // set when the area is placed
  uint32_t code1Address;        // memory/code addr
  uint32_t code2Address;        // set when the area is placed
  uint32_t traceAddress;        // memory/trace addr
  uint32_t debugAddress;        // memory/debug addr
  uint32_t dataSize;            // memory/data size
  uint32_t retSize;             // memory/dataret size
  uint32_t bitSize;             // memory/databit size
  uint32_t codeSize;            // memory/code size, at most KW_CONFIG_CODE_SIZE_MAX
  uint32_t debugSize;           // memory/debug size
  uint32_t traceSize;           // memory/trace size
  char* codeFileName;           // binFilename, else "[prefix_]PlcCode%d.bin"
  char* faultMarkerName;        // "[prefix_]PlcCode%d.flt"
  char* retainImageName;        // "[prefix_]RetainMemoryImage%d.bin"
  char* secondaryCodeFileName;  // secondaryCode; NULL when none
  char* compilerCommandLine;    // compiler/@commandline; NULL when none
  uint32_t taskCount;
  TaskDef* tasks;
  char* targetId;                // targetId, else "KWEXEC_AREA%i"
  char* targetComm;              // targetComm, else "KWEXEC_AREA%i"
  char* retainService;           // RetainMemory of memory/dataret: service name (RetainConfig, first field)
  char* retainConfig;            // the service's configuration text (RetainConfig, second field)
  char* dllPrefix;               // DLLPrefix; NULL: plain export names
  uint8_t sourceCodeDownload;    // sourceCodeDownload
  uint8_t debugSymbolsDownload;  // debugSymbolsDownload
  char* params;                  // the params child printed as XML, else the params attribute; NULL when none
};

// The two RETAIN texts of a runtime are laid out as a RetainConfig, as in
// DataBlockDef: &retainService serves as the runtime's RetainConfig.
static_assert(offsetof(RuntimeDef, retainConfig) == offsetof(RuntimeDef, retainService) + sizeof(char*));

// One <plugin> that has a filename attribute.
struct PluginDef {
  char* fileName;   // filename, after the oscilloscope name rewrite; empty: the host program
  char* dllPrefix;  // DLLPrefix; NULL when none
  char* params;     // params attribute, else the first child node printed as XML; NULL when none
};

// Reading. `block` supplies filePrefix; it may be NULL (no prefix).
int32_t KwConfigLoadFile(const char* path, const HostInitBlock* block);
int32_t KwConfigParse(const char* text, const HostInitBlock* block);
// Releases every record and text the reader stored; the settings other than
// the default RETAIN service name keep their values.
void KwConfigFree();

// "pattern" with its one "%d" replaced by index, preceded by prefix and "_"
// when prefix is set; at most 259 characters. Allocated with malloc, owned by
// the caller.
char* KwMakeRuntimeFileName(const char* pattern, int32_t index, const char* prefix);

// Removes a directory with all its contents. Symbolic links are removed, never
// followed. 1 on success, 0 when anything could not be removed.
int32_t RemoveDirRecursive(const char* path);

// Reading the configuration (valid from a successful reading until KwConfigFree).
const KwConfigSettings& KwConfigGetSettings();
uint32_t KwConfigGetRuntimeCount();
RuntimeDef* KwConfigGetRuntime(uint32_t index);  // NULL for an index out of range
uint32_t KwConfigGetPluginCount();
const PluginDef* KwConfigGetPlugin(uint32_t index);  // NULL for an index out of range
uint32_t KwConfigGetDataBlockCount();
const DataBlockDef* KwConfigGetDataBlocks();  // the configuration's <db> rows in document order
uint32_t KwConfigGetDataBlockAreaAddress();   // 0 = the default address

// Puts every setting back to its default, as at the start of the process.
// For tests, which read several documents in one process.
void KwConfigRestoreDefaults();
