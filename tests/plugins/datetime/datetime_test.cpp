// The date/time plug-in through the core's parameter database: the time to
// set and the apply parameter as the IDE writes them, turned into calls of
// the recording clock operations; the current time as the IDE reads it; the
// update thread's start and stop.
#include "DateTime.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <fstream>
#include <string>
#include <vector>

#include "FakeExecApi.h"
#include "KwModule.h"
#include "SystemClock.h"
#include "kw_thread.h"
#include "params/ParDatabase.h"
#include "support/WaitFor.h"

extern "C" {
// The plug-in's entry points, declared here with C linkage so that the names match its exported
// symbols.
uint32_t InitializePlugin(KwExecAPI* api, const char* params);
void DestroyPlugin();
ParEntry* GetPluginParDatabase();
}

namespace {

using kwtest::WaitFor;

// What reached the system clock operations, in order: "clock <seconds>" and
// "run <argv joined by |>".
std::vector<std::string> g_calls;

// Reports success without touching the machine's clock, so the tests need no privileges and leave
// the host's time alone.
int32_t RecordSetClock(time_t seconds) {
  g_calls.push_back("clock " + std::to_string(static_cast<long long>(seconds)));
  return 0;
}

// Relies on argv ending in a null pointer. The arguments date, -s and "06/15/2024 12:34:56" become
// "run date|-s|06/15/2024 12:34:56", which keeps the argument boundaries visible although the last
// one contains a space.
int32_t RecordRun(const char* const argv[]) {
  std::string line = "run";
  for (int i = 0; argv[i] != nullptr; ++i) line += (i == 0 ? " " : "|") + std::string(argv[i]);
  g_calls.push_back(line);
  return 0;
}

int32_t NoIdeTable(const void*) { return 1; }
int32_t NoReplyData(const void*, uint32_t, GdbConnection*) { return 1; }
int32_t NoReplyStatus(uint8_t, GdbConnection*) { return 1; }

// Each test gets an initialized database holding the plug-in's table, the recording clock
// operations and the zone UTC0. TZ is process-wide state, so the value found at the start is put
// back afterwards.
class DateTimeParameters : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    // Copied at once, because the setenv in SetZone may invalidate the pointer that getenv
    // returned.
    if (hadTz_) oldTz_ = tz;
    SetZone("UTC0");
    g_calls.clear();
    // Static, so the pointer handed over stays valid after SetUp returns.
    static const DtSystemClockOps ops = {RecordSetClock, RecordRun};
    DtSetSystemClockOps(&ops);
    KwParIdeOps ide{NoIdeTable, NoReplyData, NoReplyStatus};
    KwParSetIdeOps(&ide);
    ASSERT_EQ(KwParInit(), 1u);
    ASSERT_EQ(KwParAddTable(GetPluginParDatabase()), 1u);
  }
  void TearDown() override {
    KwParInit();
    KwParSetIdeOps(nullptr);
    DtSetSystemClockOps(nullptr);
    // An unset TZ and an empty one select different zones, hence the separate flag instead of a
    // test for an empty string.
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  static void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    // The C library's zone data follows the variable only after tzset; localtime_r, for one, need
    // not look at TZ again by itself.
    tzset();
  }
  // One parameter as the IDE writes and reads it, in the given type.
  template <typename T>
  static uint32_t Write(uint16_t number, uint8_t type, T value) {
    // The size passed on is that of T, so T has to match the type code: uint32_t for KW_PAR_UDINT,
    // uint8_t for KW_PAR_BOOL.
    uint32_t length = 0;
    return KwSetParameter(0, number, 0, &type, &value, sizeof(value), &length, KW_PAR_ORIGIN_IDE);
  }
  template <typename T>
  static T Read(uint16_t number, uint8_t type) {
    // Starts at zero, so a failed read is recorded by the EXPECT and then returns 0 instead of an
    // indeterminate value.
    T value{};
    uint32_t length = 0;
    EXPECT_EQ(KwGetParameter(0, number, 0, &type, &value, sizeof(value), &length), KW_PAR_OK) << number;
    return value;
  }
  static uint32_t WriteUdint(uint16_t number, uint32_t value) { return Write(number, KW_PAR_UDINT, value); }
  static uint32_t WriteBool(uint16_t number, uint8_t value) { return Write(number, KW_PAR_BOOL, value); }
  static uint32_t ReadUdint(uint16_t number) { return Read<uint32_t>(number, KW_PAR_UDINT); }
  static uint8_t ReadBool(uint16_t number) { return Read<uint8_t>(number, KW_PAR_BOOL); }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

// One time to set and what applying it must cause. The date command is expected in every case, the
// clock call only where the fields form a time that can be converted. In the named zones the
// fields are local: 12:00 on 15 January is 11:00 UTC in CET, 12:00 on 1 July is 10:00 UTC in CEST.
struct ApplyCase {
  const char* name;
  const char* zone;
  uint32_t second, minute, hour, day, month, year;
  const char* clock;  // expected "clock <seconds>" line, or nullptr: the clock is left alone
  const char* date;   // the date command's argument
};

