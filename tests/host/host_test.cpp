// System tests of the minimal host program: it runs on real configuration
// files, prints what the core logs, and ends with the documented exit code.
// Each run has its own IPC namespace (the host status block has a fixed key),
// a working directory of its own and a time limit.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FixtureSupport.h"
#include "support/RealtimeSpread.h"
#include "support/WaitFor.h"

namespace {

using kwtest::TempDir;

struct HostRun {
  int exitCode = -1;  // -1: did not end by itself within the limit
  std::string output;
};

bool Namespaces() { return system("unshare --ipc true 2>/dev/null") == 0; }

// Starts the host with `args` in an IPC namespace of its own; sends SIGTERM
// once `ready` shows in its output (empty: never), and waits for its end
// within the limit. The output is collected through a file. The host runs in
// the test's current directory unless `cwd` names another.
HostRun RunHost(const TempDir& dir, const std::vector<std::string>& args, const std::string& ready, int limitS = 60,
                const std::string& cwd = "") {
  HostRun run;
  std::string log = dir.path() + "/host.out";
  std::vector<std::string> argv = {"unshare", "--ipc"};
  std::string emulator = KW_HOST_EMULATOR;
  if (!emulator.empty()) argv.push_back(emulator);
  argv.push_back(KW_HOST_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    FILE* out = freopen(log.c_str(), "w", stdout);
    if (out == nullptr || dup2(fileno(stdout), 2) < 0) _exit(99);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(97);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    _exit(98);
  }
  auto readLog = [&log] {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  bool signalled = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitS);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    if (!signalled && !ready.empty() && readLog().find(ready) != std::string::npos) {
      // unshare passes the signal on to the host.
      kill(pid, SIGTERM);
      signalled = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  run.output = readLog();
  return run;
}

// Under ASan the default addresses of the PLC memory areas lie in its shadow
// memory: the sanitizer lane places the areas above it.
#ifdef KW_SANITIZE
#define KW_AREA(kind) " addr=\"" kind "\""
#define KW_BLOCK_AREA "<datablocks addr=\"0x59000000\"/>"
#define KW_BLOCK_ADDR " addr=\"0x59000000\""
#else
#define KW_AREA(kind) ""
#define KW_BLOCK_AREA ""
#define KW_BLOCK_ADDR ""
#endif

// `blocks`: <db> elements of the configuration's data blocks.
std::string Configuration(const std::string& root, const std::string& blocks = "") {
  const std::string blockArea =
      blocks.empty() ? KW_BLOCK_AREA : "<datablocks" KW_BLOCK_ADDR ">" + blocks + "</datablocks>";
  return "<kwexec " + root +
         KW_TEST_REALTIME_SPREAD ">\n <runtimes>\n"
         "  <runtime area=\"0\" filename=\"" KW_FIXTURE_DIR
         "/kw_fixture_runtime.so\">\n"
         "   <memory><data size=\"0x10000\"" KW_AREA("0x51000000") "/><code size=\"0x10000\"" KW_AREA(
             "0x55000000") "/><debug size=\"0x1000\"" KW_AREA("0x55010000") "/></memory>\n"
         "   <tasks><task id=\"0\" name=\"IO\" type=\"io\" period=\"1000\"/></tasks>\n"
         "  </runtime>\n </runtimes>\n" +
         blockArea + "</kwexec>\n";
}

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Namespaces()) GTEST_SKIP() << "IPC namespaces are not available here";
  }
  TempDir dir;
};

TEST_F(Host, RunsUntilSigtermAndEndsWithZero) {
  std::string config = dir.Write("config.xml", Configuration("disable_gdb_communication=\"yes\""));
  HostRun run = RunHost(dir, {"-c", config, "-w", dir.path(), "-k", "0x5"}, "kwhost: system running");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("KWEXEC Starting up..."), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("** System has been started"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("KWEXEC stopped"), std::string::npos) << run.output;
}

TEST_F(Host, BadConfigurationsEndWithTheStepCodeAndTheirMessage) {
  struct Case {
    std::string config;
    int code;
    const char* message;
  } cases[] = {
      {"<kwexec><runtimes>", 4, "!! Configuration loading error"},
      {Configuration("gdbBufLen=\"70000\""), 6, "XML: invalid gdbBufLen, max is 65532"},
  };
  for (const Case& c : cases) {
    std::string config = dir.Write("config.xml", c.config);
    HostRun run = RunHost(dir, {"-c", config, "-w", dir.path(), "-k", "0xFFFFFFFF"}, "");
    EXPECT_EQ(run.exitCode, c.code) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("KwXInit failed with code " + std::to_string(c.code)), std::string::npos);
  }
}

