// The CPU on which a test keeps real-time threads busy. Within a lane the
// programs of such tests share a ctest resource lock; the lanes themselves
// run at the same time (scripts/test.sh), and a busy thread of one lane's
// test would hold the threads of another lane's test off their CPU. So each
// lane (KW_TEST_LANE) takes a CPU of its own, counted from this process's
// last one, where the process has enough CPUs.
#pragma once

#include <sched.h>

#include <cstdlib>
#include <cstring>

namespace kw_test {

// -1 when this process has only one CPU: the test's own thread needs another.
inline int BusyCpu() {
  cpu_set_t own;
  if (sched_getaffinity(0, sizeof(own), &own) != 0 || CPU_COUNT(&own) < 2) return -1;
  int cpus[CPU_SETSIZE];
  int count = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &own)) cpus[count++] = cpu;
  }
  const char* lane = getenv("KW_TEST_LANE");
  int offset = 0;
  if (lane != nullptr && strcmp(lane, "armhf") == 0) offset = 1;
  if (lane != nullptr && strcmp(lane, "i386-asan") == 0) offset = 2;
  // The first CPU stays for the rest of the tests.
  if (count - 1 - offset < 1) offset = 0;
  return cpus[count - 1 - offset];
}

// Keeps the calling thread off `cpu` while it lives (the thread that starts
// and watches the busy ones must not share their CPU).
struct OffTheCpu {
  cpu_set_t own;
  bool moved = false;
  explicit OffTheCpu(int cpu) {
    if (cpu < 0 || sched_getaffinity(0, sizeof(own), &own) != 0) return;
    cpu_set_t others = own;
    CPU_CLR(cpu, &others);
    moved = sched_setaffinity(0, sizeof(others), &others) == 0;
  }
  ~OffTheCpu() {
    if (moved) sched_setaffinity(0, sizeof(own), &own);
  }
  OffTheCpu(const OffTheCpu&) = delete;
  OffTheCpu& operator=(const OffTheCpu&) = delete;
};

}  // namespace kw_test
