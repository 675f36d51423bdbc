// What the scheduler is configured with: the task definitions and root
// settings of the configuration, its connections to the rest of the core,
// its clock and its watchdog functions. Plain records, set once by the
// start-up thread before the scheduler is configured.
#pragma once

#include <cstdint>

// One task definition of the configuration, as the scheduler needs it.
struct KwSchedTaskDef {
  uint16_t runtimeIndex;  // position of the owning runtime in the runtime table
  uint16_t taskId;
  char name[64];
  uint32_t type;      // TaskType
  uint32_t eventId;   // event tasks; replaced by the event's address later
  uint32_t periodUs;  // the configured period
  int32_t priority;
  uint64_t affinityMask;
  uint8_t procImgType;
  uint8_t asTimed;
};

// Root settings of the configuration that the scheduler reads.
struct KwSchedSettings {
  uint8_t overtimeCheck = 0;
  double overtimeThreshold = 0.9;
  int32_t overtimeAlarmCount = 2;
  int32_t extClkTmoFactor = 4;
  uint64_t realtimeAffinityMask = 0x1;
  uint64_t backgroundAffinityMask = 0xFFFFFFFF;
  uint8_t fullRuntimeCheckOfPointers = 0;
  int32_t plcErrorPolicy = 0;  // 0 stopAtTaskEnd, 1 stopImmediately, 2 continue, others act like 0
  uint8_t waitStartAndStopTasks = 0;
  // Time limit of every wait of a start, stop or halt for another thread.
  uint32_t waitLimitMs = 30000;
};

// What the scheduler takes from the rest of the core. The start-up code sets
// it before ConfigureTasks; empty entries are skipped.
struct KwSchedWiring {
  void* (*getDataBlockAddress)(uint32_t type, uint32_t number, uint32_t index) = nullptr;
  uint32_t (*findFunction)(const char* name, void** function) = nullptr;
  void (*internalError)(const char* what) = nullptr;  // must not return; abort() when empty
  void (*startRetain)() = nullptr;
  void (*stopRetain)() = nullptr;
  void (*setEpochNow)() = nullptr;     // TIME block: epoch seconds = now
  void (*backgroundTick)() = nullptr;  // each background pass: ages the IDE heartbeat
  void (*requestRestart)() = nullptr;  // the control task's restart request
  // The core's data-block area, for pointer checks.
  void (*getCoreDataBlockArea)(uintptr_t* base, uint32_t* size) = nullptr;
};

// Clock of the timing logic. The real one reads CLOCK_MONOTONIC and sleeps
// with clock_nanosleep (absolute); tests hand in a virtual one.
struct KwSchedClock {
  uint64_t (*nowNs)();
  void (*sleepUntilNs)(uint64_t deadlineNs);
};

// The watchdog functions of the scheduler: the registered Watchdog_START,
// Watchdog_FEED and Watchdog_DISABLE, or the software watchdog; empty ones
// are skipped.
struct KwWatchdogHooks {
  uint32_t (*start)(uint32_t periodUs);
  void (*feed)();
  void (*disable)();
};
