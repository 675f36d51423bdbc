// Wake-up lateness of the I/O cycle: how long after its deadline the I/O
// thread runs, at 250 us and 1 ms, on a SCHED_RR thread pinned to one CPU,
// against cyclictest (rt-tests) at the same period, policy, priority and CPU.
// The product's side drives the real cycle (KwIoCycleBegin/KwIoCycleStep on
// the real clock) on a thread made as the core makes the I/O thread, with
// "/dev/cpu_dma_latency" held at 0 by the core's own request.
//
// Blocks of samples alternate between the product and cyclictest; each run
// gives p50, p99, p99.9 and the mean of the worst 1 % of each side (the
// percentiles by the nearest rank, kw_bench_stats.h); the figures
// printed are the medians over the runs, as absolute values and as ratios
// product / reference (1.00 = as punctual as cyclictest). Also counted: late
// cycles after which the product re-bases its schedule, the deadlines that
// passed without a cycle (whole periods lost), and the drift of the product's
// schedule from the ideal grid at the end of a block.
//
// Under emulation the emulated bench cannot be compared with the native
// cyclictest; the same loop as cyclictest's (absolute sleep on a fixed grid,
// read the clock, skip missed periods) then also runs inside this process,
// under the same emulator, as the comparable reference.
//
//   io_cycle_bench [samples per block, default 100000] [runs, default 3] [cpu, default 0] [priority, default 80]
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kw_bench_env.h"
#include "kw_bench_stats.h"
#include "sched/IoCycle.h"
#include "sched/SchedConfig.h"
#include "sched/SchedTables.h"
#include "sched/TaskThreads.h"

extern char** environ;

