// The update thread "UpdateTask": refreshes the current-time record every
// 500 ms from its start until it is stopped.
#pragma once

#include <stdint.h>

// Starts the thread (SCHED_OTHER, priority 0, 81920 bytes of stack, the
// given CPU mask). False when it could not be created or already runs.
bool DtStartUpdateTask(uint64_t cpuMask);
// Asks the thread to end and joins it (time-limited); nothing when it does
// not run.
void DtStopUpdateTask();
