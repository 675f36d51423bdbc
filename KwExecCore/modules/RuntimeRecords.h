// The records that the core builds for the run-time modules: the data-block,
// function and task descriptors, the task links and status records, and the
// core's fields of every runtime's RuntimeData.
#pragma once

#include <cstdint>
#include <vector>

#include "KwRuntimeData.h"
#include "modules/RuntimeSetup.h"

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
