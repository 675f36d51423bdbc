// Data connections and transfers of the FTP client: opening a data
// connection in passive or port mode, moving a file in ASCII or image mode,
// and the server-to-server copy.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <string>

#include "FtpClient.h"
#include "FtpConnection.h"
#include "kw_file.h"

namespace {

// Transfer passes its DataKind cast to int, so the values of that enum must keep matching these
// cases; a value other than 0, 1 or 2 becomes a listing.
const char* Verb(int kind) {
  switch (kind) {
    case 0: return "RETR";
    case 1: return "STOR";
    case 2: return "NLST";
    default: return "LIST -aL";
  }
}

// A new file beside `path` for a download, so that the file itself is only
// replaced once the download has succeeded. Created like fopen "w" would.
FILE* CreateBeside(const char* path, char mode, std::string* name) {
  // The counter is shared by all threads of the process and the pid separates processes, so
  // parallel downloads of one path get different names. For "a.txt" in process 812 the first name
  // is "a.txt.812-0.part".
  static std::atomic<unsigned> sequence{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = std::string(path) + "." + std::to_string(getpid()) + "-" + std::to_string(sequence.fetch_add(1)) + ".part";
    // O_EXCL makes the open fail when the name already exists, so a leftover file is never
    // overwritten and the loop goes on to the next number.
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      FILE* file = fdopen(fd, mode == 'I' ? "wb" : "w");
      if (file == nullptr) {
        close(fd);
        unlink(name->c_str());
      }
      return file;
    }
    // Only a name collision is worth another attempt. For other errors errno is left as it is,
    // because Transfer turns it into the message for the caller.
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// "PORT h1,h2,h3,h4,p1,p2" for an address and port.
void PortCommand(const sockaddr_in& address, char* text, size_t size) {
  // In host order the shifts yield the octets from first to last, whatever the byte order of the
  // machine. Port 50021 becomes "195,101", since 195 * 256 + 101 = 50021.
  const uint32_t host = ntohl(address.sin_addr.s_addr);
  const uint16_t port = ntohs(address.sin_port);
  snprintf(text, size, "PORT %u,%u,%u,%u,%u,%u", host >> 24, (host >> 16) & 0xFF, (host >> 8) & 0xFF, host & 0xFF,
           port >> 8, port & 0xFF);
}

// CR LF -> LF over a received stream; a CR at the end of one chunk waits for
// the next. Returns the bytes written to `out` (at most size + 1).
size_t FromNetworkText(const char* in, size_t size, char* out, bool* pendingCr) {
  // A CR is held back until the next byte shows whether it belongs to a line end: "a\r\nb\rc"
  // becomes "a\nb\rc". The extra byte of output arises when a CR held from the previous chunk
  // turns out to be a plain one. A CR still held at the end of the stream is left to the caller.
  size_t used = 0;
  for (size_t i = 0; i < size; ++i) {
    const char b = in[i];
    if (*pendingCr) {
      *pendingCr = false;
      if (b != '\n') out[used++] = '\r';
    }
    if (b == '\r') {
      *pendingCr = true;
    } else {
      out[used++] = b;
    }
  }
  return used;
}

// LF -> CR LF into the data connection's 1024-byte buffer, sent whenever it
// is full. The three notes tell where a short write happened.
class TextSender {
 public:
  explicit TextSender(FtpConnection& data) : data_(data) {}
  // Returns false once a send has failed; the transfer must then stop. Bytes left in the buffer
  // after the last call go out only through Finish.
  bool Add(const char* in, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      if (in[i] == '\n') {
        if (used_ == kFtpBufferSize && !Flush(1)) return false;
        data_.buffer[used_++] = '\r';
        // CR and LF may fall into different sends: with 1023 bytes used, the CR fills the buffer,
        // it is flushed, and the LF becomes the first byte of the next one.
        if (used_ == kFtpBufferSize && !Flush(2)) return false;
      } else if (used_ == kFtpBufferSize && !Flush(1)) {
        return false;
      }
      data_.buffer[used_++] = in[i];
    }
    return true;
  }
  bool Finish() { return used_ == 0 || Flush(3); }

 private:
  // Needs the buffer that NewData allocates for mode 'A' only, so Add must not be used on an image
  // transfer.
  bool Flush(int site) {
    const ssize_t sent = FtpSendAll(data_, data_.buffer.get(), used_);
    if (sent != static_cast<ssize_t>(used_)) {
      if (!data_.stoppedByCallback) printf("write(%d) returned %d, errno = %d\n", site, static_cast<int>(sent), errno);
      return false;
    }
    used_ = 0;
    return true;
  }
  FtpConnection& data_;
  size_t used_ = 0;
};

}  // namespace

