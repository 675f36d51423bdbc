// The core's log function. A line is written into the trace area when its
// level is in the trace mask; only a line so written is also handed to the
// host's KwXFcnPrintLog, and only when its level is in the console mask
// (HostInitBlock consoleMask). Without a trace area nothing is written and
// nothing printed. Lines are cut to 238 characters. Callable from any thread,
// also real-time task threads: it never allocates and holds the writers'
// lock only for one copy of the record.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "KwExport.h"
#include "KwHost.h"

// Core levels: 1 basic, 2 configuration, 4 scheduler, 8 communication,
// 16 XML configuration file, 32 fault and PLC debug, 64 advanced. File
// services and modules also use 0x10000, 0x20000, 0x80000 and 0x200000.
enum : uint32_t {
  KW_LOG_BASIC = 1,
  KW_LOG_CONFIG = 2,
  KW_LOG_SCHED = 4,
  KW_LOG_COMM = 8,
  KW_LOG_XML = 16,
  KW_LOG_FAULT = 32,
  KW_LOG_ADVANCED = 64,
};

void KwLog(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void KwLogV(uint32_t level, const char* format, va_list args);

// The host's console printer (exported variable of KwExecCore).
KW_EXPORT KwPrintLogFn KwXFcnPrintLog;

// The platform layer's log sink in the core (KwPlatformSetLog): its lines
// (a thread that did not end in time, a device that could not be opened)
// are basic lines of the core's log, whatever level the layer gives them.
void KwLogPlatformLine(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// For tests: every formatted line is also handed to the sink, whatever the
// masks say. nullptr removes it.
using KwLogSink = void (*)(uint32_t level, const char* text);
void KwLogSetSink(KwLogSink sink);
