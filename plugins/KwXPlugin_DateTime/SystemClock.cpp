/*
 * Holds the one set of clock operations in force, which starts as settimeofday and KwRunArgv and
 * is replaced only as a whole.
 */
#include "SystemClock.h"

#include <sys/time.h>

#include "kw_shell.h"

namespace {

int32_t ProductionSetClock(time_t seconds) {
  struct timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  return settimeofday(&tv, nullptr);
}

constexpr DtSystemClockOps kProduction = {ProductionSetClock, KwRunArgv};
DtSystemClockOps g_ops = kProduction;

}  // namespace

const DtSystemClockOps& DtSystemClock() { return g_ops; }
void DtSetSystemClockOps(const DtSystemClockOps* ops) { g_ops = ops != nullptr ? *ops : kProduction; }
