/*
 * Runs the host program as a child and learns its state from two places: the log file, searched
 * for text, and waitpid, polled for its end. Start forks, waits for the running message and takes
 * the IDE port from the same log; Stop and the destructor end the child. In the parent, pid_ is
 * positive only while there is a child still to be reaped, and the other methods go by that.
 */
#include "HostProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ForkWhenQuiet.h"

namespace {

template <typename Pred>
bool WaitFor(Pred pred, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket is
// closed before the return, so the number is not reserved.
uint16_t FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

HostProcess::HostProcess(std::string host, std::string emulator, std::string dir)
    : host_(std::move(host)), emulator_(std::move(emulator)), dir_(std::move(dir)) {}

HostProcess::~HostProcess() { Kill(); }

bool HostProcess::Start(const std::vector<std::string>& options, int timeoutMs) {
  // Each start has its own log (host1.log, then host2.log), so the message of an earlier run
  // cannot pass for this one's.
  log_ = dir_ + "/host" + std::to_string(++starts_) + ".log";
  std::vector<std::string> args = {"unshare", "--ipc"};
  if (!emulator_.empty()) args.push_back(emulator_);
  args.push_back(host_);
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  exitCode_ = -1;
  port_ = 0;
  pid_ = kw_test::ForkWhenQuiet();
  if (pid_ == 0) {
    int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (chdir(dir_.c_str()) != 0) _exit(126);
    // Without --fork, unshare becomes the program it runs, so pid_ is the host (or its emulator)
    // and signals reach it directly.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid_ < 0) return false;
  const bool up =
      WaitFor([&] { return Exited() || Output().find("kwhost: system running") != std::string::npos; }, timeoutMs);
  // A host that ended also satisfies the wait; Exited has then set pid_ to -1.
  if (!up || pid_ <= 0) return false;
  const std::string out = Output();
  const size_t at = out.find("IDE port ");
  if (at == std::string::npos) return false;
  port_ = static_cast<uint16_t>(std::stoul(out.substr(at + 9)));
  return port_ != 0;
}

int HostProcess::Stop(int timeoutMs) {
  if (pid_ > 0) kill(pid_, SIGTERM);
  if (!WaitFor([&] { return Exited(); }, timeoutMs)) {
    Kill();
    return -1;
  }
  return exitCode_;
}

std::string HostProcess::Output() const {
  std::ifstream in(log_, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool HostProcess::Exited() {
  if (pid_ <= 0) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  // A death by signal becomes 128 plus the signal's number: SIGKILL (9) gives 137.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
  return true;
}

void HostProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}
