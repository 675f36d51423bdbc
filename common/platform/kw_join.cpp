/*
 * Turns the relative wait into an absolute deadline, since pthread_timedjoin_np expects a point on
 * the realtime clock, and reports failure if a sink is set.
 */
#include "kw_join.h"

#include "kw_clock.h"
#include "kw_platform_log.h"

bool KwJoinThreadTimed(pthread_t thread, uint32_t ms, const char* name) {
  const timespec deadline = KwRealtimeDeadlineMs(ms);
  if (pthread_timedjoin_np(thread, nullptr, &deadline) == 0) return true;
  if (KwPlatformLogFn log = KwPlatformLog()) {
    log(kKwPlatformLogError, "!!! Thread %s did not end within %u ms", name ? name : "?", ms);
  }
  return false;
}
