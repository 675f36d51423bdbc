// The oscilloscope's two performance questions, in one process with the
// core's real IDE server on 127.0.0.1, the plug-in's real push thread and a
// client that subscribes with "push" and drains the pushed blocks. The
// samples are taken by the product's own I/O cycle (KwIoCycleBegin and
// KwIoCycleStep on the real clock, on a real-time thread made as the core
// makes the I/O thread, with the plug-in's OscAcquire in the cycle's list of
// I/O functions, as the core calls it), between two I/O functions of the
// bench: the first counts the eight channel variables on and notes how long
// after the cycle's deadline it runs, the second how long OscAcquire took.
//
// 1. Loss by I/O period: eight UDINT channels stream at one sample per I/O
//    cycle; lost samples are those taken but never pushed (blocks the sampler
//    had to drop because the push thread had not taken the other record
//    yet). The summary names the highest rate without loss at it and at
//    every lower rate. The system itself samples at most every 250 us
//    (4 kHz); shorter periods show the margin.
// 2. I/O cycle lateness with sampling off (idle) against on (eight channels
//    streaming), at 250 us and 1000 us: how late the cycles start and how
//    long the sampling step takes.
//
//   osc_bench [seconds per measurement, default 2]
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "CoreApi.h"
#include "IdeClient.h"
#include "KwLittleEndian.h"
#include "KwModule.h"
#include "OscAcquire.h"
#include "OscChannels.h"
#include "OscLifecycle.h"
#include "OscPush.h"
#include "OscState.h"
#include "ide/GdbServer.h"
#include "kw_bench_env.h"
#include "kw_bench_stats.h"
#include "kw_clock.h"
#include "kw_join.h"
#include "sched/IoCycle.h"
#include "sched/KwScheduler.h"
#include "sched/SchedTables.h"
#include "sched/TaskThreads.h"

extern "C" uint32_t InitializePlugin(KwExecAPI* api, const char* params);
extern "C" uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table);

namespace {

using namespace osc;

uint32_t g_variables[8];

// The subscriber: subscribes, then reads whatever comes.
class Subscriber {
 public:
  bool Start(uint16_t port) {
    if (!client_.Connect(port) || client_.Call("!NA!").status != 0) return false;
    client_.mode.ack = false;
    ideclient::Bytes push = ideclient::Text("push");
    push.insert(push.end(), {0, 0, 0});
    const ideclient::Reply r = client_.Call(push);
    if (r.status != 0 || r.data != ideclient::Bytes{0, 0, 0, 0}) return false;
    reader_ = std::thread([this] {
      uint8_t byte;
      while (!stop_.load()) {
        if (client_.Next(&byte, 100)) bytes_.fetch_add(1, std::memory_order_relaxed);
      }
    });
    return true;
  }
  void Stop() {
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    client_.Close();
  }
  uint64_t bytes() const { return bytes_.load(); }

 private:
  ideclient::Client client_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytes_{0};
};

void StartStreaming(uint32_t periodUs) {
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    g_cfg.channelDescr[ch] = kIecUdint | (kKindAbsolute << 8);
    g_cfg.channelAddr[ch] = AddressOf(&g_variables[ch]);
  }
  g_cfg.streaming = 1;
  g_cfg.prescaler = 1;
  g_manage.ioPeriodNs = periodUs * 1000;  // the push block's size follows the period
  ResolveChannels();
  StartAcquisition(kRequestFree, 0);
}

// Waits until the push thread has taken every filled block.
void Drain() {
  for (int i = 0; i < 200; ++i) {
    if (g_acq.owner[0].load() != kRecordFilled && g_acq.owner[1].load() != kRecordFilled &&
        g_acq.owner[0].load() != kRecordPushing && g_acq.owner[1].load() != kRecordPushing) {
      return;
    }
    KwSleepMs(5);
  }
}

// ---- The product's I/O cycle with the plug-in's I/O function ----

// The blocks that the scheduler looks up, as the core's registry gives them.
PLC_STATUS g_plcStatus{};
TCB g_tcbs[KW_PLC_TCB_PLACES]{};
uint8_t g_timeBlock[64]{};
void* BenchBlock(uint32_t, uint32_t number, uint32_t) {
  switch (number) {
    case 60000: return &g_plcStatus;
    case 60001: return g_tcbs;
    case 60002: return g_timeBlock;
    default: return nullptr;
  }
}

// What the bench's two I/O functions note, one entry a cycle.
struct CycleNotes {
  std::vector<double> lateUs, stepUs;
  uint64_t dueNs = 0;  // the deadline of the running cycle
  uint64_t beforeNs = 0;
};
CycleNotes g_notes;

