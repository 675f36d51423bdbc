// HyTracePrint as a program: this test writes a trace area of its own name,
// runs the built tool on it (through pipes, or through a pty for the keys)
// and compares what it prints and saves.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/WaitFor.h"
#include "trace/KwLog.h"
#include "trace/TraceArea.h"
#include "trace/TraceWriter.h"

namespace {

// Waits under emulation can be slow: generous limits.
constexpr auto kWait = std::chrono::seconds(60);

std::vector<std::string> ToolArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  std::string emulator = KW_EMULATOR;
  if (!emulator.empty()) argv.push_back(emulator);
  argv.push_back(KW_TRACE_PRINT);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

[[noreturn]] void Exec(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  execvp(v[0], v.data());
  _exit(127);
}

struct Result {
  int code = -1000;  // exit status as the signed byte main returned
  std::string out;
};

int SignedExit(int status) { return WIFEXITED(status) ? int8_t(WEXITSTATUS(status)) : -1000; }

// Runs the tool with `input` on standard input; `uid` other than 0 drops root.
Result RunTool(const std::vector<std::string>& args, const std::string& input = "", uid_t uid = 0) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  std::vector<std::string> argv = ToolArgv(args);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    Exec(argv);
  }
  close(in[0]);
  close(out[1]);
  if (!input.empty()) {
    EXPECT_EQ(write(in[1], input.data(), input.size()), ssize_t(input.size()));
  }
  close(in[1]);
  Result r;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof(buf))) > 0) r.out.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = SignedExit(status);
  return r;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tool on a pty, driven by keys.
class PtyTool {
 public:
  explicit PtyTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = ToolArgv(args);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) Exec(argv);
  }
  ~PtyTool() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  // Reads until `text` appears after the position of the last match; false
  // after the time limit.
  bool WaitFor(const std::string& text) {
    auto until = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      size_t at = out_.find(text, mark_);
      if (at != std::string::npos) {
        mark_ = at + text.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, int(std::min<long long>(left.count(), 1000))) > 0) {
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof(buf));
        if (n <= 0) return out_.find(text, mark_) != std::string::npos;
        // The terminal turns "\n" into "\r\n": compare without the "\r".
        for (ssize_t i = 0; i < n; ++i)
          if (buf[i] != '\r') out_ += buf[i];
      }
    }
  }
  // Everything printed since the last match up to `text` (inclusive).
  std::string Between(const std::string& text) {
    size_t from = mark_;
    if (!WaitFor(text)) return "<timeout waiting for " + text + ">";
    return out_.substr(from, mark_ - from);
  }
  void Send(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  int Quit() {
    Send("q");
    int status = 0;
    auto until = std::chrono::steady_clock::now() + kWait;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return -1000;
      char buf[4096];
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && read(master_, buf, sizeof(buf)) > 0) continue;
    }
    pid_ = -1;
    return SignedExit(status);
  }
  const std::string& Output() const { return out_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string out_;
  size_t mark_ = 0;
};

const std::string kBannerStart = "\nHYTRACEPRINT v2.1.0 (ANSI version) - Trace output for NORVIK apps.\n(Build: ";
const std::string kUsage =
    "\nUsage:\n\n  HyTracePrint [<options>] <trace area name>\n\n  Options:\n\n"
    "\t    -m <mask> : starting log mask  (default=FFFFFFFF)\n"
    "\t    -sr <n>   : starting log record (default=last printed)\n"
    "\t    -t 0|1    : print/don't print time (default=1, print)\n"
    "\t    -T 0|1    : print/don't print absolute time (default=0, don't print)\n"
    "\t    -c 0|1    : print/don't print trace code (default=1, print)\n"
    "\t    -i 0|1    : print/don't print call ID (default=0, don't print)\n"
    "\t    -f filename  : save directly to file\n"
    "\t    -fs filename : save directly to file with no log\n";

class TraceToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "kwtool" + std::to_string(getpid()) + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    name_ = name_.substr(0, 60);
    for (char& c : name_) c = char(toupper(static_cast<unsigned char>(c)));
    dir_ = "/tmp/" + name_ + "_XXXXXX";
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
  }
  void TearDown() override {
    TraceAreaDestroy();
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  void StartWriter(uint32_t records = 32) {
    ASSERT_EQ(TraceAreaCreate(name_.c_str(), records, 0), 1);
    TraceSetMask(0xFFFFFFFF);
    TraceSetTimeStamps(0);
    TraceAreaStart();
  }
  std::string File(const std::string& name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  void Can(uint16_t kind, uint16_t id, uint8_t byte) {
    uint8_t p[5] = {uint8_t(id), uint8_t(id >> 8), 1, 0, byte};
    ASSERT_EQ(TraceRaw(1, kind, p, sizeof(p)), 1);
  }
  // A text record of the core, changed by `edit` before it is committed.
  template <typename Edit>
  void TextWith(const char* text, Edit edit) {
    TraceRecord record{};
    TraceStamp(record, 1, kTraceKindText, 0);
    edit(record);
    snprintf(reinterpret_cast<char*>(record.payload), sizeof(record.payload), "%s", text);
    ASSERT_EQ(TraceCommit(record), 1);
  }
  // A text record of another caller than the core.
  void TextFrom(uint32_t source, const char* text) {
    TextWith(text, [source](TraceRecord& r) { r.source = source; });
  }
  // A text record of the core with the time stamp `time`.
  void TextAt(uint32_t time, const char* text) {
    TextWith(text, [time](TraceRecord& r) { r.time = time; });
  }
  TraceAreaHeader* Header() {
    void *h = nullptr, *r = nullptr;
    KwGetTraceArea(&h, &r);
    return static_cast<TraceAreaHeader*>(h);
  }

  std::string name_;
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(TraceToolTest, SaveModeWritesRecordsByMask) {
  StartWriter(4);
  TraceText(1, "dropped by the ring");
  TraceText(1, "first");
  TraceText(2, "second");
  Can(kTraceKindCanRx, 0x123, 0x5A);
  TraceRaw(4, 77, "xy", 2);
  std::string all = File("all.log"), masked = File("masked.log");
  std::string lower = name_;
  for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
  Result r = RunTool({"-f", all, lower});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind(kBannerStart, 0), 0u) << r.out;
  EXPECT_EQ(ReadFile(all),
            "         1 - 00000001 - 00000000 - first\n"
            "         2 - 00000002 - 00000000 - second\n"
            "         3 - 00000001 - 00000000 - CAN_RX     123 1  5A \n"
            "         4 - 00000004 - 00000000 - \n");
  r = RunTool({"-m", "2", "-fs", masked, name_});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(masked), "         2 - 00000002 - 00000000 - second\n");
  // Saving consumes nothing.
  EXPECT_EQ(KwXGetTraceLine(0xFFFFFFFF, nullptr, nullptr, nullptr, nullptr), 1u);
}

TEST_F(TraceToolTest, SaveErrorsGiveTheirCodes) {
  std::string file = File("none.log");
  Result r = RunTool({"-fs", file, name_});  // no such area
  EXPECT_EQ(r.code, -100);
  EXPECT_EQ(r.out, "");
  r = RunTool({"-f", file, name_});
  EXPECT_EQ(r.code, -100);
  EXPECT_NE(r.out.find("Can't get records to save"), std::string::npos) << r.out;
  StartWriter();
  r = RunTool({"-f", "", name_});
  EXPECT_EQ(r.code, -101);
  r = RunTool({"-f", dir_ + "/missing/x.log", name_});
  EXPECT_EQ(r.code, -102);
  EXPECT_NE(r.out.find("Can't open file " + dir_ + "/missing/x.log\n"), std::string::npos) << r.out;
  Header()->version = 2;
  r = RunTool({"-f", file, name_});
  EXPECT_EQ(r.code, -100);
  EXPECT_NE(r.out.find("ERROR: invalid trace area version found: 2\n\n"), std::string::npos) << r.out;
}

