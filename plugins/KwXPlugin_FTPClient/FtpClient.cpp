/*
 * Speaks the control side of an FTP session: it opens the connection, sends one command line at a
 * time and turns the answer into a bool, a numeric code and a reply text. The command methods
 * check their arguments and go through Command, which sends the line and leaves the answer to
 * ReadReply. The connection state lives in control_, whose single reply buffer holds either the
 * server's last line or a local error text, so a result must be picked up before the next command.
 * Commands are refused while dataOpen_ is set.
 */
#include "FtpClient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <cinttypes>
#include <cstdlib>

#include "FtpConnection.h"

namespace {

bool HasLineBreak(const char* text) { return strpbrk(text, "\r\n") != nullptr; }

// The tests run left to right and stop at the terminating NUL, so a line shorter than three
// characters is not read past its end.
bool ThreeDigits(const char* text) {
  return text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9' && text[2] >= '0' && text[2] <= '9';
}

void Log(FtpConnection& c, const char* line, bool sent) {
  if (c.log != nullptr) c.log(line, sent, c.logUser);
}

}  // namespace

FtpClient::FtpClient() : control_(new FtpConnection) { control_->buffer.reset(new char[kFtpBufferSize]); }

FtpClient::~FtpClient() {
  FtpCloseSocket(control_->fd);
  delete control_;
}

// The error text takes the place of the server's reply, so LastReply serves local and remote
// failures alike.
void FtpClient::Fail(int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(control_->reply, sizeof(control_->reply), format, args);
  va_end(args);
  code_ = code;
}

bool FtpClient::Refuse(const char* text) {
  Fail(kFtpErrArgument, "%s", text);
  return false;
}

bool FtpClient::Connected() const { return control_->fd >= 0; }

const char* FtpClient::LastReply() const { return dataOpen_.load() ? nullptr : control_->reply; }

void FtpClient::SetTransferCallback(FtpTransferCallback callback, uint64_t threshold, void* user) {
  control_->onTransfer = callback;
  control_->threshold = threshold;
  control_->transferUser = user;
}

void FtpClient::SetIdleWait(int32_t timeoutMs, FtpIdleCallback callback, void* user) {
  control_->idleTimeoutMs = timeoutMs > 0 ? timeoutMs : kDefaultIdleTimeoutMs;
  control_->idle = callback;
  control_->idleUser = user;
}

void FtpClient::SetLogCallback(FtpLogCallback callback, void* user) {
  control_->log = callback;
  control_->logUser = user;
}

void FtpClient::SetConnMode(FtpConnMode mode) { control_->mode = mode; }

void FtpClient::SetPassiveUsesPeerAddress(bool on) { control_->passivePeerAddress = on; }

bool FtpClient::Connect(const char* host, int32_t timeoutMs) {
  FtpConnection& c = *control_;
  FtpCloseSocket(c.fd);
  c.direction = kFtpControl;
  // Bytes still buffered from an earlier connection would otherwise be taken for the new server's
  // greeting.
  c.readPos = c.available = 0;
  c.total = c.sinceCallback = 0;
  c.resume = 0;
  c.reply[0] = '\0';

  sockaddr_in address{};
  address.sin_family = AF_INET;
  uint16_t port = 0;
  if (const int32_t rc = FtpResolveHost(host, &address.sin_addr.s_addr, &port); rc != 0) {
    Fail(rc, rc == kFtpErrSetup ? "getservbyname: unknown service\n" : "gethostbyname: unknown host\n");
    return false;
  }
  address.sin_port = htons(port);

  c.fd = FtpNewSocket(c.reply, sizeof(c.reply));
  if (c.fd < 0) {
    code_ = kFtpErrSetup;
    return false;
  }
  // The limit is cut to whole seconds with a minimum of one: 2500 becomes 2000, 400 and 0 become
  // 1000. A negative value is passed on as -1.
  const int32_t waitMs = timeoutMs < 0 ? -1 : (timeoutMs / 1000 > 1 ? timeoutMs / 1000 : 1) * 1000;
  if (const int32_t rc = FtpConnectSocket(c.fd, address, waitMs, c.reply, sizeof(c.reply)); rc != 0) {
    code_ = rc;
    FtpCloseSocket(c.fd);
    return false;
  }
  // The server speaks first. A greeting that is not 2xx, such as 421, closes the socket again but
  // leaves its code and text to be read.
  if (!ReadReply('2')) {
    FtpCloseSocket(c.fd);
    return false;
  }
  return true;
}

