// The one bounded wait for a thread's end. Every thread that the system
// starts and later stops is joined through here, so that a thread that does
// not end is reported with one text and never hangs its stopper for ever.
#pragma once

#include <pthread.h>
#include <stdint.h>

// Waits up to `ms` for `thread` to end. Returns true once it has been joined.
// On time-out logs "!!! Thread <name> did not end within <ms> ms" through the
// platform log sink and returns false; the thread is then neither joined nor
// detached, and the caller decides (usually: leave it, it may still end).
bool KwJoinThreadTimed(pthread_t thread, uint32_t ms, const char* name);
