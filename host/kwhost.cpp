// Minimal host program: loads the execution core with the dynamic loader,
// fills the host initialisation block from the command line, creates the host
// status block, runs the system until SIGINT or SIGTERM and shuts it down.
//
// Exit status: 0 after a clean shutdown, the start-up step code when KwXInit
// fails, 2 for bad options, 70 when the core cannot be loaded, 71 when the
// control task did not start (the host shuts the core down again).

#include "KwHost.h"

#include <dlfcn.h>
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kw_clock.h"
#include "kw_thread.h"
#include "kw_trace_area.h"

namespace {

// The host status block: created by the host, attached by the core. The
// key is the RS string hash of "1001" masked to 31 bits.
constexpr key_t kHostStatusKey = 0x69CB540A;
constexpr size_t kHostStatusSize = 512;

// Standard output may lose its reader while the system runs (a relay that
// ended before the host): SIGPIPE is ignored, and the first failed write
// gives that output up, so that the shutdown still runs to its end and
// removes the shared memory.
std::atomic<bool> g_stdoutOpen{true};

// Every thread prints its log lines here, from the lowest task to a stop
// above the busy ones: the lock around a line lends its holder the priority
// of the threads that wait for it (the standard output's own lock does not).
// Recursive, as that lock is: a fatal-signal handler may log on a thread
// that is inside a line.
struct PrintLock {
  PrintLock() { KwInitInheritingMutex(&mutex, true); }
  pthread_mutex_t mutex;
};
PrintLock g_printLock;

// A line written with one call of its own, past the standard output's
// buffer; false when the output is gone.
bool WriteLineDirectly(const char* line) {
  std::string text(line);
  if (text.empty() || text.back() != '\n') text += '\n';
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

void PrintLine(const char* line) {
  if (!g_stdoutOpen.load()) return;
  // A holder that keeps the lock longer than a second is held off its CPU by
  // a busy thread, and this thread may have no priority to lend it (the
  // signal thread, a thread of the IDE server carrying out a stop): the line
  // then goes out on its own rather than after the busy thread.
  const timespec until = KwRealtimeDeadlineMs(1000);
  if (pthread_mutex_timedlock(&g_printLock.mutex, &until) != 0) {
    if (!WriteLineDirectly(line)) g_stdoutOpen.store(false);
    return;
  }
  const size_t n = strlen(line);
  bool ok = fputs(line, stdout) != EOF;
  if (ok && (n == 0 || line[n - 1] != '\n')) ok = fputc('\n', stdout) != EOF;
  ok = fflush(stdout) == 0 && ok;
  pthread_mutex_unlock(&g_printLock.mutex);
  if (!ok) g_stdoutOpen.store(false);
}

__attribute__((format(printf, 1, 2))) void PrintFormatted(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  PrintLine(line);
}

void Usage(FILE* out) {
  fprintf(out,
          "usage: kwhost [options]\n"
          "  -c, --config FILE        XML configuration file (required)\n"
          "  -w, --workdir DIR        working directory (default: the executable's directory)\n"
          "  -l, --core FILE          execution core library (default: KwExecCore.so beside kwhost)\n"
          "  -r, --trace-records N    records of the trace area (default 1000; 0 = no trace area)\n"
          "  -m, --trace-mask MASK    levels written into the trace area (default 0xFFFFFFFF)\n"
          "  -k, --console-mask MASK  levels also printed on the console (default 0x1)\n"
          "  -n, --trace-name NAME    name of the trace area (default KWEXEC)\n"
          "  -T, --ms-timestamps      trace records carry milliseconds, not sequence numbers\n"
          "  -p, --ide-port PORT      TCP port of the IDE server (default 5000)\n"
          "  -A, --all-interfaces     IDE server listens on all interfaces (default 127.0.0.1)\n"
          "  -N, --next-port          IDE server tries the following ports when the port is taken\n"
          "  -M, --manual-start       do not start the system by itself\n"
          "  -P, --manual-plc-start   a system start does not start the PLC tasks\n"
          "  -R, --remote-control     register the remote-control parameters\n"
          "  -S, --scan               start the network scan service\n"
          "  -i, --io-period US       I/O period override in microseconds\n"
          "  -f, --file-prefix TEXT   prefix of the runtime file names\n"
          "  -h, --help               this text\n");
}

bool ParseNumber(const char* text, uint32_t* value) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = strtoul(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v > 0xFFFFFFFFul) return false;
  *value = uint32_t(v);
  return true;
}

bool CopyText(char* dst, size_t size, const char* src) {
  if (strlen(src) >= size) return false;
  strcpy(dst, src);
  return true;
}

std::string ExecutableDir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string s(path);
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? "." : s.substr(0, slash);
}