// Takes over a connected socket and gives it the timeout, callbacks and threshold of the control
// connection. The result belongs to the caller until CloseData deletes it.
FtpConnection* FtpClient::NewData(int fd, int direction, char mode) {
  auto* data = new FtpConnection;
  data->fd = fd;
  data->direction = direction;
  data->control = control_;
  if (mode == 'A') data->buffer.reset(new char[kFtpBufferSize]);
  data->idleTimeoutMs = control_->idleTimeoutMs;
  data->idle = control_->idle;
  data->idleUser = control_->idleUser;
  data->onTransfer = control_->onTransfer;
  data->transferUser = control_->transferUser;
  data->threshold = control_->threshold;
  dataOpen_.store(true);
  return data;
}

// The data connection is closed before the reply is read, because the close is what tells the
// server that an upload has ended; waiting for the reply first would block both sides. `data` is
// invalid afterwards, and the result tells only whether the server confirmed with a 2xx reply.
bool FtpClient::CloseData(FtpConnection* data) {
  shutdown(data->fd, SHUT_RDWR);
  FtpCloseSocket(data->fd);
  delete data;
  dataOpen_.store(false);
  return ReadReply('2');
}

// Must run directly before the transfer command, after PASV or PORT, since the offset applies to
// the command that follows. An offset of 0 sends nothing and counts as success.
bool FtpClient::SendRestart() {
  if (control_->resume == 0) return true;
  char text[40];
  snprintf(text, sizeof(text), "REST %" PRIu64, control_->resume);
  return Command(text, '3');
}

bool FtpClient::PassiveAddress(sockaddr_in* address) {
  if (!Command("PASV", '2')) return false;
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  if (!FtpParsePassiveReply(control_->reply, &address->sin_addr.s_addr, &address->sin_port)) {
    code_ = kFtpErrRead;
    return false;
  }
  // The parser delivers the port in host order, while connect and PortCommand expect network
  // order.
  address->sin_port = htons(address->sin_port);
  if (control_->passivePeerAddress) {
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(control_->fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
      FtpSystemError("getpeername", control_->reply, sizeof(control_->reply));
      code_ = kFtpErrSetup;
      return false;
    }
    // Only the port of the reply is used here. This helps with a server behind address translation
    // that reports an address unreachable from outside.
    address->sin_addr = peer.sin_addr;
  }
  return true;
}

bool FtpClient::OpenPassive(const char* command, int direction, char mode, FtpConnection** data) {
  sockaddr_in address;
  if (!PassiveAddress(&address) || !SendRestart()) return false;
  int fd = FtpNewSocket(control_->reply, sizeof(control_->reply));
  if (fd < 0) {
    code_ = kFtpErrSetup;
    return false;
  }
  // With l_onoff at 0, close returns at once and the kernel still delivers the queued bytes in the
  // background.
  const linger noLinger{0, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof(noLinger)) != 0) {
    FtpSystemError("setsockopt", control_->reply, sizeof(control_->reply));
    code_ = kFtpErrSetup;
    FtpCloseSocket(fd);
    return false;
  }
  // The data connection is made before the command goes out, so that a
  // failed connect leaves no reply of the server waiting on the control
  // connection.
  if (const int32_t rc = FtpConnectSocket(fd, address, control_->idleTimeoutMs, control_->reply, kFtpReplySize)) {
    code_ = rc;
    FtpCloseSocket(fd);
    return false;
  }
  // A 1xx reply means that the server starts the transfer. Until then no FtpConnection owns the
  // socket, so it is closed here on refusal.
  if (!Command(command, '1')) {
    FtpCloseSocket(fd);
    return false;
  }
  *data = NewData(fd, direction, mode);
  return true;
}