// Reads one complete reply. The code is stored even when the first digit is not the expected one,
// which Login relies on.
bool FtpClient::ReadReply(char expected) {
  FtpConnection& c = *control_;
  auto readFailed = [&] {
    // Saved first, because the calls below may change errno.
    const int error = errno;
    char work[96];
    const char* reason = error == 0 ? "connection closed" : strerror_r(error, work, sizeof(work));
    fprintf(stderr, "Control socket read failed: %s\n", reason);
    Fail(kFtpErrRead, "Control socket read failed: %s\n", reason);
    return false;
  };
  if (FtpReadLine(c, c.reply, sizeof(c.reply)) < 0) return readFailed();
  Log(c, c.reply, false);
  if (!ThreeDigits(c.reply)) {
    code_ = kFtpErrRead;
    return false;
  }
  if (c.reply[3] == '-') {
    // A reply that opens with "230-" runs until a line starting with "230 ", so the code and the
    // space are compared together. Lines in between are logged and overwritten; only the last
    // stays in the reply buffer.
    char last[4] = {c.reply[0], c.reply[1], c.reply[2], ' '};
    do {
      if (FtpReadLine(c, c.reply, sizeof(c.reply)) < 0) return readFailed();
      Log(c, c.reply, false);
    } while (strncmp(c.reply, last, sizeof(last)) != 0);
  }
  code_ = (c.reply[0] - '0') * 100 + (c.reply[1] - '0') * 10 + (c.reply[2] - '0');
  return c.reply[0] == expected;
}

bool FtpClient::Command(const char* text, char expected, const char* shown) {
  // Returns before anything is written, so the reply and the code stay as they were.
  if (dataOpen_.load()) return false;
  if (strlen(text) > kMaxCommandText) return Refuse("Command too long\n");
  // CR LF ends a command, so a break inside the text would reach the server as a second command
  // and put the replies out of step.
  if (HasLineBreak(text)) return Refuse("Command contains CR or LF\n");
  FtpConnection& c = *control_;
  if (c.fd < 0) {
    Fail(kFtpErrWrite, "write: not connected\n");
    return false;
  }
  // The 3 extra bytes are for CR, LF and the terminating NUL.
  char line[kMaxCommandText + 3];
  const int length = snprintf(line, sizeof(line), "%s\r\n", text);
  Log(c, shown != nullptr ? shown : text, true);
  const ssize_t sent = FtpSendAll(c, line, static_cast<size_t>(length));
  // The line may have held a password, so it is wiped whether or not the send succeeded.
  explicit_bzero(line, sizeof(line));
  if (sent != length) {
    FtpSystemError("write", c.reply, sizeof(c.reply));
    code_ = kFtpErrWrite;
    return false;
  }
  return ReadReply(expected);
}

bool FtpClient::BuildCommand(char (&text)[kMaxCommandText + 2], const char* verb, const char* path) {
  if (path == nullptr) return Refuse("Missing path argument\n");
  // snprintf returns the length the full text would have had, so a path that was cut short is
  // noticed here and not sent.
  if (snprintf(text, sizeof(text), "%s %s", verb, path) > static_cast<int>(kMaxCommandText))
    return Refuse("Path too long\n");
  if (HasLineBreak(text)) return Refuse("Command contains CR or LF\n");
  return true;
}

bool FtpClient::PathCommand(const char* verb, const char* path, char expected) {
  char text[kMaxCommandText + 2];
  return BuildCommand(text, verb, path) && Command(text, expected);
}

bool FtpClient::Login(const char* user, const char* password) {
  if (user == nullptr || password == nullptr) return Refuse("Missing user or password\n");
  if (strlen(user) > kMaxLoginText || strlen(password) > kMaxLoginText) return Refuse("User or password too long\n");
  if (HasLineBreak(user) || HasLineBreak(password)) return Refuse("User or password contains CR or LF\n");
  char text[kMaxLoginText + 8];
  snprintf(text, sizeof(text), "USER %s", user);
  // A 331 leads on to PASS. A 230 makes Command return false, yet counts as success here and no
  // password is sent.
  if (!Command(text, '3')) return code_ >= 200 && code_ < 300;  // logged in without a password
  snprintf(text, sizeof(text), "PASS %s", password);
  // The log callback gets the masked text in place of the real line.
  const bool ok = Command(text, '2', "PASS ****");
  explicit_bzero(text, sizeof(text));
  return ok;
}

