// Where the platform layer writes its few log lines (a thread that did not
// end in time, a device that could not be opened). Each deliverable compiles
// its own copy of the layer and points the sink at its log function once at
// start-up: the core at KwLog, modules at the core API's KwLog. Without a
// sink nothing is logged.
#pragma once

#include <stdint.h>

using KwPlatformLogFn = void (*)(uint32_t level, const char* format, ...);

void KwPlatformSetLog(KwPlatformLogFn log);
KwPlatformLogFn KwPlatformLog();

// Level of the platform layer's error lines (the modules' error level).
constexpr uint32_t kKwPlatformLogError = 0x10000;
