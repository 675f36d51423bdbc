// Stops of a system whose I/O body runs past its period, on the real host
// with real-time scheduling and every real-time thread on one CPU: the I/O
// thread, above the control task and the system thread, is late in every
// cycle and never sleeps. Each stop request (the IDE's stop, the run-time
// module's stop command, SIGTERM, the remote shutdown) still ends the system
// within the limit of the stop itself.
#include "e2e_support.h"
#include "kw_emulation.h"
#include "support/BusyCpu.h"

namespace {

using namespace e2e;

// The longest that a stop of the system may take: the scheduler's stop waits
// up to four times its 30 s limit for its threads and 2 s more; a few seconds
// on top for the control task's pass and the host's end.
constexpr int kStopLimitMs = 4 * 30000 + 2000 + 8000;
// Each I/O body keeps its CPU busy for one and a half periods.
constexpr uint32_t kBusyUs = KW_E2E_IO_PERIOD * 3 / 2;
constexpr uint16_t kParIoDuration = 65152;

struct StopCase {
  const char* name;
  // Makes the request; true when it has ended the system (as the request
  // does) within kStopLimitMs.
  bool (*stop)(Host& host, Ide& ide);
  bool hostEnds;
};

bool ReachesStatus2(Ide& ide) {
  uint32_t status = 0;
  return WaitFor([&] { return ide.ReadPar(kParStatus, kWireUint, &status) && status == 2; }, kStopLimitMs);
}

bool EndsWithCode0(Host& host) { return host.WaitEnd(kStopLimitMs) && host.exitCode() == 0; }

// clang-format off
const StopCase kCases[] = {
    {"the IDE's stop (65154)",
     [](Host&, Ide& ide) { return ide.WritePar(kParStop, kWireUint, 1, 2) && ReachesStatus2(ide); }, false},
    {"the module's stop command (0xCC)",
     [](Host&, Ide& ide) { return ide.Ask(kCmdStopModule, kStopLimitMs) == Ide::Answer::Done; }, false},
    {"SIGTERM",
     [](Host& host, Ide&) { return kill(host.pid(), SIGTERM) == 0 && EndsWithCode0(host); }, true},
    // The parameter's handler answers only once the shutdown is under way.
    {"the remote shutdown (65155)",
     [](Host& host, Ide& ide) { return ide.SendWritePar(kParShutdown, kWireUint, 1, 2) && EndsWithCode0(host); }, true},
};
// clang-format on

// Makes the stop and says how long it took; false when it did not end the
// system within kStopLimitMs, which fails the test when `mustEnd`, else is
// only told with the same details.
bool MakeStop(const char* name, bool (*stop)(Host&, Ide&), Host& host, Ide& ide, bool mustEnd = true) {
  const auto begin = Clock::now();
  const bool ended = stop(host, ide);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
  if (ended) {
    std::printf("%s: ended after %lld ms\n", name, static_cast<long long>(ms));
  } else if (mustEnd) {
    ADD_FAILURE() << "no end of the system within " << kStopLimitMs << " ms\n" << host.ThreadStates() << host.Output();
  } else {
    std::printf("%s: no end of the system within %d ms\n%s%s\n", name, kStopLimitMs, host.ThreadStates().c_str(),
                host.Output().c_str());
  }
  return ended;
}

// The configuration's root attribute that puts every real-time thread on
// the lane's busy CPU; empty when there is no such CPU (the test's own
// threads and the host's other threads need another).
std::string OneRealTimeCpu() {
  const int cpu = kw_test::BusyCpu();
  if (cpu < 0) return "";
  char mask[64];
  snprintf(mask, sizeof(mask), " realtime_affinity_mask=\"%llx\"", 1ull << cpu);
  return mask;
}

// Stores the image as the runtime's code file, which the host loads at its
// start.
void StoreProgram(const fs::path& dir, const Bytes& image) {
  std::ofstream(dir / "PlcCode0.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
}

TEST_F(EndToEnd, EveryStopEndsASystemWhoseIoBodyRunsPastItsPeriod) {
  rootAttributes_ = OneRealTimeCpu();
  if (rootAttributes_.empty()) GTEST_SKIP() << "needs a CPU for the real-time threads and another for the rest";
  WriteConfig();
  const Bytes image = ReadFile(fs::path(KW_E2E_IMAGES) / "overrun.bin");
  ASSERT_GT(image.size(), 64u);
  StoreProgram(dir_, image);

  for (const StopCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Host host(dir_, traceName_);
    host.KeepRealTime();
    Ide ide;
    ASSERT_TRUE(Running(host, ide)) << host.Output();
    if (host.Output().find("Real-time scheduling refused") != std::string::npos) {
      GTEST_SKIP() << "needs real-time scheduling";
    }
    ASSERT_TRUE(ide.Counting());
    Bytes busy;
    ideclient::AppendLe(&busy, kBusyUs, 4);
    ASSERT_TRUE(ide.WriteMem(KW_E2E_DATA + 8, busy));
    uint32_t duration = 0;
    ASSERT_TRUE(WaitFor(
        [&] { return ide.ReadPar(kParIoDuration, kWireUdint, &duration) && duration >= KW_E2E_IO_PERIOD; }, kStateMs))
        << "the I/O body does not run past its period: " << duration << " us\n"
        << host.Output();

    const bool ended = MakeStop(c.name, c.stop, host, ide);
    ide.Close();
    if (!c.hostEnds && ended) StopHost(host);
    host.Kill();
    RemoveSegments();
  }
}

// A program whose I/O body runs three periods long from its first cycle:
// once the system starts, the I/O thread keeps the one real-time CPU, and
// the control task, still in its start, never becomes active by itself.
// Each stop request, made at several moments of the start (as soon as the
// IDE link is up, once the body runs, a while later), still ends the system
// within the limit of a stop, and the host ends without leaving a segment.
enum class Moment { AtOnce, OnceItRuns, Later };

struct StartStopCase {
  const char* name;
  Moment moment;
  bool (*stop)(Host& host, Ide& ide);
  bool hostEnds;
};

bool StopsTheModule(Host&, Ide& ide) {
  return ide.Ask(kCmdStopModule, kStopLimitMs) == Ide::Answer::Done && ide.Still();
}
bool StopsTheSystem(Host&, Ide& ide) { return ide.WritePar(kParStop, kWireUint, 1, 2) && ReachesStatus2(ide); }
bool EndsAtSigterm(Host& host, Ide&) { return kill(host.pid(), SIGTERM) == 0 && EndsWithCode0(host); }
bool ShutsDown(Host& host, Ide& ide) { return ide.SendWritePar(kParShutdown, kWireUint, 1, 2) && EndsWithCode0(host); }

// clang-format off
const StartStopCase kStartCases[] = {
    {"SIGTERM at once",                        Moment::AtOnce,     EndsAtSigterm,  true},
    {"SIGTERM once the body runs",             Moment::OnceItRuns, EndsAtSigterm,  true},
    {"SIGTERM later",                          Moment::Later,      EndsAtSigterm,  true},
    {"the IDE's stop (65154) at once",         Moment::AtOnce,     StopsTheSystem, false},
    {"the IDE's stop (65154) once it runs",    Moment::OnceItRuns, StopsTheSystem, false},
    {"the IDE's stop (65154) later",           Moment::Later,      StopsTheSystem, false},
    {"the module's stop (0xCC) at once",       Moment::AtOnce,     StopsTheModule, false},
    {"the module's stop (0xCC) once it runs",  Moment::OnceItRuns, StopsTheModule, false},
    {"the module's stop (0xCC) later",         Moment::Later,      StopsTheModule, false},
    {"the remote shutdown (65155) at once",    Moment::AtOnce,     ShutsDown,      true},
    {"the remote shutdown (65155) once it runs", Moment::OnceItRuns, ShutsDown,    true},
};
// clang-format on

class OverrunFromTheStart : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (IsSkipped()) return;
    rootAttributes_ = OneRealTimeCpu();
    if (rootAttributes_.empty()) GTEST_SKIP() << "needs a CPU for the real-time threads and another for the rest";
    WriteConfig();
    image_ = ReadFile(fs::path(KW_E2E_IMAGES) / "overrun_first.bin");
    ASSERT_GT(image_.size(), 64u);
  }

