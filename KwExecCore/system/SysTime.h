// Clocks, the TIME data block, setting the system date, time and time zone,
// the executable path and the thread KwTimeTask that keeps TIME and the date
// and time parameters 65160 to 65172 current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "KwParameters.h"

// Data block 60002 TIME, read by PLC code; local calendar fields.
struct KwTimeBlock {
  uint32_t epochSeconds;
  uint8_t hour;  // 0..23
  uint8_t minute;
  uint8_t second;
  uint8_t day;      // 1..31
  uint8_t weekday;  // 0 = Sunday
  uint8_t month;    // 1..12
  uint16_t year;    // four digits
};
static_assert(sizeof(KwTimeBlock) == 12);
static_assert(offsetof(KwTimeBlock, epochSeconds) == 0);
static_assert(offsetof(KwTimeBlock, hour) == 4);
static_assert(offsetof(KwTimeBlock, minute) == 5);
static_assert(offsetof(KwTimeBlock, second) == 6);
static_assert(offsetof(KwTimeBlock, day) == 7);
static_assert(offsetof(KwTimeBlock, weekday) == 8);
static_assert(offsetof(KwTimeBlock, month) == 9);
static_assert(offsetof(KwTimeBlock, year) == 10);

// Where TIME lives: the start-up code hands the data block's address once
// the memory areas are mapped. NULL returns to the core's private block.
void KwSysTimeSetBlock(KwTimeBlock* block);

// How the date, time and zone reach the system. Production: KwShellRun,
// KwRunArgvCapture and settimeofday. Tests record the calls instead, so that
// no test ever changes this machine's clock or zone.
struct KwSysTimeOps {
  // Runs a command text that the core builds itself ("which timedatectl ...",
  // "hwclock -w"); a wait status or -1.
  int32_t (*shellRun)(const char* command);
  // Runs a program with an argument vector, standard output captured; a wait
  // status or -1.
  int32_t (*runCapture)(const char* const argv[], char* buffer, uint32_t size);
  // Sets the system clock to these epoch seconds (microseconds 0); 0 on success.
  int32_t (*setClock)(time_t seconds);
};
// Copies the operations; NULL restores the production ones.
void KwSysTimeSetOps(const KwSysTimeOps* ops);

// Nonzero when the calling thread is a PLC task that must not block (type io
// or cyclic, or marked asTimed). Default: no thread is such a task.
using KwBlockingRefusedFn = uint32_t (*)();
void KwSysTimeSetBlockingGuard(KwBlockingRefusedFn fn);

// CPU mask of KwTimeTask (the configuration's background_affinity_mask); 0
// leaves the affinity alone.
void KwSysTimeSetBackgroundMask(uint64_t mask);

// The date and time parameter table (65160 to 65172), registered at start-up
// right after KwParInit.
const ParEntry* KwTimeParTable();

extern "C" {
// Monotonic clock.
uint64_t GetTime_ns();
uint32_t GetTime_us();
uint32_t GetTime_ms();

// Wall clock, kept in TIME.
void KwSetEpochTime(uint32_t useNow, uint32_t seconds);
uint32_t KwGetEpochTime();
uint32_t GetEpochTime_s();
uint32_t sysGetTime(uint8_t* day, uint8_t* month, uint16_t* year, uint8_t* weekday, uint8_t* hour, uint8_t* minute,
                    uint8_t* second);
uint32_t sysSetTime(uint32_t day, uint32_t month, uint32_t year, uint32_t hour, uint8_t minute, uint8_t second);
uint32_t sysSetTimezone(const char* zone);
const char* sysGetTimezone();
}

// The own executable's path from "/proc/<pid>/exe", cut to size - 1 and
// terminated; its length, or -1 (nothing written) when it cannot be read.
int32_t KwExePath(char* buffer, uint32_t size);
// 1 when a path was read, else 0.
uint32_t KwGetExecutablePath(char* buffer, uint32_t size);

// Starts KwTimeTask, which refreshes TIME and the parameters every 200 ms
// until *stop is nonzero; KwJoinTimeTask waits for its end (time-limited).
void KwStartTimeTask(uint8_t* stop);
void KwJoinTimeTask();
constexpr uint32_t kKwTimeTaskJoinLimitMs = 5000;

// One refresh as KwTimeTask does it (for tests and the first pass).
void KwTimeTaskRefresh();
