/*
 * Builds request frames and reads replies, over TCP or from captured bytes. Sums are taken over
 * unescaped bytes: encoding escapes last, and reading unescapes before it adds up. ReadReply works
 * on any ByteSource, so a socket and a stored stream share one decoder. A call sends a frame,
 * waits for its ack if the mode has acks, then reads the reply; the mode must match what the
 * server currently uses, or the two sides lose step.
 */
#include "IdeClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ideclient {

namespace {
bool NeedsEscape(uint8_t b) { return b == 0x10 || b == 0x11 || b == 0x13 || b == kEscape; }

// Clearing bit 0x40 undoes Escape, as none of the four escaped values has that bit: 1B 50 becomes
// 10. The timeout holds for each raw byte, so an escaped pair may wait twice as long.
bool NextUnescaped(ByteSource& source, bool escape, uint8_t* b, int timeoutMs) {
  if (!source.Next(b, timeoutMs)) return false;
  if (escape && *b == kEscape) {
    if (!source.Next(b, timeoutMs)) return false;
    *b &= static_cast<uint8_t>(~0x40);
  }
  return true;
}
}  // namespace

Bytes Escape(const Bytes& raw, bool escape) {
  Bytes out;
  for (uint8_t b : raw) {
    if (escape && NeedsEscape(b)) {
      out.push_back(kEscape);
      // 0x10 becomes 1B 50 and 0x1B becomes 1B 5B; no second byte is itself one that needs
      // escaping.
      out.push_back(b | 0x40);
    } else {
      out.push_back(b);
    }
  }
  return out;
}

Bytes FrameBody(const Bytes& payload, const Mode& mode, uint16_t sequence) {
  Bytes body;
  // The length leaves out itself and the sum: "bufLen" with a sequence number gives 6 + 2 = 8. It
  // has to fit in 16 bits.
  size_t length = payload.size() + (mode.sequence ? 2 : 0);
  AppendLe(&body, length, 2);
  if (mode.sequence) AppendLe(&body, sequence, 2);
  body.insert(body.end(), payload.begin(), payload.end());
  uint8_t sum = 0;
  // Covers length, sequence number and payload, modulo 256: payload "m" without sequence is 01 00
  // 6D, sum 6E.
  for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
  body.push_back(sum);
  return body;
}

Bytes EncodeFrame(const Bytes& payload, const Mode& mode, uint16_t sequence) {
  Bytes out{kStart};
  // The start byte stays outside the escaping, so with escaping on it is the one raw 0x10 in the
  // frame.
  Bytes body = Escape(FrameBody(payload, mode, sequence), mode.escape);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes EncodeReply(uint8_t status, const Bytes& data, const Mode& mode, uint16_t sequence) {
  Bytes raw;
  AppendLe(&raw, 1 + data.size() + (mode.sequence ? 2 : 0), 2);
  raw.push_back(status);
  // Unlike a frame's sum, a reply's sum skips the sequence number, though the length counts it.
  // Status 0 with data 80 00 and a sequence number has length 5 and sum 85.
  uint8_t sum = static_cast<uint8_t>(raw[0] + raw[1] + status);
  if (mode.sequence) AppendLe(&raw, sequence, 2);
  for (uint8_t b : data) sum = static_cast<uint8_t>(sum + b);
  raw.insert(raw.end(), data.begin(), data.end());
  raw.push_back(sum);
  return Escape(raw, mode.escape);
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

void AppendLe(Bytes* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t Le32(const Bytes& b, size_t offset) {
  // Too few bytes give a marker value instead of a read past the end; real data could hold the
  // same value.
  if (offset + 4 > b.size()) return 0xDEADBEEF;
  return b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) | (static_cast<uint32_t>(b[offset + 3]) << 24);
}

bool MemorySource::Next(uint8_t* byte, int) {
  if (pos_ >= bytes_.size()) return false;
  *byte = bytes_[pos_++];
  return true;
}

// True means that a whole reply was read, even with a wrong sum, so callers must check sumOk too.
// On false, the reply may be partly filled.
bool ReadReply(ByteSource& source, const Mode& mode, Reply* reply, int timeoutMs) {
  uint8_t lo, hi, status;
  if (!NextUnescaped(source, mode.escape, &lo, timeoutMs) || !NextUnescaped(source, mode.escape, &hi, timeoutMs) ||
      !NextUnescaped(source, mode.escape, &status, timeoutMs)) {
    return false;
  }
  uint32_t length = lo | (hi << 8);
  uint32_t head = 1 + (mode.sequence ? 2 : 0);
  // The length counts the status and any sequence number, so a smaller one cannot be a reply. With
  // a sequence number, length 5 leaves 5 - 3 = 2 data bytes.
  if (length < head) return false;
  uint8_t sum = static_cast<uint8_t>(lo + hi + status);
  reply->status = status;
  reply->sequence = 0;
  if (mode.sequence) {
    uint8_t s0, s1;
    if (!NextUnescaped(source, mode.escape, &s0, timeoutMs) || !NextUnescaped(source, mode.escape, &s1, timeoutMs)) {
      return false;
    }
    reply->sequence = static_cast<uint16_t>(s0 | (s1 << 8));
  }
  // Receive reads a repeated reply into the same object, so data of the refused try must go.
  reply->data.clear();
  for (uint32_t i = head; i < length; ++i) {
    uint8_t b;
    if (!NextUnescaped(source, mode.escape, &b, timeoutMs)) return false;
    reply->data.push_back(b);
    sum = static_cast<uint8_t>(sum + b);
  }
  uint8_t frameSum;
  if (!NextUnescaped(source, mode.escape, &frameSum, timeoutMs)) return false;
  reply->sumOk = frameSum == sum;
  return true;
}

Client::~Client() { Close(); }

bool Client::Connect(uint16_t port) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    Close();
    return false;
  }
  int on = 1;
  // Sends small frames and single ack bytes at once instead of holding them back to be merged.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  return true;
}