bool FtpClient::OpenPort(const char* command, int direction, char mode, FtpConnection** data) {
  // The listener uses the local address of the control connection, which is one the server is
  // already talking to.
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  if (getsockname(control_->fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    FtpSystemError("getsockname", control_->reply, sizeof(control_->reply));
    code_ = kFtpErrSetup;
    return false;
  }
  int listener = FtpNewSocket(control_->reply, sizeof(control_->reply));
  if (listener < 0) {
    code_ = kFtpErrSetup;
    return false;
  }
  // Port 0 lets the kernel choose a free port; the second getsockname, after bind, finds out which
  // one to announce.
  local.sin_port = 0;
  // The error text is made before the socket is closed, because closing could change errno.
  auto failed = [&](const char* label) {
    FtpSystemError(label, control_->reply, sizeof(control_->reply));
    code_ = kFtpErrSetup;
    FtpCloseSocket(listener);
    return false;
  };
  if (bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return failed("bind");
  // Listening has to start before PORT goes out; a connection that arrives before accept4 then
  // waits in the queue.
  if (listen(listener, 1) != 0) return failed("listen");
  length = sizeof(local);
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) return failed("getsockname");

  char text[48];
  PortCommand(local, text, sizeof(text));
  if (!Command(text, '2') || !SendRestart() || !Command(command, '1')) {
    FtpCloseSocket(listener);
    return false;
  }
  // AcceptPort takes over the listener and closes it on every path.
  return AcceptPort(listener, direction, mode, data);
}

// Waits for the server's data connection, or for a reply on the control
// connection that tells it will not come.
bool FtpClient::AcceptPort(int listener, int direction, char mode, FtpConnection** data) {
  pollfd fds[2] = {{listener, POLLIN, 0}, {control_->fd, POLLIN, 0}};
  // Bytes of a reply already read into the control buffer are invisible to poll. In that case the
  // listener is only checked once, without waiting.
  const bool replyWaiting = control_->readPos < control_->available;
  int ready;
  while ((ready = poll(fds, 2, replyWaiting ? 0 : kPortAcceptTimeoutMs)) < 0 && errno == EINTR) {
  }
  if (ready < 0) {
    FtpSystemError("select", control_->reply, sizeof(control_->reply));
    code_ = kFtpErrConnect;
    FtpCloseSocket(listener);
    return false;
  }
  // The data connection is looked at first: for a short transfer the final reply may be there as
  // well, and it stays unread for CloseData.
  if (fds[0].revents & POLLIN) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int error = errno;
    FtpCloseSocket(listener);
    if (fd < 0) {
      errno = error;
      FtpSystemError("accept", control_->reply, sizeof(control_->reply));
      code_ = kFtpErrConnect;
      return false;
    }
    *data = NewData(fd, direction, mode);
    return true;
  }
  FtpCloseSocket(listener);
  if (replyWaiting || ready > 0) {
    ReadReply('2');
    // Without a data connection even a good reply is a failure: 226 becomes kFtpErrConnect, while
    // 425 or a negative code is kept as the more exact reason.
    if (code_ >= 0 && code_ < 400) code_ = kFtpErrConnect;
    return false;
  }
  Fail(kFtpErrConnectTimeout, "timed out waiting for connection\n");
  return false;
}

// The type is sent before each transfer, so a mode left over from an earlier one has no effect.
bool FtpClient::OpenData(const char* command, int direction, char mode, FtpConnection** data) {
  char text[8];
  snprintf(text, sizeof(text), "TYPE %c", mode);
  if (!Command(text, '2')) return false;
  if (control_->mode == FtpConnMode::kPort) return OpenPort(command, direction, mode, data);
  return OpenPassive(command, direction, mode, data);
}