// The core's file service keeps a RETAIN data block below the host's working
// directory (-w), not in the directory the host was started from.
TEST_F(Host, RetainFilesLieInTheWorkingDirectoryNotTheCurrentOne) {
  TempDir current;
  std::string config =
      dir.Write("config.xml", Configuration("disable_gdb_communication=\"yes\" defaultRetainMemoryService=\"file\"",
                                            "<db id=\"7\" elems=\"4\" datasize=\"4\" type=\"memo\" retain=\"yes\"/>"));
  HostRun run =
      RunHost(dir, {"-c", config, "-w", dir.path(), "-k", "0x1"}, "kwhost: system running", 60, current.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(kwtest::ReadText(dir.path() + "/DataBlockM7").size(), 0u) << "no RETAIN image in the working directory\n"
                                                                      << run.output;
  EXPECT_EQ(system(("test -z \"$(ls -A '" + current.path() + "')\"").c_str()), 0)
      << "files written into the current directory";
}

// A malformed number does not stop the start: it is read as its form reads
// it, and the warning names what was taken.
TEST_F(Host, MalformedNumbersStartWithAWarning) {
  std::string config =
      dir.Write("config.xml", Configuration("disable_gdb_communication=\"yes\" max_num_gdb_tasks=\"12abc\""));
  HostRun run = RunHost(dir, {"-c", config, "-w", dir.path(), "-k", "0x11"}, "kwhost: system running");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("XML: warning: <kwexec max_num_gdb_tasks=\"12abc\"> is not a well-formed decimal "
                            "number, read as 12"),
            std::string::npos)
      << run.output;
}

// A host whose output has lost its reader (run.sh's relay ended before it)
// still shuts down cleanly at SIGTERM: exit status 0, and neither a System V
// segment (status block, trace area) nor a /dev/shm file is left. The host
// runs below a shell in IPC and mount namespaces of their own, with a fresh
// /dev/shm; the shell lists what is left once the host has ended.
TEST_F(Host, ShutsDownCleanlyWhenItsOutputHasNoReader) {
  std::string config = dir.Write("config.xml", Configuration("disable_gdb_communication=\"yes\""));
  const std::string pidFile = dir.path() + "/host.pid", left = dir.path() + "/left.txt";
  const std::string script =
      "mount -t tmpfs kwshm /dev/shm || exit 90\n"
      "\"$@\" & echo $! >'" +
      pidFile +
      "'\n"
      "wait $!; rc=$?\n"
      "{ ipcs -m | awk 'NR > 3 && NF'; ls -A /dev/shm; } >'" +
      left +
      "' 2>&1\n"
      "exit $rc\n";
  std::vector<std::string> argv = {"unshare", "--ipc", "--mount", "sh", "-c", script, "sh"};
  std::string emulator = KW_HOST_EMULATOR;
  if (!emulator.empty()) argv.push_back(emulator);
  for (const std::string& a : {std::string(KW_HOST_PATH), std::string("-c"), config, std::string("-w"), dir.path(),
                               std::string("-k"), std::string("0xFFFFFFFF")})
    argv.push_back(a);

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    _exit(98);
  }
  close(out[1]);
  std::string output;
  const bool running = kwtest::WaitFor(
      [&] {
        pollfd p{out[0], POLLIN, 0};
        char buf[4096];
        if (poll(&p, 1, 10) == 1) {
          ssize_t n = read(out[0], buf, sizeof(buf));
          if (n > 0) output.append(buf, size_t(n));
        }
        return output.find("kwhost: system running") != std::string::npos;
      },
      60000);
  // From here on, nobody reads what the host writes.
  close(out[0]);
  pid_t host = -1;
  if (running) {
    kwtest::WaitFor([&] { return std::ifstream(pidFile) >> host && host > 0; });
    if (host > 0) kill(host, SIGTERM);
  }
  int status = 0;
  const bool ended = kwtest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60000);
  if (!ended) {
    if (host > 0) kill(host, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(running) << output;
  ASSERT_TRUE(ended) << "the host did not end after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 90) GTEST_SKIP() << "no tmpfs can be mounted on /dev/shm here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "128 + 13: the host died of SIGPIPE";
  EXPECT_EQ(kwtest::ReadText(left), "") << "left behind by the host";
}

// The harness must notice a host that does not do what a test expects: a
// host that never gets ready is killed at the limit and reported as such.
TEST_F(Host, HarnessReportsAHostThatFailsOrHangs) {
  std::string config = dir.Write("config.xml", "<kwexec/>");
  HostRun failed = RunHost(dir, {"-c", config, "-w", dir.path()}, "kwhost: system running");
  EXPECT_NE(failed.exitCode, 0);
  EXPECT_EQ(failed.output.find("kwhost: system running"), std::string::npos);

  std::string good = dir.Write("good.xml", Configuration("disable_gdb_communication=\"yes\""));
  HostRun hung = RunHost(dir, {"-c", good, "-w", dir.path()}, "", 3);
  EXPECT_EQ(hung.exitCode, -1) << "a host that is never asked to stop runs until the limit";
}

TEST_F(Host, BadOptionsAreRefusedWithUsage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-p", "70000", "-c", "x"}, std::vector<std::string>{"-r", "-5", "-c", "x"},
        std::vector<std::string>{"-w", "/tmp"}}) {
    HostRun run = RunHost(dir, args, "");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("usage: kwhost"), std::string::npos) << run.output;
  }
}

}  // namespace