TEST_F(TraceToolTest, BadCommandLinesAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // empty: nothing printed
    bool exact;
  } cases[] = {
      {{"-m"}, "\nInvalid switch syntax for -m\n" + kBannerStart, false},
      {{"AREA", "-t"}, "\nInvalid switch syntax for -t\n" + kBannerStart, false},
      {{"-x", "1", "AREA"}, "\nInvalid switch syntax for -x\n" + kBannerStart, false},
      {{"AREA", "OTHER"}, "\nInvalid switch syntax for OTHER\n" + kBannerStart, false},
      {{"-fs", "f.log", "-q", "1", "AREA"}, "", true},
      {{"-h"}, kUsage, true},
      {{"-?"}, kUsage, true},
  };
  for (const Case& c : cases) {
    Result r = RunTool(c.args);
    EXPECT_EQ(r.code, -2) << c.args[0];
    if (c.exact) {
      EXPECT_EQ(r.out, c.expected) << c.args[0];
    } else {
      EXPECT_EQ(r.out.rfind(c.expected, 0), 0u) << r.out;
      EXPECT_TRUE(r.out.size() > kUsage.size() && r.out.substr(r.out.size() - kUsage.size()) == kUsage) << r.out;
    }
  }
  // Prompt for the name; an empty line ends the program.
  Result r = RunTool({}, "\n");
  EXPECT_EQ(r.code, -2);
  EXPECT_EQ(r.out.rfind(kBannerStart, 0), 0u);
  EXPECT_NE(r.out.find(")\n\nEnter Area name to trace:"), std::string::npos) << r.out;
}

TEST_F(TraceToolTest, WithoutRootItRefusesToRun) {
  Result r = RunTool({"AREA"}, "", 65534);
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.out, "HyTracePrint must run with root privileges!!\n");
}

TEST_F(TraceToolTest, FollowsRecordsAndTakesKeys) {
  StartWriter();
  TraceSetMask(0x0000FFFF);
  TraceText(1, "before the tool");
  PtyTool tool({"-sr", "0", name_});
  ASSERT_TRUE(tool.WaitFor("\nConnected to " + name_ + ", mask: FFFFFFFF\nPress Q to quit\n"));
  char connected[128];
  snprintf(connected, sizeof(connected), "Connected to PID %08X, trace size: 32 recs, active mask: 0000FFFF\n",
           unsigned(getpid()));
  ASSERT_TRUE(tool.WaitFor(connected));
  ASSERT_TRUE(tool.WaitFor("      Time -     Code - Message\n"));
  ASSERT_TRUE(tool.WaitFor("         0 - 00000001 - before the tool\n"));
  TraceText(2, "second");
  ASSERT_TRUE(tool.WaitFor("         1 - 00000002 - second\n"));
  // Columns: code off, call ID on.
  tool.Send("c");
  ASSERT_TRUE(tool.WaitFor("      Time - Message\n"));
  tool.Send("i");
  ASSERT_TRUE(tool.WaitFor("      Time -  Call ID - Message\n"));
  TraceText(1, "third");
  ASSERT_TRUE(tool.WaitFor("         2 - 00000000 - third\n"));
  // Mask: only level 1 from now on.
  tool.Send("m");
  ASSERT_TRUE(tool.WaitFor("\nActual mask is FFFFFFFF\nNew trace mask (return to leave unchanged): "));
  tool.Send("1\n");
  ASSERT_TRUE(tool.WaitFor("New mask is 00000001\n"));
  TraceText(2, "hidden by mask");
  TraceText(1, "shown");
  std::string between = tool.Between("00000000 - shown\n");
  EXPECT_EQ(between.find("hidden by mask"), std::string::npos) << between;
  // Pause and help.
  tool.Send("h");
  ASSERT_TRUE(tool.WaitFor("-102         : SAVE_ERR_CANT_OPEN_FILE\nTrace paused, press any key to restart"));
  tool.Send(" ");
  ASSERT_TRUE(tool.WaitFor("\nTrace is now active..\n"));
  // Reset: what was written so far counts as read.
  tool.Send("p");
  ASSERT_TRUE(tool.WaitFor("Trace paused"));
  TraceText(1, "skipped by reset");
  tool.Send(" x");  // one write: the reset comes before the next poll
  ASSERT_TRUE(tool.WaitFor("\nTrace data has been reset\n"));
  TraceText(1, "after reset");
  between = tool.Between("after reset\n");
  EXPECT_EQ(between.find("skipped by reset"), std::string::npos) << between;
  // Interactive save, and an empty file name that saves nothing.
  std::string file = File("saved.log");
  tool.Send("s");
  ASSERT_TRUE(tool.WaitFor("\nSave trace to file: "));
  tool.Send(file + "\n");
  tool.Send("s");
  ASSERT_TRUE(tool.WaitFor("\nSave trace to file: "));
  tool.Send("\n");
  TraceText(1, "still running");
  ASSERT_TRUE(tool.WaitFor("still running\n"));
  EXPECT_NE(ReadFile(file).find("00000001 - 00000000 - after reset\n"), std::string::npos) << ReadFile(file);
  EXPECT_EQ(tool.Quit(), 0);
}

