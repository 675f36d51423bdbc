// The touch device of the screen tool (tools/kw_screen.py touch-device), as
// scripts/run.sh and the benchmarks run it: a pty touch screen fed with taps
// through a named pipe. Writers that come quickly one after another, as a
// script that taps in a loop does, each find the pipe open, and every tap
// they write reaches the touch screen, in order.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "support/WaitFor.h"

extern char** environ;

namespace {

using kwtest::TempDir;
using kwtest::WaitFor;

constexpr int kTaps = 4000;
constexpr int kPacket = 5;  // touchkit: sync and state, x high, x low, y high, y low

class TouchDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // A write into a pipe that its reader closed meanwhile fails with EPIPE
    // (counted below) instead of ending the test.
    signal(SIGPIPE, SIG_IGN);
    ASSERT_FALSE(dir_.path().empty());
    fifo_ = dir_.path() + "/touch.in";
    std::vector<std::string> args = {KW_PYTHON3, KW_SCREEN_TOOL, "touch-device", dir_.path()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    struct stat st {};
    ASSERT_TRUE(WaitFor([&] { return stat(fifo_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode); }))
        << "the tool made no pipe";
    ASSERT_TRUE(WaitFor([&] { return access((dir_.path() + "/touch").c_str(), F_OK) == 0; }));
    // The touch screen's side, raw: the packets as the tool writes them.
    screen_ = open((dir_.path() + "/touch").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(screen_, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(screen_, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(screen_, TCSANOW, &t), 0);
  }

  void TearDown() override {
    if (screen_ >= 0) close(screen_);
    if (pid_ > 0) {
      // Ended within a bound; killed when it does not end.
      kill(pid_, SIGTERM);
      int status = 0;
      if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10000)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }

  // Everything the touch screen has received so far is appended to `got`.
  void Drain(std::string* got) const {
    char buf[4096];
    ssize_t n;
    while ((n = read(screen_, buf, sizeof buf)) > 0) got->append(buf, static_cast<size_t>(n));
  }

  TempDir dir_;
  std::string fifo_;
  pid_t pid_ = 0;
  int screen_ = -1;
};

TEST_F(TouchDevice, QuickWritersLoseNoTap) {
  // The screen's side is read meanwhile: the tool waits when it is full.
  std::string got;
  std::atomic<bool> writing{true};
  std::thread reader([&] {
    while (writing) {
      Drain(&got);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // One writer after the other, each as "kw_screen.py touch" writes a tap:
  // opened without waiting, one line, closed. The pause before the next
  // writer sweeps a millisecond in steps of 2.5 us, so that writers come at
  // every moment of the tool's handling of the tap before.
  int refused = 0, cut = 0;
  for (int i = 0; i < kTaps; ++i) {
    const int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
      ++refused;
    } else {
      const std::string line = "tap " + std::to_string(i / 2048) + " " + std::to_string(i % 2048) + " 0\n";
      if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ++cut;
      close(fd);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(2500 * (i % 400));
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  const size_t want = size_t{kTaps} * 2 * kPacket;
  WaitFor([&] { return got.size() >= want; });
  writing = false;
  reader.join();
  Drain(&got);
  EXPECT_EQ(refused, 0) << "writers found no reader";
  EXPECT_EQ(cut, 0) << "writes failed";
  EXPECT_EQ(got.size(), want) << got.size() / (2 * kPacket) << " taps of " << kTaps << " reached the touch screen";
  // Each tap: a touch and a lift at its point, in the order written.
  int next = 0;
  for (size_t at = 0; at + 2 * kPacket <= got.size(); at += 2 * kPacket, ++next) {
    const auto* p = reinterpret_cast<const uint8_t*>(got.data()) + at;
    const int x = (p[1] << 7) | p[2], y = (p[3] << 7) | p[4];
    ASSERT_EQ(p[0], 0x81) << "at byte " << at;
    ASSERT_EQ(p[kPacket], 0x80) << "at byte " << at;
    ASSERT_EQ((p[kPacket + 1] << 7) | p[kPacket + 2], x);
    ASSERT_EQ((p[kPacket + 3] << 7) | p[kPacket + 4], y);
    ASSERT_EQ(x * 2048 + y, next) << "a tap lost before this one";
  }
}

// SIGTERM ends the device and takes its pipe and link away.
TEST_F(TouchDevice, EndsOnSigterm) {
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
  pid_ = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(access(fifo_.c_str(), F_OK), 0);
  EXPECT_NE(access((dir_.path() + "/touch").c_str(), F_OK), 0);
}

}  // namespace
