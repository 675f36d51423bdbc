/*
 * Provides the peers and file helpers for FTP tests: a real server run as a Python child process,
 * a server that answers from a script on its own thread, a port whose connects stay in progress
 * and a port that refuses them. Sockets opened here bind to the loopback address on a port chosen
 * by the kernel, so concurrent runs do not collide. Destructors release what was acquired: the
 * child ends when its stdin closes, the scripted thread when stop_ is set. What that thread
 * records is shared with the test under mutex_.
 */
#include "FtpTestServers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace ftptest {

namespace {

// Monotonic, so a change of the system time cannot stretch or cut a timeout.
uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The port in the zeroed address is 0, so the kernel picks a free one and getsockname reports it.
// A negative backlog skips listen and leaves the socket bound only. On failure the result is -1
// and *port is untouched.
int Listener(int backlog, uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      (backlog >= 0 && listen(fd, backlog) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Waits up to `ms` for `fd` to become readable, in slices so that `stop` ends it.
bool WaitReadable(int fd, int ms, const std::atomic<bool>& stop) {
  const uint64_t end = NowMs() + static_cast<uint64_t>(ms);
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    // poll also returns a positive count for a hang-up or an error, so the caller's next recv
    // reports it. A stop is noticed within one slice of 50 ms.
    if (poll(&p, 1, 50) > 0) return true;
    if (NowMs() >= end) return false;
  }
  return false;
}

void SendText(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; SIGPIPE would kill the test process. On an error the rest is dropped
    // silently.
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

}  // namespace

TempDir::TempDir() {
  char pattern[] = "/tmp/kwftp.XXXXXX";
  if (mkdtemp(pattern) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  // FTW_DEPTH visits the contents before their directory, which remove needs to find empty.
  // FTW_PHYS does not follow symbolic links, so a link is removed and its target outside the tree
  // is kept.
  if (!path_.empty()) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Names come in the order of readdir, which is not sorted. A directory that cannot be opened gives
// an empty list.
std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

std::string PatternBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  // The same seed gives the same bytes. The added 1 keeps seed 0 from starting at 0, a state the
  // shifts below never leave: seed 0 starts at 1, the first round gives 0x42021 and the first byte
  // is 0x21.
  uint32_t x = seed * 2654435761u + 1u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(x & 0xFF);
  }
  return bytes;
}

// --- PyFtpServer

PyFtpServer::~PyFtpServer() { Stop(); }

// Succeeds once the script has printed its port. On failure *missing separates a server that
// cannot run on this machine from one that went wrong.
bool PyFtpServer::Start(const std::string& home, const Options& options, std::string* why, bool* missing) {
  *missing = false;
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::vector<std::string> args = {python, KW_FTP_SERVER_SCRIPT, "--home", home, "--user",
                                   kUser,  "--password",         kPassword};
  if (options.throttleBytesPerSecond > 0) {
    args.push_back("--throttle");
    args.push_back(std::to_string(options.throttleBytesPerSecond));
  }
  if (options.cutUploadAfter > 0) {
    args.push_back("--cut-upload");
    args.push_back(std::to_string(options.cutUploadAfter));
  }
  std::vector<char*> argv;
  // The pointers refer to the strings in args, so args must not change before the exec.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2];
  int out[2];
  // Close-on-exec keeps the original pipe ends out of the new program. A child that inherited the
  // write end of its own stdin would never see it close, and Stop depends on that.
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The copies made by dup2 do not carry close-on-exec, so descriptors 0 and 1 survive the exec.
    dup2(in[0], 0);
    dup2(out[1], 1);
    execvp(argv[0], argv.data());
    // Reached only when the exec failed. _exit skips the exit handlers and buffered output copied
    // from the parent.
    _exit(127);
  }
  close(in[0]);
  // While the parent held this write end, a dead child would not show up as end of file in the
  // read below.
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    *why = "fork failed";
    return false;
  }
  pid_ = pid;
  stdinFd_ = in[1];

  std::string text;
  const uint64_t end = NowMs() + 30000;
  bool ended = false;
  while (text.find('\n') == std::string::npos && NowMs() < end) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n <= 0) {
      ended = true;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  unsigned port = 0;
  // Parsed as unsigned and range checked before narrowing, so 65537 is rejected instead of
  // becoming port 1.
  if (sscanf(text.c_str(), "PORT %u", &port) == 1 && port > 0 && port < 65536) {
    port_ = static_cast<uint16_t>(port);
    return true;
  }
  // Reaps the child before the outcome is reported. An end of output without any text, as after a
  // failed exec, counts as missing, just like the script's own NO-PYFTPDLIB answer.
  Stop();
  *missing = text.find("NO-PYFTPDLIB") != std::string::npos || (ended && text.empty());
  *why = text.empty() ? "no answer from the server script" : text;
  return false;
}

