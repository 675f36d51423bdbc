/*
 * Reads the kernel clocks as integers, sleeps, and turns a delay in milliseconds into an absolute
 * deadline. The coarser readings divide the nanosecond one, so they round down.
 */
#include "kw_clock.h"

#include <errno.h>

namespace {
uint64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

timespec After(clockid_t clock, uint32_t ms) {
  timespec ts;
  clock_gettime(clock, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // Both parts are below one second, so one carry is enough: 700 ms past the second plus 1500 ms
  // gives 1200000000 ns, stored as 2 s and 200000000 ns.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

void SleepNs(uint64_t ns) {
  timespec rest{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
  // nanosleep leaves the unslept time in rest, so the retry continues instead of starting over.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}
}  // namespace

uint64_t KwMonotonicNs() { return MonotonicNs(); }
uint64_t KwMonotonicUs() { return MonotonicNs() / 1000u; }
uint64_t KwMonotonicMs() { return MonotonicNs() / 1000000u; }

void KwSleepMs(uint32_t ms) { SleepNs(static_cast<uint64_t>(ms) * 1000000ull); }
void KwSleepUs(uint32_t us) { SleepNs(static_cast<uint64_t>(us) * 1000ull); }

timespec KwRealtimeDeadlineMs(uint32_t ms) { return After(CLOCK_REALTIME, ms); }
timespec KwMonotonicDeadlineMs(uint32_t ms) { return After(CLOCK_MONOTONIC, ms); }