bool FtpClient::Transfer(const char* localPath, const char* path, char mode, DataKind kind, uint64_t resume) {
  if (mode != 'A' && mode != 'I') {
    Fail(kFtpErrArgument, "Invalid mode %c\n", mode);
    return false;
  }
  const bool download = kind != DataKind::kStore;
  if ((kind == DataKind::kRetrieve || kind == DataKind::kStore) && (path == nullptr || path[0] == '\0'))
    return Refuse("Missing path argument for file transfer\n");
  if (localPath == nullptr || localPath[0] == '\0') return Refuse("Missing local file\n");
  char command[kMaxCommandText + 2];
  const char* verb = Verb(static_cast<int>(kind));
  if (path == nullptr) {
    snprintf(command, sizeof(command), "%s", verb);
  } else if (!BuildCommand(command, verb, path)) {
    return false;
  }
  // Checked before any local file is opened or created, so a call without a connection leaves
  // nothing behind.
  if (control_->fd < 0) {
    Fail(kFtpErrWrite, "write: not connected\n");
    return false;
  }

  std::string partial;
  FILE* file = nullptr;
  // A resumed download appends to the file itself, with no partial file, so a failure keeps what
  // has arrived. Append mode ignores `resume`, which must therefore equal the present length of
  // the file for the parts to join.
  if (download && resume != 0) {
    file = KwFopenRegularFile(localPath, mode == 'I' ? "ab" : "a");
  } else if (download) {
    file = CreateBeside(localPath, mode, &partial);
  } else {
    file = KwFopenRegularFile(localPath, mode == 'I' ? "rb" : "r");
    if (file != nullptr && resume != 0 && fseeko(file, static_cast<off_t>(resume), SEEK_SET) != 0) {
      // fclose may change errno, which the message below still needs.
      const int error = errno;
      fclose(file);
      file = nullptr;
      errno = error;
    }
  }
  if (file == nullptr) {
    char work[96];
    Fail(kFtpErrTransfer, "%s\n", strerror_r(errno, work, sizeof(work)));
    return false;
  }
  auto dropPartial = [&] {
    if (!partial.empty()) unlink(partial.c_str());
  };

  control_->resume = resume;
  FtpConnection* data = nullptr;
  const int direction = download ? kFtpDataRead : kFtpDataWrite;
  const bool opened = OpenData(command, direction, mode, &data);
  // Reset whether or not the opening succeeded, so that no later transfer sends a stale REST.
  control_->resume = 0;
  if (!opened) {
    fclose(file);
    dropPartial();
    return false;
  }

  // What ended the transfer early on our side, if anything.
  char localError[kFtpReplySize] = {};
  // Only the first error is kept, since later ones are mostly its consequences.
  auto noteError = [&](const char* label) {
    if (localError[0] == '\0') FtpSystemError(label, localError, sizeof(localError));
  };
  auto noteText = [&](const char* text) {
    if (localError[0] == '\0') snprintf(localError, sizeof(localError), "%s\n", text);
  };
  // Reads errno, so it must follow the failed call closely. The callback is asked about first
  // because a stop by it need not set errno.
  auto noteDataFailure = [&](const char* label) {
    if (data->stoppedByCallback) {
      noteText("transfer ended by the transfer callback");
    } else if (errno == ETIMEDOUT) {
      noteText(download ? "timed out reading the data connection" : "timed out writing the data connection");
    } else {
      noteError(label);
    }
  };

  char chunk[kFtpBufferSize];
  if (download) {
    char text[kFtpBufferSize + 1];
    bool pendingCr = false;
    for (;;) {
      const ssize_t n = FtpReceive(*data, chunk, sizeof(chunk));
      if (n == 0) break;
      if (n < 0) {
        noteDataFailure("read");
        break;
      }
      const char* out = chunk;
      size_t size = static_cast<size_t>(n);
      if (mode == 'A') {
        size = FromNetworkText(chunk, size, text, &pendingCr);
        out = text;
      }
      if (fwrite(out, 1, size, file) != size) {
        noteError("localfile write");
        break;
      }
    }
    // A file whose last byte is a CR would otherwise lose it, as no further chunk comes to release
    // it.
    if (pendingCr && localError[0] == '\0' && fputc('\r', file) == EOF) noteError("localfile write");
    // Buffered data may reach the disk only now, so a full disk can first show up here.
    if (fclose(file) != 0) noteError("localfile write");
  } else {
    TextSender text(*data);
    for (;;) {
      const size_t n = fread(chunk, 1, sizeof(chunk), file);
      if (n == 0) {
        if (ferror(file)) noteError("localfile read");
        break;
      }
      if (mode == 'A') {
        if (!text.Add(chunk, n)) {
          noteDataFailure("write");
          break;
        }
        continue;
      }
      const ssize_t sent = FtpSendAll(*data, chunk, n);
      if (sent != static_cast<ssize_t>(n)) {
        if (!data->stoppedByCallback)
          printf("short write: passed %d, wrote %d\n", static_cast<int>(n), static_cast<int>(sent));
        noteDataFailure("write");
        break;
      }
    }
    if (mode == 'A' && localError[0] == '\0' && !text.Finish()) noteDataFailure("write");
    fclose(file);
  }

  // Done even after a local error, to take the server's final reply off the control connection;
  // the next command would otherwise read it as its own.
  bool ok = CloseData(data);
  if (localError[0] != '\0') {
    // The server's final reply may well be 2xx after we stopped early: the
    // transfer still failed.
    Fail(kFtpErrTransfer, "%s", localError);
    ok = false;
  }
  if (!partial.empty()) {
    // The partial file lies in the same directory, so the rename replaces the target in one step
    // and readers see either the old or the complete new file.
    if (ok && rename(partial.c_str(), localPath) != 0) {
      char work[96];
      Fail(kFtpErrTransfer, "rename: %s\n", strerror_r(errno, work, sizeof(work)));
      ok = false;
    }
    if (!ok) dropPartial();
  }
  return ok;
}

