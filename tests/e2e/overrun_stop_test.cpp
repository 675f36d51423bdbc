// Stops of a system whose I/O body runs past its period, on the real host
// with real-time scheduling and every real-time thread on one CPU: the I/O
// thread, above the control task and the system thread, is late in every
// cycle and never sleeps. Each stop request (the IDE's stop, the run-time
// module's stop command, SIGTERM, the remote shutdown) still ends the system
// within the limit of the stop itself.
#include "e2e_support.h"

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

// A CPU of this process for the real-time threads, or -1 when it has only
// one: the test's own threads and the host's other threads need another.
// With three or more it is the last but one: the scheduler's and the control
// task's tests keep the last one busy in the same way.
int RealTimeCpu() {
  cpu_set_t own;
  if (sched_getaffinity(0, sizeof(own), &own) != 0 || CPU_COUNT(&own) < 2) return -1;
  int cpu = CPU_SETSIZE - 1;
  while (!CPU_ISSET(cpu, &own)) --cpu;
  if (CPU_COUNT(&own) >= 3) {
    --cpu;
    while (!CPU_ISSET(cpu, &own)) --cpu;
  }
  return cpu;
}

TEST_F(EndToEnd, EveryStopEndsASystemWhoseIoBodyRunsPastItsPeriod) {
  const int cpu = RealTimeCpu();
  if (cpu < 0) GTEST_SKIP() << "needs a CPU for the real-time threads and another for the rest";
  char mask[64];
  snprintf(mask, sizeof(mask), " realtime_affinity_mask=\"%llx\"", 1ull << cpu);
  rootAttributes_ = mask;
  WriteConfig();
  const Bytes image = ReadFile(fs::path(KW_E2E_IMAGES) / "overrun.bin");
  ASSERT_GT(image.size(), 64u);
  std::ofstream(dir_ / "PlcCode0.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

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

    const auto begin = Clock::now();
    const bool ended = c.stop(host, ide);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    EXPECT_TRUE(ended) << "no end of the system within " << kStopLimitMs << " ms\n"
                       << host.ThreadStates() << host.Output();
    if (ended) std::printf("%s: ended after %lld ms\n", c.name, static_cast<long long>(ms));
    ide.Close();
    if (!c.hostEnds && ended) StopHost(host);
    host.Kill();
    RemoveSegments();
  }
}

}  // namespace
