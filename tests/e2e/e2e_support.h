// Helpers of the end-to-end tests: the minimal host program as a child
// process, the programming environment's side of the IDE protocol, and a
// fixture that gives every test its own IPC namespace, working directory and
// trace area name.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IdeClient.h"
#include "kw_crc32.h"
#include "kw_trace_area.h"
#include "support/ForkWhenQuiet.h"
#include "support/RealtimeSpread.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace e2e {

namespace fs = std::filesystem;
using ideclient::Bytes;
using Clock = std::chrono::steady_clock;

// Generous limits: the armhf lane runs under emulation while other builds run.
constexpr int kHostStartMs = 120000;
constexpr int kHostStopMs = 120000;
constexpr int kLoadMs = 60000;
constexpr int kStateMs = 60000;

// Parameters of the run-time module's command register and the remote control.
constexpr uint16_t kParTargetInfo = 65030;
constexpr uint16_t kParCode1 = 65031;
constexpr uint16_t kParImageId = 65032;
constexpr uint16_t kParLoadRequest = 65034;
constexpr uint16_t kParCommand = 65037;
constexpr uint16_t kParTargetCrc = 65038;
constexpr uint16_t kParResult = 65040;
constexpr uint16_t kParStatus = 65150;
constexpr uint16_t kParStart = 65153;
constexpr uint16_t kParStop = 65154;
constexpr uint16_t kParShutdown = 65155;
// The host's status block has a fixed key.
constexpr key_t kHostStatusKey = 0x69CB540A;
// Wire types of "i" and "I".
constexpr uint8_t kWireUint = 2;
constexpr uint8_t kWireUdint = 4;

constexpr uint16_t kCmdLoad = 0x55;
constexpr uint16_t kCmdStopModule = 0xCC;
constexpr uint16_t kLoadCold = 2;
// Open mode of the IDE's file service: write ("w"), binary.
constexpr uint16_t kFileWriteBinary = 0x10 | 0x01;

using kwtest::ReadText;
using kwtest::WaitFor;

inline Bytes ReadFile(const fs::path& path) {
  std::string s = ReadText(path);
  return Bytes(s.begin(), s.end());
}

inline uint32_t Le(const Bytes& b, size_t offset, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b.at(offset + i);
  return v;
}

// A port on 127.0.0.1 that nobody uses at the moment; the host also moves on
// to the next ports when it is taken meanwhile (-N) and names the one it took.
inline uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// Shared-memory segments of this IPC namespace.
inline int SegmentCount() {
  shm_info info{};
  int rc = shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds*>(&info));
  return rc < 0 ? -1 : info.used_ids;
}

// Removes every segment of this IPC namespace: what a failed run left.
inline void RemoveSegments() {
  shm_info info{};
  int highest = shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds*>(&info));
  for (int i = 0; i <= highest; ++i) {
    shmid_ds ds{};
    int id = shmctl(i, SHM_STAT, &ds);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
}

// The host program as a child process, its output in a log file. A host that
// is still running when the object goes is killed.
class Host {
 public:
  // The host's output goes into `logDir`, else into the working directory.
  Host(const fs::path& workDir, std::string traceName, fs::path logDir = {})
      : dir_(workDir), traceName_(std::move(traceName)), logDir_(logDir.empty() ? workDir : std::move(logDir)) {}
  ~Host() { Kill(); }

  // Later starts run the host in an IPC namespace of its own, for tests that
  // run several hosts at once (the host status block has a fixed key).
  void OwnIpcNamespace() { ownIpc_ = true; }
  // Later starts keep the privilege of real-time scheduling, for tests of
  // what real-time threads do to each other; such a test pins them to a CPU
  // of its own choice.
  void KeepRealTime() { realTime_ = true; }
  // Later starts run with real-time scheduling as a normal user has it
  // through a "rtprio" limit: RLIMIT_RTPRIO `priority`, no CAP_SYS_NICE. A
  // host whose limit cannot be set ends at once with exit code 125.
  void RealTimeUpTo(int priority) {
    realTime_ = true;
    realTimeLimit_ = priority;
  }

