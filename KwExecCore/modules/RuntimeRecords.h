// The records that the core builds for the run-time modules: the data-block,
// function and task descriptors, the task links and status records, and the
// core's fields of every runtime's RuntimeData.
#pragma once

#include <cstdint>
#include <vector>

#include "KwRuntimeData.h"

// One task of a runtime definition, in configuration order.
struct KwTaskSetup {
  bool timeProgrammable = false;  // the task's period may be changed
  bool processImage = false;      // procImgType other than no
  uint32_t periodUs = 0;          // configured period
};

// One runtime definition of the configuration, as the start-up hands it over.
// Texts point into the configuration's records and stay valid until shutdown.
struct KwRuntimeSetup {
  uint16_t number = 0;
  char* targetId = nullptr;
  char* targetComm = nullptr;
  char* codeFile = nullptr;
  char* faultFile = nullptr;
  char* retainImage = nullptr;
  char* secondaryCodeFile = nullptr;
  char* compilerCommandLine = nullptr;
  uint8_t sourceDownload = 0;
  uint8_t debugDownload = 0;
  // Memory areas: an address of 0 takes the next address of the area's chain.
  uint32_t dataAddr = 0, dataSize = 0;
  uint32_t bitSize = 0;
  uint32_t retSize = 0;
  uint32_t codeAddr = 0, codeSize = 0;
  uint32_t debugAddr = 0, debugSize = 0;
  uint32_t traceAddr = 0, traceSize = 0;
  const void* retainConfig = nullptr;  // RetainConfig of the RET area
  std::vector<KwTaskSetup> tasks;
};

// Start-up: checks that at most one runtime supports breakpoints (else logs
// and returns 18), then builds the descriptors, links and status records
// (tasks in TCB order: task i of the configuration is TCB i of PLC_TCB, whose
// id and name the scheduler's configuration has written before) and fills
// every runtime's RuntimeData. filePrefix: the host block's prefix ("" for
// none). Runs after the memory areas are mapped and the registry is built.
int KwFillRuntimeRecords(const std::vector<KwRuntimeSetup>& runtimes, const char* filePrefix);

// The breakpoint runtime kept for the breakpoint service: its index, or -1.
int KwBreakpointRuntime();

// Shutdown: frees the descriptors, links, status records and the source and
// debug file names, and forgets the breakpoint runtime.
void KwFreeRuntimeRecords();
