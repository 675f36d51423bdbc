/*
 * Runs real commands through the shell and argument-vector functions and checks their results. The
 * waiting functions return a wait status, which KwShellExitCode splits into whether the command
 * ended normally and its exit code. Each test also checks that the process has no child left, so a
 * child left by an earlier test would fail a later one too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "kw_shell.h"

namespace {

// Every waiting function must leave no child of ours behind.
void ExpectNoChildren() {
  // With WNOHANG, waitpid gives 0 for a child still running and a pid for one that has ended; only
  // -1 with ECHILD means there is none.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// `code` is compared only when `normal` is 1: a shell that kills itself with SIGTERM has no exit
// code.
struct ExitCase {
  const char* command;
  uint32_t normal;  // KwShellExitCode result
  uint32_t code;
};

TEST(Shell, ExitCodesAndSignals) {
  const ExitCase cases[] = {
      {"exit 0", 1, 0},
      {"true", 1, 0},
      {"exit 3", 1, 3},
      {"exit 255", 1, 255},
      {"no_such_command_kw_test 2>/dev/null", 1, 127},
      {"kill -TERM $$", 0, 0},
  };
  for (const auto& c : cases) {
    int32_t status = KwShellRun(c.command);
    ASSERT_GE(status, 0) << c.command;
    // No exit status can be 999, so a code that was never stored shows up.
    uint32_t code = 999;
    EXPECT_EQ(KwShellExitCode(uint32_t(status), &code), c.normal) << c.command;
    if (c.normal) {
      EXPECT_EQ(code, c.code) << c.command;
    }
  }
  ExpectNoChildren();
}

TEST(Shell, CaptureKeepsTheFirstSizeMinusOneBytes) {
  char buffer[16];
  // The command prints 99 zeros and then a 7; the 16 bytes hold 15 zeros and the terminator.
  int32_t status = KwShellRunCapture("printf '%0100d' 7", buffer, sizeof(buffer));
  ASSERT_GE(status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::string(buffer), std::string(15, '0'));
  ExpectNoChildren();
}

TEST(Shell, CaptureOfOutputLongerThanThePipeDoesNotBlock) {
  char buffer[64];
  // 4 MiB is far more than a pipe holds; the rest must be drained.
  int32_t status = KwShellRunCapture("head -c 4194304 /dev/zero | tr '\\0' x; echo done >&2", buffer, sizeof(buffer));
  ASSERT_GE(status, 0);
  uint32_t code = 1;
  EXPECT_EQ(KwShellExitCode(uint32_t(status), &code), 1u);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(std::string(buffer), std::string(63, 'x'));
  ExpectNoChildren();
}

TEST(Shell, CaptureErrTakesStandardErrorOnly) {
  char buffer[64] = "unchanged";
  int32_t status = KwShellRunCaptureErr("echo out; echo err >&2; exit 4", buffer, sizeof(buffer));
  uint32_t code = 0;
  ASSERT_EQ(KwShellExitCode(uint32_t(status), &code), 1u);
  EXPECT_EQ(code, 4u);
  EXPECT_STREQ(buffer, "err\n");

  // A buffer of one byte has room for the terminator alone.
  char one[1] = {'z'};
  EXPECT_GE(KwShellRunCapture("echo something", one, 1), 0);
  EXPECT_EQ(one[0], '\0');
  ExpectNoChildren();
}

TEST(Shell, NoWaitStartsTheCommandAndLeavesNoZombie) {
  char dir[] = "/tmp/kw_shell_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string marker = std::string(dir) + "/marker";
  std::string command = "sleep 0.2; echo ok > " + marker;
  EXPECT_EQ(KwShellRunNoWait(command.c_str()), 0);
  // The command is still in its 0.2 s sleep here, so it must not be a child of this process even
  // while it runs.
  ExpectNoChildren();
  struct stat st;
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    // The shell's redirection creates the marker empty before echo writes, so existence alone is
    // not enough. The loop waits about 10 s at most.
    seen = stat(marker.c_str(), &st) == 0 && st.st_size > 0;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(seen);
  unlink(marker.c_str());
  rmdir(dir);
}

TEST(RunArgv, ArgumentsReachTheProgramVerbatim) {
  // A shell would expand or split these arguments; printf must get them unchanged.
  const char* argv[] = {"printf", "%s|%s", "$(echo injected); rm -rf /nothing", "a b\"c'", nullptr};
  char buffer[256];
  int32_t status = KwRunArgvCapture(argv, buffer, sizeof(buffer));
  uint32_t code = 1;
  ASSERT_EQ(KwShellExitCode(uint32_t(status), &code), 1u);
  EXPECT_EQ(code, 0u);
  EXPECT_STREQ(buffer, "$(echo injected); rm -rf /nothing|a b\"c'");
  ExpectNoChildren();
}

TEST(RunArgv, MissingProgramEndsWith127AndEmptyVectorFails) {
  const char* missing[] = {"no_such_program_kw_test", nullptr};
  int32_t status = KwRunArgv(missing);
  uint32_t code = 0;
  ASSERT_EQ(KwShellExitCode(uint32_t(status), &code), 1u);
  EXPECT_EQ(code, 127u);
  const char* absent[] = {"/nonexistent/dir/prog", nullptr};
  status = KwRunArgv(absent);
  ASSERT_EQ(KwShellExitCode(uint32_t(status), &code), 1u);
  EXPECT_EQ(code, 127u);
  const char* empty[] = {nullptr};
  EXPECT_EQ(KwRunArgv(empty), -1);
  ExpectNoChildren();
}

}  // namespace