namespace {

// One block of wake-ups: the lateness of each in ns, and what the schedule did.
struct Block {
  std::vector<int64_t> lateNs;
  uint64_t lateCycles = 0;       // cycles that found their deadline passed (the product re-bases then)
  uint64_t missedDeadlines = 0;  // deadlines that passed without a cycle: whole periods lost
  int64_t driftUs = 0;           // the schedule's shift from the ideal grid at the end of the block
  bool ok = false;
};

struct Stats {
  double p50 = 0, p99 = 0, p999 = 0, worst1 = 0;  // us
};

Stats Summarise(std::vector<int64_t> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.p50 = double(KwPercentileOfSorted(v, 50000)) / 1000.0;
  s.p99 = double(KwPercentileOfSorted(v, 99000)) / 1000.0;
  s.p999 = double(KwPercentileOfSorted(v, 99900)) / 1000.0;
  const size_t worst = std::max<size_t>(1, v.size() / 100);
  double sum = 0;
  for (size_t i = v.size() - worst; i < v.size(); ++i) sum += double(v[i]);
  s.worst1 = sum / double(worst) / 1000.0;
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// ---- The product: the real I/O cycle on the real clock ----

// The real clock of the scheduler, wrapped so that each sleep records when
// the thread woke, and the first clock read of a cycle (where a late cycle
// finds its deadline passed) is kept.
KwSchedClock g_real{};
uint64_t g_wokeNs = 0;
uint64_t g_firstReadNs = 0;
bool g_slept = false;

void ProbeSleepUntilNs(uint64_t deadlineNs) {
  g_real.sleepUntilNs(deadlineNs);
  g_wokeNs = g_real.nowNs();
  g_slept = true;
}
uint64_t ProbeNowNs() {
  const uint64_t now = g_real.nowNs();
  if (g_firstReadNs == 0) g_firstReadNs = now;
  return now;
}
const KwSchedClock kProbeClock = {ProbeNowNs, ProbeSleepUntilNs};

struct Job {
  uint32_t periodUs = 0;
  uint32_t samples = 0;
  Block* block = nullptr;
};

void* ProductCycles(void* arg) {
  const Job& job = *static_cast<Job*>(arg);
  Block& b = *job.block;
  b.lateNs.reserve(job.samples);
  KwIoCycle io;
  KwIoCycleBegin(&io, job.periodUs);
  const uint32_t firstDeadlineUs = io.deadlineUs;
  for (uint32_t i = 0; i < job.samples; ++i) {
    const uint32_t dueUs = io.deadlineUs + io.periodUs;  // the deadline this step waits for
    const uint64_t enteredUs = g_real.nowNs() / 1000;
    const uint64_t dueNs = (enteredUs + int64_t(KwUsUntil(dueUs, uint32_t(enteredUs)))) * 1000;
    g_slept = false;
    g_firstReadNs = 0;
    if (!KwIoCycleStep(&io)) return nullptr;
    // A cycle that did not sleep found its deadline passed at its first clock read.
    const int64_t late = int64_t((g_slept ? g_wokeNs : g_firstReadNs) - dueNs);
    b.lateNs.push_back(late);
    if (!g_slept) {
      ++b.lateCycles;
      if (late > 0) b.missedDeadlines += uint64_t(late) / (uint64_t(job.periodUs) * 1000);
    }
  }
  b.driftUs = KwUsUntil(io.deadlineUs, firstDeadlineUs + job.samples * job.periodUs);
  b.ok = true;
  return nullptr;
}

// ---- The same-emulator reference: cyclictest's loop in this process ----

void AddNs(timespec* t, uint64_t ns) {
  t->tv_nsec += long(ns % 1000000000ull);
  t->tv_sec += time_t(ns / 1000000000ull);
  if (t->tv_nsec >= 1000000000L) {
    t->tv_nsec -= 1000000000L;
    ++t->tv_sec;
  }
}
int64_t DiffNs(const timespec& a, const timespec& b) {
  return int64_t(a.tv_sec - b.tv_sec) * 1000000000LL + (a.tv_nsec - b.tv_nsec);
}

void* ReferenceCycles(void* arg) {
  const Job& job = *static_cast<Job*>(arg);
  Block& b = *job.block;
  b.lateNs.reserve(job.samples);
  const uint64_t period = uint64_t(job.periodUs) * 1000;
  timespec next{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  AddNs(&next, period);
  for (uint32_t i = 0; i < job.samples; ++i) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t late = DiffNs(now, next);
    b.lateNs.push_back(late);
    AddNs(&next, period);
    if (DiffNs(now, next) >= 0) ++b.lateCycles;
    while (DiffNs(now, next) >= 0) {
      AddNs(&next, period);
      ++b.missedDeadlines;
    }
  }
  b.ok = true;
  return nullptr;
}

// Runs `body` on a real-time thread made as the core makes the I/O thread;
// waits for it with a limit of twice the block's length plus a minute.
Block RunThread(void* (*body)(void*), uint32_t periodUs, uint32_t samples, int cpu, int priority) {
  Block b;
  Job job{periodUs, samples, &b};
  pthread_t thread{};
  if (!KwCreateCoreThread(body, &job, "IOTimerHandler", true, priority, uint64_t(1) << cpu, false, &thread)) {
    return b;
  }
  const uint64_t limitMs = 2 * uint64_t(periodUs) * samples / 1000 + 60000;
  if (!KwJoinWithLimit(thread, uint32_t(std::min<uint64_t>(limitMs, UINT32_MAX)), "bench I/O thread")) {
    fprintf(stderr, "the measuring thread did not end in time\n");
    std::_Exit(1);  // it still writes into the block
  }
  return b;
}

// ---- cyclictest ----

// cyclictest -v prints one line per wake-up: "thread: count: latency" (ns with -N).
Block RunCyclictest(uint32_t periodUs, uint32_t samples, int cpu, int priority) {
  Block b;
  const std::string interval = std::to_string(periodUs), loops = std::to_string(samples);
  const std::string affinity = std::to_string(cpu), prio = std::to_string(priority);
  const char* argv[] = {"cyclictest",
                        "-q",
                        "-N",
                        "-v",
                        "-t1",
                        "-d0",
                        "-a",
                        affinity.c_str(),
                        "-p",
                        prio.c_str(),
                        "--policy=rr",
                        "-i",
                        interval.c_str(),
                        "-l",
                        loops.c_str(),
                        nullptr};
  int out[2];
  if (pipe(out) != 0) return b;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "cyclictest", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return b;
  }
  FILE* in = fdopen(out[0], "r");
  char line[256];
  const uint64_t period = uint64_t(periodUs) * 1000;
  b.lateNs.reserve(samples);
  while (in != nullptr && fgets(line, sizeof line, in) != nullptr) {
    unsigned thread = 0;
    unsigned long count = 0;
    long long late = 0;
    if (sscanf(line, " %u: %lu: %lld", &thread, &count, &late) != 3) continue;
    b.lateNs.push_back(late);
    if (late >= 0 && uint64_t(late) >= period) {
      ++b.lateCycles;
      b.missedDeadlines += uint64_t(late) / period;  // cyclictest skips the periods it missed
    }
  }
  if (in != nullptr) fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  b.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !b.lateNs.empty();
  return b;
}

// ---- Report ----

struct Side {
  const char* name;
  std::vector<Stats> runs;
  std::vector<Block> blocks;  // lateness dropped, counts kept
};

void Keep(Side* side, Block b) {
  side->runs.push_back(Summarise(b.lateNs));
  b.lateNs.clear();
  b.lateNs.shrink_to_fit();
  side->blocks.push_back(std::move(b));
}

void PrintSide(const Side& s) {
  std::vector<double> p50, p99, p999, worst;
  uint64_t late = 0, missed = 0;
  int64_t drift = 0;
  for (const Stats& r : s.runs) {
    p50.push_back(r.p50);
    p99.push_back(r.p99);
    p999.push_back(r.p999);
    worst.push_back(r.worst1);
  }
  for (const Block& b : s.blocks) {
    late += b.lateCycles;
    missed += b.missedDeadlines;
    drift = std::max(drift, std::abs(b.driftUs));
  }
  printf("  %-22s p50 %9.2f us  p99 %9.2f us  p99.9 %9.2f us  worst 1%% %9.2f us  late %6" PRIu64 "  missed %6" PRIu64
         "  drift %6" PRId64 " us\n",
         s.name, Median(p50), Median(p99), Median(p999), Median(worst), late, missed, drift);
}

void PrintRatios(const char* what, const Side& product, const Side& reference) {
  std::vector<double> p50, p99, p999, worst;
  for (size_t i = 0; i < product.runs.size() && i < reference.runs.size(); ++i) {
    const Stats& p = product.runs[i];
    const Stats& r = reference.runs[i];
    if (r.p50 > 0) p50.push_back(p.p50 / r.p50);
    if (r.p99 > 0) p99.push_back(p.p99 / r.p99);
    if (r.p999 > 0) p999.push_back(p.p999 / r.p999);
    if (r.worst1 > 0) worst.push_back(p.worst1 / r.worst1);
  }
  printf("  ratios product / %-15s p50 %.2f  p99 %.2f  p99.9 %.2f  worst 1%% %.2f\n", what, Median(p50), Median(p99),
         Median(p999), Median(worst));
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t samples = argc > 1 ? uint32_t(std::max(100, atoi(argv[1]))) : 100000u;
  const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  const int cpu = argc > 3 ? std::clamp(atoi(argv[3]), 0, 63) : 0;
  const int priority = argc > 4 ? std::clamp(atoi(argv[4]), 1, 99) : 80;
  KwBenchPrintExecution();
  const bool emulated = KwRunsUnderEmulation();
  g_real = KwSchedGetClock();
  KwSchedSetClock(&kProbeClock);
  KwRequestCpuLatency();
  printf("I/O cycle wake-up lateness: SCHED_RR priority %d on CPU %d, %u samples per block, median of %d runs\n",
         priority, cpu, samples, runs);
  bool cyclictestMissing = false;
  for (const uint32_t periodUs : {250u, 1000u}) {
    Side product{"I/O cycle", {}, {}}, cyclic{"cyclictest (native)", {}, {}}, local{"same-emulator loop", {}, {}};
    for (int r = 0; r < runs; ++r) {
      Block p = RunThread(ProductCycles, periodUs, samples, cpu, priority);
      if (!p.ok) {
        printf("the I/O cycle could not run (real-time thread refused?)\n");
        return 1;
      }
      Keep(&product, std::move(p));
      if (!cyclictestMissing) {
        Block c = RunCyclictest(periodUs, samples, cpu, priority);
        if (c.ok) {
          Keep(&cyclic, std::move(c));
        } else {
          cyclictestMissing = true;
        }
      }
      if (emulated) Keep(&local, RunThread(ReferenceCycles, periodUs, samples, cpu, priority));
    }
    printf("period %u us:\n", periodUs);
    PrintSide(product);
    if (!cyclic.runs.empty()) {
      PrintSide(cyclic);
      PrintRatios(emulated ? "cyclictest" : "cyclictest:", product, cyclic);
      if (emulated) printf("    (not comparable: the product ran emulated, cyclictest natively)\n");
    }
    if (emulated) {
      PrintSide(local);
      PrintRatios("same emulator:", product, local);
    }
  }
  if (cyclictestMissing) printf("cyclictest did not run (rt-tests installed? real-time priority allowed?)\n");
  KwReleaseCpuLatency();
  KwSchedSetClock(nullptr);
  return 0;
}
