// A small client of the IDE protocol, written from the frame format alone:
// request frames (start byte 0x10, length, optional sequence number,
// payload, sum), replies (length, status, optional sequence number, data,
// sum), escaping of 0x10, 0x11, 0x13 and 0x1B, and "+"/"-" acknowledgements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ideclient {

using Bytes = std::vector<uint8_t>;

struct Mode {
  bool ack = true;        // "+"/"-" after frames and replies
  bool sequence = false;  // frames and replies carry sequence numbers
  bool escape = true;     // bytes after the start byte are escaped
};

constexpr uint8_t kStart = 0x10;
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kAck = '+';
constexpr uint8_t kNak = '-';

Bytes Escape(const Bytes& raw, bool escape);
// The unescaped frame body: length, [sequence], payload, sum.
Bytes FrameBody(const Bytes& payload, const Mode& mode, uint16_t sequence);
// Start byte and the escaped body.
Bytes EncodeFrame(const Bytes& payload, const Mode& mode, uint16_t sequence = 0);
// An escaped reply as the target sends it (for building expectations).
Bytes EncodeReply(uint8_t status, const Bytes& data, const Mode& mode, uint16_t sequence = 0);

Bytes Text(const std::string& text);
void AppendLe(Bytes* out, uint64_t value, int bytes);
uint32_t Le32(const Bytes& b, size_t offset);

struct Reply {
  uint8_t status = 0xFF;
  uint16_t sequence = 0;
  Bytes data;
  bool sumOk = false;
};

// Reads bytes from somewhere; false when none came within the time.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool Next(uint8_t* byte, int timeoutMs) = 0;
};

// A captured byte stream.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)) {}
  bool Next(uint8_t* byte, int) override;
  size_t Remaining() const { return bytes_.size() - pos_; }

 private:
  Bytes bytes_;
  size_t pos_ = 0;
};

// How long a read waits for each byte by default: generous, for a busy or
// emulated machine; only a failing test waits that long.
constexpr int kByteWaitMs = 20000;

// Reads one reply, unescaping as the mode says; false when bytes are missing.
bool ReadReply(ByteSource& source, const Mode& mode, Reply* reply, int timeoutMs = kByteWaitMs);

// A TCP client on 127.0.0.1.
class Client : public ByteSource {
 public:
  ~Client() override;
  bool Connect(uint16_t port);
  void Close();
  bool connected() const { return fd_ >= 0; }

  bool Next(uint8_t* byte, int timeoutMs) override;
  // Gives bytes back: the next reads return them first (for looking ahead).
  void Unread(const Bytes& bytes);
  bool SendRaw(const Bytes& bytes);
  // -1 when nothing came.
  int ReadByte(int timeoutMs = kByteWaitMs);
  // True when the peer closed the connection within the time.
  bool WaitClosed(int timeoutMs);

  // Sends a frame; with acknowledgement waits for "+" and sends again after
  // "-" (without the start byte), at most 10 times.
  bool SendFrame(const Bytes& payload);
  // Reads a reply and acknowledges it ("+", or "-" on a wrong sum and reads
  // again).
  bool Receive(Reply* reply);
  // SendFrame + Receive; status 0xFF when anything failed.
  Reply Call(const Bytes& payload);
  Reply Call(const std::string& payload) { return Call(Text(payload)); }

  Mode mode;
  uint16_t sequence = 1;  // of the next frame

 private:
  int fd_ = -1;
  Bytes pending_;
  size_t pendingPos_ = 0;
};

}  // namespace ideclient
