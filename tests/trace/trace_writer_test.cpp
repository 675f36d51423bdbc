// The writer side: KwLog and its masks, the records in the shared segment,
// wrap-around, the host export, the dump file, sysTraceLog and concurrent
// writers.
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/FifoFile.h"
#include "support/WaitFor.h"
#include "trace/TraceWriter.h"
#include "trace_fixture.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(TraceAreaTest, MasksDecideWhatIsTracedAndPrinted) {
  Start(16, /*trace*/ 0x1 | 0x2, /*console*/ 0x1 | 0x4);
  ASSERT_TRUE(TraceAreaIsShared());
  struct Case {
    uint32_t level;
    bool traced;
    bool printed;
  } cases[] = {
      {0x1, true, true},    // in both masks
      {0x2, true, false},   // trace only: not printed
      {0x4, false, false},  // console only: neither traced nor printed
      {0x8, false, false},  // in neither
  };
  for (const Case& c : cases) {
    Printed().clear();
    KwLog(c.level, "line %u", c.level);
    std::vector<std::string> lines = ReadAll();
    EXPECT_EQ(lines.size(), c.traced ? 1u : 0u) << c.level;
    EXPECT_EQ(Printed().size(), c.printed ? 1u : 0u) << c.level;
    if (c.printed) {
      EXPECT_EQ(Printed()[0], "line " + std::to_string(c.level));
    }
  }
}

TEST_F(TraceAreaTest, WithoutAreaNothingIsWrittenOrPrinted) {
  // Tracing off, or no records: no area, whatever the console mask holds.
  for (int variant = 0; variant < 2; ++variant) {
    Start(variant == 0 ? 0 : 16, 0xFFFFFFFF, 0xFFFFFFFF);
    if (variant == 1) {
      TraceAreaDestroy();
      block_.traceEnabled = 0;
      KwTraceStartup(&block_);
    }
    EXPECT_FALSE(TraceAreaExists());
    KwLog(1, "nothing");
    EXPECT_TRUE(Printed().empty());
    char text[256];
    EXPECT_EQ(KwXGetTraceLine(0xFFFFFFFF, text, nullptr, nullptr, nullptr), 0u);
  }
}

TEST_F(TraceAreaTest, SinkSeesEveryFormattedLine) {
  static std::vector<std::string> seen;
  seen.clear();
  KwLogSetSink([](uint32_t level, const char* text) { seen.push_back(std::to_string(level) + ":" + text); });
  KwLog(4, "before %d", 1);  // no area yet
  Start(8, 0x1);
  KwLog(2, "masked %s", "out");
  EXPECT_EQ(seen, (std::vector<std::string>{"4:before 1", "2:masked out"}));
}

TEST_F(TraceAreaTest, LongLineIsCutTo238Characters) {
  Start(8, 0xFFFFFFFF, 0xFFFFFFFF);
  std::string long_text(300, 'x');
  KwLog(1, "%s", long_text.c_str());
  ASSERT_EQ(Printed().size(), 1u);
  EXPECT_EQ(Printed()[0], std::string(238, 'x'));
  EXPECT_EQ(ReadAll(), std::vector<std::string>{std::string(238, 'x')});
  // A plain text record keeps 239 characters.
  TraceText(1, long_text.c_str());
  EXPECT_EQ(ReadAll(), std::vector<std::string>{std::string(239, 'x')});
}