void Client::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  pending_.clear();
  pendingPos_ = 0;
}

bool Client::Next(uint8_t* byte, int timeoutMs) {
  if (pendingPos_ < pending_.size()) {
    *byte = pending_[pendingPos_++];
    return true;
  }
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // Timeout, error and, below, a closed peer all give false; callers cannot tell them apart.
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  uint8_t buffer[4096];
  ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
  if (n <= 0) return false;
  pending_.assign(buffer, buffer + n);
  // The first byte is handed out right here, so the next read starts at the second.
  pendingPos_ = 1;
  *byte = pending_[0];
  return true;
}

void Client::Unread(const Bytes& bytes) {
  // Drops the bytes already read, so that the returned ones stand directly before the unread rest:
  // with P Q R and P, Q read, giving back Q leaves Q R.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingPos_));
  pending_.insert(pending_.begin(), bytes.begin(), bytes.end());
  pendingPos_ = 0;
}

bool Client::SendRaw(const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, a closed peer would end the test process with SIGPIPE instead of an
    // error return.
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

int Client::ReadByte(int timeoutMs) {
  uint8_t b;
  return Next(&b, timeoutMs) ? b : -1;
}

bool Client::WaitClosed(int timeoutMs) {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  uint8_t buffer[256];
  // Peeking leaves data in place for later reads. Waiting data gives false at once, without
  // waiting on for the close.
  return recv(fd_, buffer, sizeof(buffer), MSG_PEEK) == 0;
}

bool Client::SendFrame(const Bytes& payload) {
  // Taken once, so that repeats carry the same number; it advances even when sending fails and
  // wraps from 65535 to 0.
  uint16_t seq = sequence++;
  if (!SendRaw(EncodeFrame(payload, mode, seq))) return false;
  if (!mode.ack) return true;
  for (int attempt = 0; attempt < 10; ++attempt) {
    int answer = ReadByte();
    if (answer == kAck) return true;
    // A timeout (-1) ends the call here too, as does any byte that is no ack.
    if (answer != kNak) return false;
    if (!SendRaw(Escape(FrameBody(payload, mode, seq), mode.escape))) return false;
  }
  return false;
}

bool Client::Receive(Reply* reply) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!ReadReply(*this, mode, reply)) return false;
    // Without acks there is no way to ask for a repeat, so a wrong sum is final.
    if (!mode.ack) return reply->sumOk;
    if (reply->sumOk) return SendRaw(Bytes{kAck});
    if (!SendRaw(Bytes{kNak})) return false;
  }
  return false;
}

Reply Client::Call(const Bytes& payload) {
  Reply reply;
  // Overrides a status that was already read, for instance when the sum stayed wrong.
  if (!SendFrame(payload) || !Receive(&reply)) reply.status = 0xFF;
  return reply;
}

}  // namespace ideclient
