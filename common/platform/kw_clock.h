// The one monotonic clock and the one sleep of the system. Every time stamp
// that measures an interval comes from here; every pause goes through here.
#pragma once

#include <stdint.h>
#include <time.h>

// Monotonic time since an arbitrary start (CLOCK_MONOTONIC).
uint64_t KwMonotonicNs();
uint64_t KwMonotonicUs();
uint64_t KwMonotonicMs();

// Sleeps for the whole time: a signal that interrupts the pause does not cut
// it short, the rest of the time is slept.
void KwSleepMs(uint32_t ms);
void KwSleepUs(uint32_t us);

// A CLOCK_REALTIME deadline `ms` from now, for the pthread calls that only
// take real-time deadlines (pthread_timedjoin_np).
timespec KwRealtimeDeadlineMs(uint32_t ms);
// A CLOCK_MONOTONIC deadline `ms` from now (condition variables on the
// monotonic clock, clock_nanosleep).
timespec KwMonotonicDeadlineMs(uint32_t ms);