TEST_F(TraceAreaTest, SegmentHoldsHeaderAndRecordsAtTheirOffsets) {
  Start(4, 0x0000FF0F, 0, /*msStamps*/ false);
  int id = shmget(TraceKey(name_.c_str()), 0, 0);
  ASSERT_GE(id, 0);
  shmid_ds info{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
  EXPECT_EQ(info.shm_segsz, 256u * 5);
  EXPECT_EQ(info.shm_perm.mode & 0777, 0u);
  auto* bytes = static_cast<uint8_t*>(shmat(id, nullptr, SHM_RDONLY));
  ASSERT_NE(bytes, reinterpret_cast<uint8_t*>(-1));
  auto u32 = [&](size_t offset) {
    uint32_t v;
    memcpy(&v, bytes + offset, 4);
    return v;
  };
  KwLog(0x100, "abc");
  uint8_t can[6] = {0x23, 0x01, 2, 0, 0xAA, 0x55};
  EXPECT_EQ(KwTraceRecord(0x200, kTraceKindCanRx, can, sizeof(can)), 1u);
  EXPECT_EQ(KwTraceRecord(0x40000000, kTraceKindCanRx, can, sizeof(can)), 0u);  // not in the mask
  EXPECT_EQ(u32(0), 0u);                                                        // read index
  EXPECT_EQ(u32(4), 2u);                                                        // write index
  EXPECT_EQ(u32(8), 2u);                                                        // total
  EXPECT_EQ(u32(12), 4u);                                                       // capacity
  EXPECT_EQ(u32(16), uint32_t(getpid()));
  EXPECT_EQ(u32(20), 0x0000FF0Fu);
  EXPECT_EQ(u32(24), 1u | 4u);  // time-stamp mode set, start nanoseconds set
  EXPECT_EQ(u32(28), 1u);       // version
  int64_t start;
  memcpy(&start, bytes + 40, 8);
  EXPECT_LE(std::llabs(start - int64_t(time(nullptr))), 5);
  EXPECT_LT(u32(48), 1000000000u);  // start nanoseconds
  for (size_t offset = 52; offset < 252; ++offset) EXPECT_EQ(bytes[offset], 0) << offset;
  // Record 0 at 252: sequence 0, level, source 0, kind 0, length 0, text.
  EXPECT_EQ(u32(252), 0u);
  EXPECT_EQ(u32(256), 0x100u);
  EXPECT_EQ(u32(260), 0u);
  EXPECT_EQ(u32(264), 0u);
  EXPECT_STREQ(reinterpret_cast<char*>(bytes + 268), "abc");
  // Record 1 at 508: sequence 1, data record of kind 1 and 6 bytes.
  EXPECT_EQ(u32(508), 1u);
  EXPECT_EQ(u32(512), 0x200u);
  EXPECT_EQ(u32(520), 1u | (6u << 16));
  EXPECT_EQ(memcmp(bytes + 524, can, 6), 0);
  shmdt(bytes);
}

int64_t ClockNs(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A millisecond stamp counts from the writer's start; the header keeps the
// start's clock time to the nanosecond (announced by its flag), from which
// readers make a record's clock time.
TEST_F(TraceAreaTest, MillisecondStampsCountFromTheWritersStart) {
  // Started when the clock's second is well under way, stamps counted from
  // the whole second would run hundreds of milliseconds ahead.
  ASSERT_TRUE(kwtest::WaitFor([] {
    int64_t fraction = ClockNs(CLOCK_REALTIME) % 1000000000;
    return fraction >= 200000000 && fraction < 500000000;
  }));
  int64_t called = ClockNs(CLOCK_MONOTONIC), realCalled = ClockNs(CLOCK_REALTIME);
  Start(8, 0xFFFFFFFF, 0, /*msStamps*/ true);
  int64_t realStarted = ClockNs(CLOCK_REALTIME);
  KwLog(1, "a");
  int64_t sinceCalledMs = (ClockNs(CLOCK_MONOTONIC) - called) / 1000000;
  int64_t realWritten = ClockNs(CLOCK_REALTIME);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  KwLog(1, "b");
  char text[256];
  uint32_t t1, t2, level, source;
  ASSERT_EQ(KwReadTraceLine(0xFFFFFFFF, text, &t1, &level, &source), 1u);
  ASSERT_EQ(KwReadTraceLine(0xFFFFFFFF, text, &t2, &level, &source), 1u);
  EXPECT_LE(int64_t(t1), sinceCalledMs) << "the first stamp runs ahead of the time since the writer's start";
  EXPECT_GE(t2 - t1, 20u);
  EXPECT_EQ(Header()->flags, uint32_t(kTraceFlagStampModeSet | kTraceFlagMsStamps | kTraceFlagStartNanoseconds));
  EXPECT_EQ(KwGetTraceStartTime(), Header()->startTime);
  ASSERT_LT(Header()->startNanoseconds, 1000000000u);
  int64_t startNs = Header()->startTime * 1000000000 + Header()->startNanoseconds;
  EXPECT_GE(startNs, realCalled);
  EXPECT_LE(startNs, realStarted);
  // Start + stamp is the clock time of the write, less the part of a
  // millisecond that the stamp drops (one more of slack on each side).
  int64_t stampedNs = startNs + int64_t(t1) * 1000000;
  EXPECT_GE(stampedNs, realStarted - 2000000);
  EXPECT_LE(stampedNs, realWritten + 1000000);
  // Sequence numbers from now on: the stamp flag goes, the others stay.
  TraceSetTimeStamps(0);
  EXPECT_EQ(Header()->flags, uint32_t(kTraceFlagStampModeSet | kTraceFlagStartNanoseconds));
}

TEST_F(TraceAreaTest, FullRingKeepsNewestCapacityMinusOne) {
  const uint32_t capacity = 5;
  Start(capacity);
  for (uint32_t i = 0; i < capacity; ++i) KwLog(1, "r%u", i);
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
  // Many laps later the reader still gets the newest capacity - 1, in order.
  for (uint32_t i = 0; i < 3 * capacity + 2; ++i) KwLog(1, "s%u", i);
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"s13", "s14", "s15", "s16"}));
}

