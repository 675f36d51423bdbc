/*
 * Builds the options for the background threads; callers choose only name, detached state and CPU
 * mask.
 */
#include "ide/IdeCommon.h"

KwThreadOptions IdeThreadOptions(const char* name, bool detached, uint64_t cpuMask) {
  KwThreadOptions o;
  o.policy = SCHED_OTHER;
  o.priority = 0;
  o.stackSize = 81920;
  o.detached = detached;
  o.name = name;
  o.cpuMask = cpuMask;
  o.niceIncrement = 0;
  return o;
}
