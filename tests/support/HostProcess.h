// The minimal host program as a child process for system tests: in an IPC
// namespace of its own (unshare --ipc, so that the host status block's fixed
// key meets no other host), with the working directory as its current
// directory, its output in a log file there. A host still running when the
// object goes is killed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A TCP port on 127.0.0.1 that nobody uses at the moment (0 when none was
// found); start the host with -N so that it moves on when it is taken
// meanwhile.
uint16_t FreeLoopbackPort();

class HostProcess {
 public:
  // host: the kwhost program; emulator: the lane's emulator or "";
  // dir: the working directory (exists).
  HostProcess(std::string host, std::string emulator, std::string dir);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Starts the host with these options and waits until it reports the
  // system running; false when it ended before or did not come up in time.
  bool Start(const std::vector<std::string>& options, int timeoutMs);
  // SIGTERM, then the exit code; -1 when it did not end in time (killed).
  int Stop(int timeoutMs);
  // The host's output so far.
  std::string Output() const;
  // The IDE port that the host names once running.
  uint16_t port() const { return port_; }

 private:
  bool Exited();
  void Kill();

  std::string host_, emulator_, dir_, log_;
  pid_t pid_ = -1;
  int exitCode_ = -1;
  int starts_ = 0;
  uint16_t port_ = 0;
};
