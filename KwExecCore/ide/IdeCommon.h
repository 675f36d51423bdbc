// Small helpers shared by the IDE server, its commands and the scan service:
// the attributes of their background threads. Their fields are read and
// written with KwLittleEndian.h, their pauses are the platform's KwSleepMs.
#pragma once

#include <cstdint>

#include "KwLittleEndian.h"
#include "kw_clock.h"
#include "kw_thread.h"

// SCHED_OTHER, priority 0, 81920 bytes of stack, nice 0, the given CPU mask.
KwThreadOptions IdeThreadOptions(const char* name, bool detached, uint64_t cpuMask);
