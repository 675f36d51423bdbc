/*
 * Keeps the wall-clock time in a time block, and reads or sets the system's clock and time zone. A
 * background thread calls KwTimeTaskRefresh about every 200 ms; it stores the epoch time, splits
 * it into local date fields, copies these to the readable parameters and carries out a triggered
 * clock change. Readers such as sysGetTime work from the stored epoch value and not from the
 * system clock. Setting the clock and handling the zone run external commands through a
 * replaceable table of operations, after a guard has had the chance to refuse the blocking call.
 */
#include "system/SysTime.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kw_clock.h"
#include "kw_join.h"
#include "kw_shell.h"
#include "kw_thread.h"
#include "trace/KwLog.h"

namespace {

KwTimeBlock g_ownBlock;
// Never null: KwSysTimeSetBlock puts the own block back when it is given null, so users of the
// pointer do not check it.
std::atomic<KwTimeBlock*> g_block{&g_ownBlock};

int32_t ProductionSetClock(time_t seconds) {
  struct timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  return settimeofday(&tv, nullptr);
}

constexpr KwSysTimeOps kProductionOps = {KwShellRun, KwRunArgvCapture, ProductionSetClock};
// A plain structure that is copied without a lock, so it has to be replaced while no other thread
// is using these functions.
KwSysTimeOps g_ops = kProductionOps;

std::atomic<KwBlockingRefusedFn> g_guard{nullptr};
std::atomic<uint64_t> g_backgroundMask{0};

// Parameters 65160 to 65172: read values, values to set, the trigger.
uint16_t g_now[6];  // second, minute, hour, day, month, year
uint16_t g_set[6];  // the same order
uint16_t g_trigger;

// The values take consecutive numbers: 65160 is the second and 65165 the year, 65166 to 65171 are
// the values to set in the same order. The table is handed out without a count, so the row of
// zeros marks its end.
const ParEntry g_parTable[] = {
    {65160, 0, KW_PAR_UINT, g_now, 6, 0, KW_PAR_READ, nullptr},
    {65166, 0, KW_PAR_UINT, g_set, 6, 0, KW_PAR_WRITE, nullptr},
    {65172, 0, KW_PAR_UINT, &g_trigger, 1, 0, KW_PAR_WRITE, nullptr},
    {0, 0, 0, nullptr, 0, 0, 0, nullptr},
};

char g_zone[100];

bool Refused() {
  // Without a guard nothing is refused.
  KwBlockingRefusedFn fn = g_guard.load();
  return fn != nullptr && fn() != 0;
}

// Asked anew on each call; the redirection discards the output, as only the exit code matters.
bool HaveTimedatectl() { return g_ops.shellRun("which timedatectl > /dev/null 2>&1") == 0; }

// True when the command ran and ended normally with a nonzero exit code, or
// could not be run at all; *code gets the value to log. A command ended by a
// signal counts as success.
bool Failed(int32_t status, int32_t* code) {
  if (status < 0) {
    *code = status;
    return true;
  }
  uint32_t exitCode = 0;
  if (KwShellExitCode(static_cast<uint32_t>(status), &exitCode) != 0 && exitCode != 0) {
    *code = static_cast<int32_t>(exitCode);
    return true;
  }
  return false;
}

void LocalFields(uint32_t epoch, struct tm* out) {
  time_t t = static_cast<time_t>(epoch);
  // A time that cannot be converted gives all-zero fields in place of undefined ones.
  if (localtime_r(&t, out) == nullptr) memset(out, 0, sizeof(*out));
}

// Each value is read and written whole, but the six fields are not tied together: a reader can get
// the second of one refresh with the minute of the next.
uint16_t Load16(const uint16_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
void Store16(uint16_t* p, uint16_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

}  // namespace

void KwSysTimeSetBlock(KwTimeBlock* block) { g_block.store(block != nullptr ? block : &g_ownBlock); }

void KwSysTimeSetOps(const KwSysTimeOps* ops) { g_ops = ops != nullptr ? *ops : kProductionOps; }
void KwSysTimeSetBlockingGuard(KwBlockingRefusedFn fn) { g_guard.store(fn); }
void KwSysTimeSetBackgroundMask(uint64_t mask) { g_backgroundMask.store(mask); }
const ParEntry* KwTimeParTable() { return g_parTable; }

uint64_t GetTime_ns() { return KwMonotonicNs(); }
// Cut to 32 bits, the microseconds wrap after about 71.6 minutes and the milliseconds after about
// 49.7 days. Unsigned differences stay right across one wrap. The monotonic source does not jump
// when the clock is set.
uint32_t GetTime_us() { return static_cast<uint32_t>(KwMonotonicUs()); }
uint32_t GetTime_ms() { return static_cast<uint32_t>(KwMonotonicMs()); }

void KwSetEpochTime(uint32_t useNow, uint32_t seconds) {
  // With useNow nonzero the seconds argument is ignored.
  uint32_t value = useNow != 0 ? static_cast<uint32_t>(time(nullptr)) : seconds;
  __atomic_store_n(&g_block.load()->epochSeconds, value, __ATOMIC_RELAXED);
}

uint32_t KwGetEpochTime() { return __atomic_load_n(&g_block.load()->epochSeconds, __ATOMIC_RELAXED); }
uint32_t GetEpochTime_s() { return KwGetEpochTime(); }

uint32_t sysGetTime(uint8_t* day, uint8_t* month, uint16_t* year, uint8_t* weekday, uint8_t* hour, uint8_t* minute,
                    uint8_t* second) {
  struct tm tm;
  // Converts the stored value, so the result is as old as the last refresh. Callers may pass null
  // for fields they do not need.
  LocalFields(KwGetEpochTime(), &tm);
  if (day != nullptr) *day = static_cast<uint8_t>(tm.tm_mday);
  // struct tm counts months from 0 and years from 1900: March 2024 is held as 2 and 124 and
  // returned as 3 and 2024. The weekday stays as it is, with 0 for Sunday.
  if (month != nullptr) *month = static_cast<uint8_t>(tm.tm_mon + 1);
  if (year != nullptr) *year = static_cast<uint16_t>(tm.tm_year + 1900);
  if (weekday != nullptr) *weekday = static_cast<uint8_t>(tm.tm_wday);
  if (hour != nullptr) *hour = static_cast<uint8_t>(tm.tm_hour);
  if (minute != nullptr) *minute = static_cast<uint8_t>(tm.tm_min);
  if (second != nullptr) *second = static_cast<uint8_t>(tm.tm_sec);
  return 1;
}

uint32_t sysSetTime(uint32_t day, uint32_t month, uint32_t year, uint32_t hour, uint8_t minute, uint8_t second) {
  if (Refused()) return 0;
  if (!HaveTimedatectl()) {
    KwLog(KW_LOG_ADVANCED, "** sysSetTime will not use timedatectl\n");
    struct tm tm;
    // Gives the remaining members of the structure defined values before the date and time are put
    // in.
    LocalFields(KwGetEpochTime(), &tm);
    tm.tm_year = static_cast<int>(year) - 1900;
    tm.tm_mon = static_cast<int>(month) - 1;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(hour);
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime work out whether daylight saving applies on that date. The flag of the current
    // time could be wrong for it and shift the result by an hour.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    g_ops.setClock(t);
    // Must follow the setting of the clock, because it copies the system time to the hardware
    // clock.
    g_ops.shellRun("hwclock -w");
  } else {
    char when[64];
    // Gives, for example, 2024-03-05 07:08:09.
    snprintf(when, sizeof(when), "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(year), static_cast<int>(month),
             static_cast<int>(day), static_cast<int>(hour), minute, second);
    char shown[96];
    // This quoted form is only for the log. The command gets the date and time as one argument, so
    // the space in it needs no quotes.
    snprintf(shown, sizeof(shown), "timedatectl set-time \"%s\"", when);
    KwLog(KW_LOG_ADVANCED, "** sysSetTime will use timedatectl command: %s\n", shown);
    const char* argv[] = {"timedatectl", "set-time", when, nullptr};
    char output[256];
    int32_t code = 0;
    if (Failed(g_ops.runCapture(argv, output, sizeof(output)), &code)) {
      KwLog(KW_LOG_BASIC, "!! sysSetTime failed with value: %d\n", code);
      return 0;
    }
  }
  // Updates the stored time at once, so that readers do not get the old time until the next
  // refresh.
  KwSetEpochTime(1, 0);
  return 1;
}

uint32_t sysSetTimezone(const char* zone) {
  if (Refused()) return 0;
  // There is no other way to set the zone here, unlike the clock, which can be set without this
  // command.
  if (!HaveTimedatectl()) {
    KwLog(KW_LOG_BASIC, "!! sysSetTimezone didn't find timedatectl, not supported");
    return 0;
  }
  if (zone == nullptr) zone = "";
  // The zone is one argument that no shell sees.
  const char* argv[] = {"timedatectl", "set-timezone", zone, nullptr};
  KwLog(KW_LOG_ADVANCED, "** sysSetTimezone will use timedatectl command: %s %s %s\n", argv[0], argv[1], zone);
  char output[256];
  int32_t code = 0;
  if (Failed(g_ops.runCapture(argv, output, sizeof(output)), &code)) {
    KwLog(KW_LOG_BASIC, "!! sysSetTimezone failed with value: %d\n", code);
    return 0;
  }
  return 1;
}

const char* sysGetTimezone() {
  // Whenever the query cannot be made or fails, the caller gets the zone found by the last
  // successful one. The pointer refers to a shared buffer that the next successful call
  // overwrites.
  if (Refused()) return g_zone;
  if (!HaveTimedatectl()) {
    KwLog(KW_LOG_BASIC, "!! sysGetTimezone didn't find timedatectl, not supported");
    return g_zone;
  }
  KwLog(KW_LOG_ADVANCED, "** sysGetTimezone will use timedatectl command: %s\n", "timedatectl show");
  const char* argv[] = {"timedatectl", "show", nullptr};
  char output[256];
  output[0] = '\0';
  int32_t code = 0;
  if (Failed(g_ops.runCapture(argv, output, sizeof(output)), &code)) {
    KwLog(KW_LOG_BASIC, "!! sysGetTimezone failed with value: %d\n", code);
    return g_zone;
  }
  output[sizeof(output) - 1] = '\0';
  char found[sizeof(g_zone)];
  found[0] = '\0';
  // Splits the output in place, line by line and then at the first equals sign. From
  // "Timezone=Europe/Berlin" the key matches as a whole and Europe/Berlin is kept. If no line
  // matches, the result is an empty zone.
  for (char* line = output; line != nullptr && *line != '\0';) {
    char* next = strchr(line, '\n');
    if (next != nullptr) *next++ = '\0';
    char* eq = strchr(line, '=');
    if (eq != nullptr) {
      *eq = '\0';
      if (strcmp(line, "Timezone") == 0) {
        snprintf(found, sizeof(found), "%s", eq + 1);
        break;
      }
    }
    line = next;
  }
  memcpy(g_zone, found, sizeof(g_zone));
  return g_zone;
}

int32_t KwExePath(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return -1;
  char link[32];
  snprintf(link, sizeof(link), "/proc/%d/exe", static_cast<int>(getpid()));
  char path[4096];
  // readlink adds no terminator, so one byte is held back and the end is set by hand below.
  ssize_t n = readlink(link, path, sizeof(path) - 1);
  if (n < 0) return -1;
  // A path that is too long is cut without an error: with size 8, /usr/bin/kw becomes /usr/bi and
  // 7 is returned.
  if (static_cast<uint32_t>(n) > size - 1) n = static_cast<ssize_t>(size - 1);
  memcpy(buffer, path, static_cast<size_t>(n));
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

uint32_t KwGetExecutablePath(char* buffer, uint32_t size) { return KwExePath(buffer, size) >= 0 ? 1 : 0; }

// --- KwTimeTask ----------------------------------------------------------------

void KwTimeTaskRefresh() {
  KwTimeBlock* b = g_block.load();
  // Must come first, because sysGetTime converts the value stored here.
  KwSetEpochTime(1, 0);
  sysGetTime(&b->day, &b->month, &b->year, &b->weekday, &b->hour, &b->minute, &b->second);
  Store16(&g_now[0], b->second);
  Store16(&g_now[1], b->minute);
  Store16(&g_now[2], b->hour);
  Store16(&g_now[3], b->day);
  Store16(&g_now[4], b->month);
  Store16(&g_now[5], b->year);
  // The values to set are looked at only while the trigger is nonzero, so they have to be in place
  // before it is written.
  if (Load16(&g_trigger) != 0) {
    // Day, month and hour are reduced to their low byte, so 0x0105 counts as 5; the year keeps all
    // 16 bits.
    sysSetTime(Load16(&g_set[3]) & 0xFFu, Load16(&g_set[4]) & 0xFFu, Load16(&g_set[5]), Load16(&g_set[2]) & 0xFFu,
               static_cast<uint8_t>(Load16(&g_set[1])), static_cast<uint8_t>(Load16(&g_set[0])));
    // Cleared whatever the outcome, so a refused or failed change is not tried again until the
    // trigger is set anew.
    Store16(&g_trigger, 0);
  }
}

namespace {

// The handle is valid only while the flag below is true.
pthread_t g_timeThread;
bool g_timeThreadRunning = false;

void* TimeTaskBody(void* arg) {
  // The flag belongs to the caller and has to exist until the thread has ended.
  auto* stop = static_cast<uint8_t*>(arg);
  while (__atomic_load_n(stop, __ATOMIC_ACQUIRE) == 0) {
    KwTimeTaskRefresh();
    KwSleepMs(200);
  }
  return nullptr;
}

}  // namespace

void KwStartTimeTask(uint8_t* stop) {
  // A second start while the thread is running is ignored, so its stop flag is not used.
  if (stop == nullptr || g_timeThreadRunning) return;
  KwThreadOptions options;
  options.policy = SCHED_OTHER;
  options.priority = 0;
  options.stackSize = 0x14000;
  options.name = "KwTimeTask";
  // Read once here; a mask set later does not move the running thread.
  options.cpuMask = g_backgroundMask.load();
  int rc = KwStartThread(TimeTaskBody, stop, options, &g_timeThread);
  if (rc != 0) {
    KwLog(KW_LOG_BASIC, "!!! Cannot create thread KwTimeTask: error %d", rc);
    return;
  }
  g_timeThreadRunning = true;
}

void KwJoinTimeTask() {
  if (!g_timeThreadRunning) return;
  // The thread sees the stop flag within one 200 ms pause.
  if (!KwJoinThreadTimed(g_timeThread, kKwTimeTaskJoinLimitMs, "KwTimeTask")) return;
  // Reached only after a successful join. When the time limit expires the flag stays set, so a
  // later call can try again and no second thread is started meanwhile.
  g_timeThreadRunning = false;
}