// clang-format off
const ApplyCase kApplyCases[] = {
    {"plain date",                   "UTC0", 56, 34, 12, 15,  6, 2024, "clock 1718454896", "06/15/2024 12:34:56"},
    {"leap day",                     "UTC0",  0,  0,  0, 29,  2, 2024, "clock 1709164800", "02/29/2024 00:00:00"},
    {"leap day of a 400th year",     "UTC0", 59, 59, 23, 29,  2, 2000, "clock 951868799",  "02/29/2000 23:59:59"},
    {"29 February, common year",     "UTC0",  0,  0,  0, 29,  2, 2023, nullptr,            "02/29/2023 00:00:00"},
    {"29 February of 1900",          "UTC0",  0,  0,  0, 29,  2, 1900, nullptr,            "02/29/1900 00:00:00"},
    {"31 April",                     "UTC0",  0,  0,  0, 31,  4, 2024, nullptr,            "04/31/2024 00:00:00"},
    {"month 13",                     "UTC0",  0,  0,  0,  1, 13, 2024, nullptr,            "13/01/2024 00:00:00"},
    {"month 0",                      "UTC0",  0,  0,  0,  1,  0, 2024, nullptr,            "00/01/2024 00:00:00"},
    {"day 0",                        "UTC0",  0,  0,  0,  0,  1, 2024, nullptr,            "01/00/2024 00:00:00"},
    {"hour 24",                      "UTC0",  0,  0, 24,  1,  1, 2024, nullptr,            "01/01/2024 24:00:00"},
    {"minute 60",                    "UTC0",  0, 60,  0,  1,  1, 2024, nullptr,            "01/01/2024 00:60:00"},
    {"second 60",                    "UTC0", 60,  0,  0,  1,  1, 2024, nullptr,            "01/01/2024 00:00:60"},
    {"every field all ones",         "UTC0", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                                                       nullptr,            "-1/-1/-001 -1:-1:-1"},
    // Taken as 1900, which a 32-bit clock cannot hold: not converted.
    {"year before 1900",             "UTC0",  0,  0, 12,  1,  1, 1899, nullptr,            "01/01/1899 12:00:00"},
    {"beyond the 32-bit clock",      "UTC0",  0,  0,  0,  1,  1, 2040, nullptr,            "01/01/2040 00:00:00"},
    // Local time of a named zone; daylight saving decided by the conversion.
    {"CET in winter",  "CET-1CEST,M3.5.0,M10.5.0/3",  0,  0, 12, 15,  1, 2024, "clock 1705316400", "01/15/2024 12:00:00"},
    {"CEST in summer", "CET-1CEST,M3.5.0,M10.5.0/3",  0,  0, 12,  1,  7, 2024, "clock 1719828000", "07/01/2024 12:00:00"},
};
// clang-format on

TEST_F(DateTimeParameters, ApplySetsTheClockFromTheTimeToSet) {
  for (const ApplyCase& c : kApplyCases) {
    SCOPED_TRACE(c.name);
    SetZone(c.zone);
    g_calls.clear();
    // The order is that of the parameter numbers: seconds at kDtToSetFirst, the year at
    // kDtToSetFirst + 5.
    const uint32_t fields[6] = {c.second, c.minute, c.hour, c.day, c.month, c.year};
    for (uint16_t i = 0; i < 6; ++i) ASSERT_EQ(WriteUdint(kDtToSetFirst + i, fields[i]), KW_PAR_OK);
    EXPECT_TRUE(g_calls.empty()) << "the fields alone change nothing";
    for (uint16_t i = 0; i < 6; ++i) EXPECT_EQ(ReadUdint(kDtToSetFirst + i), fields[i]);

    ASSERT_EQ(WriteBool(kDtApply, 1), KW_PAR_OK);
    // The clock call comes before the command, and g_calls must hold nothing else. For 29 February
    // 2023 the only entry is "run date|-s|02/29/2023 00:00:00": the command gets the fields as
    // written, not normalized to 1 March. Fields of all ones appear as -1, the year padded to
    // "-001".
    std::vector<std::string> expected;
    if (c.clock != nullptr) expected.push_back(c.clock);
    expected.push_back(std::string("run date|-s|") + c.date);
    EXPECT_EQ(g_calls, expected);
    // Holds for the rejected dates too, where only the command ran.
    EXPECT_EQ(ReadBool(kDtApply), 0) << "reads 0 once the clock was set";
  }
}

