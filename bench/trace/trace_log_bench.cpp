// KwLog records per second from 1 and from 8 threads into the shared trace
// area, as a ratio to a plain loop that copies 256-byte records into a ring
// under one mutex. Each run is checked afterwards: the total equals what the
// threads wrote, every record in the ring is whole, and in a ring large
// enough for all of them each thread's records are all there, in order.
//
//   trace_log_bench [seconds per measurement, default 2]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kw_bench_env.h"
#include "trace/KwLog.h"
#include "trace/TraceArea.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRingRecords = 16384;
constexpr int kRepeats = 5;
const char kFormat[] = "t%u n%u state=%s value=%d";

std::string Expected(uint32_t t, uint32_t n) {
  char text[128];
  snprintf(text, sizeof(text), kFormat, t, n, (n & 1) ? "run" : "stop", int(n * 3) - 7);
  return text;
}

// Runs `body(thread, n)` on `threads` threads until the time is up; returns
// records per second and the count per thread.
template <typename Body>
double Run(uint32_t threads, double seconds, Body body, std::vector<uint32_t>& counts) {
  std::atomic<bool> go{false}, stop{false};
  counts.assign(threads, 0);
  std::vector<std::thread> workers;
  for (uint32_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      uint32_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 64; ++i, ++n) body(t, n);
      }
      counts[t] = n;
    });
  }
  auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  uint64_t total = 0;
  for (uint32_t c : counts) total += c;
  return double(total) / elapsed;
}

// The reference: a ring of 256-byte records, one mutex.
struct PlainRing {
  std::mutex mutex;
  std::vector<TraceRecord> records = std::vector<TraceRecord>(kRingRecords);
  uint32_t write = 0;
  uint64_t total = 0;
  void Put(const TraceRecord& r) {
    std::lock_guard<std::mutex> lock(mutex);
    memcpy(&records[write], &r, sizeof(r));
    write = write + 1 == kRingRecords ? 0 : write + 1;
    ++total;
  }
};

double Baseline(uint32_t threads, double seconds) {
  PlainRing ring;
  std::vector<TraceRecord> prepared(threads);
  for (uint32_t t = 0; t < threads; ++t) {
    memset(&prepared[t], 0, sizeof(TraceRecord));
    snprintf(reinterpret_cast<char*>(prepared[t].payload), kTracePayloadSize, "%s", Expected(t, 0).c_str());
  }
  std::vector<uint32_t> counts;
  return Run(
      threads, seconds,
      [&](uint32_t t, uint32_t n) {
        TraceRecord& r = prepared[t];
        r.time = n;
        ring.Put(r);
      },
      counts);
}

bool Check(const char* what, bool ok) {
  if (!ok) printf("  CHECK FAILED: %s\n", what);
  return ok;
}

// Every record left in the ring is one that some thread wrote, whole.
bool CheckRingWhole(std::vector<uint32_t>& counts) {
  void *h = nullptr, *r = nullptr;
  KwGetTraceArea(&h, &r);
  auto* header = static_cast<TraceAreaHeader*>(h);
  uint64_t expected = 0;
  for (uint32_t c : counts) expected += c;
  bool ok = Check("total written equals the records logged", header->totalWritten == uint32_t(expected));
  uint32_t bad = 0;
  for (uint32_t i = 0; i < header->capacity; ++i) {
    const char* text = reinterpret_cast<const char*>(TraceRecordAt(h, i)->payload);
    uint32_t t, n;
    if (sscanf(text, "t%u n%u", &t, &n) != 2 || t >= counts.size() || n >= counts[t] || Expected(t, n) != text) ++bad;
  }
  return Check("every record in the ring is whole", bad == 0) && ok;
}

// All records of a bounded run, each thread's in its order.
bool CheckNothingLost(uint32_t threads) {
  const uint32_t per = 20000;
  std::vector<std::thread> workers;
  for (uint32_t t = 0; t < threads; ++t)
    workers.emplace_back([t] {
      for (uint32_t n = 0; n < per; ++n) KwLog(1, kFormat, t, n, (n & 1) ? "run" : "stop", int(n * 3) - 7);
    });
  for (auto& w : workers) w.join();
  std::vector<uint32_t> next(threads, 0);
  char text[256];
  uint32_t time, level, source, count = 0, bad = 0;
  while (KwReadTraceLine(0xFFFFFFFF, text, &time, &level, &source)) {
    uint32_t t, n;
    if (sscanf(text, "t%u n%u", &t, &n) != 2 || t >= threads || n != next[t] || Expected(t, n) != text) {
      ++bad;
      continue;
    }
    ++next[t];
    ++count;
  }
  return Check("no record lost or torn", bad == 0 && count == threads * per);
}

HostInitBlock g_block;

void StartArea(const std::string& name, uint32_t records) {
  TraceAreaDestroy();
  memset(&g_block, 0, sizeof(g_block));
  g_block.traceRecords = records;
  g_block.traceMask = 0xFFFFFFFF;
  g_block.traceEnabled = 1;
  g_block.traceMsTimeStamps = 1;
  snprintf(g_block.traceAreaName, sizeof(g_block.traceAreaName), "%s", name.c_str());
  KwTraceStartup(&g_block);
}

}  // namespace

int main(int argc, char** argv) {
  KwBenchPrintExecution();
  double seconds = argc > 1 ? atof(argv[1]) : 2.0;
  if (seconds <= 0) seconds = 2.0;
  std::string name = "kwbench_" + std::to_string(getpid());
  bool ok = true;
  printf("KwLog into the shared trace area vs. 256-byte copies under one mutex (best of 5 runs in %.1f s)\n", seconds);
  for (uint32_t threads : {1u, 8u}) {
    StartArea(name, kRingRecords);
    if (!TraceAreaIsShared()) {
      printf("no shared area could be made\n");
      return 1;
    }
    // Best of several alternating runs: other load on the machine only
    // ever makes a run slower.
    double base = 0, log = 0, fixed = 0;
    for (int rep = 0; rep < kRepeats; ++rep) {
      base = std::max(base, Baseline(threads, seconds / kRepeats));
      StartArea(name, kRingRecords);
      std::vector<uint32_t> counts;
      log = std::max(
          log, Run(
                   threads, seconds / kRepeats,
                   [](uint32_t t, uint32_t n) { KwLog(1, kFormat, t, n, (n & 1) ? "run" : "stop", int(n * 3) - 7); },
                   counts));
      ok = CheckRingWhole(counts) && ok;
      // A progress line without conversions, as most of the core's lines.
      StartArea(name, kRingRecords);
      fixed = std::max(fixed, Run(
                                  threads, seconds / kRepeats,
                                  [](uint32_t, uint32_t) { KwLog(1, "** Loading configuration"); }, counts));
    }
    printf(
        "%u thread%s: plain copy %.2f M records/s; KwLog with 4 conversions %.2f M records/s, ratio %.2f; "
        "KwLog of a fixed text %.2f M records/s, ratio %.2f\n",
        threads, threads > 1 ? "s" : "", base / 1e6, log / 1e6, log / base, fixed / 1e6, fixed / base);
    StartArea(name, threads * 20000 + 1);
    ok = CheckNothingLost(threads) && ok;
  }
  TraceAreaDestroy();
  printf(ok ? "checks passed\n" : "CHECKS FAILED\n");
  return ok ? 0 : 1;
}
