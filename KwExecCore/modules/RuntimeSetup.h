// What the configuration says of each runtime, as the start-up hands it to
// the memory areas, the registry and the runtime records (the units that
// build on it include only this). Built on the host's thread during KwXInit;
// read-only afterwards.
#pragma once

#include <cstdint>
#include <vector>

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
