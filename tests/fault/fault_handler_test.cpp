// The fatal-signal handler, each case in a child process with its own status
// block (a private shared-memory key) and its own working directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "kw_emulation.h"
#include "system/FaultHandler.h"
#include "trace/KwLog.h"

namespace {

constexpr uint32_t kTcbSize = 536;
uint8_t g_tcb[kTcbSize];

uint32_t PlcTask(KwFaultTask* out) {
  out->tcb = g_tcb;
  out->tcbSize = kTcbSize;
  out->name = "MainTask";
  out->runtime = 1;
  return 1;
}

uint32_t DumpTrace(const char* path, uint32_t mask) {
  int fd = open("dump_called", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    char text[32];
    int n = snprintf(text, sizeof(text), "%s %u", path == nullptr ? "null" : path, mask);
    ssize_t w = write(fd, text, static_cast<size_t>(n));
    (void)w;
    close(fd);
  }
  return 1;
}

void CustomErrorNotify(uint32_t kind, uint16_t runtime, const char* text, void* detail) {
  int fd = open("notify.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  char head[64];
  int n = snprintf(head, sizeof(head), "%u %u %d|", kind, runtime, detail != nullptr ? 1 : 0);
  ssize_t w = write(fd, head, static_cast<size_t>(n));
  w = write(fd, text, strlen(text));
  (void)w;
  close(fd);
}

void* FindFunction(const char* name) {
  return strcmp(name, "CustomErrorNotify") == 0 ? reinterpret_cast<void*>(CustomErrorNotify) : nullptr;
}

// Read through a volatile pointer, so that the compiler cannot see the NULL.
int* volatile g_null = nullptr;
__attribute__((noinline, no_sanitize("undefined"))) void DereferenceNull() { *g_null = 1; }

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

#ifdef KW_SANITIZE
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized && KwRunsUnderEmulation()) {
      // qemu builds its own signal frames on the task's stack, where
      // AddressSanitizer still sees the poison of earlier frames and stops
      // inside the handler. Natively this lane runs these tests.
      GTEST_SKIP() << "signal frames under qemu user mode confuse AddressSanitizer's stack bookkeeping";
    }
    char dir[] = "/tmp/kw_fault_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // A key of our own: derived from the process id, the next one when taken.
    for (int attempt = 0; attempt < 64 && shmId_ < 0; ++attempt) {
      key_ = static_cast<key_t>(0x4B460000 + ((getpid() * 64 + attempt) & 0xFFFF));
      shmId_ = shmget(key_, sizeof(HostStatusBlock), IPC_CREAT | IPC_EXCL | 0600);
    }
    ASSERT_GE(shmId_, 0) << "no free shared-memory key";
    void* at = shmat(shmId_, nullptr, 0);
    ASSERT_NE(at, reinterpret_cast<void*>(-1));
    block_ = static_cast<HostStatusBlock*>(at);
    for (uint32_t i = 0; i < kTcbSize; ++i) g_tcb[i] = static_cast<uint8_t>(i * 7);
  }
  void TearDown() override {
    if (block_ != nullptr) shmdt(block_);
    if (shmId_ >= 0) shmctl(shmId_, IPC_RMID, nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Runs `body` in a child: in the working directory, no core file, standard
  // output into "out.txt", the handler installed against our block (or a key
  // with no block when attach is false). Returns the wait status.
  int InChild(bool withBlock, const std::function<void()>& setup, const std::function<void()>& body,
              uint32_t attach = 1) {
    pid_t pid = fork();
    if (pid == 0) {
      struct rlimit none = {0, 0};
      setrlimit(RLIMIT_CORE, &none);
      // The plain default actions (a sanitizer run installs handlers of its own).
      for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGQUIT, SIGUSR1, SIGUSR2}) signal(s, SIG_DFL);
      if (chdir(dir_.c_str()) != 0) _exit(90);
      int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      KwFaultSetShmKey(withBlock ? key_ : static_cast<key_t>(key_ ^ 0x00A50000));
      setup();
      KwFaultInit(nullptr, attach);
      body();
      _exit(91);  // the handler must end the process before this
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
  }

  std::string File(const char* name) { return ReadFile(dir_ + "/" + name); }

  std::string dir_;
  key_t key_ = 0;
  int shmId_ = -1;
  HostStatusBlock* block_ = nullptr;
};