TEST_F(TraceToolTest, WriterStopAndRestartAreShown) {
  StartWriter();
  PtyTool tool({name_});
  char pid[16];
  snprintf(pid, sizeof(pid), "%08X", unsigned(getpid()));
  ASSERT_TRUE(tool.WaitFor(std::string("Connected to PID ") + pid));
  TraceText(1, "one");
  ASSERT_TRUE(tool.WaitFor("one\n"));
  TraceAreaStop();
  ASSERT_TRUE(tool.WaitFor(std::string("\nDisconnected form PID ") + pid + "\n"));
  TraceAreaStart();
  ASSERT_TRUE(tool.WaitFor(std::string("Connected to PID ") + pid));
  TraceText(1, "two");
  ASSERT_TRUE(tool.WaitFor("two\n"));
  // A writer that removes its area and creates it again.
  TraceAreaDestroy();
  ASSERT_TRUE(tool.WaitFor("\nDisconnected form PID "));
  StartWriter();
  ASSERT_TRUE(tool.WaitFor(std::string("Connected to PID ") + pid));
  TraceText(1, "three");
  ASSERT_TRUE(tool.WaitFor("three\n"));
  EXPECT_EQ(tool.Quit(), 0);
}

TEST_F(TraceToolTest, WriterThatEndsWithoutStoppingIsDisconnected) {
  int go[2];
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);  // the tool must not hold it open
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(go[1]);
    if (TraceAreaCreate(name_.c_str(), 8, 0) != 1) _exit(1);
    TraceSetMask(1);
    TraceAreaStart();
    TraceText(1, "from the writer");
    char c;
    (void)read(go[0], &c, 1);
    _exit(0);  // no stop, the segment stays
  }
  close(go[0]);
  PtyTool tool({name_});
  char pid[16];
  snprintf(pid, sizeof(pid), "%08X", unsigned(writer));
  bool connected = tool.WaitFor(std::string("Connected to PID ") + pid);
  bool read = connected && tool.WaitFor("from the writer\n");
  close(go[1]);
  int status = 0;
  waitpid(writer, &status, 0);
  bool disconnected = read && tool.WaitFor(std::string("\nDisconnected form PID ") + pid + "\n");
  int code = tool.Quit();
  shmctl(shmget(TraceKey(name_.c_str()), 0, 0), IPC_RMID, nullptr);
  EXPECT_TRUE(connected && read && disconnected) << tool.Output();
  EXPECT_EQ(code, 0);
}