void BeforeSampling() {
  for (auto& v : g_variables) ++v;
  g_notes.beforeNs = KwMonotonicNs();
  g_notes.lateUs.push_back(double(int64_t(g_notes.beforeNs - g_notes.dueNs)) / 1000.0);
}
void AfterSampling() { g_notes.stepUs.push_back(double(KwMonotonicNs() - g_notes.beforeNs) / 1000.0); }

// The function list of the cycle: the bench's I/O functions around the
// plug-in's own definitions.
bool ConfigureCycle() {
  uint32_t count = 0;
  FunctionDef* defs = nullptr;
  if (GetFunctionDefs(&count, &defs) != 1 || defs == nullptr) return false;
  std::vector<FunctionDef> all;
  FunctionDef f{};
  f.kind = KWFUNCT_IO;
  f.function = reinterpret_cast<void*>(&BeforeSampling);
  snprintf(f.name, sizeof(f.name), "BenchBefore");
  all.push_back(f);
  all.insert(all.end(), defs, defs + count);
  f.function = reinterpret_cast<void*>(&AfterSampling);
  snprintf(f.name, sizeof(f.name), "BenchAfter");
  all.push_back(f);
  KwSchedWiring wiring;
  wiring.getDataBlockAddress = BenchBlock;
  KwSchedSetWiring(wiring);
  KwSchedSetRuntimes(nullptr, 0);
  KwSchedSetTaskDefs(nullptr, 0);
  KwSchedSetFunctionDefs(all.data(), uint32_t(all.size()));
  return ConfigureTasks() == 0;
}

struct CycleJob {
  uint32_t periodUs;
  uint64_t cycles;
};

void* RunCycles(void* arg) {
  const CycleJob& job = *static_cast<CycleJob*>(arg);
  KwIoCycle io;
  KwIoCycleBegin(&io, job.periodUs);
  for (uint64_t i = 0; i < job.cycles; ++i) {
    // The deadline this step waits for, on the monotonic clock in ns.
    const uint64_t enteredUs = KwMonotonicNs() / 1000;
    const int32_t ahead = KwUsUntil(io.deadlineUs + io.periodUs, uint32_t(enteredUs));
    g_notes.dueNs = uint64_t(int64_t(enteredUs) + ahead) * 1000;
    if (!KwIoCycleStep(&io)) break;
  }
  return nullptr;
}

// Runs the I/O cycle for `seconds` at `periodUs` on a real-time thread;
// false when the thread could not be made real-time or did not end.
bool RunIoCycle(uint32_t periodUs, double seconds, bool* realTime) {
  CycleJob job{periodUs, uint64_t(seconds * 1e6 / periodUs)};
  g_plcStatus.ioPeriodUs = periodUs;
  g_notes = CycleNotes{};
  g_notes.lateUs.reserve(job.cycles);
  g_notes.stepUs.reserve(job.cycles);
  pthread_t thread{};
  *realTime = KwCreateCoreThread(RunCycles, &job, "IOTimerHandler", true, 80, 0, false, &thread);
  if (!*realTime && !KwCreateCoreThread(RunCycles, &job, "IOTimerHandler", false, 0, 0, false, &thread)) return false;
  const uint64_t limitMs = uint64_t(seconds * 2000) + 60000;
  if (!KwJoinWithLimit(thread, uint32_t(limitMs), "bench I/O thread")) {
    fprintf(stderr, "the I/O thread did not end in time\n");
    std::_Exit(1);  // it still writes into the notes
  }
  return true;
}