  // Starts the host with the test's options and the extra ones and returns
  // at once; false when no process could be made.
  bool Launch(const std::vector<std::string>& extra = {}) {
    log_ = logDir_ / ("host" + std::to_string(++starts_) + ".log");
    std::vector<std::string> args;
    const std::string emulator = KW_E2E_EMULATOR;
    if (!emulator.empty()) args.push_back(emulator);
    args.insert(args.end(), {KW_E2E_HOST, "-c", (dir_ / "config.xml").string(), "-w", dir_.string() + "/", "-p",
                             std::to_string(FreePort()), "-N", "-R", "-n", traceName_});
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string logPath = log_.string();
    const std::string dirPath = dir_.string();
    // Emptied before the host starts, so that no earlier output is taken for
    // this host's.
    std::ofstream(log_, std::ios::trunc).flush();
    pid_ = kw_test::ForkWhenQuiet();
    if (pid_ == 0) {
      // No real-time scheduling for the host: the core pins its real-time
      // threads to the real-time CPU, and hosts of tests that run at the
      // same time would share it; a busy high-priority I/O thread of one
      // would starve the control task and system thread of another for as
      // long as it runs, so that its stop seems to hang. Without the
      // privilege the host runs its task threads under SCHED_OTHER, as the
      // core does wherever real-time scheduling is refused.
      if (!realTime_ || realTimeLimit_ >= 0) prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
      if (realTimeLimit_ >= 0) {
        const rlimit limit{rlim_t(realTimeLimit_), rlim_t(realTimeLimit_)};
        if (setrlimit(RLIMIT_RTPRIO, &limit) != 0) _exit(125);
      }
      if (ownIpc_ && unshare(CLONE_NEWIPC) != 0) _exit(126);
      // Files that modules keep in the current directory land in the
      // working directory, which the test removes, not beside the test.
      if (chdir(dirPath.c_str()) != 0) perror("kwhost working directory");
      const rlimit noRealTime{0, 0};
      if (!realTime_) setrlimit(RLIMIT_RTPRIO, &noRealTime);
      int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid_ > 0;
  }

  // Starts the host and waits until it runs.
  bool Start(const std::vector<std::string>& extra = {}) {
    if (!Launch(extra)) return false;
    // Running once the host names its port; a host that ends before is a
    // failure.
    bool up = WaitFor(
        [&] {
          if (Exited()) return true;
          return Output().find("kwhost: system running") != std::string::npos;
        },
        kHostStartMs);
    if (!up) ADD_FAILURE() << "the host did not come up within " << kHostStartMs << " ms\n" << ThreadStates();
    if (pid_ <= 0 || !up) return false;
    std::string out = Output();
    size_t at = out.find("IDE port ");
    if (at == std::string::npos) return false;
    port_ = static_cast<uint16_t>(std::stoul(out.substr(at + 9)));
    return port_ != 0;
  }

  // The exit code once the host ends by itself; -1 when it did not end in
  // time (it is killed then).
  int WaitExit() {
    if (!WaitEnd(kHostStopMs)) {
      ADD_FAILURE() << "the host did not end within " << kHostStopMs << " ms";
      Kill();
      return -1;
    }
    return exitCode_;
  }

  // Whether the host ended within the time; its exit code is then exitCode()
  // (128 + the signal when a signal ended it).
  bool WaitEnd(int timeoutMs) {
    return WaitFor([&] { return Exited(); }, timeoutMs);
  }
  int exitCode() const { return exitCode_; }

  // SIGTERM, then the exit code as with WaitExit.
  int Stop() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    return WaitExit();
  }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string Output() const { return ReadText(log_); }
  // What each thread of a host that hangs does, for the failure message:
  // its name, state, the CPU it last ran on, its scheduling policy and
  // real-time priority, and where in the kernel it waits.
  std::string ThreadStates() const {
    std::string states;
    if (pid_ <= 0) return states;
    const fs::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
      const std::string stat = ReadText(task.path() / "stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos || close + 2 >= stat.size()) continue;
      // The fields after the name, from the state (field 3) on.
      std::istringstream rest(stat.substr(close + 2));
      std::vector<std::string> fields;
      for (std::string field; rest >> field;) fields.push_back(field);
      auto field = [&](size_t number) { return number - 3 < fields.size() ? fields[number - 3] : std::string("?"); };
      std::string comm = ReadText(task.path() / "comm");
      while (!comm.empty() && comm.back() == '\n') comm.pop_back();
      states += "thread " + task.path().filename().string() + " '" + comm + "': state " + field(3) + ", CPU " +
                field(39) + ", policy " + field(41) + " priority " + field(40) + ", waits in " +
                ReadText(task.path() / "wchan") + "\n";
    }
    return states;
  }
  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  bool Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return true;
  }

  fs::path dir_;
  std::string traceName_;
  fs::path logDir_;
  fs::path log_;
  pid_t pid_ = -1;
  int exitCode_ = -1;
  int starts_ = 0;
  uint16_t port_ = 0;
  bool ownIpc_ = false;
  bool realTime_ = false;
  int realTimeLimit_ = -1;
};

