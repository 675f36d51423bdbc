#include "ide/IdeCommon.h"

#include <cerrno>
#include <ctime>

#include "ide/GdbServer.h"

void IdeSleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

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

uint32_t IdeReplyU32(GdbConnection* connection, uint32_t value) {
  uint8_t bytes[4];
  IdePutLe32(bytes, value);
  return GdbReplyData(bytes, 4, connection);
}