TEST_F(TraceAreaTest, HostExportConsumesLinesAndFollowsMask) {
  Start(16);
  KwLog(1, "one");
  KwLog(2, "two");
  char text[256];
  uint32_t time = 99, level = 0, source = 99;
  ASSERT_EQ(KwXGetTraceLine(2, text, &time, &level, &source), 1u);  // skips "one"
  EXPECT_STREQ(text, "two");
  EXPECT_EQ(level, 2u);
  EXPECT_EQ(source, 0u);
  EXPECT_EQ(time, 1u);  // sequence numbers
  EXPECT_EQ(KwXGetTraceLine(0xFFFFFFFF, nullptr, nullptr, nullptr, nullptr), 0u);
  KwLog(4, "three");
  EXPECT_EQ(KwXGetTraceLine(0xFFFFFFFF, nullptr, nullptr, nullptr, nullptr), 1u);
  EXPECT_EQ(KwXGetTraceLine(0xFFFFFFFF, text, nullptr, nullptr, nullptr), 0u);
}

TEST_F(TraceAreaTest, DumpWritesRecordsByMaskAndLeavesReadIndex) {
  Start(4);
  for (uint32_t i = 0; i < 6; ++i) KwLog(i % 2 ? 2 : 1, "d%u", i);  // wraps
  uint8_t can[6] = {0x23, 0x01, 2, 1, 0xAA, 0x55};
  KwTraceRecord(2, kTraceKindCanTx, can, sizeof(can));
  uint32_t readIndex = Header()->readIndex;
  std::string path = "/tmp/" + name_ + ".log";
  ASSERT_EQ(KwDumpTraceToFile(path.c_str(), 0), 1u);
  EXPECT_EQ(ReadFile(path),
            "         3 - 00000002 - 00000000 - d3\n"
            "         4 - 00000001 - 00000000 - d4\n"
            "         5 - 00000002 - 00000000 - d5\n"
            "         6 - 00000002 - 00000000 - CAN_TX RTR 123 2  AA 55 \n");
  ASSERT_EQ(KwDumpTraceToFile(path.c_str(), 1), 1u);
  EXPECT_EQ(ReadFile(path), "         4 - 00000001 - 00000000 - d4\n");
  EXPECT_EQ(Header()->readIndex, readIndex);
  unlink(path.c_str());
  EXPECT_EQ(KwDumpTraceToFile("/nonexistent-dir/x.log", 0), 0u);
  // A FIFO is not waited for (the fatal-signal handler dumps through here).
  ASSERT_TRUE(kwtest::MakeFifo(path));
  uint32_t dumped = 1;
  EXPECT_TRUE(kwtest::ReturnsDespiteFifo(path, [&] { dumped = KwDumpTraceToFile(path.c_str(), 0); }));
  EXPECT_EQ(dumped, 0u);
  unlink(path.c_str());
}