// A normal user's host (uid 65534 here) writes a trace that root's tool
// reads: the segment of a writer that may not attach one of bits 0 gets
// owner-only bits (a root writer keeps bits 0, see the writer's tests), and
// the writer removes it again at its end.
TEST_F(TraceToolTest, NormalUsersTraceIsReadByRootsTool) {
  const uid_t user = 65534;
  int ready[2], go[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(ready[0]);
    close(go[1]);
    if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(3);
    char shared = char('0' + TraceAreaCreate(name_.c_str(), 8, 0));
    TraceSetMask(1);
    TraceAreaStart();
    TraceText(1, "from a normal user");
    if (write(ready[1], &shared, 1) != 1) _exit(1);
    char c;
    (void)read(go[0], &c, 1);
    TraceAreaDestroy();
    _exit(0);
  }
  close(ready[1]);
  close(go[0]);
  char shared = 0;
  bool started = read(ready[0], &shared, 1) == 1;
  close(ready[0]);
  shmid_ds info{};
  int id = shmget(TraceKey(name_.c_str()), 0, 0);
  bool stat = id >= 0 && shmctl(id, IPC_STAT, &info) == 0;
  std::string file = File("user.log");
  Result r = started ? RunTool({"-f", file, name_}) : Result{};
  close(go[1]);
  int status = 0;
  waitpid(writer, &status, 0);
  int left = shmget(TraceKey(name_.c_str()), 0, 0);
  if (left >= 0) shmctl(left, IPC_RMID, nullptr);
  if (!started && WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot change to uid " << user;
  ASSERT_TRUE(started);
  EXPECT_EQ(shared, '1') << "the writer works in private memory";
  ASSERT_TRUE(stat) << "no segment";
  EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);
  EXPECT_EQ(info.shm_perm.uid, user);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadFile(file), "         0 - 00000001 - 00000000 - from a normal user\n");
  EXPECT_EQ(SignedExit(status), 0);
  EXPECT_LT(left, 0) << "the segment is left behind";
}

TEST_F(TraceToolTest, WrongVersionKeepsTheToolDetached) {
  StartWriter();
  Header()->version = 7;
  PtyTool tool({name_});
  ASSERT_TRUE(tool.WaitFor("ERROR: invalid trace area version found: 7\n\n"));
  Header()->version = 1;
  ASSERT_TRUE(tool.WaitFor("Connected to PID "));
  EXPECT_EQ(tool.Quit(), 0);
}

TEST_F(TraceToolTest, RawFiltersHideAndPause) {
  StartWriter();
  PtyTool tool({name_});
  ASSERT_TRUE(tool.WaitFor("Connected to PID "));
  // Hide id 0x123.
  tool.Send("ra");
  ASSERT_TRUE(tool.WaitFor("\nNew filter on raw data (e.g. '01 07'): "));
  tool.Send("23 01\n");
  ASSERT_TRUE(tool.WaitFor("New mask on raw data (e.g. 'ff 00', or no mask): "));
  tool.Send("\n");
  ASSERT_TRUE(tool.WaitFor("Optional flags (1=pause 2=hide) : "));
  tool.Send("2\n");
  // Pause at id 0x456 (low byte only, masked).
  tool.Send("ra");
  ASSERT_TRUE(tool.WaitFor("(e.g. '01 07'): "));
  tool.Send("56 00\n");
  ASSERT_TRUE(tool.WaitFor("or no mask): "));
  tool.Send("ff 00\n");
  ASSERT_TRUE(tool.WaitFor("(1=pause 2=hide) : "));
  tool.Send("0x1\n");
  tool.Send("rl");
  ASSERT_TRUE(
      tool.WaitFor("\nRaw data filter list:\n 0 hide: 23 01  -  FF FF \n 1 pause: 56 00  -  FF 00 \n\nTrace paused"));
  tool.Send(" ");
  ASSERT_TRUE(tool.WaitFor("Trace is now active..\n"));
  Can(kTraceKindCanRx, 0x123, 1);
  Can(kTraceKindCanTx, 0x456, 2);
  Can(kTraceKindCanRx, 0x124, 3);
  std::string between = tool.Between("CAN_TX     456 1  02 \n");
  EXPECT_EQ(between.find("123"), std::string::npos) << between;
  ASSERT_TRUE(tool.WaitFor("Raw filter 1 matched ('p' to remove pause from filter or any key to continue)\n"));
  // Nothing more until a key; with no filter matching, 0x124 passes.
  tool.Send(" ");
  ASSERT_TRUE(tool.WaitFor("CAN_RX     124 1  03 \n")) << tool.Output();
  Can(kTraceKindCanTx, 0x456, 4);
  ASSERT_TRUE(tool.WaitFor("Raw filter 1 matched"));
  // 'p' removes the pause: the entry (flags now 0) only selects matching
  // records, so 0x124 is no longer shown and 0x456 passes without a stop.
  tool.Send("p");
  Can(kTraceKindCanRx, 0x124, 5);
  Can(kTraceKindCanTx, 0x456, 6);
  TraceText(1, "after");
  between = tool.Between("after\n");
  EXPECT_NE(between.find("CAN_TX     456 1  06"), std::string::npos) << between;
  EXPECT_EQ(between.find("Raw filter"), std::string::npos) << between;
  EXPECT_EQ(between.find("124"), std::string::npos) << between;
  // Remove, list, disable.
  tool.Send("rd");
  ASSERT_TRUE(tool.WaitFor("\nRemove raw data filter at position: "));
  tool.Send("5\n");
  ASSERT_TRUE(tool.WaitFor("\nCan't remove this filter\nTrace paused"));
  tool.Send(" ");
  tool.Send("rs");
  ASSERT_TRUE(tool.WaitFor("\nAll filters have been disabled\n\n"));
  Can(kTraceKindCanRx, 0x123, 5);
  ASSERT_TRUE(tool.WaitFor("CAN_RX     123 1  05 \n"));
  tool.Send("rx");
  ASSERT_TRUE(tool.WaitFor("\nAll filters have been cleared\n"));
  EXPECT_EQ(tool.Quit(), 0);
}

