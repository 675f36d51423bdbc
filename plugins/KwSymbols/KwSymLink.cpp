/*
 * Talks to an IDE server over TCP with escaped, checksummed frames that the receiver acknowledges
 * with "+" or rejects with "-". Connect opens the socket and asks for the peer's packet size,
 * which the memory transfers need to split a range into commands. Each command goes through Call,
 * which encodes and sends the frame, waits for the acknowledgement and reads the reply. A
 * transport or framing failure inside Call marks the link broken, and Connect sets it up afresh.
 * Nothing here locks, so calls on one link must not overlap.
 */
#include "KwSymLink.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "KwLittleEndian.h"
#include "KwSymbols.h"
#include "kw_clock.h"

namespace {

constexpr uint8_t kStart = 0x10;
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kAck = '+';
constexpr uint8_t kNak = '-';
constexpr int kTries = 3;
// The smallest packet buffer that leaves room for a memory command's head.
constexpr uint32_t kMinPacketSize = 16;

bool NeedsEscape(uint8_t b) { return b == 0x10 || b == 0x11 || b == 0x13 || b == kEscape; }

// Keeps the start byte out of a frame's body. The four escaped values all have bit 0x40 clear, so
// setting it is reversible: 0x10 goes out as 1B 50, and 0x1B as 1B 5B.
void PutEscaped(std::vector<uint8_t>* out, uint8_t b) {
  if (NeedsEscape(b)) {
    out->push_back(kEscape);
    out->push_back(static_cast<uint8_t>(b | 0x40));
  } else {
    out->push_back(b);
  }
}

// Clamped to 0 because poll takes a negative time-out as "wait forever".
int RemainingMs(uint64_t deadlineMs) {
  uint64_t now = KwMonotonicMs();
  return now >= deadlineMs ? 0 : static_cast<int>(deadlineMs - now);
}

// Waits for the socket; false on time-out or error.
bool WaitFor(int fd, short events, uint64_t deadlineMs) {
  for (;;) {
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, RemainingMs(deadlineMs));
    // A hang-up or error counts as ready, so that the following socket call reports the real
    // cause.
    if (rc > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (rc == 0) return false;
    // After a signal the loop recomputes the remaining time, so interruptions do not extend the
    // deadline.
    if (errno != EINTR) return false;
  }
}

bool ResolveIpv4(const char* host, in_addr* out) {
  if (inet_pton(AF_INET, host, out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return false;
  *out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return true;
}

}  // namespace

KwSymLink::~KwSymLink() { Close(); }

// Can be called repeatedly. Dropping the buffered bytes keeps a new connection from reading the
// rest of an old reply.
void KwSymLink::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  broken_ = true;
  rxCount_ = rxPos_ = 0;
}

// Leaves the socket open; only the flag changes, because the position in the byte stream can no
// longer be relied on.
int32_t KwSymLink::Fail(int32_t code) {
  broken_ = true;
  return code;
}

int32_t KwSymLink::Connect(const char* host, uint16_t port, uint32_t connectMs, uint32_t replyMs) {
  Close();
  replyMs_ = replyMs;
  in_addr address{};
  if (host == nullptr || port == 0 || !ResolveIpv4(host, &address)) return KWSYM_E_CONNECT;
  // Non-blocking, so that connecting, sending and receiving wait only in poll, under a deadline.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return KWSYM_E_CONNECT;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr = address;
  const uint64_t deadline = KwMonotonicMs() + connectMs;
  if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    int error = 0;
    socklen_t length = sizeof(error);
    // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded.
    if (errno != EINPROGRESS || !WaitFor(fd_, POLLOUT, deadline) ||
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      Close();
      return KWSYM_E_CONNECT;
    }
  }
  int one = 1;
  // Without this, small frames and one-byte acknowledgements could be held back to be merged with
  // later data.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  broken_ = false;

  // The packet buffer size tells how much one memory command may carry; a
  // peer that does not answer it is no IDE server.
  uint8_t status = 0xFF;
  std::vector<uint8_t> data;
  const char name[] = "bufLen";
  // The length 6 leaves out the terminating NUL.
  if (Call(std::vector<uint8_t>(name, name + 6), &status, &data) != KWSYM_OK || status != 0 || data.size() != 2 ||
      LeGet16(data.data()) < kMinPacketSize) {
    Close();
    return KWSYM_E_PROTOCOL;
  }
  packetSize_ = LeGet16(data.data());
  return KWSYM_OK;
}

// The sum covers the two length bytes and the payload before escaping, modulo 256. A payload of
// the single byte 0x10 has length 01 00 and sum 0x11, and goes out as 10 01 00 1B 50 1B 51.
std::vector<uint8_t> KwSymLink::EncodeFrame(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame;
  frame.reserve(payload.size() * 2 + 8);
  frame.push_back(kStart);
  uint8_t head[2];
  LePut16(head, static_cast<uint16_t>(payload.size()));
  uint8_t sum = static_cast<uint8_t>(head[0] + head[1]);
  PutEscaped(&frame, head[0]);
  PutEscaped(&frame, head[1]);
  for (uint8_t b : payload) {
    sum = static_cast<uint8_t>(sum + b);
    PutEscaped(&frame, b);
  }
  PutEscaped(&frame, sum);
  return frame;
}

bool KwSymLink::SendAll(const uint8_t* bytes, size_t length, uint64_t deadlineMs) {
  size_t done = 0;
  while (done < length) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that could end the host process.
    ssize_t n = send(fd_, bytes + done, length - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd_, POLLOUT, deadlineMs)) continue;
    return false;
  }
  return true;
}