  // One stop of the case on a host of its own, which runs with real-time
  // scheduling up to `realTimeLimit` (-1: as root). Under user-mode
  // emulation a stop that does not end gets one more try on a fresh host:
  // there every thread also takes the emulator's own locks (the one around
  // translating code, for one), which lend no priority, so a thread that
  // the busy I/O thread holds off while it holds one holds off each thread
  // that needs it next, the stop too. Natively a stop that does not end
  // fails at once.
  void Run(const StartStopCase& c, int realTimeLimit = -1) {
    SCOPED_TRACE(c.name);
    const int tries = KwRunsUnderEmulation() ? 2 : 1;
    for (int tried = 1; tried <= tries; ++tried) {
      bool ended = false;
      RunOnce(c, realTimeLimit, tried == tries, &ended);
      if (ended || HasFatalFailure()) return;
      std::printf("%s: tried once more, as it runs under emulation\n", c.name);
    }
  }

  // *ended: whether the stop ended the system (when it did not, the test
  // fails only when `mustEnd`).
  void RunOnce(const StartStopCase& c, int realTimeLimit, bool mustEnd, bool* ended) {
    // Each run starts from the stored program: no RETAIN data of the last.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename() != "config.xml") fs::remove_all(entry.path());
    }
    StoreProgram(dir_, image_);
    const uint16_t port = FreePort();
    Host host(dir_, traceName_);
    host.KeepRealTime();
    if (realTimeLimit >= 0) host.RealTimeUpTo(realTimeLimit);
    ASSERT_TRUE(host.Launch({"-p", std::to_string(port)}));
    Ide ide;
    ASSERT_TRUE(WaitFor([&] { return ide.Connect(port); }, kHostStartMs)) << host.Output();
    if (c.moment != Moment::AtOnce) {
      // The body runs (the cycle counter moved) and keeps the CPU: the
      // control task has not become active.
      ASSERT_TRUE(WaitFor([&] { return ide.Word(KW_E2E_DATA + 4) != 0; }, kStateMs)) << host.Output();
      ASSERT_EQ(host.Output().find("Real-time scheduling refused"), std::string::npos) << host.Output();
      if (c.moment == Moment::Later) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_EQ(host.Output().find("kwhost: system running"), std::string::npos)
          << "the control task became active although the body keeps its CPU";
    }

