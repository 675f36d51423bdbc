/*
 * Does the socket work below the FTP protocol: it turns host texts and passive replies into
 * addresses, opens and connects sockets, and moves bytes and lines. FtpReceive and FtpSendAll go
 * through FtpWaitReady before each system call, which bounds the wait, and then report the moved
 * bytes to CountMoved, where the transfer callback can end a data transfer. FtpReadLine sits on
 * FtpReceive and keeps surplus bytes in the connection's buffer for its next call.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "FtpConnection.h"

namespace {

constexpr size_t kMaxHostName = 255;

// Service or decimal port for "tcp"; 0 when unknown.
uint16_t ServicePort(const char* service) {
  if (service[0] != '\0' && strspn(service, "0123456789") == strlen(service)) {
    // Five digits are enough for 65535, and the limit keeps strtol far from overflow. Leading
    // zeros count: "00021" is port 21, "000021" is refused.
    if (strlen(service) > 5) return 0;
    const long value = strtol(service, nullptr, 10);
    return value > 0 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
  }
  servent entry;
  servent* found = nullptr;
  // Backing store for the strings that `entry` points to; the reentrant lookup is used because
  // several threads may resolve at once.
  char work[1024];
  if (getservbyname_r(service, "tcp", &entry, work, sizeof(work), &found) != 0 || found == nullptr) return 0;
  return ntohs(static_cast<uint16_t>(found->s_port));
}

}  // namespace

void FtpSystemError(const char* label, char* out, size_t size) {
  char text[128];
  // This form of strerror_r returns the text and may leave `text` unused, so only the returned
  // pointer counts. Call this function right after the failure, before anything else can change
  // errno.
  const char* reason = strerror_r(errno, text, sizeof(text));
  fprintf(stderr, "%s: %s\n", label, reason);
  if (out != nullptr && size > 0) snprintf(out, size, "%s: %s\n", label, reason);
}

int32_t FtpResolveHost(const char* host, uint32_t* addressBe, uint16_t* port) {
  if (host == nullptr) return kFtpErrHostLookup;
  const char* colon = strchr(host, ':');
  const size_t nameLength = colon != nullptr ? static_cast<size_t>(colon - host) : strlen(host);
  if (nameLength == 0 || nameLength > kMaxHostName) return kFtpErrHostLookup;
  char name[kMaxHostName + 1];
  memcpy(name, host, nameLength);
  name[nameLength] = '\0';

  // Done before the name lookup, so an unknown service fails without waiting for a name server.
  const uint16_t servicePort = ServicePort(colon != nullptr ? colon + 1 : "ftp");
  if (servicePort == 0) {
    fprintf(stderr, "getservbyname: no port for \"%s\"\n", colon != nullptr ? colon + 1 : "ftp");
    return kFtpErrSetup;
  }

  in_addr numeric;
  // A numeric address needs no resolver.
  if (inet_aton(name, &numeric) != 0) {
    *addressBe = numeric.s_addr;
  } else {
    addrinfo hints{};
    // IPv4 only, because the result is read as a sockaddr_in below; the first address found is
    // used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(name, nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
      fprintf(stderr, "gethostbyname: %s\n", gai_strerror(rc));
      return kFtpErrHostLookup;
    }
    *addressBe = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
  }
  *port = servicePort;
  return 0;
}

bool FtpParsePassiveReply(const char* reply, uint32_t* addressBe, uint16_t* port) {
  if (reply == nullptr) return false;
  const char* p = strchr(reply, '(');
  if (p == nullptr) return false;
  ++p;
  uint8_t bytes[6];
  for (int i = 0; i < 6; ++i) {
    unsigned value = 0;
    int digits = 0;
    // The digit limit keeps the value at 9999 or less, so it cannot overflow before the range
    // check.
    while (*p >= '0' && *p <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      ++p;
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    bytes[i] = static_cast<uint8_t>(value);
    if (i < 5) {
      if (*p != ',') return false;
      ++p;
    }
  }
  uint32_t host = 0;
  for (int i = 0; i < 4; ++i) host = (host << 8) | bytes[i];
  *addressBe = htonl(host);
  *port = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  return true;
}

int FtpNewSocket(char* out, size_t size) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    FtpSystemError("socket", out, size);
    return -1;
  }
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    // Reported before the close, which could change errno.
    FtpSystemError("setsockopt", out, size);
    close(fd);
    return -1;
  }
  return fd;
}

// Resets the caller's variable, so a second call does nothing and cannot close a descriptor number
// that was reused meanwhile.
void FtpCloseSocket(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

int32_t FtpConnectSocket(int fd, const sockaddr_in& address, int32_t waitMs, char* out, size_t size) {
  // A non-blocking connect returns at once, and poll can then bound the wait. The old flags are
  // kept to be put back after success.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    FtpSystemError("connect", out, size);
    return kFtpErrConnect;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // A connect interrupted by a signal goes on in the background, so EINTR is waited for like
    // EINPROGRESS instead of calling connect again.
    if (errno != EINPROGRESS && errno != EINTR) {
      FtpSystemError("connect", out, size);
      return kFtpErrConnect;
    }
    pollfd p{fd, POLLOUT, 0};
    int ready;
    while ((ready = poll(&p, 1, waitMs < 0 ? -1 : waitMs)) < 0 && errno == EINTR) {
    }
    if (ready < 0) {
      FtpSystemError("select", out, size);
      return kFtpErrConnect;
    }
    if (ready == 0) {
      fprintf(stderr, "connect: timed out\n");
      if (out != nullptr) snprintf(out, size, "connect: timed out\n");
      return kFtpErrConnectTimeout;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    // Being writable only says that the attempt has ended; SO_ERROR tells how. The value goes into
    // errno because FtpSystemError takes its text from there.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
      errno = error;
      FtpSystemError("connect", out, size);
      return kFtpErrConnect;
    }
  }
  fcntl(fd, F_SETFL, flags);
  return 0;
}

bool FtpWaitReady(FtpConnection& c, bool forWrite) {
  for (;;) {
    pollfd p{c.fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int ready = poll(&p, 1, c.idleTimeoutMs);
    // Also true for an error or a hang-up on the socket; the recv or send that follows then
    // reports it.
    if (ready > 0) return true;
    if (ready < 0) {
      if (errno == EINTR) continue;
      FtpSystemError("select", c.ReplyBuffer(), kFtpReplySize);
      return false;
    }
    if (c.idle != nullptr && c.idle(c.idleUser) != 0) continue;
    // Lets callers tell a time-out from other failures; no text is written to the reply buffer in
    // this case.
    errno = ETIMEDOUT;
    return false;
  }
}

namespace {
// Counts bytes moved on a data connection and lets the transfer callback
// decide whether the transfer goes on.
bool CountMoved(FtpConnection& c, size_t moved) {
  // Commands and replies are not transfer data and never reach the callback.
  if (c.direction == kFtpControl) return true;
  c.total += moved;
  c.sinceCallback += moved;
  if (c.onTransfer != nullptr && c.threshold > 0 && c.sinceCallback >= c.threshold) {
    if (c.onTransfer(c.total, c.transferUser) == 0) {
      c.stoppedByCallback = true;
      return false;
    }
    // Starts again from zero, not from the excess. With a threshold of 1024 and pieces of 600
    // bytes, the callback comes at 1200, and next at 2400.
    c.sinceCallback = 0;
  }
  return true;
}
}  // namespace

ssize_t FtpReceive(FtpConnection& c, void* data, size_t size) {
  for (;;) {
    if (!FtpWaitReady(c, false)) return -1;
    const ssize_t n = recv(c.fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && !CountMoved(c, static_cast<size_t>(n))) return -1;
    return n;
  }
}

ssize_t FtpSendAll(FtpConnection& c, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t sent = 0;
  while (sent < size) {
    if (!FtpWaitReady(c, true)) break;
    const ssize_t n = send(c.fd, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    sent += static_cast<size_t>(n);
  }
  // Counted once per call, not per send, and also for a part sent before a failure. A stop by the
  // callback wins: the result is -1 even if everything was sent.
  if (sent > 0 && !CountMoved(c, sent)) return -1;
  return static_cast<ssize_t>(sent);
}

int FtpReadLine(FtpConnection& c, char* out, size_t size) {
  size_t length = 0;
  bool any = false;
  for (;;) {
    // Refills only when the buffer is used up, so several reply lines that arrive in one piece are
    // handed out one per call.
    if (c.readPos == c.available) {
      c.readPos = c.available = 0;
      const ssize_t n = FtpReceive(c, c.buffer.get(), kFtpBufferSize);
      if (n <= 0) {
        // recv does not set errno at the end of the stream; clearing it keeps an old value from
        // looking like the reason.
        if (n == 0) errno = 0;
        if (!any) return -1;
        break;  // the last line had no line end
      }
      c.available = static_cast<size_t>(n);
    }
    const char* start = c.buffer.get() + c.readPos;
    const size_t waiting = c.available - c.readPos;
    const char* end = static_cast<const char*>(memchr(start, '\n', waiting));
    const size_t take = end != nullptr ? static_cast<size_t>(end - start) + 1 : waiting;
    // One byte stays free for the NUL. `size` must be at least 1, or this subtraction wraps
    // around.
    const size_t room = size - 1 - length;
    const size_t copied = take < room ? take : room;
    memcpy(out + length, start, copied);
    length += copied;
    // Moves by the whole piece, not by what was copied; that is how the rest of an overlong line
    // is dropped.
    c.readPos += take;
    any = true;
    if (end != nullptr) break;
  }
  out[length] = '\0';
  // "220 ok\r\n" of 8 characters becomes "220 ok\n" of 7. A line cut short by `size` may have no
  // line end at all.
  if (length >= 2 && out[length - 2] == '\r' && out[length - 1] == '\n') {
    out[length - 2] = '\n';
    out[--length] = '\0';
  }
  return static_cast<int>(length);
}
