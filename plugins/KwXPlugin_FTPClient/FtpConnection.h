// One socket of the FTP client: the control connection or a data connection,
// with its idle wait, its line buffer and its transfer counters. Private to
// the client (FtpClient.cpp, FtpTransfer.cpp, FtpSocket.cpp); a data
// connection lives only inside one transfer call.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <memory>

#include "FtpClient.h"

enum { kFtpControl = 0, kFtpDataRead = 1, kFtpDataWrite = 2 };
constexpr size_t kFtpBufferSize = 1024;
constexpr size_t kFtpReplySize = 256;

struct FtpConnection {
  int fd = -1;
  int direction = kFtpControl;
  FtpConnection* control = nullptr;          // data connections: whose final reply ends the transfer
  FtpConnMode mode = FtpConnMode::kPassive;  // control connection only

  // Line buffer (control connections) or ASCII conversion buffer (data).
  std::unique_ptr<char[]> buffer;
  size_t readPos = 0;
  size_t available = 0;

  int32_t idleTimeoutMs = FtpClient::kDefaultIdleTimeoutMs;
  FtpIdleCallback idle = nullptr;
  void* idleUser = nullptr;

  FtpTransferCallback onTransfer = nullptr;
  void* transferUser = nullptr;
  uint64_t threshold = 0;
  uint64_t total = 0;
  uint64_t sinceCallback = 0;
  bool stoppedByCallback = false;

  FtpLogCallback log = nullptr;
  void* logUser = nullptr;

  char reply[kFtpReplySize] = {};
  uint64_t resume = 0;
  bool passivePeerAddress = false;

  // Where texts of local failures go: the control connection's reply buffer.
  char* ReplyBuffer() { return control != nullptr ? control->reply : reply; }
};

// "label: system error text" on standard error and, when `out` is given, the
// same line into it.
void FtpSystemError(const char* label, char* out = nullptr, size_t size = 0);

// A TCP socket with close-on-exec and address reuse; -1 after reporting
// "socket" or "setsockopt" into `out`.
int FtpNewSocket(char* out, size_t size);
void FtpCloseSocket(int& fd);

// Connects `fd` to `address`, waiting at most `waitMs` (negative: until the
// system gives up). 0, kFtpErrConnect or kFtpErrConnectTimeout; the text of
// the failure goes into `out`. The socket is blocking again afterwards.
int32_t FtpConnectSocket(int fd, const sockaddr_in& address, int32_t waitMs, char* out, size_t size);

// Waits until the connection can be read (or written), bounded by its idle
// time-out and idle callback. False on time-out (errno ETIMEDOUT) or failure.
bool FtpWaitReady(FtpConnection& c, bool forWrite);

// Reads what is there, up to `size` bytes, after the idle wait. Returns the
// count, 0 at the end of the stream, -1 on failure or when the transfer
// callback ends the transfer (stoppedByCallback).
ssize_t FtpReceive(FtpConnection& c, void* data, size_t size);

// Sends all of `data` (waiting as needed, never raising SIGPIPE). Returns the
// bytes sent, less than `size` on failure, -1 when the transfer callback
// ends the transfer.
ssize_t FtpSendAll(FtpConnection& c, const void* data, size_t size);

// One line through the line buffer into `out` (a line ends at "\n"; "\r\n"
// is stored as "\n"; what does not fit into `size` - 1 is dropped up to the
// line end). The length, or -1 when nothing could be read.
int FtpReadLine(FtpConnection& c, char* out, size_t size);
