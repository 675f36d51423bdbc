// Two running systems exchange variables: two minimal hosts, each in an IPC
// namespace of its own and a working directory of its own, each with the
// same stored PLC program, its symbol table, the symbol server and the tag
// exchange plug-in, each configured to read the other's Counter into its
// Mirror and to write its own Counter into the other's Inbox. The IDE
// servers and the exchange talk on 127.0.0.1 only. One of them then goes away
// and comes back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IdeClient.h"
#include "support/ForkWhenQuiet.h"
#include "support/RealtimeSpread.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous limits: the lanes run under emulation while other builds run.
constexpr int kStartMs = 120000;
constexpr int kStopMs = 120000;
constexpr int kExchangeMs = 120000;

using kwtest::ReadText;
using kwtest::WaitFor;

// A port on 127.0.0.1 below the range that the kernel hands out to outgoing
// connections, so that a connection attempt to a target that is down never
// gets the target's own port as its source port.
uint16_t PickPort() {
  std::mt19937 random(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(Clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(20000 + random() % 10000);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    if (fd >= 0) close(fd);
    if (free) return port;
  }
  return 0;
}

// What the program keeps in its DATA area (see tags_program.c).
struct Variables {
  uint32_t counter = 0, mirror = 0, inbox = 0, version = 0;
  uint8_t loaded = 0, allConnected = 0;
  uint16_t endpoints = 0, connected = 0;
  int32_t loadError = 0;
  uint8_t present = 0;
  int16_t inputs = 0, outputs = 0;
  int32_t error = 0;
};

// One target: a working directory with the stored program, its symbol table
// and the configuration files, the host running on it, and an IDE link.
class Target {
 public:
  Target(std::string name, uint16_t port) : name_(std::move(name)), port_(port) {
    char tmpl[] = "/tmp/kw_tags_e2e_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
  }
  ~Target() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The files of the working directory; the exchange reaches the peer's IDE
  // port. The HMI keeps its data block 60003 in RETAIN memory, bound to the
  // default service: the core's file service.
  void Prepare(uint16_t peerPort) {
    fs::copy_file(fs::path(KW_TAGS_IMAGES) / "tags.bin", dir_ / "PlcCode0.bin");
    fs::copy_file(fs::path(KW_TAGS_IMAGES) / "tags.sym", dir_ / "PlcDebug0.bin");
    char memory[512];
    snprintf(memory, sizeof(memory),
             "<data size=\"0x%X\" addr=\"0x%X\"/><code size=\"0x%X\" addr=\"0x%X\"/>"
             "<debug size=\"0x%X\" addr=\"0x%X\"/>",
             KW_TAGS_DATA_SIZE, KW_TAGS_DATA, KW_TAGS_CODE_SIZE, KW_TAGS_CODE, KW_TAGS_DEBUG_SIZE, KW_TAGS_DEBUG);
    std::ofstream(dir_ / "config.xml")
        << "<?xml version=\"1.0\"?>\n<config defaultRetainMemoryService=\"file\"" KW_TEST_REALTIME_SPREAD
           ">\n  <runtimes>\n    <runtime "
           "area=\"0\" filename=\""
        << KW_TAGS_RUNTIME << "\" targetId=\"TAGS\" targetComm=\"TCP\">\n      <memory>" << memory
        << "</memory>\n      <tasks>\n        <task name=\"IO\" id=\"1\" type=\"io\" period=\"5000\"/>\n"
        << "        <task name=\"Tags\" id=\"2\" type=\"cyclic\" period=\"10000\"/>\n      </tasks>\n"
        << "    </runtime>\n  </runtimes>\n  <plugins>\n    <plugin filename=\"" << KW_TAGS_SERVER << "\"/>\n"
        << "    <plugin filename=\"" << KW_TAGS_PLUGIN << "\"/>\n"
        << "    <plugin filename=\"" << KW_TAGS_KEYBOARD << "\"/>\n  </plugins>\n"
        << "  <datablocks addr=\"0x" << std::hex << KW_TAGS_BLOCKS << "\"/>\n</config>\n";
    std::ofstream(dir_ / "KwSymbolsRemote.conf")
        << "<?xml version=\"1.0\"?>\n<KwSymRemote version=\"1\" scanRateMs=\"20\">\n"
        << "  <kwsymEndpoint caption=\"peer of " << name_ << "\" protocol=\"gdb\" params=\"127.0.0.1:" << std::dec
        << peerPort << "\" plcArea=\"0\">\n"
        << "    <inputs><kwsymMapping remote=\"Counter\" local=\"Mirror\"/></inputs>\n"
        << "    <outputs><kwsymMapping remote=\"Inbox\" local=\"Counter\"/></outputs>\n"
        << "  </kwsymEndpoint>\n</KwSymRemote>\n";
  }

  // Starts the host in an IPC namespace of its own and connects the IDE link.
  bool Start() {
    log_ = dir_ / ("host" + std::to_string(++starts_) + ".log");
    std::vector<std::string> args = {"unshare", "--ipc"};
    const std::string emulator = KW_TAGS_EMULATOR;
    if (!emulator.empty()) args.push_back(emulator);
    args.insert(args.end(), {KW_TAGS_HOST, "-c", (dir_ / "config.xml").string(), "-w", dir_.string() + "/", "-p",
                             std::to_string(port_), "-n", "KWTAGS", "-k", "0x290001"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string logPath = log_.string();
    pid_ = kw_test::ForkWhenQuiet();
    if (pid_ == 0) {
      int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (pid_ < 0) return false;
    const bool up =
        WaitFor([&] { return Exited() || Output().find("kwhost: system running") != std::string::npos; }, kStartMs);
    if (!up || pid_ <= 0) return false;
    const std::string expected = "IDE port " + std::to_string(port_) + ";";
    return Output().find(expected) != std::string::npos && ide_.Connect(port_);
  }

  // SIGTERM; the exit code, or -1 when the host did not end in time.
  int Stop() {
    ide_.Close();
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (!WaitFor([&] { return Exited(); }, kStopMs)) return -1;
    return exitCode_;
  }

  bool Read(Variables* v) {
    ideclient::Bytes p = ideclient::Text("m");
    ideclient::AppendLe(&p, KW_TAGS_DATA, 4);
    ideclient::AppendLe(&p, 40, 2);
    ideclient::Reply r = ide_.Call(p);
    if (r.status != 0 || r.data.size() != 40) return false;
    auto le = [&](size_t at, int bytes) {
      uint32_t x = 0;
      for (int i = bytes - 1; i >= 0; --i) x = (x << 8) | r.data[at + i];
      return x;
    };
    v->counter = le(0, 4);
    v->mirror = le(4, 4);
    v->inbox = le(8, 4);
    v->version = le(12, 4);
    v->loaded = r.data[16];
    v->allConnected = r.data[17];
    v->endpoints = static_cast<uint16_t>(le(18, 2));
    v->connected = static_cast<uint16_t>(le(20, 2));
    v->loadError = static_cast<int32_t>(le(24, 4));
    v->present = r.data[28];
    v->inputs = static_cast<int16_t>(le(32, 2));
    v->outputs = static_cast<int16_t>(le(34, 2));
    v->error = static_cast<int32_t>(le(36, 4));
    return true;
  }
  Variables Now() {
    Variables v;
    EXPECT_TRUE(Read(&v)) << name_ << ": no memory read";
    return v;
  }
  // Waits until the variables satisfy the condition.
  bool Until(const std::function<bool(const Variables&)>& condition, int ms = kExchangeMs) {
    Variables v;
    return WaitFor([&] { return Read(&v) && condition(v); }, ms);
  }

  std::string Output() const { return ReadText(log_); }
  uint16_t port() const { return port_; }
  bool ready() const { return !dir_.empty(); }

 private:
  bool Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return true;
  }

  std::string name_;
  uint16_t port_;
  fs::path dir_;
  fs::path log_;
  pid_t pid_ = -1;
  int exitCode_ = -1;
  int starts_ = 0;
  ideclient::Client ide_;
};

bool Namespaces() { return system("unshare --ipc true 2>/dev/null") == 0; }

// Both sides connected, and values moving both ways: each one's Mirror
// follows the other's Counter and each one's Inbox receives the other's.
void ExpectExchange(Target& a, Target& b) {
  for (Target* t : {&a, &b}) {
    EXPECT_TRUE(t->Until([](const Variables& v) {
      return v.loaded == 1 && v.allConnected == 1 && v.endpoints == 1 && v.connected == 1 && v.error == 0;
    })) << t->Output();
  }
  for (int round = 0; round < 3; ++round) {
    const Variables before = a.Now();
    const Variables peerBefore = b.Now();
    EXPECT_TRUE(a.Until([&](const Variables& v) { return v.mirror > before.mirror && v.inbox > 0; }))
        << "A's Mirror stays at " << before.mirror;
    EXPECT_TRUE(b.Until([&](const Variables& v) { return v.mirror > peerBefore.mirror && v.inbox > peerBefore.inbox; }))
        << "B's variables stay at " << peerBefore.mirror << ", " << peerBefore.inbox;
  }
  // A copy is a value that the other side's Counter had: never ahead of it.
  const Variables aMirror = a.Now();
  const Variables bCounter = b.Now();
  EXPECT_LE(aMirror.mirror, bCounter.counter);
  EXPECT_GT(aMirror.mirror, 0u);
  const Variables bInbox = b.Now();
  const Variables aCounter = a.Now();
  EXPECT_LE(bInbox.inbox, aCounter.counter);
  EXPECT_EQ(aCounter.version, 7u) << "nothing else is written";
  EXPECT_EQ(aCounter.inputs, 1);
  EXPECT_EQ(aCounter.outputs, 1);
  EXPECT_EQ(aCounter.present, 1);
  EXPECT_EQ(aCounter.loadError, 0);
}

TEST(TagExchangeEndToEnd, TwoSystemsExchangeBothWaysAndRecoverFromALostPeer) {
  if (!Namespaces()) GTEST_SKIP() << "needs IPC namespaces (unshare as root)";
  const uint16_t portA = PickPort();
  uint16_t portB = PickPort();
  while (portB == portA) portB = PickPort();
  ASSERT_NE(portA, 0);
  ASSERT_NE(portB, 0);
  Target a("A", portA), b("B", portB);
  ASSERT_TRUE(a.ready() && b.ready());
  a.Prepare(portB);
  b.Prepare(portA);
  ASSERT_TRUE(a.Start()) << a.Output();
  ASSERT_TRUE(b.Start()) << b.Output();
  ExpectExchange(a, b);

  // B goes away: A's status shows the lost connection, its Mirror stands.
  ASSERT_EQ(b.Stop(), 0) << b.Output();
  EXPECT_TRUE(a.Until([](const Variables& v) {
    return v.loaded == 1 && v.allConnected == 0 && v.connected == 0 && v.error == -730;
  })) << a.Output();
  const Variables still = a.Now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(a.Now().mirror, still.mirror);

  // B comes back with its stored program: the exchange recovers by itself.
  ASSERT_TRUE(b.Start()) << b.Output();
  ExpectExchange(a, b);

  EXPECT_EQ(a.Stop(), 0) << a.Output();
  EXPECT_EQ(b.Stop(), 0) << b.Output();
  EXPECT_NE(a.Output().find("** Tagbridge shutdownFunction finished!"), std::string::npos) << a.Output();
}

}  // namespace