template <typename T>
T Bind(void* lib, const char* name) {
  return reinterpret_cast<T>(dlsym(lib, name));
}

// What the host created and removes at a clean end, whoever ends the process.
HostInitBlock g_block;
int g_statusId = -1;

void ReleaseStatusBlock() {
  if (g_statusId >= 0) shmctl(g_statusId, IPC_RMID, nullptr);
  g_statusId = -1;
}

void ReleaseHostResources() {
  ReleaseStatusBlock();
  // A clean end removes the trace area; after a fault it stays for the trace
  // print tool.
  if (g_block.traceEnabled && g_block.traceRecords != 0) {
    int traceId = shmget(TraceKey(g_block.traceAreaName[0] != '\0' ? g_block.traceAreaName : "KWEXEC"), 0, 0);
    if (traceId >= 0) shmctl(traceId, IPC_RMID, nullptr);
  }
}

// The end of the process runs once: the first of the host's stop, its failed
// start and the core's remote shutdown takes it; the others wait for the
// process to end.
std::atomic<bool> g_ending{false};

[[noreturn]] void WaitForTheEnd() {
  for (;;) pause();
}

// The end of the process after a remote shutdown, which the core carries out
// on its own thread.
void EndAfterRemoteShutdown(int32_t exitCode) {
  if (g_ending.exchange(true)) WaitForTheEnd();
  ReleaseHostResources();
  fflush(nullptr);
  _exit(exitCode);
}

int32_t (*g_stopControl)() = nullptr;
int32_t (*g_shutdown)() = nullptr;

// The host's own end: the control task (stopping the system), the core, what
// the host created.
[[noreturn]] void EndHost(int exitCode) {
  if (g_ending.exchange(true)) WaitForTheEnd();
  if (g_stopControl != nullptr) g_stopControl();
  g_shutdown();
  ReleaseHostResources();
  fflush(stdout);
  // The core's scan and trace resources live until the process ends: leave
  // without running library destructors on threads that may still exist.
  _exit(exitCode);
}

sigset_t g_stopSignals;
// Set once a stop signal has been taken, before the stop begins.
std::atomic<bool> g_signalled{false};

// Takes SIGINT or SIGTERM, also while the control task starts, and ends the
// host.
void* SignalThread(void*) {
  int sig = 0;
  while (sigwait(&g_stopSignals, &sig) != 0) {
  }
  g_signalled = true;
  PrintFormatted("kwhost: %s received, shutting down", sig == SIGINT ? "SIGINT" : "SIGTERM");
  EndHost(0);
}

}  // namespace

