// The kernel's copy within the process (kw_memory_map.h) as it behaves on a
// machine that runs the program natively, for the lanes that run under an
// emulator, which refuses the call: it copies page by page, up to the first
// page of either range that the table of mappings does not allow for the
// access, keeps what it copied and returns the short count (-1 with errno
// EFAULT when nothing was copied). Install it with KwMemoryCopySetOps.
#pragma once

#include "kw_memory_map.h"

extern const KwMemoryCopyOps kNativeMemoryCopy;
