// Memory per IDE connection opened and closed: the server runs in this
// process, a client opens a connection, asks "bufLen" and closes it, and the
// next connection waits until the server's thread for the last one has
// ended. Reported per connection:
//   - the growth of the resident set (what `ps` shows),
//   - the growth of the C library's heap in use (what the server allocates
//     and does not free),
// and, as reference, the same figures per bare thread with the connection
// thread's stack size, started and joined.
// Under user-mode emulation the emulator's own memory counts in the resident
// set: a growth that the bare thread shows as well, while the heap in use
// stays, is the emulator's and not the server's.
//
//   ide_connection_memory_bench [connections, default 2000]
#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "IdeClient.h"
#include "ide/GdbServer.h"
#include "kw_bench_env.h"

namespace {

std::atomic<int> g_closed{0};
void OnClose(uint32_t) { g_closed.fetch_add(1); }

long ResidentKb() {
  FILE* f = fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f != nullptr) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * 4;
}

long HeapInUseKb() {
  const struct mallinfo2 m = mallinfo2();
  return long((m.uordblks + m.hblkhd) / 1024);
}

struct Figures {
  double residentKb;
  double heapKb;
};

// Runs `once` n times after a warm-up of n/10; the growth per run.
template <typename Fn>
Figures PerRun(int n, Fn once) {
  for (int i = 0; i < n / 10; ++i) once();
  const long resident = ResidentKb();
  const long heap = HeapInUseKb();
  for (int i = 0; i < n; ++i) once();
  return {double(ResidentKb() - resident) / n, double(HeapInUseKb() - heap) / n};
}

void* Nothing(void*) { return nullptr; }

void BareThread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 81920);
  pthread_t thread;
  if (pthread_create(&thread, &attr, Nothing, nullptr) == 0) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace

int main(int argc, char** argv) {
  const int connections = argc > 1 ? atoi(argv[1]) : 2000;
  KwBenchPrintExecution();
  GdbAddCloseCallback(OnClose);
  GdbSetServerSettings(GdbServerSettings{});
  if (GdbStartServer() != 1) {
    fprintf(stderr, "the IDE server did not start\n");
    return 1;
  }
  const uint16_t port = GdbGetServerPort();
  bool failed = false;
  auto connection = [&] {
    const int target = g_closed.load() + 1;
    {
      ideclient::Client client;
      if (!client.Connect(port) || client.Call("bufLen").status != 0) failed = true;
    }
    while (g_closed.load() < target) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const Figures ide = PerRun(connections, connection);
  const Figures bare = PerRun(connections, BareThread);
  GdbStopServer();
  if (failed) {
    fprintf(stderr, "a connection failed\n");
    return 1;
  }
  printf("%d connections\n", connections);
  printf("per IDE connection:   resident %+.2f KB, heap in use %+.3f KB\n", ide.residentKb, ide.heapKb);
  printf("per bare thread:      resident %+.2f KB, heap in use %+.3f KB\n", bare.residentKb, bare.heapKb);
  printf("connection less bare thread, resident: %+.2f KB\n", ide.residentKb - bare.residentKb);
  return 0;
}
