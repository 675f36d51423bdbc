// Servers for the FTP client's tests, all on 127.0.0.1 with ephemeral ports:
// - PyFtpServer: a real FTP server (Debian's python3-pyftpdlib) with a user
//   and a home directory, started and stopped within the test;
// - ScriptedFtpServer: plays a fixed dialogue (replies that real servers do
//   not give, exact bytes on the data connection) and records what it got;
// - FullListener: a listening socket whose queue is full, so that a connect
//   to it never completes.
// Plus a temporary directory and small file helpers.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace ftptest {

// A fresh directory below /tmp, removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
std::vector<std::string> DirEntries(const std::string& dir);
// Deterministic bytes that are not text.
std::string PatternBytes(size_t size, uint32_t seed = 1);

class PyFtpServer {
 public:
  static constexpr const char* kUser = "plc";
  static constexpr const char* kPassword = "s3cret-pw";
  struct Options {
    int throttleBytesPerSecond = 0;
    int cutUploadAfter = 0;
  };
  PyFtpServer() = default;
  ~PyFtpServer();
  PyFtpServer(const PyFtpServer&) = delete;
  PyFtpServer& operator=(const PyFtpServer&) = delete;

  // Starts the server on `home`. False with the reason in *why; *missing
  // tells that pyftpdlib (or python3) is not installed.
  bool Start(const std::string& home, const Options& options, std::string* why, bool* missing);
  void Stop();
  uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int pid_ = -1;
  int stdinFd_ = -1;
  uint16_t port_ = 0;
};

// Starts `server` on `home`, or skips the test when pyftpdlib is missing.
#define FTP_START_SERVER(server, home, options)                                                          \
  do {                                                                                                   \
    std::string why_;                                                                                    \
    bool missing_ = false;                                                                               \
    if (!(server).Start((home), (options), &why_, &missing_)) {                                          \
      if (missing_) GTEST_SKIP() << "python3-pyftpdlib is not installed (scripts/setup.sh installs it)"; \
      FAIL() << "FTP server did not start: " << why_;                                                    \
    }                                                                                                    \
  } while (0)

class ScriptedFtpServer {
 public:
  enum class Data { kNone, kSend, kReceive };
  struct Step {
    std::string expect;  // the command must start with this
    std::string reply;   // sent as is ("\r\n" included); "@PASV" answers with the data listener
    Data data = Data::kNone;
    std::string finalReply = "226 Transfer complete.\r\n";  // after a data step
  };
  // An empty greeting sends nothing: the server accepts and stays silent.
  ScriptedFtpServer(std::string greeting, std::vector<Step> steps);
  ~ScriptedFtpServer();
  ScriptedFtpServer(const ScriptedFtpServer&) = delete;
  ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }
  // Bytes that RETR steps send.
  void SetSendData(const std::string& data) { sendData_ = data; }
  // Command lines received (without CR LF), and bytes that STOR steps got.
  std::vector<std::string> Received() const;
  std::string Stored() const;
  // Steps whose command did not match.
  std::vector<std::string> Mismatches() const;

 private:
  static void* Main(void* self);
  void Run();
  bool ReadCommand(int fd, std::string* line);
  void DataStep(const Step& step);

  std::string greeting_;
  std::vector<Step> steps_;
  std::string sendData_;
  int listener_ = -1;
  int dataListener_ = -1;
  uint16_t port_ = 0;
  uint16_t dataPort_ = 0;
  pthread_t thread_{};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::vector<std::string> mismatches_;
  std::string stored_;
  std::string pending_;
};

class FullListener {
 public:
  FullListener();
  ~FullListener();
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  uint16_t port_ = 0;
};

// A closed port on 127.0.0.1: bound, never listened on.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace ftptest
