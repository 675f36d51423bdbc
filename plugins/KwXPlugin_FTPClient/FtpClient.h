// FTP client (RFC 959): one object per server connection. It speaks the
// protocol on a TCP control connection and opens one data connection per
// transfer (passive mode by default, or port mode). Every call blocks the
// calling thread; every wait on the server is bounded by the idle time-out.
//
// Ownership and threads: an object belongs to whoever created it and is used
// by one thread at a time. LastReply() and Code() hold the outcome of the
// last operation for that thread: the last reply line and its three-digit
// code, or the text and negative code of a local failure. Only system error
// texts go to standard error (and the short-write notes of an upload to
// standard output); nothing else is printed, and a password is never shown
// in clear, not even to the log callback.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

// Result codes of a failed operation besides the server's reply codes.
enum : int32_t {
  kFtpErrArgument = -1,         // refused before anything was sent: missing, too long, CR/LF, bad mode
  kFtpErrSetup = -3,            // service lookup, socket creation or a socket option failed
  kFtpErrHostLookup = -4,       // host name lookup failed
  kFtpErrConnect = -5,          // connect failed, or waiting for it failed
  kFtpErrWrite = -6,            // writing a command on the control connection failed
  kFtpErrRead = -7,             // reading a reply failed, or the reply made no sense
  kFtpErrTransfer = -11,        // a transfer ended early on our side: local file, data connection, callback
  kFtpErrConnectTimeout = -13,  // connect did not complete within the time-out
};

enum class FtpConnMode { kPassive = 1, kPort = 2 };

// Called after data moved once `threshold` bytes have moved since the last
// call; `total` counts the whole transfer. 0 ends the transfer.
using FtpTransferCallback = int (*)(uint64_t total, void* user);
// Called when a wait for the server reached the idle time-out; nonzero waits
// once more, 0 gives up.
using FtpIdleCallback = int (*)(void* user);
// Sees every command sent (sent = true; a password shows as "PASS ****") and
// every reply line read, with its line end.
using FtpLogCallback = void (*)(const char* line, bool sent, void* user);

// The parts of a host text "name[:port]" (port: decimal, or a service name
// looked up for "tcp"; without one the service "ftp"). Returns 0, or
// kFtpErrSetup / kFtpErrHostLookup. Resolves names; no connection.
int32_t FtpResolveHost(const char* host, uint32_t* addressBe, uint16_t* port);

// The address and port of a passive reply: the six numbers after its first
// "(". False when they are missing or out of range.
bool FtpParsePassiveReply(const char* reply, uint32_t* addressBe, uint16_t* port);

struct FtpConnection;
struct sockaddr_in;

class FtpClient {
 public:
  static constexpr int32_t kDefaultIdleTimeoutMs = 30000;
  static constexpr int32_t kPortAcceptTimeoutMs = 30000;
  static constexpr size_t kMaxLoginText = 57;
  static constexpr size_t kMaxCommandText = 254;  // without the CR LF

  FtpClient();
  ~FtpClient();
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  // Host text as above; a negative time-out connects blocking, otherwise the
  // connect may take max(1, timeoutMs / 1000) whole seconds. The greeting
  // must be 2xx.
  bool Connect(const char* host, int32_t timeoutMs);
  bool Login(const char* user, const char* password);

  // Transfers; mode 'A' (ASCII) or 'I' (image). A download goes to a
  // temporary file beside the local file that replaces it only on success;
  // with a resume offset it appends to the local file instead. An upload with
  // a resume offset sends the local file from that offset.
  bool Get(const char* localPath, const char* remotePath, char mode, uint64_t resume = 0);
  bool Put(const char* localPath, const char* remotePath, char mode, uint64_t resume = 0);
  // Directory listings ("NLST", "LIST -aL") into a local file; path optional.
  bool NameList(const char* localPath, const char* path);
  bool List(const char* localPath, const char* path);
  // Copies a file from `source`'s server to `dest`'s server directly: `dest`
  // in passive mode, `source` told to connect there with "PORT".
  static bool Copy(FtpClient& source, const char* sourcePath, FtpClient& dest, const char* destPath, char mode);

  bool Size(const char* path, char type, uint64_t* size);
  bool MakeDir(const char* path);
  bool RemoveDir(const char* path);
  bool ChangeDir(const char* path);
  bool ChangeDirUp();
  bool Delete(const char* path);
  bool Rename(const char* from, const char* to);
  // Current directory: the text between the first two double quotes of the
  // reply, at most size - 1 characters.
  bool CurrentDir(char* buffer, size_t size);
  bool System(char* buffer, size_t size);                     // first word of the "SYST" reply
  bool ModTime(const char* path, char* buffer, size_t size);  // "MDTM" reply text after the code
  bool Site(const char* command);
  // Any command; succeeds when the reply's first digit is `expected`.
  bool Raw(const char* command, char expected);
  // "QUIT", then the control connection is closed.
  bool Quit();

  void SetTransferCallback(FtpTransferCallback callback, uint64_t threshold, void* user);
  // timeoutMs <= 0 restores the default.
  void SetIdleWait(int32_t timeoutMs, FtpIdleCallback callback, void* user);
  void SetLogCallback(FtpLogCallback callback, void* user);
  void SetConnMode(FtpConnMode mode);
  // Passive mode: connect to the control connection's peer address instead of
  // the address in the reply (the port is still the reply's).
  void SetPassiveUsesPeerAddress(bool on);

  // The reply buffer (last reply line or local error text); nullptr while a
  // data connection is open.
  const char* LastReply() const;
  int32_t Code() const { return code_; }
  bool Connected() const;

 private:
  enum class DataKind { kRetrieve, kStore, kNameList, kList };
  // Sends one command (at most kMaxCommandText characters, no CR or LF) and
  // reads its reply; `shown` replaces the text for the log callback.
  bool Command(const char* text, char expected, const char* shown = nullptr);
  // "verb path" into `text`; false after refusing a missing, too long or
  // CR/LF path.
  bool BuildCommand(char (&text)[kMaxCommandText + 2], const char* verb, const char* path);
  bool PathCommand(const char* verb, const char* path, char expected);
  bool ReadReply(char expected);
  bool Refuse(const char* text);
  bool Transfer(const char* localPath, const char* path, char mode, DataKind kind, uint64_t resume);
  bool OpenData(const char* command, int direction, char mode, FtpConnection** data);
  bool PassiveAddress(sockaddr_in* address);
  bool SendRestart();
  bool OpenPassive(const char* command, int direction, char mode, FtpConnection** data);
  bool OpenPort(const char* command, int direction, char mode, FtpConnection** data);
  bool AcceptPort(int listener, int direction, char mode, FtpConnection** data);
  bool CloseData(FtpConnection* data);
  FtpConnection* NewData(int fd, int direction, char mode);
  void Fail(int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));

  FtpConnection* control_;
  int32_t code_ = 0;
  std::atomic<bool> dataOpen_{false};
};