TEST_F(FaultTest, SegfaultInAPlcTask) {
  int status = InChild(
      true,
      [] {
        KwFaultSetCurrentTask(PlcTask);
        KwFaultSetTraceDump(DumpTrace);
        KwFaultSetFindFunction(FindFunction);
      },
      DereferenceNull);
  // The default action of SIGSEGV ends the process.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  EXPECT_EQ(block_->fault, 1);
  EXPECT_EQ(block_->signal, SIGSEGV);
  EXPECT_EQ(block_->stopping, 1);
  EXPECT_NE(block_->registers[KW_REG_PC], 0u);
  EXPECT_NE(block_->registers[KW_REG_SP], 0u);

  // The task's whole control block in its runtime's fault file.
  std::string tcb = File("PlcCode1.flt");
  ASSERT_EQ(tcb.size(), kTcbSize);
  EXPECT_EQ(memcmp(tcb.data(), g_tcb, kTcbSize), 0);

  EXPECT_EQ(File("dump_called"), "null 0");

  std::string out = File("out.txt");
  EXPECT_NE(out.find("SIGSEGV (11) signal arrived : Segmentation fault\n"), std::string::npos) << out;
  EXPECT_NE(out.find("errno: 0   code: 1   addr: (nil)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PLC task : MainTask\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nr0:"), std::string::npos) << out;
  EXPECT_NE(out.find("\nr6:"), std::string::npos) << out;
  EXPECT_NE(out.find("\ncpsr:"), std::string::npos) << out;
  EXPECT_NE(out.find("Stopping system after signal handler...\n"), std::string::npos) << out;
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    EXPECT_LE(end - start, 99u) << "line longer than 99 characters";
    start = end + 1;
  }

  char pc[40];
  snprintf(pc, sizeof(pc), "pc:0x%08X, ip:0x", block_->registers[KW_REG_PC]);
  std::string notify = File("notify.txt");
  EXPECT_EQ(notify.rfind("1 65535 1|SIGSEGV (11) signal arrived\nPLC task: MainTask\n", 0), 0u) << notify;
  EXPECT_NE(notify.find(pc), std::string::npos) << notify;
}

TEST_F(FaultTest, WithoutABlockNothingIsInstalled) {
  int status = InChild(
      true, [] {}, [] {});
  (void)status;  // the first child only checks that a body that returns is noticed
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 91);

  status = InChild(
      false,
      [] {
        if (KwFaultInit(nullptr, 1) != 0) _exit(92);
        KwFaultSetCurrentTask(PlcTask);
      },
      DereferenceNull);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_EQ(File("out.txt"), "");
  EXPECT_FALSE(Exists(dir_ + "/PlcCode1.flt"));
  EXPECT_EQ(block_->stopping, 0);

  // Attach 0: the handler reports and ends the process, the block stays untouched.
  status = InChild(
      true, [] {}, [] { raise(SIGUSR2); }, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(File("out.txt").find("SIGUSR2 (12) signal arrived"), std::string::npos);
  EXPECT_EQ(block_->signal, 0);
  EXPECT_EQ(block_->stopping, 0);
}

struct SignalCase {
  const char* what;
  int signal;
  bool sent;    // sent with kill, not raised by an instruction
  bool exited;  // ended with exit status 1, else by `endSignal`
  int endSignal;
  uint8_t fault;     // fault byte afterwards (preset 0)
  uint8_t watchdog;  // watchdog-enabled byte afterwards (preset 1)
};

TEST_F(FaultTest, HowEachSignalEndsTheProcess) {
  const SignalCase cases[] = {
      {"SIGQUIT: watchdog off, no fault, exit 1", SIGQUIT, true, true, 0, 0, 0},
      {"SIGUSR1: exit 1", SIGUSR1, true, true, 0, 1, 1},
      {"SIGUSR2: exit 1", SIGUSR2, true, true, 0, 1, 1},
      {"SIGFPE: abort", SIGFPE, true, false, SIGABRT, 1, 1},
      {"SIGBUS sent: its default action", SIGBUS, true, false, SIGBUS, 1, 1},
      {"SIGILL sent: its default action", SIGILL, true, false, SIGILL, 1, 1},
      {"SIGSEGV sent: its default action", SIGSEGV, true, false, SIGSEGV, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    memset(block_, 0, sizeof(HostStatusBlock));
    block_->watchdogEnabled = 1;
    const int sig = c.signal;
    int status = InChild(
        true, [] { prctl(PR_SET_NAME, "KwWorkerTask", 0, 0, 0); },
        [sig] {
          kill(getpid(), sig);
          // A sent signal arrives at once; give it a moment in any case.
          for (int i = 0; i < 100; ++i) usleep(10000);
        });
    if (c.exited) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 1);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.endSignal);
    }
    EXPECT_EQ(block_->signal, c.signal);
    EXPECT_EQ(block_->fault, c.fault);
    EXPECT_EQ(block_->watchdogEnabled, c.watchdog);
    EXPECT_EQ(block_->stopping, 1);
    std::string out = File("out.txt");
    EXPECT_NE(out.find("sys thread : KwWorkerTask\n"), std::string::npos) << out;
    EXPECT_FALSE(Exists(dir_ + "/PlcCode1.flt"));
  }
}

}  // namespace