// Bytes beyond the one returned stay in rx_, so an acknowledgement and a reply that arrive
// together are both consumed in order.
bool KwSymLink::ReadRaw(uint8_t* byte, uint64_t deadlineMs) {
  while (rxPos_ >= rxCount_) {
    ssize_t n = recv(fd_, rx_, sizeof(rx_), 0);
    if (n > 0) {
      rxCount_ = static_cast<size_t>(n);
      rxPos_ = 0;
      break;
    }
    if (n == 0) return false;  // the peer closed the connection
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd_, POLLIN, deadlineMs)) continue;
    return false;
  }
  *byte = rx_[rxPos_++];
  return true;
}

bool KwSymLink::ReadUnescaped(uint8_t* byte, uint64_t deadlineMs) {
  if (!ReadRaw(byte, deadlineMs)) return false;
  if (*byte != kEscape) return true;
  if (!ReadRaw(byte, deadlineMs)) return false;
  *byte = static_cast<uint8_t>(*byte & ~0x40);
  return true;
}

// Returns false when the stream fails, but true with sumOk false for a complete reply with a wrong
// sum. Such a reply is read to its end so that the repeated one starts at a frame boundary. The
// length counts the status: 3 means the status and two data bytes.
bool KwSymLink::ReadReply(uint64_t deadlineMs, uint8_t* status, std::vector<uint8_t>* data, bool* sumOk) {
  uint8_t head[2];
  if (!ReadUnescaped(&head[0], deadlineMs) || !ReadUnescaped(&head[1], deadlineMs)) return false;
  const uint16_t length = LeGet16(head);
  if (length == 0) return false;  // a reply always carries its status
  uint8_t sum = static_cast<uint8_t>(head[0] + head[1]);
  if (!ReadUnescaped(status, deadlineMs)) return false;
  sum = static_cast<uint8_t>(sum + *status);
  data->resize(length - 1u);
  for (uint8_t& b : *data) {
    if (!ReadUnescaped(&b, deadlineMs)) return false;
    sum = static_cast<uint8_t>(sum + b);
  }
  uint8_t given = 0;
  if (!ReadUnescaped(&given, deadlineMs)) return false;
  *sumOk = given == sum;
  return true;
}

// KWSYM_OK means only that a valid reply arrived; the caller must still check status. A payload
// rejected for its size leaves the link usable.
int32_t KwSymLink::Call(const std::vector<uint8_t>& payload, uint8_t* status, std::vector<uint8_t>* data) {
  if (!usable()) return KWSYM_E_LINK;
  if (payload.empty() || (packetSize_ != 0 && payload.size() >= packetSize_)) return KWSYM_E_ARGUMENT;
  // One deadline covers all repeats of the frame and the reply.
  const uint64_t deadline = KwMonotonicMs() + replyMs_;
  const std::vector<uint8_t> frame = EncodeFrame(payload);
  // The frame: sent again after "-".
  bool accepted = false;
  for (int attempt = 0; attempt < kTries && !accepted; ++attempt) {
    if (!SendAll(frame.data(), frame.size(), deadline)) return Fail(KWSYM_E_LINK);
    uint8_t answer = 0;
    // Read raw, since acknowledgements are single bytes outside any frame.
    if (!ReadRaw(&answer, deadline)) return Fail(KWSYM_E_LINK);
    if (answer == kAck)
      accepted = true;
    else if (answer != kNak)
      return Fail(KWSYM_E_PROTOCOL);
  }
  if (!accepted) return Fail(KWSYM_E_PROTOCOL);
  // The reply: asked again with "-" when its sum is wrong.
  for (int attempt = 0; attempt < kTries; ++attempt) {
    bool sumOk = false;
    if (!ReadReply(deadline, status, data, &sumOk)) return Fail(KWSYM_E_LINK);
    const uint8_t answer = sumOk ? kAck : kNak;
    if (!SendAll(&answer, 1, deadline)) return Fail(KWSYM_E_LINK);
    if (sumOk) return KWSYM_OK;
  }
  return Fail(KWSYM_E_PROTOCOL);
}

// With a packet size of 256, 600 bytes are read as 256, 256 and 88. On failure, out may already
// hold the earlier pieces; length 0 sends nothing.
int32_t KwSymLink::ReadMemory(uint32_t address, uint32_t length, uint8_t* out) {
  if (!usable()) return KWSYM_E_LINK;
  const uint32_t piece = std::min<uint32_t>(packetSize_, 0xFFFF);
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = std::min(piece, length - done);
    std::vector<uint8_t> payload = {'m', 0, 0, 0, 0, 0, 0};
    LePut32(&payload[1], address + done);
    LePut16(&payload[5], static_cast<uint16_t>(n));
    uint8_t status = 0xFF;
    std::vector<uint8_t> data;
    if (int32_t rc = Call(payload, &status, &data)) return rc;
    // Returned without Fail: the exchange itself was complete, so the link stays usable after a
    // refused address.
    if (status != 0 || data.size() != n) return KWSYM_E_PROTOCOL;
    memcpy(out + done, data.data(), n);
    done += n;
  }
  return KWSYM_OK;
}

int32_t KwSymLink::WriteMemory(uint32_t address, uint32_t length, const uint8_t* in) {
  if (!usable()) return KWSYM_E_LINK;
  // The payload ("M", address, bytes) must stay below the packet buffer size.
  const uint32_t piece = packetSize_ - 6;
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = std::min(piece, length - done);
    std::vector<uint8_t> payload(5 + n);
    payload[0] = 'M';
    LePut32(&payload[1], address + done);
    memcpy(&payload[5], in + done, n);
    uint8_t status = 0xFF;
    std::vector<uint8_t> data;
    // Pieces already written stay written when a later one fails.
    if (int32_t rc = Call(payload, &status, &data)) return rc;
    if (status != 0) return KWSYM_E_PROTOCOL;
    done += n;
  }
  return KWSYM_OK;
}
