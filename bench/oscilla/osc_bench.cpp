// The oscilloscope's two performance questions, in one process with the
// core's real IDE server on 127.0.0.1, the plug-in's real push thread and a
// client that subscribes with "push" and drains the pushed blocks:
//
// 1. Loss by sampling rate: eight UDINT channels stream while a sampler
//    thread calls OscAcquire at a fixed rate (busy-waiting on the monotonic
//    clock, so that rates above what a sleep can time are reachable); lost
//    samples are those taken but never pushed (blocks the sampler had to drop
//    because the push thread had not taken the other record yet). The system
//    itself samples at most every 250 µs (4 kHz).
// 2. I/O cycle lateness: a loop like the I/O cycle (absolute sleeps on the
//    monotonic clock at 250 µs and 1000 µs, real-time priority when allowed)
//    calls OscAcquire every cycle with sampling off (the state is idle) and
//    on (eight channels streaming to the subscriber); it reports how late
//    the cycles wake and how long the sampling step takes.
//
//   osc_bench [seconds per measurement, default 2]
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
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
#include "kw_clock.h"

extern "C" uint32_t InitializePlugin(KwExecAPI* api, const char* params);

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

bool RealTime(int priority) {
  sched_param p{};
  p.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
}

void StartStreaming() {
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    g_cfg.channelDescr[ch] = kIecUdint | (kKindAbsolute << 8);
    g_cfg.channelAddr[ch] = AddressOf(&g_variables[ch]);
  }
  g_cfg.streaming = 1;
  g_cfg.prescaler = 1;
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

void LossByRate(double seconds, Subscriber& subscriber) {
  printf(
      "\n1. loss by sampling rate, 8 UDINT channels streaming (blocks of %u samples; dropped: blocks the\n"
      "   sampler could not hand over; received: blocks that reached the client)\n",
      500u / 8u);
  printf("%10s %12s %12s %10s %10s %8s %10s\n", "rate/s", "reached/s", "taken", "pushed", "lost", "dropped",
         "received");
  const bool rt = RealTime(80);
  uint32_t best = 0;
  for (uint32_t rate : {1000u, 2000u, 4000u, 8000u, 16000u, 32000u, 64000u, 128000u}) {
    StartStreaming();
    const uint64_t before = subscriber.bytes();
    const uint64_t period = 1000000000ull / rate;
    const uint64_t start = KwMonotonicNs();
    const uint64_t end = start + static_cast<uint64_t>(seconds * 1e9);
    uint64_t next = start;
    while (next < end) {
      while (KwMonotonicNs() < next) {
      }
      for (auto& v : g_variables) ++v;
      OscAcquire();
      next += period;
    }
    const double elapsed = double(KwMonotonicNs() - start) / 1e9;
    StopSampler();
    Drain();
    KwSleepMs(200);
    const uint32_t taken = Load(g_par.samplesTaken);
    const uint32_t pushed = g_acq.samplesPushed.load();
    const uint32_t open = CurrentRecord().samplesInBlock;
    const uint32_t lost = taken - pushed - open;
    const uint64_t received = (subscriber.bytes() - before) / (8 + 62 * 8 * 4);
    printf("%10u %12.0f %12u %10u %10u %8u %10llu\n", rate, taken / elapsed, taken, pushed, lost,
           g_acq.blocksDropped.load(), static_cast<unsigned long long>(received));
    if (lost == 0 && taken / elapsed > 0.95 * rate) best = rate;
  }
  printf("highest rate without loss: %u samples/s%s\n", best, rt ? "" : " (sampler without real-time priority)");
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

struct Lateness {
  double meanUs, p99Us, maxUs, stepMeanUs, stepMaxUs;
};

Lateness Cycles(uint32_t periodUs, double seconds) {
  std::vector<double> late, step;
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  const uint64_t cycles = static_cast<uint64_t>(seconds * 1e6 / periodUs);
  for (uint64_t i = 0; i < cycles; ++i) {
    next.tv_nsec += periodUs * 1000;
    while (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      next.tv_sec += 1;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
    const uint64_t woke = KwMonotonicNs();
    const uint64_t due = uint64_t(next.tv_sec) * 1000000000ull + uint64_t(next.tv_nsec);
    for (auto& v : g_variables) ++v;
    OscAcquire();
    const uint64_t done = KwMonotonicNs();
    late.push_back(double(woke - due) / 1000.0);
    step.push_back(double(done - woke) / 1000.0);
  }
  Lateness r{};
  if (late.empty()) return r;
  for (double v : late) r.meanUs += v;
  r.meanUs /= late.size();
  for (double v : step) r.stepMeanUs += v;
  r.stepMeanUs /= step.size();
  r.stepMaxUs = *std::max_element(step.begin(), step.end());
  std::sort(late.begin(), late.end());
  r.p99Us = late[late.size() * 99 / 100];
  r.maxUs = late.back();
  return r;
}

void IoLateness(double seconds) {
  printf("\n2. I/O cycle lateness, sampling off (idle) against on (8 channels streaming)\n");
  const bool rt = RealTime(80);
  printf("%8s %4s %10s %10s %10s %12s %12s\n", "period", "", "mean us", "p99 us", "max us", "step mean us",
         "step max us");
  for (uint32_t period : {250u, 1000u}) {
    for (bool on : {false, true}) {
      if (on) {
        StartStreaming();
      } else {
        StopSampler();
      }
      const Lateness l = Cycles(period, seconds);
      printf("%8u %4s %10.1f %10.1f %10.1f %12.2f %12.2f\n", period, on ? "on" : "off", l.meanUs, l.p99Us, l.maxUs,
             l.stepMeanUs, l.stepMaxUs);
    }
  }
  StopSampler();
  if (!rt) printf("(the cycle loop ran without real-time priority)\n");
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
