// HyTracePrint: attaches to a trace area by name, prints new records as they
// arrive, filters them and saves the area to a text file. One thread; talks
// to the core only through the trace area (reader side, common/).
#pragma once

#include <stdint.h>

#include <string>

namespace tracetool {

// Exit codes.
enum : int {
  kExitOk = 0,
  kExitNoRoot = -1,
  kExitUsage = -2,
  kSaveCantGetRecords = -100,
  kSaveInvalidFile = -101,
  kSaveCantOpenFile = -102,
};

struct Settings {
  uint32_t mask = 0xFFFFFFFF;
  uint32_t startRecord = 0xFFFFFFFF;  // none
  bool relativeTime = true;
  bool absoluteTime = false;
  bool code = true;
  bool callId = false;
  std::string areaName;
  std::string saveFile;
  bool saveMode = false;
  bool quiet = false;
};

// Parses the command line. Returns 1 to go on, else the exit code (the
// messages are printed).
int ParseCommandLine(int argc, char** argv, Settings& settings);

// The whole program after the root check.
int Run(int argc, char** argv);

}  // namespace tracetool