TEST_F(DateTimeParameters, ReadingNeverSetsTheClockAndCurrentTimeIsReadOnly) {
  const uint32_t fields[6] = {56, 34, 12, 15, 6, 2024};
  for (uint16_t i = 0; i < 6; ++i) ASSERT_EQ(WriteUdint(kDtToSetFirst + i, fields[i]), KW_PAR_OK);
  // Repeated, so a read that armed or triggered the apply would show up in a later pass or in
  // g_calls.
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(ReadBool(kDtApply), 0);
  // The values do not matter here, only that reading them causes no call.
  for (uint16_t i = 0; i < 6; ++i) ReadUdint(kDtToSetFirst + i);
  EXPECT_TRUE(g_calls.empty());

  // All six current time fields must refuse a write, even one from the IDE.
  for (uint16_t n = kDtCurrentFirst; n < kDtCurrentFirst + 6; ++n) EXPECT_EQ(WriteUdint(n, 1), KW_PAR_NO_ACCESS) << n;
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(DateTimeParameters, CurrentTimeReadsLocalFieldsWithFourDigitYear) {
  struct Case {
    const char* zone;
    time_t now;
    uint32_t second, minute, hour, day, month, year;
  };
  // 1735689598 is two seconds before 2025 in UTC. CET is an hour ahead, so the second case already
  // shows 00:59:58 on 1 January 2025, and hour, day, month and year all roll over together. The
  // third is 10:00 UTC in summer, two hours behind local time. Months count from 1 and years are
  // complete, unlike in struct tm.
  const Case cases[] = {
      {"UTC0", 1735689598, 58, 59, 23, 31, 12, 2024},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1735689598, 58, 59, 0, 1, 1, 2025},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1719828000, 0, 0, 12, 1, 7, 2024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone + std::string(" ") + std::to_string(static_cast<long long>(c.now)));
    SetZone(c.zone);
    // A fixed time is passed in and this test starts no update thread, so the fields cannot change
    // between the reads.
    DtRefresh(c.now);
    const uint32_t expected[6] = {c.second, c.minute, c.hour, c.day, c.month, c.year};
    for (uint16_t i = 0; i < 6; ++i) EXPECT_EQ(ReadUdint(kDtCurrentFirst + i), expected[i]) << i;
  }
}

// Threads of this process by name.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  // Linux keeps one directory per thread here, named by thread id, with the thread's name in its
  // comm file.
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    // A thread can end between readdir and this open. Its name then stays empty but is still
    // added, so it counts towards the total and not towards a named thread.
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

int Count(const std::vector<std::string>& names, const std::string& name) {
  int n = 0;
  for (const auto& s : names) n += s == name ? 1 : 0;
  return n;
}

TEST(DateTimePlugin, UpdateThreadRefreshesTheCurrentTimeUntilDestroyed) {
  FakeExecApi fake;
  // Zeroes the year, so the wait below recognizes the first refresh by a year other than 0.
  DtCurrent() = DateTime{};
  ASSERT_EQ(InitializePlugin(&fake.api, nullptr), 1u);
  // The new thread names itself and then, in its body, tries the longer name
  // before its first refresh: once the refresh is there, so is its name.
  ASSERT_TRUE(WaitFor([] { return __atomic_load_n(&DtCurrent().year, __ATOMIC_RELAXED) != 0; }));
  EXPECT_EQ(Count(ThreadNames(), "UpdateTask"), 1) << "the longer name does not fit, the thread keeps its own";
  const DateTime seen = DtCurrent();
  // The time comes from the real clock, so only its plausibility can be checked.
  EXPECT_GE(seen.year, 2024);
  EXPECT_GE(seen.month, 1);
  EXPECT_LE(seen.month, 12);

  DestroyPlugin();
  // A joined thread can stay listed for a moment under an emulator, which
  // ends the host thread after the join has returned.
  EXPECT_TRUE(WaitFor([] { return Count(ThreadNames(), "UpdateTask") == 0; }));
  EXPECT_TRUE(fake.Logged("DT plugin destroyed."));
  // Stops the test when nothing was logged, since back() on an empty container is undefined.
  ASSERT_FALSE(fake.LogLevels().empty());
  EXPECT_EQ(fake.LogLevels().back(), 0x10000u);
}

TEST(DateTimePlugin, FiftyStartsAndStopsLeaveNoThread) {
  FakeExecApi fake;
  // Compared with a count taken beforehand, because the process may already have other threads.
  const size_t before = ThreadNames().size();
  for (int i = 0; i < 50; ++i) {
    // There is no wait for a refresh, so the destroy can meet a thread that has barely started.
    // This covers the stop during startup, which the test above does not.
    ASSERT_EQ(InitializePlugin(&fake.api, nullptr), 1u);
    DestroyPlugin();
  }
  EXPECT_TRUE(WaitFor([before] { return ThreadNames().size() == before; }))
      << ThreadNames().size() << " threads, " << before << " before";
  EXPECT_EQ(kw::detail::LiveThreadStartRecords(), 0);
  EXPECT_FALSE(fake.LoggedContaining("did not end"));
}

}  // namespace