bool FtpClient::Get(const char* localPath, const char* remotePath, char mode, uint64_t resume) {
  return Transfer(localPath, remotePath, mode, DataKind::kRetrieve, resume);
}

bool FtpClient::Put(const char* localPath, const char* remotePath, char mode, uint64_t resume) {
  return Transfer(localPath, remotePath, mode, DataKind::kStore, resume);
}

bool FtpClient::NameList(const char* localPath, const char* path) {
  return Transfer(localPath, path, 'A', DataKind::kNameList, 0);
}

bool FtpClient::List(const char* localPath, const char* path) {
  return Transfer(localPath, path, 'A', DataKind::kList, 0);
}

// The file goes directly from one server to the other, and this process only drives the two
// control connections: `dest` listens through PASV, and `source` gets that address by PORT.
bool FtpClient::Copy(FtpClient& source, const char* sourcePath, FtpClient& dest, const char* destPath, char mode) {
  if (mode != 'A' && mode != 'I') {
    source.Fail(kFtpErrArgument, "Invalid mode %c\n", mode);
    return false;
  }
  char retrieve[kMaxCommandText + 2];
  char store[kMaxCommandText + 2];
  // Both commands are built before anything is sent, so a bad path leaves both servers untouched.
  if (!source.BuildCommand(retrieve, "RETR", sourcePath) || !dest.BuildCommand(store, "STOR", destPath)) return false;

  char type[8];
  snprintf(type, sizeof(type), "TYPE %c", mode);
  sockaddr_in address;
  if (!dest.Command(type, '2') || !source.Command(type, '2') || !dest.PassiveAddress(&address)) return false;
  char text[48];
  PortCommand(address, text, sizeof(text));
  // STOR goes first, so that the destination is ready when RETR makes the source connect.
  if (!source.Command(text, '2') || !dest.Command(store, '1')) return false;
  // If the source refuses, STOR has to be aborted. A 4xx answer to ABOR, such as 426, belongs to
  // STOR, and one more reply is then due.
  if (!source.Command(retrieve, '1')) {
    // The destination waits for a connection that will not come.
    if (dest.Command("ABOR", '2') || dest.code_ < 400 || dest.code_ >= 500) return false;
    dest.ReadReply('2');  // the aborted STOR answered first; this is ABOR's reply
    return false;
  }
  // Both replies are read before they are combined; a direct && would leave the source's reply
  // unread whenever the destination failed.
  const bool stored = dest.ReadReply('2');
  const bool sent = source.ReadReply('2');
  return stored && sent;
}
