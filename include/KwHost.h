// The host's initialisation block, passed by pointer to KwXInit. It crosses
// the boundary between the host process and the core: its layout is fixed
// (32-bit, little-endian). The core keeps the pointer for the life of the
// process and completes workingDir and secondDir during start-up.
#pragma once

// Hand-formatted: hand-aligned record and table layouts.
// clang-format off

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostInitBlock {
  uint32_t traceRecords;       // 256-byte records of the trace area; 0 = none
  uint32_t traceMask;          // levels written into the trace area
  uint8_t traceEnabled;        // create the trace area, write the "Tracing:" lines
  uint8_t traceMsTimeStamps;   // records carry ms since trace start, else a sequence number
  uint8_t reserved10[2];
  uint32_t consoleMask;        // levels also handed to KwXFcnPrintLog
  uint16_t ideTcpPort;         // TCP port of the IDE server
  uint8_t ideNextPortWhenBusy; // try the following ports when taken
  uint8_t ideAllInterfaces;    // listen on all interfaces, else 127.0.0.1
  uint8_t ManualSystemStart;   // the control task does not start the system
  uint8_t reserved21;
  char xmlPath[260];           // configuration file; empty: use xmlText
  char workingDir[260];        // empty: the executable's directory; ends in "/" after start-up
  char filePrefix[260];        // nonempty: runtime file names get this prefix and "_"
  uint8_t reserved802[2];
  const char* xmlText;         // configuration text when xmlPath is empty
  uint8_t ManualPLCStart;      // a system start does not start the PLC tasks
  char traceAreaName[100];     // empty: "KWEXEC"
  char secondDir[260];         // completed at start-up; not used further
  uint8_t reserved1169[11];
  uint8_t remoteControlParams; // register the remote-control parameters
  uint8_t reserved1181[3];
  uint32_t ioPeriodOverride;   // I/O period in microseconds; 0 = none
  uint8_t reserved1188;
  uint8_t scanEnabled;         // start the network scan service
} HostInitBlock;

#ifdef __cplusplus
static_assert(offsetof(HostInitBlock, traceRecords) == 0);
static_assert(offsetof(HostInitBlock, traceMask) == 4);
static_assert(offsetof(HostInitBlock, traceEnabled) == 8);
static_assert(offsetof(HostInitBlock, traceMsTimeStamps) == 9);
static_assert(offsetof(HostInitBlock, consoleMask) == 12);
static_assert(offsetof(HostInitBlock, ideTcpPort) == 16);
static_assert(offsetof(HostInitBlock, ideNextPortWhenBusy) == 18);
static_assert(offsetof(HostInitBlock, ideAllInterfaces) == 19);
static_assert(offsetof(HostInitBlock, ManualSystemStart) == 20);
static_assert(offsetof(HostInitBlock, xmlPath) == 22);
static_assert(offsetof(HostInitBlock, workingDir) == 282);
static_assert(offsetof(HostInitBlock, filePrefix) == 542);
static_assert(offsetof(HostInitBlock, xmlText) == 804);
static_assert(offsetof(HostInitBlock, ManualPLCStart) == 808);
static_assert(offsetof(HostInitBlock, traceAreaName) == 809);
static_assert(offsetof(HostInitBlock, secondDir) == 909);
static_assert(offsetof(HostInitBlock, remoteControlParams) == 1180);
static_assert(offsetof(HostInitBlock, ioPeriodOverride) == 1184);
static_assert(offsetof(HostInitBlock, scanEnabled) == 1189);
static_assert(sizeof(HostInitBlock) >= 1190 && sizeof(HostInitBlock) <= 1192);
#endif

// Console print function of the host; may be NULL. Set by the host, at any
// time, also before KwXInit.
typedef void (*KwPrintLogFn)(const char* line);

// The host's end of the process after a shutdown that the core carries out by
// itself (a remote shutdown request): called on the core's shutdown thread
// once KwXStopControlTask and KwXShutdown have run, with the exit code. The
// host releases what it created (its status block, the trace area) and ends
// the process; it does not return. May be NULL: the core then ends the
// process itself. Set by the host before KwXRunControlTask.
typedef void (*KwEndProcessFn)(int32_t exitCode);

#ifdef __cplusplus
}
#endif
// clang-format on