// The programming environment's side of the download.
class Ide {
 public:
  bool Connect(uint16_t port) { return client_.Connect(port); }
  void Close() { client_.Close(); }

  // Parameter read with "i"; the value's bytes as a number.
  bool ReadPar(uint16_t number, uint8_t wire, uint32_t* value) {
    Bytes p = ideclient::Text("i");
    ideclient::AppendLe(&p, number, 2);
    p.push_back(wire);
    ideclient::Reply r = client_.Call(p);
    if (r.status != 0 || r.data.size() < 4 || Le(r.data, 0, 2) != number) return false;
    *value = Le(r.data, 3, static_cast<int>(std::min<size_t>(4, r.data.size() - 3)));
    return true;
  }
  uint32_t Par(uint16_t number, uint8_t wire = kWireUdint) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_TRUE(ReadPar(number, wire, &v)) << "reading parameter " << number;
    return v;
  }

  static Bytes WriteParFrame(uint16_t number, uint8_t wire, uint32_t value, int bytes) {
    Bytes p = ideclient::Text("I");
    ideclient::AppendLe(&p, number, 2);
    p.push_back(wire);
    ideclient::AppendLe(&p, value, bytes);
    return p;
  }
  bool WritePar(uint16_t number, uint8_t wire, uint32_t value, int bytes) {
    ideclient::Reply r = client_.Call(WriteParFrame(number, wire, value, bytes));
    return r.status == 0 && r.data.size() == 1 && r.data[0] == wire;
  }
  // The write's frame only, for a parameter whose handler answers late (the
  // server acknowledges a frame with its reply).
  bool SendWritePar(uint16_t number, uint8_t wire, uint32_t value, int bytes) {
    return client_.SendRaw(ideclient::EncodeFrame(WriteParFrame(number, wire, value, bytes), client_.mode));
  }

  bool ReadMem(uint32_t address, uint16_t length, Bytes* out) {
    Bytes p = ideclient::Text("m");
    ideclient::AppendLe(&p, address, 4);
    ideclient::AppendLe(&p, length, 2);
    ideclient::Reply r = client_.Call(p);
    if (r.status != 0 || r.data.size() != length) return false;
    *out = r.data;
    return true;
  }
  uint32_t Word(uint32_t address) {
    Bytes b;
    EXPECT_TRUE(ReadMem(address, 4, &b)) << "reading memory at " << std::hex << address;
    return b.size() == 4 ? Le(b, 0, 4) : 0xDEADBEEF;
  }

  // Writes the bytes with "M" in pieces that fit the packet buffer; true
  // when every piece was taken. For words that the program answers at once (a request
  // that it clears), which a read-back would race with.
  bool WriteMemUnread(uint32_t address, const Bytes& bytes) {
    ideclient::Reply len = client_.Call("bufLen");
    if (len.status != 0 || len.data.size() != 2) return false;
    const size_t piece = Le(len.data, 0, 2) - 16;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      Bytes p = ideclient::Text("M");
      ideclient::AppendLe(&p, address + at, 4);
      p.insert(p.end(), bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + piece));
      if (client_.Call(p).status != 0) return false;
    }
    return true;
  }
  // The same, then checks the bytes with "crcMem".
  bool WriteMem(uint32_t address, const Bytes& bytes) {
    if (!WriteMemUnread(address, bytes)) return false;
    Bytes p = ideclient::Text("crcMem");
    ideclient::AppendLe(&p, address, 8);
    ideclient::AppendLe(&p, bytes.size(), 4);
    ideclient::Reply crc = client_.Call(p);
    return crc.status == 0 && crc.data.size() == 4 && Le(crc.data, 0, 4) == KwCrc32(bytes.data(), bytes.size());
  }

  // Writes a file of the target's working directory through the IDE's file
  // service: open for writing, write in pieces that fit the packet buffer,
  // close.
  bool PutFile(const std::string& path, const Bytes& bytes) {
    ideclient::Reply len = client_.Call("bufLen");
    if (len.status != 0 || len.data.size() != 2) return false;
    Bytes open = ideclient::Text("@O");
    ideclient::AppendLe(&open, kFileWriteBinary, 2);
    Bytes name = ideclient::Text(path);
    open.insert(open.end(), name.begin(), name.end());
    open.push_back(0);
    ideclient::Reply opened = client_.Call(open);
    if (opened.status != 0 || opened.data.size() != 4 || Le(opened.data, 0, 4) == 0xFFFFFFFFu) return false;
    const uint32_t handle = Le(opened.data, 0, 4);
    const size_t piece = Le(len.data, 0, 2) - 16;
    bool written = true;
    for (size_t at = 0; at < bytes.size() && written; at += piece) {
      Bytes p = ideclient::Text("@W");
      ideclient::AppendLe(&p, handle, 4);
      const size_t n = std::min(piece, bytes.size() - at);
      p.insert(p.end(), bytes.begin() + at, bytes.begin() + at + n);
      ideclient::Reply r = client_.Call(p);
      written = r.status == 0 && r.data.size() == 4 && Le(r.data, 0, 4) == n;
    }
    Bytes close = ideclient::Text("@C");
    ideclient::AppendLe(&close, handle, 4);
    ideclient::Reply closed = client_.Call(close);
    return written && closed.status == 0 && closed.data.size() == 4;
  }

  // The module's answer to a command written into the command register.
  enum class Answer { Done, Failed, None };
  // Writes the command and polls the register until the module answers; None
  // when it does not within the time or the connection breaks.
  Answer Ask(uint16_t command, int timeoutMs = kLoadMs) {
    if (!WritePar(kParCommand, kWireUint, command, 2)) return Answer::None;
    uint32_t word = command;
    bool connected = true;
    bool answered = WaitFor(
        [&] {
          connected = ReadPar(kParCommand, kWireUint, &word);
          return !connected || word != command;
        },
        timeoutMs);
    if (!answered || !connected) return Answer::None;
    return word == 0 ? Answer::Done : Answer::Failed;
  }

  // The command as a test step: true for done, false for failed; no answer
  // is a failure of the test.
  bool Command(uint16_t command) {
    Answer a = Ask(command);
    EXPECT_NE(a, Answer::None) << "command " << std::hex << command << " not answered within " << std::dec << kLoadMs
                               << " ms";
    return a == Answer::Done;
  }

  // The download: image into CODE1, load mode, load command.
  bool Download(const Bytes& image, uint16_t mode) {
    return WriteMem(KW_E2E_CODE, image) && WritePar(kParLoadRequest, kWireUint, mode, 2) && Command(kCmdLoad);
  }

  // The program's cycle counter stays where it is.
  bool Still() {
    const uint32_t count = Word(KW_E2E_DATA + 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Word(KW_E2E_DATA + 4) == count;
  }

  bool WaitStatus(uint32_t status) {
    uint32_t v = 0;
    bool ok = WaitFor([&] { return ReadPar(kParStatus, kWireUint, &v) && v == status; }, kStateMs);
    EXPECT_TRUE(ok) << "system status " << v << " instead of " << status << " after " << kStateMs << " ms";
    return ok;
  }

  // The program's cycle counter advances.
  bool Counting() {
    const uint32_t first = Word(KW_E2E_DATA + 4);
    bool ok = WaitFor([&] { return Word(KW_E2E_DATA + 4) > first + 2; }, kStateMs);
    EXPECT_TRUE(ok) << "the cycle counter stays at " << first;
    return ok;
  }

 private:
  ideclient::Client client_;
};