void LossByRate(double seconds, Subscriber& subscriber) {
  printf(
      "\n1. loss by I/O period, 8 UDINT channels streaming (dropped: blocks the sampler could not hand\n"
      "   over; received: blocks that reached the client)\n");
  printf("%10s %12s %12s %10s %10s %8s %10s\n", "rate/s", "reached/s", "taken", "pushed", "lost", "dropped",
         "received");
  uint32_t best = 0;
  bool lossSeen = false, allRealTime = true;
  for (uint32_t periodUs : {1000u, 500u, 250u, 125u, 62u}) {
    const uint32_t rate = 1000000u / periodUs;
    StartStreaming(periodUs);
    const uint64_t before = subscriber.bytes();
    const uint64_t start = KwMonotonicNs();
    bool rt = false;
    if (!RunIoCycle(periodUs, seconds, &rt)) {
      printf("%10u the I/O thread could not be made\n", rate);
      break;
    }
    allRealTime = allRealTime && rt;
    const double elapsed = double(KwMonotonicNs() - start) / 1e9;
    StopSampler();
    Drain();
    KwSleepMs(200);
    const uint32_t taken = Load(g_par.samplesTaken);
    const uint32_t pushed = g_acq.samplesPushed.load();
    const uint32_t open = CurrentRecord().samplesInBlock;
    const uint32_t lost = taken - pushed - open;
    const uint64_t received = (subscriber.bytes() - before) / (8 + g_acq.blockSize * 8 * 4);
    printf("%10u %12.0f %12u %10u %10u %8u %10llu\n", rate, taken / elapsed, taken, pushed, lost,
           g_acq.blocksDropped.load(), static_cast<unsigned long long>(received));
    // The highest rate without loss at it and at every lower rate. Cycles
    // that came late are not lost samples (the cycle restarts its schedule
    // from a late wake-up): "reached/s" shows them.
    if (lost != 0 || g_acq.blocksDropped.load() != 0) lossSeen = true;
    if (!lossSeen) best = rate;
  }
  printf("highest rate without loss at it and at every lower rate: %u samples/s%s\n", best,
         allRealTime ? "" : " (I/O thread without real-time priority)");
}

// What one pushed block of eight channels costs through the core's byte
// output (GdbPutChar per byte, then GdbFlush) on a local socket pair.
void BlockCost() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
  GdbConnection* c = GdbConnectionCreate(fds[0]);
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    uint8_t buffer[4096];
    while (!stop.load()) {
      if (recv(fds[1], buffer, sizeof(buffer), MSG_DONTWAIT) <= 0) std::this_thread::yield();
    }
  });
  const uint32_t bytes = 8 + 62 * 8 * 4;
  const int blocks = 200;
  const uint64_t start = KwMonotonicNs();
  for (int b = 0; b < blocks; ++b) {
    for (uint32_t i = 0; i < bytes; ++i) KwCoreApi()->GdbPutChar(c, i);
    KwCoreApi()->GdbFlush(c);
  }
  const double us = double(KwMonotonicNs() - start) / 1000.0 / blocks;
  stop.store(true);
  drain.join();
  GdbConnectionDestroy(c);
  close(fds[0]);
  close(fds[1]);
  printf("\n0. one pushed block (%u bytes) through the byte output: %.1f us\n", bytes, us);
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / double(v.size());
}

void IoLateness(double seconds) {
  printf("\n2. I/O cycle lateness, sampling off (idle) against on (8 channels streaming)\n");
  printf("%8s %4s %10s %10s %10s %12s %12s\n", "period", "", "mean us", "p99 us", "max us", "step mean us",
         "step max us");
  bool allRealTime = true;
  for (uint32_t period : {250u, 1000u}) {
    for (bool on : {false, true}) {
      if (on) {
        StartStreaming(period);
      } else {
        StopSampler();
      }
      bool rt = false;
      if (!RunIoCycle(period, seconds, &rt) || g_notes.lateUs.empty()) continue;
      allRealTime = allRealTime && rt;
      std::vector<double> late = g_notes.lateUs;
      std::sort(late.begin(), late.end());
      printf("%8u %4s %10.1f %10.1f %10.1f %12.2f %12.2f\n", period, on ? "on" : "off", Mean(late),
             KwPercentileOfSorted(late, 99000), late.back(), Mean(g_notes.stepUs),
             *std::max_element(g_notes.stepUs.begin(), g_notes.stepUs.end()));
    }
  }
  StopSampler();
  if (!allRealTime) printf("(the I/O thread ran without real-time priority)\n");
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 2.0;
  KwBenchPrintExecution();
  KwFillApiTables();
  GdbResetCommandTables();
  if (InitializePlugin(KwCoreApi(), "") != 1 || OscInit() != 1) {
    fprintf(stderr, "the plug-in does not start\n");
    return 1;
  }
  if (!PushThreadRunning()) printf("note: no push thread (real-time scheduling refused): nothing is pushed\n");
  if (GdbStartServer() != 1) {
    fprintf(stderr, "the IDE server does not start\n");
    return 1;
  }
  if (!ConfigureCycle()) {
    fprintf(stderr, "the I/O cycle cannot be configured\n");
    return 1;
  }
  Subscriber subscriber;
  if (!subscriber.Start(GdbGetServerPort())) {
    fprintf(stderr, "no subscription\n");
    return 1;
  }
  BlockCost();
  LossByRate(seconds, subscriber);
  IoLateness(seconds);
  subscriber.Stop();
  OscShutdown();
  GdbStopServer();
  return 0;
}