TEST_F(TraceToolTest, CallerIdFilterKeys) {
  StartWriter();
  PtyTool tool({name_});
  ASSERT_TRUE(tool.WaitFor("Connected to PID "));
  tool.Send("fa");
  ASSERT_TRUE(tool.WaitFor("\nNew caller ID filter: "));
  tool.Send("1f\n");
  tool.Send("fl");
  ASSERT_TRUE(tool.WaitFor("\nCaller ID filter list:\n   0 - 0000001F\n\nTrace paused"));
  tool.Send(" ");
  // The core writes source 0: its records are filtered out now. A record of
  // the filtered caller after it shows that the tool has read past it before
  // the filters go.
  TraceText(1, "core record");
  TextFrom(0x1F, "caller record");
  std::string shown = tool.Between("caller record\n");
  EXPECT_EQ(shown.find("core record"), std::string::npos) << shown;
  tool.Send("fr");
  ASSERT_TRUE(tool.WaitFor("\nRemove caller ID filter: "));
  tool.Send("2\n");
  ASSERT_TRUE(tool.WaitFor("\nCan't remove this filter (00000002)\n\nTrace paused"));
  tool.Send(" ");
  tool.Send("fs");
  ASSERT_TRUE(tool.WaitFor("\nAll filters have been disabled\n"));
  tool.Send("fl");
  ASSERT_TRUE(tool.WaitFor("\nCaller ID filter list:\n\nAll filters are now disabled\n\nTrace paused"));
  tool.Send(" ");
  TraceText(1, "visible");
  std::string between = tool.Between("visible\n");
  EXPECT_EQ(between.find("core record"), std::string::npos) << between;
  tool.Send("fd");
  ASSERT_TRUE(tool.WaitFor("\nRemove caller ID filter at position: "));
  tool.Send("0\n");
  tool.Send("fx");
  ASSERT_TRUE(tool.WaitFor("\nAll filters have been cleared\n"));
  EXPECT_EQ(tool.Quit(), 0);
}