// Can be called repeatedly, as after a failed Start and again from the destructor, because both
// members are reset.
void PyFtpServer::Stop() {
  if (stdinFd_ >= 0) close(stdinFd_);
  stdinFd_ = -1;
  if (pid_ <= 0) return;
  const uint64_t end = NowMs() + 10000;
  int status = 0;
  // Returns 0 while the child still runs. After 10 s it is killed, and the blocking waitpid then
  // leaves no zombie.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (NowMs() >= end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(20000);
  }
  pid_ = -1;
}

// --- ScriptedFtpServer

ScriptedFtpServer::ScriptedFtpServer(std::string greeting, std::vector<Step> steps)
    : greeting_(std::move(greeting)), steps_(std::move(steps)) {
  listener_ = Listener(4, &port_);
  dataListener_ = Listener(4, &dataPort_);
  // Started last, when both listeners and their ports are set; the test can read the ports as soon
  // as the constructor returns.
  pthread_create(&thread_, nullptr, &ScriptedFtpServer::Main, this);
}

ScriptedFtpServer::~ScriptedFtpServer() {
  stop_.store(true);
  // The join precedes the closes, so the thread never works on a descriptor that was closed and
  // perhaps reused.
  pthread_join(thread_, nullptr);
  if (listener_ >= 0) close(listener_);
  if (dataListener_ >= 0) close(dataListener_);
}

void* ScriptedFtpServer::Main(void* self) {
  static_cast<ScriptedFtpServer*>(self)->Run();
  return nullptr;
}

// Returns a copy made under the lock, so the test may call it while the dialogue is still running.
std::vector<std::string> ScriptedFtpServer::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::string ScriptedFtpServer::Stored() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stored_;
}

std::vector<std::string> ScriptedFtpServer::Mismatches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mismatches_;
}

bool ScriptedFtpServer::ReadCommand(int fd, std::string* line) {
  for (;;) {
    // Bytes after the line feed stay in pending_ for the next call: "USER a\r\nPASS b\r\n"
    // received at once yields two commands, the second without another recv.
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      *line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    if (!WaitReadable(fd, 60000, stop_)) return false;
    char buffer[512];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

void ScriptedFtpServer::DataStep(const Step& step) {
  if (!WaitReadable(dataListener_, 10000, stop_)) return;
  const int fd = accept4(dataListener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (step.data == Data::kSend) {
    SendText(fd, sendData_);
  } else {
    char buffer[4096];
    // An upload ends when the client closes the connection or sends nothing for 10 s. The lock is
    // held for the append alone, not while waiting.
    while (WaitReadable(fd, 10000, stop_)) {
      const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      stored_.append(buffer, static_cast<size_t>(n));
    }
  }
  // In a download this close is what tells the client that the data is complete.
  close(fd);
}

void ScriptedFtpServer::Run() {
  if (listener_ < 0 || !WaitReadable(listener_, 60000, stop_)) return;
  const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  SendText(fd, greeting_);
  std::string line;
  size_t next = 0;
  while (ReadCommand(fd, &line)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(line);
    }
    // Once the script is used up, QUIT still gets a proper goodbye and any other command a 502, so
    // the client does not hang.
    if (next >= steps_.size()) {
      SendText(fd, line.rfind("QUIT", 0) == 0 ? "221 Bye.\r\n" : "502 Not in the script.\r\n");
      continue;
    }
    // The step is used up even when the command does not match; the mismatch is noted and the
    // reply still sent, so the dialogue goes on. Only the start is compared: "STOR" accepts "STOR
    // a.bin".
    const Step& step = steps_[next++];
    if (line.rfind(step.expect, 0) != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      mismatches_.push_back("expected \"" + step.expect + "\", got \"" + line + "\"");
    }
    if (step.reply == "@PASV") {
      char text[96];
      // The port is sent as high and low byte: 5001 becomes 19,137, since 19 * 256 + 137 = 5001.
      snprintf(text, sizeof(text), "227 Entering Passive Mode (127,0,0,1,%u,%u).\r\n", dataPort_ >> 8,
               dataPort_ & 0xFF);
      SendText(fd, text);
    } else {
      SendText(fd, step.reply);
    }
    // The first reply precedes the transfer and finalReply follows it, the order in which FTP
    // announces and confirms data.
    if (step.data != Data::kNone) {
      DataStep(step);
      SendText(fd, step.finalReply);
    }
  }
  close(fd);
}

// --- FullListener, ClosedPort

FullListener::FullListener() {
  listener_ = Listener(0, &port_);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  // The first connection fills the queue of a backlog of 0; the kernel then
  // drops further handshakes, and their connects stay in progress.
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, so a connect whose handshake is dropped returns at once. The sockets stay open
    // in fillers_ to keep the queue full.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    fillers_.push_back(fd);
    usleep(50000);
  }
}

FullListener::~FullListener() {
  for (int fd : fillers_) close(fd);
  if (listener_ >= 0) close(listener_);
}

// Bound but not listening: connects are refused, and no other process can take the port meanwhile.
ClosedPort::ClosedPort() { fd_ = Listener(-1, &port_); }

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace ftptest