TEST_F(TraceAreaTest, DumpWithoutPathNamesFileInWorkingDir) {
  char dir[] = "/tmp/kwtraceXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  Start(4);
  snprintf(block_.workingDir, sizeof(block_.workingDir), "%s/", dir);
  KwLog(1, "x");
  time_t before = time(nullptr);
  ASSERT_EQ(KwDumpTraceToFile(nullptr, 0), 1u);
  time_t after = time(nullptr);
  std::string found;
  for (time_t t = before; t <= after; ++t) {
    tm l{};
    localtime_r(&t, &l);
    char name[64];
    snprintf(name, sizeof(name), "Trace_%04d%02d%02d_%02d%02d%02d.log", l.tm_year + 1900, l.tm_mon + 1, l.tm_mday,
             l.tm_hour, l.tm_min, l.tm_sec);
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), F_OK) == 0) found = path;
  }
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(ReadFile(found), "         0 - 00000001 - 00000000 - x\n");
  unlink(found.c_str());
  rmdir(dir);
  TraceAreaDestroy();
  EXPECT_EQ(KwDumpTraceToFile(nullptr, 0), 0u);  // no area
}

TEST_F(TraceAreaTest, RecordCountsThatOverflowTheBlockAreRefused) {
  EXPECT_EQ(TraceAreaBytes(0), 0u);
  EXPECT_EQ(TraceAreaBytes(1), 512u);
  EXPECT_EQ(TraceAreaBytes(kTraceMaxRecords), 0x20000000u);
  EXPECT_EQ(TraceAreaBytes(kTraceMaxRecords + 1), 0u);
  EXPECT_EQ(TraceAreaBytes(0xFFFFFFFFu), 0u);  // 256 x 2^32 wraps to 0 in 32 bits
  EXPECT_EQ(TraceAreaBytes(0x01000000u), 0u);  // 256 x (2^24 + 1) wraps to 256
  for (uint32_t records : {0xFFFFFFFFu, 0x01000000u, 0u}) {
    EXPECT_EQ(TraceAreaCreate(name_.c_str(), records, 0), 0) << records;
    EXPECT_FALSE(TraceAreaExists()) << records;
  }
  testing::internal::CaptureStdout();
  Start(0xFFFFFFFFu, 0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: can not create shared memory area for trace\n");
  KwLog(1, "nothing");
  EXPECT_TRUE(Printed().empty());
  EXPECT_LT(shmget(TraceKey(name_.c_str()), 0, 0), 0);
}

TEST_F(TraceAreaTest, SecondCreateIsRefusedAndPerProcessKeyDiffers) {
  ASSERT_EQ(TraceAreaCreate(name_.c_str(), 4, 1), 1);
  EXPECT_GE(shmget(TraceKey(name_.c_str(), uint32_t(getpid())), 0, 0), 0);
  EXPECT_LT(shmget(TraceKey(name_.c_str()), 0, 0), 0);
  EXPECT_EQ(TraceAreaCreate(name_.c_str(), 4, 0), 0);
}

TEST_F(TraceAreaTest, StaleSegmentOfOtherSizeIsReplaced) {
  int32_t key = TraceKey(name_.c_str());
  int stale = shmget(key, 256 * 3, IPC_CREAT | 0600);
  ASSERT_GE(stale, 0);
  Start(8);
  EXPECT_TRUE(TraceAreaIsShared());
  int id = shmget(key, 0, 0);
  shmid_ds info{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
  EXPECT_EQ(info.shm_segsz, 256u * 9);
}

TEST_F(TraceAreaTest, EmptyNameCreatesKwexecArea) {
  // The default name is the real system's: use a private IPC namespace.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWIPC) != 0) _exit(3);
    HostInitBlock block{};
    block.traceRecords = 4;
    block.traceMask = 1;
    block.traceEnabled = 1;
    KwTraceStartup(&block);
    int ok = TraceAreaIsShared() && shmget(0x29f6f9ca, 0, 0) >= 0 && TraceKey("") == TraceKey("") &&
             TraceKey("KWEXEC") == 0x29f6f9ca;
    TraceAreaDestroy();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no IPC namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(TraceAreaTest, WithoutSegmentTheWriterUsesPrivateBuffer) {
  // A private IPC namespace whose segment size limit is too small for the
  // area: the segment cannot be made.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWIPC) != 0) _exit(3);
    FILE* f = fopen("/proc/sys/kernel/shmmax", "w");
    if (f == nullptr || fprintf(f, "1000\n") < 0 || fclose(f) != 0) _exit(3);
    testing::internal::CaptureStdout();
    Start(8, 0xFFFFFFFF, 0xFFFFFFFF);
    std::string out = testing::internal::GetCapturedStdout();
    int fails = 0;
    fails += out != "WARNING: can not create shared memory area for trace\n";
    fails += !TraceAreaExists() || TraceAreaIsShared();
    KwLog(1, "private %d", 1);
    fails += Printed() != std::vector<std::string>{"private 1"};
    fails += ReadAll() != std::vector<std::string>{"private 1"};
    TraceAreaDestroy();
    _exit(fails == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no IPC namespace of our own here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(TraceAreaTest, TracingLinesGoToTheAreaOnly) {
  Start(16, 0x2 | 0x8 | 0x40, 0xFFFFFFFF);
  KwTraceWriteLevelLines(&block_);
  EXPECT_TRUE(Printed().empty());
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"Tracing: Configuration level", "Tracing: Basic communication level",
                                                 "Tracing: General purpose message of advenced level"}));
  block_.traceEnabled = 0;
  KwTraceWriteLevelLines(&block_);
  EXPECT_TRUE(ReadAll().empty());
}

TEST_F(TraceAreaTest, PrintfHexDumpAndLastText) {
  Start(16, 0xFF, 0xFFFFFFFF);
  EXPECT_EQ(TracePrintf(1, "!! Internal program error in %s at line %d", "KwExecCore/KwExecCore", 12), 1);
  EXPECT_TRUE(Printed().empty());  // trace only
  EXPECT_STREQ(TraceLastText(), "!! Internal program error in KwExecCore/KwExecCore at line 12");
  uint8_t data[18];
  for (int i = 0; i < 18; ++i) data[i] = uint8_t(0xF0 + i);
  EXPECT_EQ(TraceHexDump(1, "dump", data, sizeof(data)), 1);
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{
                           "!! Internal program error in KwExecCore/KwExecCore at line 12",
                           "dump",
                           "00000000 F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF ",
                           "00000010 00 01 ",
                       }));
  EXPECT_STREQ(TraceLastText(), "00000010 00 01 ");
  EXPECT_EQ(TraceRaw(1, kTraceKindText, data, 4), 0);  // kind 0 is text, not data
  EXPECT_EQ(TraceText(0x80000000, "masked"), 0);
}