bool FtpClient::MakeDir(const char* path) { return PathCommand("MKD", path, '2'); }
bool FtpClient::RemoveDir(const char* path) { return PathCommand("RMD", path, '2'); }
bool FtpClient::ChangeDir(const char* path) { return PathCommand("CWD", path, '2'); }
bool FtpClient::ChangeDirUp() { return Command("CDUP", '2'); }
bool FtpClient::Delete(const char* path) { return PathCommand("DELE", path, '2'); }
bool FtpClient::Site(const char* command) { return PathCommand("SITE", command, '2'); }

bool FtpClient::Raw(const char* command, char expected) {
  if (command == nullptr) return Refuse("Missing command\n");
  return Command(command, expected);
}

bool FtpClient::Rename(const char* from, const char* to) {
  char renameFrom[kMaxCommandText + 2];
  char renameTo[kMaxCommandText + 2];
  // Both lines are built before the first is sent, so a bad new name is refused without leaving
  // the server waiting for RNTO. RNFR must be answered with 3xx.
  return BuildCommand(renameFrom, "RNFR", from) && BuildCommand(renameTo, "RNTO", to) && Command(renameFrom, '3') &&
         Command(renameTo, '2');
}

bool FtpClient::Size(const char* path, char type, uint64_t* size) {
  if (type != 'A' && type != 'I') {
    Fail(kFtpErrArgument, "Invalid mode %c\n", type);
    return false;
  }
  char sizeText[kMaxCommandText + 2];
  // Built before TYPE goes out, so a bad path does not change the server's transfer type.
  if (!BuildCommand(sizeText, "SIZE", path)) return false;
  char text[8];
  snprintf(text, sizeof(text), "TYPE %c", type);
  if (!Command(text, '2') || !Command(sizeText, '2')) return false;
  // The value follows the three digits and a space: "213 1048576" gives 1048576. The first
  // character is checked because strtoull would accept a sign or turn plain text into 0.
  const char* digits = control_->reply + 4;
  if (*digits < '0' || *digits > '9') {
    code_ = kFtpErrRead;
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(digits, &end, 10);
  // Set when the number does not fit into 64 bits.
  if (errno != 0) {
    code_ = kFtpErrRead;
    return false;
  }
  if (size != nullptr) *size = value;
  return true;
}

bool FtpClient::CurrentDir(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return Refuse("Missing buffer\n");
  if (!Command("PWD", '2')) return false;
  // The path is the text between the first two quotes: 257 "/data" gives /data. A longer path is
  // cut to size - 1 characters.
  const char* open = strchr(control_->reply, '"');
  const char* close = open != nullptr ? strchr(open + 1, '"') : nullptr;
  if (close == nullptr) {
    code_ = kFtpErrRead;
    return false;
  }
  size_t length = static_cast<size_t>(close - open - 1);
  if (length > size - 1) length = size - 1;
  memcpy(buffer, open + 1, length);
  buffer[length] = '\0';
  return true;
}

namespace {
// Copies the reply text from `from` up to the first character of `stops`.
void CopyUntil(const char* from, const char* stops, char* buffer, size_t size) {
  // size must be at least 1, which both callers check. With a space among the stops, "215 UNIX
  // Type: L8" yields "UNIX".
  size_t length = strcspn(from, stops);
  if (length > size - 1) length = size - 1;
  memcpy(buffer, from, length);
  buffer[length] = '\0';
}
}  // namespace

bool FtpClient::System(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return Refuse("Missing buffer\n");
  if (!Command("SYST", '2')) return false;
  CopyUntil(control_->reply + 4, " \r\n", buffer, size);
  return true;
}

bool FtpClient::ModTime(const char* path, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return Refuse("Missing buffer\n");
  if (!PathCommand("MDTM", path, '2')) return false;
  CopyUntil(control_->reply + 4, "\r\n", buffer, size);
  return true;
}

bool FtpClient::Quit() {
  if (control_->fd < 0) {
    snprintf(control_->reply, sizeof(control_->reply), "error: no anwser from server\n");
    return false;
  }
  const bool ok = Command("QUIT", '2');
  // The socket is closed whatever the server answered, so after a false result the client is
  // disconnected too.
  FtpCloseSocket(control_->fd);
  control_->readPos = control_->available = 0;
  return ok;
}
