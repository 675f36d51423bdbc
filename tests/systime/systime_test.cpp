// Clocks, the TIME block and the date, time and zone setters over a recorded
// system layer: nothing here changes this machine's clock or zone.
#include "system/SysTime.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "params/ParDatabase.h"
#include "trace/KwLog.h"

namespace {

// The recorded system layer and the script of its answers.
struct FakeSystem {
  // Held by each fake call, since the time task calls the fakes from its own thread while a test
  // polls the records.
  std::mutex lock;
  bool haveTimedatectl = true;
  // A raw wait status, not an exit code: exit 1 is 1 << 8 = 256, a bare signal number means ended
  // by that signal, and -1 stands for a run that could not start.
  int32_t runStatus = 0;  // wait status of timedatectl runs
  std::string output;     // what timedatectl prints
  std::vector<std::string> shell;
  std::vector<std::vector<std::string>> runs;
  std::vector<time_t> clocks;
};
// The fakes are plain functions with no context argument, so they reach the current record through
// this pointer. It must be valid whenever the fakes are installed.
FakeSystem* g_fake;

// Just the probe for timedatectl has a scripted answer, compared as exact text; any other command
// is recorded and succeeds. A missing tool is reported as 1 << 8, the wait status of exit code 1.
int32_t FakeShellRun(const char* command) {
  std::lock_guard<std::mutex> l(g_fake->lock);
  g_fake->shell.emplace_back(command);
  if (strcmp(command, "which timedatectl > /dev/null 2>&1") == 0) return g_fake->haveTimedatectl ? 0 : 1 << 8;
  return 0;
}

// Copies the arguments up to the null that must end argv, because the caller's strings may be gone
// when the test looks. The scripted output is cut to size - 1 characters and handed over even when
// runStatus reports a failure.
int32_t FakeRunCapture(const char* const argv[], char* buffer, uint32_t size) {
  std::lock_guard<std::mutex> l(g_fake->lock);
  std::vector<std::string> args;
  for (int i = 0; argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  g_fake->runs.push_back(args);
  snprintf(buffer, size, "%s", g_fake->output.c_str());
  return g_fake->runStatus;
}

// Records the seconds instead of setting the clock, so the tests need no privileges and leave the
// machine alone.
int32_t FakeSetClock(time_t seconds) {
  std::lock_guard<std::mutex> l(g_fake->lock);
  g_fake->clocks.push_back(seconds);
  return 0;
}

std::vector<std::string> g_log;
// Puts the level in front of the text, so one comparison checks both: a level 1 error reads "1:!!
// ...".
void Sink(uint32_t level, const char* text) { g_log.push_back(std::to_string(level) + ":" + text); }

// Nonzero makes the setters and the zone getter turn a call down before they run any command.
std::atomic<uint32_t> g_refuse{0};
uint32_t Guard() { return g_refuse.load(); }

class SysTimeTest : public ::testing::Test {
 protected:
  // The fake exists before the ops are installed, so no call can find g_fake null. The refusal
  // flag and the log are globals and are reset here, or one test would leak into the next.
  void SetUp() override {
    // This process's zone only; the machine's stays as it is.
    setenv("TZ", "UTC0", 1);
    // Makes the C library take up the changed TZ; the expected hours and epoch values below hold
    // for UTC only.
    tzset();
    fake_ = std::make_unique<FakeSystem>();
    g_fake = fake_.get();
    KwSysTimeOps ops{FakeShellRun, FakeRunCapture, FakeSetClock};
    KwSysTimeSetOps(&ops);
    KwSysTimeSetBlockingGuard(Guard);
    g_refuse = 0;
    g_log.clear();
    KwLogSetSink(Sink);
    KwSysTimeSetBlock(&block_);
  }
  // Unhooks everything that points into this fixture, and clears g_fake after the ops that use it
  // are gone.
  void TearDown() override {
    KwLogSetSink(nullptr);
    KwSysTimeSetBlock(nullptr);
    KwSysTimeSetBlockingGuard(nullptr);
    KwSysTimeSetOps(nullptr);
    g_fake = nullptr;
  }
  // Looks for the whole line, level prefix and trailing newline included; a part of a line does
  // not match.
  bool Logged(const std::string& line) {
    for (const auto& l : g_log) {
      if (l == line) return true;
    }
    return false;
  }
  std::unique_ptr<FakeSystem> fake_;
  KwTimeBlock block_{};
};

TEST(Clocks, AllThreeReadTheSameMonotonicClock) {
  uint64_t a = GetTime_ns();
  uint32_t us = GetTime_us();
  uint32_t ms = GetTime_ms();
  uint64_t b = GetTime_ns();
  ASSERT_LE(a, b);
  // Wrapping arithmetic: each lies between the two nanosecond readings.
  uint32_t usA = static_cast<uint32_t>(a / 1000), usB = static_cast<uint32_t>(b / 1000);
  // Unsigned subtraction stays right across the 32-bit wrap: with usA = 4294967290 and us = 4 the
  // difference is 10.
  EXPECT_LE(us - usA, usB - usA);
  uint32_t msA = static_cast<uint32_t>(a / 1000000), msB = static_cast<uint32_t>(b / 1000000);
  EXPECT_LE(ms - msA, msB - msA);
}

TEST_F(SysTimeTest, TimeBlockAndEpoch) {
  // With 0 as first argument the given seconds are stored as they are; with 1, further down, the
  // system clock is taken and the 5 ignored.
  KwSetEpochTime(0, 1700000000u);
  EXPECT_EQ(KwGetEpochTime(), 1700000000u);
  EXPECT_EQ(GetEpochTime_s(), 1700000000u);
  uint8_t raw[12];
  memcpy(raw, &block_, 12);
  // The seconds must fill the first four bytes of the block, lowest byte first, whatever the
  // machine's own byte order.
  EXPECT_EQ(raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24, 1700000000u);

  // 1700000000 is Tuesday, 14 November 2023, 22:13:20 UTC.
  uint8_t day = 0, month = 0, weekday = 9, hour = 0, minute = 0, second = 0;
  uint16_t year = 0;
  EXPECT_EQ(sysGetTime(&day, &month, &year, &weekday, &hour, &minute, &second), 1u);
  EXPECT_EQ(day, 14);
  EXPECT_EQ(month, 11);
  EXPECT_EQ(year, 2023);
  EXPECT_EQ(weekday, 2);
  EXPECT_EQ(hour, 22);
  EXPECT_EQ(minute, 13);
  EXPECT_EQ(second, 20);
  // Each output is optional: null pointers are skipped and the call still succeeds. The 99 below
  // proves that a single requested field is really written.
  EXPECT_EQ(sysGetTime(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1u);
  hour = 99;
  EXPECT_EQ(sysGetTime(nullptr, nullptr, nullptr, nullptr, &hour, nullptr, nullptr), 1u);
  EXPECT_EQ(hour, 22);

  // Readings before and after bracket the stored value, so a second that ticks over during the
  // test does no harm.
  time_t before = time(nullptr);
  KwSetEpochTime(1, 5);
  EXPECT_GE(KwGetEpochTime(), static_cast<uint32_t>(before));
  EXPECT_LE(KwGetEpochTime(), static_cast<uint32_t>(time(nullptr)));

  // One refresh fills every field from the clock.
  KwTimeTaskRefresh();
  // Compares with the block's own seconds rather than a new clock reading, so both sides describe
  // the same instant.
  time_t t = block_.epochSeconds;
  struct tm tm;
  gmtime_r(&t, &tm);
  EXPECT_EQ(block_.year, tm.tm_year + 1900);
  EXPECT_EQ(block_.month, tm.tm_mon + 1);
  EXPECT_EQ(block_.day, tm.tm_mday);
  EXPECT_EQ(block_.weekday, tm.tm_wday);
  EXPECT_EQ(block_.hour, tm.tm_hour);
  EXPECT_EQ(block_.minute, tm.tm_min);
  EXPECT_EQ(block_.second, tm.tm_sec);
}

// One scripted ending of timedatectl and what sysSetTime must make of it.
struct SetTimeCase {
  const char* what;
  int32_t status;
  bool refused;
  uint32_t result;
  const char* logLine;  // expected among the log lines, or nullptr
};

TEST_F(SysTimeTest, SetTime) {
  const SetTimeCase cases[] = {
      {"timedatectl succeeds", 0, false, 1,
       "64:** sysSetTime will use timedatectl command: timedatectl set-time \"2024-02-29 13:05:09\"\n"},
      {"timedatectl exit 1", 1 << 8, false, 0, "1:!! sysSetTime failed with value: 1\n"},
      {"timedatectl ended by a signal counts as success", SIGKILL, false, 1, nullptr},
      {"timedatectl cannot be run", -1, false, 0, "1:!! sysSetTime failed with value: -1\n"},
      {"refused for a blocking-sensitive task", 0, true, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new record per case keeps the run counts apart. The assignment destroys the old one, so
    // g_fake has to be pointed at the new one at once.
    fake_ = std::make_unique<FakeSystem>();
    g_fake = fake_.get();
    g_fake->runStatus = c.status;
    g_refuse = c.refused ? 1 : 0;
    g_log.clear();
    // 1 is a marker far from the real time: if it is still there after the call, TIME was not
    // refreshed.
    KwSetEpochTime(0, 1);
    EXPECT_EQ(sysSetTime(29, 2, 2024, 13, 5, 9), c.result);
    // A refusal comes before the probe for timedatectl, so not even a shell command may be
    // recorded.
    if (c.refused) {
      EXPECT_TRUE(g_fake->shell.empty());
      EXPECT_TRUE(g_fake->runs.empty());
      EXPECT_EQ(KwGetEpochTime(), 1u);
      continue;
    }
    ASSERT_EQ(g_fake->runs.size(), 1u);
    std::vector<std::string> expected = {"timedatectl", "set-time", "2024-02-29 13:05:09"};
    EXPECT_EQ(g_fake->runs[0], expected);
    // timedatectl does the whole job here; the clock must not be set a second time directly.
    EXPECT_TRUE(g_fake->clocks.empty());
    if (c.logLine != nullptr) {
      EXPECT_TRUE(Logged(c.logLine));
    }
    // TIME follows the clock after a success only.
    EXPECT_EQ(KwGetEpochTime() != 1u, c.result == 1);
  }
}

// The fallback turns the fields into epoch seconds, sets the clock itself and then has hwclock
// store it in the hardware clock.
TEST_F(SysTimeTest, SetTimeWithoutTimedatectl) {
  g_fake->haveTimedatectl = false;
  KwSetEpochTime(0, 1700000000u);
  EXPECT_EQ(sysSetTime(29, 2, 2024, 13, 5, 9), 1u);
  EXPECT_TRUE(Logged("64:** sysSetTime will not use timedatectl\n"));
  ASSERT_EQ(g_fake->clocks.size(), 1u);
  // 19782 days of 86400 s are 1709164800; 13:05:09 adds 47109.
  EXPECT_EQ(g_fake->clocks[0], 1709211909);  // 2024-02-29 13:05:09 UTC
  std::vector<std::string> shell = {"which timedatectl > /dev/null 2>&1", "hwclock -w"};
  EXPECT_EQ(g_fake->shell, shell);
  EXPECT_TRUE(g_fake->runs.empty());
}

TEST_F(SysTimeTest, SetTimezone) {
  // The zone is one argument, whatever it holds.
  const char* zone = "Europe/Rome; touch /tmp/kw_should_not_exist";
  EXPECT_EQ(sysSetTimezone(zone), 1u);
  ASSERT_EQ(g_fake->runs.size(), 1u);
  std::vector<std::string> expected = {"timedatectl", "set-timezone", zone};
  EXPECT_EQ(g_fake->runs[0], expected);

  // 2 << 8 is the wait status of exit code 2, and the log shows the decoded 2. SIGTERM further
  // down has no exit code bits set, so it passes as success.
  g_fake->runStatus = 2 << 8;
  EXPECT_EQ(sysSetTimezone("Nowhere/City"), 0u);
  EXPECT_TRUE(Logged("1:!! sysSetTimezone failed with value: 2\n"));
  g_fake->runStatus = SIGTERM;
  EXPECT_EQ(sysSetTimezone("Europe/Rome"), 1u);

  g_fake->haveTimedatectl = false;
  EXPECT_EQ(sysSetTimezone("Europe/Rome"), 0u);
  EXPECT_TRUE(Logged("1:!! sysSetTimezone didn't find timedatectl, not supported"));
  g_fake->haveTimedatectl = true;
  g_refuse = 1;
  // Earlier calls already left runs in the record, so the refusal is shown by an unchanged count.
  size_t runs = g_fake->runs.size();
  EXPECT_EQ(sysSetTimezone("Europe/Rome"), 0u);
  EXPECT_EQ(g_fake->runs.size(), runs);
}

TEST_F(SysTimeTest, GetTimezone) {
  // Without timedatectl: the previous text, empty at first.
  g_fake->haveTimedatectl = false;
  // Holds because no other test in this file calls sysGetTimezone, whose text outlives the call.
  EXPECT_STREQ(sysGetTimezone(), "");
  EXPECT_TRUE(Logged("1:!! sysGetTimezone didn't find timedatectl, not supported"));
  g_fake->haveTimedatectl = true;

  g_fake->output = "LocalRTC=no\nTimezone=Europe/Rome\nNTP=yes\n";
  EXPECT_STREQ(sysGetTimezone(), "Europe/Rome");
  std::vector<std::string> expected = {"timedatectl", "show"};
  EXPECT_EQ(g_fake->runs.back(), expected);
  EXPECT_TRUE(Logged("64:** sysGetTimezone will use timedatectl command: timedatectl show\n"));

  // Failure and refusal keep the previous text; a signal-ended run is parsed.
  g_fake->runStatus = 1 << 8;
  EXPECT_STREQ(sysGetTimezone(), "Europe/Rome");
  EXPECT_TRUE(Logged("1:!! sysGetTimezone failed with value: 1\n"));
  g_fake->runStatus = 0;
  g_refuse = 1;
  // The output now names another zone, so a refused call that parsed it anyway would be noticed.
  g_fake->output = "Timezone=America/Lima\n";
  EXPECT_STREQ(sysGetTimezone(), "Europe/Rome");
  g_refuse = 0;
  g_fake->runStatus = SIGKILL;
  EXPECT_STREQ(sysGetTimezone(), "America/Lima");
  g_fake->runStatus = 0;

  // A long value is cut to 99 characters; no key empties the text.
  g_fake->output = "Timezone=" + std::string(150, 'z') + "\n";
  EXPECT_EQ(std::string(sysGetTimezone()), std::string(99, 'z'));
  // The key must match up to its equals sign: TimezoneX does not count as Timezone.
  g_fake->output = "NTP=yes\nTimezoneX=Bad\n";
  EXPECT_STREQ(sysGetTimezone(), "");
}

TEST_F(SysTimeTest, TimeTaskSetsTheClockFromTheParameters) {
  ASSERT_EQ(KwParInit(), 0u);  // no IDE server here: only the lists are emptied
  ASSERT_EQ(KwParAddTable(KwTimeParTable()), 1u);
  // second, minute, hour, day, month, year
  const uint16_t values[6] = {9, 5, 13, 29, 2, 2024};
  for (int i = 0; i < 6; ++i) {
    uint8_t type = KW_PAR_UINT;
    uint32_t length = 0;
    ASSERT_EQ(KwSetParameter(0, static_cast<uint16_t>(65166 + i), 0, &type, &values[i], 2, &length, 2), 0u);
  }
  const ParEntry* trigger = &KwTimeParTable()[2];
  // Stops the test if the table's order changes, since the index 2 above would then watch the
  // wrong parameter.
  ASSERT_EQ(trigger->first, 65172);
  uint16_t one = 1;
  uint8_t type = KW_PAR_UINT;
  uint32_t length = 0;
  // A 1 in the trigger asks the task to set the clock from the six values, which are therefore
  // written first.
  ASSERT_EQ(KwSetParameter(0, 65172, 0, &type, &one, 2, &length, 2), 0u);

  uint8_t stop = 0;
  KwStartTimeTask(&stop);
  // One pass takes 200 ms; the limit is generous for loaded or emulated runs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint16_t t;
    memcpy(&t, trigger->data, 2);
    std::lock_guard<std::mutex> l(g_fake->lock);
    // Waits for both signs: the trigger back at 0 and a recorded run. The lock is needed because
    // the task may be adding to runs at this moment.
    done = t == 0 && !g_fake->runs.empty();
  }
  __atomic_store_n(&stop, 1, __ATOMIC_RELEASE);
  // The join comes before the assertion, which may leave the function: the task uses stop, a
  // local, and block_. After it runs can be read without the lock.
  KwJoinTimeTask();
  ASSERT_TRUE(done);
  std::vector<std::string> expected = {"timedatectl", "set-time", "2024-02-29 13:05:09"};
  EXPECT_EQ(g_fake->runs[0], expected);
  EXPECT_EQ(g_fake->runs.size(), 1u);  // the trigger was cleared: once only
  EXPECT_NE(block_.year, 0);
  EXPECT_NE(block_.epochSeconds, 0u);
  // Empties the lists again, so the time table does not stay registered for later tests.
  KwParInit();
}

TEST(ExePath, ReadsTheOwnExecutable) {
  char expected[4096];
  ssize_t n = readlink("/proc/self/exe", expected, sizeof(expected) - 1);
  ASSERT_GT(n, 0);
  // readlink writes no terminator, hence the byte kept free above.
  expected[n] = '\0';
  char path[4096];
  EXPECT_EQ(KwExePath(path, sizeof(path)), n);
  EXPECT_STREQ(path, expected);
  EXPECT_NE(strstr(path, "systime_tests"), nullptr);
  // Room for four characters and the terminator: the path is cut and the returned length is that
  // of the cut text.
  char small[5];
  EXPECT_EQ(KwExePath(small, sizeof(small)), 4);
  EXPECT_EQ(std::string(small), std::string(expected, 4));
  // This call reports success as 1, not the length. A size of 0 leaves no room for a terminator
  // and gives -1.
  EXPECT_EQ(KwGetExecutablePath(path, sizeof(path)), 1u);
  EXPECT_EQ(KwExePath(path, 0), -1);
}

}  // namespace