TEST_F(TraceAreaTest, PlcFormatsAreUsedOnlyWhenSafe) {
  Start(32, 0xFFFFFFFF);
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"a=%d b=%u", "a=-1 b=7"},
      {"%08X %x", "FFFFFFFF 7"},
      {"%5.3d|%-4c|", ""},  // expected below: %c of 7 prints the byte
      {"%ld %hhu", "-1 7"},
      {"100%% done", "100% done"},
      {"no conversions", "no conversions"},
      {"%s", "%s"},              // reads memory through an argument
      {"%d %d %d", "%d %d %d"},  // a third argument was not passed
      {"%n", "%n"},
      {"%*d", "%*d"},
      {"%f", "%f"},
      {"%lld", "%lld"},
      {"%1$d", "%1$d"},
      {"%999d", "%999d"},
      {"trailing %", "trailing %"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sysTraceLog(1, c.format, 0xFFFFFFFFu, 7), 1u);
    std::vector<std::string> lines = ReadAll();
    ASSERT_EQ(lines.size(), 1u) << c.format;
    std::string expected = c.expected;
    if (std::string(c.format) == "%5.3d|%-4c|") expected = std::string(" -001|") + char(7) + "   |";
    EXPECT_EQ(lines[0], expected) << c.format;
  }
  EXPECT_EQ(sysTraceLog(1, nullptr, 0, 0), 1u);
  EXPECT_EQ(ReadAll(), std::vector<std::string>{""});
}

