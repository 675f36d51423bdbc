// Host exports of the execution core: start-up and tear-down.
#pragma once

#include <cstdint>

#include "KwExport.h"
#include "KwHost.h"

// Builds the whole system; 0, or the code of the step that failed.
KW_EXPORT int32_t KwXInit(HostInitBlock* block);
// Undoes what KwXInit built; always 0. Called after KwXStopControlTask.
KW_EXPORT int32_t KwXShutdown();