TEST_F(TraceToolTest, TimeColumnsFollowTheLastOption) {
  StartWriter();
  struct Case {
    std::vector<std::string> options;
    std::string header;
  } cases[] = {
      {{"-t", "1", "-T", "1"}, "\n                 AbsTime -     Code - Message\n"},
      {{"-T", "1", "-t", "1"}, "\n      Time -     Code - Message\n"},
      {{"-t", "0", "-c", "0", "-i", "1"}, "\n  Call ID - Message\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(name_);
    PtyTool tool(args);
    EXPECT_TRUE(tool.WaitFor(c.header)) << tool.Output();
    EXPECT_EQ(tool.Quit(), 0);
  }
}

// The absolute time column gives a clock time only where the stamps are
// milliseconds: the start's clock time (to the nanosecond where the header
// has it, else its whole seconds, as an older writer's area gives it) plus
// the stamp. Sequence numbers of a writer without them (a host started
// without -T) are shown as they are.
TEST_F(TraceToolTest, AbsoluteTimeOnlyFromMillisecondStamps) {
  StartWriter();
  const int64_t start = 1700000000;
  Header()->startTime = start;
  Header()->startNanoseconds = 900000000;
  auto clock = [start](int seconds, const char* millis) {
    tm l{};
    time_t at = time_t(start + seconds);
    localtime_r(&at, &l);
    char text[64];
    snprintf(text, sizeof(text), "%i/%i/%i %02i:%02i:%02i.%s - ", l.tm_mday, l.tm_mon + 1, l.tm_year + 1900, l.tm_hour,
             l.tm_min, l.tm_sec, millis);
    return std::string(text);
  };
  struct Case {
    uint32_t msStamps;
    bool startNanoseconds;
    const char* text;
    std::string line;
  } cases[] = {
      {0, true, "numbered", "                   12148 - 00000001 - numbered\n"},
      {1, true, "stamped", clock(13, "0048") + "00000001 - stamped\n"},  // 0.9 s + 12.148 s
      {1, false, "stamped, an older area", clock(12, "0148") + "00000001 - stamped, an older area\n"},
      {0, false, "numbered again", "                   12148 - 00000001 - numbered again\n"},
  };
  PtyTool tool({"-T", "1", name_});
  ASSERT_TRUE(tool.WaitFor("\n                 AbsTime -     Code - Message\n"));
  for (const Case& c : cases) {
    // The tool has printed the record before: the next one is read under the
    // new header.
    TraceSetTimeStamps(c.msStamps);
    if (c.startNanoseconds)
      __atomic_or_fetch(&Header()->flags, kTraceFlagStartNanoseconds, __ATOMIC_RELEASE);
    else
      __atomic_and_fetch(&Header()->flags, ~uint32_t(kTraceFlagStartNanoseconds), __ATOMIC_RELEASE);
    TextAt(12148, c.text);
    EXPECT_TRUE(tool.WaitFor(c.line)) << tool.Output();
  }
  EXPECT_EQ(tool.Quit(), 0);
}

int64_t RealtimeMs() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A writer as the host starts it with millisecond stamps: the absolute time
// column shows the clock time at which the record was written.
TEST_F(TraceToolTest, AbsoluteTimeIsTheClockTimeOfTheWrite) {
  // Started when the clock's second is well under way, the whole second of
  // the start alone would put the records hundreds of milliseconds early.
  ASSERT_TRUE(kwtest::WaitFor([] {
    int64_t ms = RealtimeMs() % 1000;
    return ms >= 200 && ms < 500;
  }));
  ASSERT_EQ(TraceAreaCreate(name_.c_str(), 32, 0), 1);
  TraceSetMask(0xFFFFFFFF);
  TraceSetTimeStamps(1);
  TraceAreaStart();
  int64_t before = RealtimeMs();
  TraceText(1, "clocked");
  int64_t after = RealtimeMs();
  PtyTool tool({"-T", "1", name_});
  ASSERT_TRUE(tool.WaitFor("\n                 AbsTime -     Code - Message\n"));
  std::string lines = tool.Between(" - 00000001 - clocked\n");
  size_t from = lines.rfind('\n', lines.size() - 2);
  std::string line = lines.substr(from == std::string::npos ? 0 : from + 1);
  tm l{};
  int millis = -1;
  ASSERT_EQ(sscanf(line.c_str(), "%d/%d/%d %d:%d:%d.%d - ", &l.tm_mday, &l.tm_mon, &l.tm_year, &l.tm_hour, &l.tm_min,
                   &l.tm_sec, &millis),
            7)
      << line;
  l.tm_mon -= 1;
  l.tm_year -= 1900;
  l.tm_isdst = -1;
  int64_t printed = int64_t(mktime(&l)) * 1000 + millis;
  // The stamp drops the part of a millisecond: one more of slack each side.
  EXPECT_GE(printed, before - 2) << line;
  EXPECT_LE(printed, after + 1) << line;
  EXPECT_EQ(tool.Quit(), 0);
}

}  // namespace