// Every record carries its writer and number in its text and again in a
// filler derived from both, so a torn or mixed record shows.
std::string Pattern(uint32_t thread, uint32_t n) {
  char text[200];
  int len = snprintf(text, sizeof(text), "t%u n%u ", thread, n);
  std::string s(text, size_t(len));
  s.append(20 + (n * 7 + thread) % 150, char('a' + (n + thread) % 26));
  return s;
}

bool ParsePattern(const std::string& s, uint32_t* thread, uint32_t* n) {
  return sscanf(s.c_str(), "t%u n%u ", thread, n) == 2 && s == Pattern(*thread, *n);
}

// A writer whose lock another thread keeps (a task held off its CPU while it
// writes) drops its record after a bounded wait instead of waiting for as
// long as the holder does; once the lock is free again, lines are written.
TEST_F(TraceAreaTest, AWriterGivesUpALockThatStaysTakenAndDropsItsLine) {
  Start(16, 0xFFFFFFFF, 0x1);
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    kw::detail::LockTraceWriters();
    held = true;
    kwtest::WaitFor([&] { return release.load(); }, 120000);
    kw::detail::UnlockTraceWriters();
  });
  ASSERT_TRUE(kwtest::WaitFor([&] { return held.load(); }));
  std::atomic<bool> logged{false};
  std::thread writer([&] {
    KwLog(1, "while the lock is held");
    logged = true;
  });
  // Well past the writer's own bound of one second.
  const bool gaveUp = kwtest::WaitFor([&] { return logged.load(); }, 30000);
  release = true;
  holder.join();
  writer.join();
  EXPECT_TRUE(gaveUp) << "the writer waited for the lock as long as it was held";
  EXPECT_TRUE(ReadAll().empty());
  EXPECT_TRUE(Printed().empty()) << "a dropped line is not printed";
  KwLog(1, "after the lock is free");
  EXPECT_EQ(ReadAll(), std::vector<std::string>{"after the lock is free"});
}

TEST_F(TraceAreaTest, ConcurrentWritersLoseAndTearNothing) {
  const uint32_t threads = 8, perThread = 2000;
  Start(threads * perThread + 1);
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (uint32_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (uint32_t n = 0; n < perThread; ++n) KwLog(1, "%s", Pattern(t, n).c_str());
    });
  }
  go = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(Header()->totalWritten, threads * perThread);
  std::vector<uint32_t> next(threads, 0);
  std::set<uint32_t> stamps;
  char text[256];
  uint32_t time, level, source, count = 0;
  while (KwReadTraceLine(0xFFFFFFFF, text, &time, &level, &source)) {
    uint32_t t, n;
    ASSERT_TRUE(ParsePattern(text, &t, &n)) << text;
    ASSERT_LT(t, threads);
    EXPECT_EQ(n, next[t]) << "thread " << t;  // each thread's records in its order
    next[t] = n + 1;
    EXPECT_TRUE(stamps.insert(time).second) << "sequence number twice: " << time;
    ++count;
  }
  EXPECT_EQ(count, threads * perThread);
}

TEST_F(TraceAreaTest, ReaderNeverReturnsTornRecordWhileWriterLaps) {
  // A small ring and a writer much faster than the reader: records are
  // overwritten while the reader copies them.
  Start(8);
  TraceReader reader;
  ASSERT_EQ(reader.Attach(name_.c_str()), 1);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint32_t n = 0; !stop.load(); ++n) KwLog(1, "%s", Pattern(0, n).c_str());
  });
  char text[256];
  uint32_t got = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until || got < 100) {
    if (reader.ReadNext(0xFFFFFFFF, text, nullptr, nullptr, nullptr, 0xFFFFFFFF, nullptr)) {
      uint32_t t, n;
      ASSERT_TRUE(ParsePattern(text, &t, &n)) << text;
      ++got;
    }
    if (std::chrono::steady_clock::now() > until + std::chrono::seconds(60)) break;
  }
  stop = true;
  writer.join();
  EXPECT_GE(got, 100u);
}

}  // namespace