// The <memory> lines of a test configuration: the test's layout, with a DATA
// area of `dataSize` bytes.
inline std::string MemoryXml(uint32_t dataSize = KW_E2E_DATA_SIZE) {
  char memory[512];
  snprintf(memory, sizeof(memory),
           "        <data size=\"0x%X\" addr=\"0x%X\"/>\n"
           "        <code size=\"0x%X\" addr=\"0x%X\"/>\n"
           "        <debug size=\"0x%X\" addr=\"0x%X\"/>\n",
           dataSize, KW_E2E_DATA, KW_E2E_CODE_SIZE, KW_E2E_CODE, KW_E2E_DEBUG_SIZE, KW_E2E_DEBUG);
  return memory;
}

// What EndToEnd::UseFileScreen sets; its TearDown unsets them.
constexpr const char* kFileScreenVariables[] = {"KW_FRAMEBUFFER_GEOMETRY", "KW_PATH_FRAMEBUFFER", "KW_PATH_CONSOLE",
                                                "KW_PATH_INPUT_DIR"};

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ownNamespace_ = unshare(CLONE_NEWIPC) == 0; }

  void SetUp() override {
    if (!ownNamespace_) GTEST_SKIP() << "needs its own IPC namespace (unshare as root)";
    ASSERT_EQ(SegmentCount(), 0);
    char tmpl[] = "/tmp/kw_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    traceName_ = "KWE2E" + std::to_string(getpid());
    WriteConfig();
    first_ = ReadFile(fs::path(KW_E2E_IMAGES) / "first.bin");
    second_ = ReadFile(fs::path(KW_E2E_IMAGES) / "second.bin");
    ASSERT_GT(first_.size(), 64u);
    ASSERT_GT(second_.size(), 12000u);
  }

  void TearDown() override {
    for (const char* name : kFileScreenVariables) unsetenv(name);
    if (!dir_.empty()) fs::remove_all(dir_);
    if (ownNamespace_) RemoveSegments();
  }

  // The devices of an HMI that the host inherits: an 800 x 480 screen in a
  // file of the test's directory, a console that is a file and an empty
  // directory of input devices (none of this machine's). Gives the
  // framebuffer file, which the HMI grows to the screen.
  fs::path UseFileScreen() {
    const fs::path framebuffer = dir_ / "framebuffer";
    EXPECT_TRUE(std::ofstream(dir_ / "console").good());
    EXPECT_TRUE(std::ofstream(framebuffer).good());
    fs::create_directory(dir_ / "input");
    setenv("KW_FRAMEBUFFER_GEOMETRY", "800x480", 1);
    setenv("KW_PATH_FRAMEBUFFER", framebuffer.c_str(), 1);
    setenv("KW_PATH_CONSOLE", (dir_ / "console").c_str(), 1);
    setenv("KW_PATH_INPUT_DIR", (dir_ / "input").c_str(), 1);
    return framebuffer;
  }

  // The configuration of the test's system in its working directory (the
  // test's directory unless `into` names another); without the I/O task it is
  // one that the scheduler refuses. The HMI keeps its data block 60003 in
  // RETAIN memory, bound to the default service: the core's file service.
  void WriteConfig(bool withIoTask = true, const fs::path& into = {}) {
    const std::string memory = MemoryXml();
    std::string io =
        "        <task name=\"IO\" id=\"1\" type=\"io\" period=\"" + std::to_string(KW_E2E_IO_PERIOD) + "\"/>\n";
    std::ofstream((into.empty() ? dir_ : into) / "config.xml")
        << "<?xml version=\"1.0\"?>\n<config defaultRetainMemoryService=\"file\"" << rootAttributes_
        << ">\n  <runtimes>\n"
        << "    <runtime area=\"0\" filename=\"" << KW_E2E_RUNTIME << "\" targetId=\"E2E\" targetComm=\"TCP\">\n"
        << "      <memory>\n"
        << memory << "      </memory>\n      <tasks>\n"
        << (withIoTask ? io : "") << "        <task name=\"Counter\" id=\"2\" type=\"cyclic\" period=\""
        << KW_E2E_TASK_PERIOD << "\"/>\n"
        << extraTasks_ << "      </tasks>\n    </runtime>\n  </runtimes>\n"
        << "  <plugins>\n    <plugin filename=\"" << KW_E2E_PLUGIN << "\"/>\n"
        << "    <plugin filename=\"" << KW_E2E_KEYBOARD << "\"/>\n"
        << extraPlugins_ << "  </plugins>\n"
        << "  <datablocks addr=\"0x" << std::hex << KW_E2E_BLOCKS << "\"/>\n</config>\n";
  }

  // Starts the host, connects the IDE and waits until the system runs.
  static bool Running(Host& host, Ide& ide, const std::vector<std::string>& options = {}) {
    if (!host.Start(options)) {
      ADD_FAILURE() << host.Output();
      return false;
    }
    if (!ide.Connect(host.port())) {
      ADD_FAILURE() << "no IDE connection on port " << host.port() << "\n" << host.Output();
      return false;
    }
    return ide.WaitStatus(4);
  }

  // The program's log line, written through the core's built-in function
  // that the load linked by name, reaches the host's console.
  static void ExpectLogged(const Host& host, const std::string& text) {
    EXPECT_TRUE(WaitFor([&] { return host.Output().find(text) != std::string::npos; }, kStateMs))
        << "no \"" << text << "\" within " << kStateMs << " ms:\n"
        << host.Output();
  }

  // Ends the host with SIGTERM: exit code 0 and no segment left behind.
  void StopHost(Host& host) {
    EXPECT_EQ(host.Stop(), 0) << host.Output();
    EXPECT_EQ(SegmentCount(), 0) << "shared-memory segments left behind";
    EXPECT_LT(shmget(TraceKey(traceName_.c_str()), 0, 0), 0) << "the trace area is left behind";
  }

  static inline bool ownNamespace_ = false;
  // Lines that a test adds to the tasks and to the plug-ins of the
  // configuration (set before SetUp writes it).
  std::string extraTasks_;
  std::string extraPlugins_;
  // Attributes of the configuration's root element.
  std::string rootAttributes_ = KW_TEST_REALTIME_SPREAD;
  fs::path dir_;
  std::string traceName_;
  Bytes first_, second_;
};

}  // namespace e2e