int main(int argc, char** argv) {
  HostInitBlock& block = g_block;
  memset(&block, 0, sizeof(block));
  block.traceRecords = 1000;
  block.traceMask = 0xFFFFFFFFu;
  block.traceEnabled = 1;
  block.consoleMask = 0x1;
  block.ideTcpPort = 5000;
  std::string corePath = ExecutableDir() + "/KwExecCore.so";

  // Hand-formatted: one option per column pair.
  // clang-format off
  static const option longOptions[] = {
      {"config", required_argument, nullptr, 'c'},        {"workdir", required_argument, nullptr, 'w'},
      {"core", required_argument, nullptr, 'l'},          {"trace-records", required_argument, nullptr, 'r'},
      {"trace-mask", required_argument, nullptr, 'm'},    {"console-mask", required_argument, nullptr, 'k'},
      {"trace-name", required_argument, nullptr, 'n'},    {"ms-timestamps", no_argument, nullptr, 'T'},
      {"ide-port", required_argument, nullptr, 'p'},      {"all-interfaces", no_argument, nullptr, 'A'},
      {"next-port", no_argument, nullptr, 'N'},           {"manual-start", no_argument, nullptr, 'M'},
      {"manual-plc-start", no_argument, nullptr, 'P'},    {"remote-control", no_argument, nullptr, 'R'},
      {"scan", no_argument, nullptr, 'S'},                {"io-period", required_argument, nullptr, 'i'},
      {"file-prefix", required_argument, nullptr, 'f'},   {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  // clang-format on
  bool haveConfig = false;
  int c;
  while ((c = getopt_long(argc, argv, "c:w:l:r:m:k:n:Tp:ANMPRSi:f:h", longOptions, nullptr)) != -1) {
    uint32_t v = 0;
    bool ok = true;
    switch (c) {
      case 'c': ok = haveConfig = CopyText(block.xmlPath, sizeof(block.xmlPath), optarg); break;
      case 'w': ok = CopyText(block.workingDir, 259, optarg); break;
      case 'l': corePath = optarg; break;
      case 'r': ok = ParseNumber(optarg, &block.traceRecords); break;
      case 'm': ok = ParseNumber(optarg, &block.traceMask); break;
      case 'k': ok = ParseNumber(optarg, &block.consoleMask); break;
      case 'n': ok = CopyText(block.traceAreaName, sizeof(block.traceAreaName), optarg); break;
      case 'T': block.traceMsTimeStamps = 1; break;
      case 'p':
        ok = ParseNumber(optarg, &v) && v > 0 && v <= 0xFFFF;
        block.ideTcpPort = uint16_t(v);
        break;
      case 'A': block.ideAllInterfaces = 1; break;
      case 'N': block.ideNextPortWhenBusy = 1; break;
      case 'M': block.ManualSystemStart = 1; break;
      case 'P': block.ManualPLCStart = 1; break;
      case 'R': block.remoteControlParams = 1; break;
      case 'S': block.scanEnabled = 1; break;
      case 'i': ok = ParseNumber(optarg, &block.ioPeriodOverride); break;
      case 'f': ok = CopyText(block.filePrefix, sizeof(block.filePrefix), optarg); break;
      case 'h': Usage(stdout); return 0;
      default: ok = false; break;
    }
    if (!ok) {
      if (c != '?') fprintf(stderr, "kwhost: bad value for -%c: %s\n", c, optarg ? optarg : "");
      Usage(stderr);
      return 2;
    }
  }
  if (!haveConfig || optind != argc) {
    fprintf(stderr, "kwhost: %s\n", haveConfig ? "unexpected argument" : "a configuration file is required");
    Usage(stderr);
    return 2;
  }

  // A write to an output without a reader fails instead of ending the host.
  signal(SIGPIPE, SIG_IGN);

  // Block the stop signals before any thread exists: every thread of the
  // core inherits the mask, and the host's signal thread takes them with
  // sigwait once the core is initialised.
  sigset_t& stopSignals = g_stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  g_statusId = shmget(kHostStatusKey, kHostStatusSize, IPC_CREAT | 0600);
  if (g_statusId >= 0) {
    void* p = shmat(g_statusId, nullptr, 0);
    if (p != reinterpret_cast<void*>(-1)) {
      memset(p, 0, kHostStatusSize);
      shmdt(p);
    }
  } else {
    perror("kwhost: host status block");
  }

  void* core = dlopen(corePath.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (core == nullptr) {
    fprintf(stderr, "kwhost: cannot load %s: %s\n", corePath.c_str(), dlerror());
    ReleaseStatusBlock();
    return 70;
  }
  auto printLog = Bind<KwPrintLogFn*>(core, "KwXFcnPrintLog");
  auto init = Bind<int32_t (*)(HostInitBlock*)>(core, "KwXInit");
  auto shutdown = Bind<int32_t (*)()>(core, "KwXShutdown");
  auto runControl = Bind<int32_t (*)()>(core, "KwXRunControlTask");
  auto stopControl = Bind<int32_t (*)()>(core, "KwXStopControlTask");
  auto getPort = Bind<uint16_t (*)()>(core, "KwXGetCommunicationTCPPort");
  if (init == nullptr || shutdown == nullptr) {
    fprintf(stderr, "kwhost: %s does not export KwXInit and KwXShutdown\n", corePath.c_str());
    ReleaseStatusBlock();
    return 70;
  }
  if (printLog != nullptr) *printLog = PrintLine;
  if (auto endProcess = Bind<KwEndProcessFn*>(core, "KwXFcnEndProcess")) *endProcess = EndAfterRemoteShutdown;

  int32_t rc = init(&block);
  if (rc != 0) {
    fprintf(stderr, "kwhost: KwXInit failed with code %d\n", rc);
    ReleaseStatusBlock();
    return rc;
  }
  g_stopControl = stopControl;
  g_shutdown = shutdown;
  // A stop signal that came during the initialisation waits for this thread.
  pthread_t signalThread;
  if (pthread_create(&signalThread, nullptr, SignalThread, nullptr) != 0) {
    fprintf(stderr, "kwhost: no thread for the stop signals\n");
    EndHost(71);
  }

  if (runControl != nullptr && runControl() == 0) {
    // A stop that ended the control task during its start (a signal, the
    // core's remote shutdown) ends the process by itself.
    auto status = Bind<uint32_t (*)()>(core, "KwXGetSystemStatus");
    const uint32_t now = status != nullptr ? status() : 1;
    if (g_signalled || g_ending || now == 6 || now == 0) {
      PrintLine("kwhost: the control task was stopped during its start");
      WaitForTheEnd();
    }
    fprintf(stderr, "kwhost: the control task did not start, shutting down\n");
    EndHost(71);
  }
  PrintFormatted("kwhost: system running; IDE port %u; working directory %s; stop with SIGINT or SIGTERM",
                 getPort != nullptr ? unsigned(getPort()) : unsigned(block.ideTcpPort), block.workingDir);
  WaitForTheEnd();
}
