// SIGTERM at random moments of the real host's life, mostly during its
// start-up, once or twice in a row: the host ends every time, with exit code
// 0 (or by the signal itself when it came before the host took it over),
// without any of the core's waits for its threads giving up, and leaves no
// shared memory behind after a clean end. A host that does not end within the
// limit fails the test with the state of each of its threads (name, wait
// channel, kernel stack, system call) and the end of its output.
//
// KW_STOP_STRESS_ROUNDS sets the number of rounds (default 40).
#include <dirent.h>

#include <random>

#include "e2e_support.h"

namespace {

using namespace e2e;

// Generous: a sanitizer build under emulation stops in a few seconds.
constexpr int kStopLimitMs = 90000;

std::string ReadSmall(const std::string& path) {
  std::string text = ReadText(path);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

// Name, wait channel, system call and kernel stack of every thread of `pid`.
std::string ThreadStates(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::string out;
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return "no " + tasks;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string t = tasks + "/" + e->d_name;
    out += "thread " + std::string(e->d_name) + " '" + ReadSmall(t + "/comm") + "' wchan " + ReadSmall(t + "/wchan") +
           " syscall " + ReadSmall(t + "/syscall") + "\n" + ReadSmall(t + "/stack") + "\n";
  }
  closedir(dir);
  return out;
}

std::string Tail(const std::string& text, size_t lines) {
  size_t at = text.size();
  for (size_t n = 0; n <= lines && at > 0; ++n) at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

TEST_F(EndToEnd, SigtermAtRandomMomentsAlwaysEndsTheHost) {
  const char* roundsText = getenv("KW_STOP_STRESS_ROUNDS");
  const int rounds = roundsText != nullptr ? atoi(roundsText) : 40;
  std::ofstream(dir_ / "PlcCode0.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(first_.data()), std::streamsize(first_.size()));
  // Levels 1, 4, 64 and 0x10000: progress, the scheduler's steps, thread
  // starts and ends, expired waits.
  const std::vector<std::string> options = {"-k", "0x10045"};
  // What the core logs when a wait for one of its threads gives up.
  const char* const expired[] = {"giving up", "still running", "did not end within", "did not become active"};

  // A whole start gives the span in which the signals land.
  Host host(dir_, traceName_);
  const auto begin = Clock::now();
  ASSERT_TRUE(host.Start(options)) << host.Output();
  // Hosts of tests that run at the same time share the real-time CPU: with
  // real-time priorities a busy I/O thread of one starves the control task
  // and system thread of another, and its stop stalls for as long. The
  // end-to-end tests start their hosts without the privilege.
  EXPECT_NE(host.Output().find("Real-time scheduling refused"), std::string::npos) << host.Output();
  const int startMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
  ASSERT_EQ(host.Stop(), 0) << host.Output();

  std::mt19937 random(std::random_device{}());
  const uint32_t seed = random();
  random.seed(seed);
  for (int round = 0; round < rounds; ++round) {
    const int firstMs = int(random() % uint32_t(startMs * 3 / 2 + 1));
    const int secondMs = random() % 2 != 0 ? int(random() % 300) : -1;
    SCOPED_TRACE("round " + std::to_string(round) + " (seed " + std::to_string(seed) + "): SIGTERM after " +
                 std::to_string(firstMs) + " ms" +
                 (secondMs >= 0 ? ", again " + std::to_string(secondMs) + " ms later" : std::string()));
    ASSERT_TRUE(host.Launch(options));
    std::this_thread::sleep_for(std::chrono::milliseconds(firstMs));
    kill(host.pid(), SIGTERM);
    if (secondMs >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(secondMs));
      if (host.pid() > 0) kill(host.pid(), SIGTERM);
    }
    if (!host.WaitEnd(kStopLimitMs)) {
      const std::string states = ThreadStates(host.pid());
      host.Kill();
      FAIL() << "the host did not end within " << kStopLimitMs << " ms\n"
             << states << "--- end of its output:\n"
             << Tail(host.Output(), 60);
    }
    const int code = host.exitCode();
    EXPECT_TRUE(code == 0 || code == 128 + SIGTERM) << "exit code " << code << "\n" << Tail(host.Output(), 60);
    const std::string output = host.Output();
    for (const char* text : expired) {
      const size_t at = output.find(text);
      EXPECT_EQ(at, std::string::npos) << "a wait gave up: " << output.substr(output.rfind('\n', at) + 1, 160) << "\n"
                                       << Tail(output, 60);
    }
    if (code == 0) {
      EXPECT_EQ(SegmentCount(), 0) << "shared-memory segments left behind\n" << Tail(host.Output(), 30);
    }
    RemoveSegments();
    if (HasFailure()) break;
  }
}

}  // namespace