    *ended = MakeStop(c.name, c.stop, host, ide, mustEnd);
    ide.Close();
    if (!c.hostEnds && *ended) StopHost(host);
    if (c.hostEnds && *ended) {
      EXPECT_EQ(SegmentCount(), 0) << "shared-memory segments left behind\n" << host.Output();
    }
    // No change of priority was refused.
    EXPECT_EQ(host.Output().find("refused"), std::string::npos) << host.Output();
    host.Kill();
    RemoveSegments();
  }

  Bytes image_;
};

TEST_F(OverrunFromTheStart, EveryStopEndsTheSystem) {
#ifdef KW_SANITIZE
  // The sanitizer's allocator on i386 guards its size classes with spin
  // locks that yield only to threads of the same priority. A stop lifted
  // above the busy I/O thread that meets such a lock held by a lower
  // real-time thread of that CPU can spin for ever (seen here: the stop's
  // threads running, none waiting, the status never 2): a property of the
  // sanitizer's runtime, not of the system, which the plain lanes test.
  GTEST_SKIP() << "the sanitizer's spin locks and one busy real-time CPU";
#endif
  for (const StartStopCase& c : kStartCases) Run(c);
}

// Whether this process may give a child the real-time limit (a hard limit
// of RLIMIT_RTPRIO below it needs CAP_SYS_RESOURCE to raise).
bool MayLimitRealTimeTo(int priority) {
  const pid_t pid = kw_test::ForkWhenQuiet();
  if (pid == 0) {
    const rlimit limit{rlim_t(priority), rlim_t(priority)};
    _exit(setrlimit(RLIMIT_RTPRIO, &limit) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The README's real-time limit for a normal user ("rtprio 60", the I/O
// task's priority) and no CAP_SYS_NICE: the stops cannot go above the busy
// I/O thread and run beside it, at its priority.
TEST_F(OverrunFromTheStart, StopsWorkWithinAUsersRealTimeLimit) {
  constexpr int kUserLimit = 60;
  if (!MayLimitRealTimeTo(kUserLimit)) GTEST_SKIP() << "this process may not set RLIMIT_RTPRIO to " << kUserLimit;
  for (const StartStopCase& c : kStartCases) {
    if (c.moment == Moment::OnceItRuns) Run(c, kUserLimit);
  }
}

}  // namespace
