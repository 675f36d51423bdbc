// The symbol library's side of a target's IDE link: one TCP connection that
// sends request frames and reads the replies, with escaping, sums and the
// "+"/"-" acknowledgements of the IDE protocol in its default mode. Every wait
// has a deadline; after any failure the link counts as broken and is not used
// again (the bytes on the wire can no longer be trusted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class KwSymLink {
 public:
  KwSymLink() = default;
  ~KwSymLink();
  KwSymLink(const KwSymLink&) = delete;
  KwSymLink& operator=(const KwSymLink&) = delete;

  // Connects to host:port and asks the packet buffer size. KWSYM_OK,
  // KWSYM_E_CONNECT or KWSYM_E_PROTOCOL.
  int32_t Connect(const char* host, uint16_t port, uint32_t connectMs, uint32_t replyMs);
  void Close();
  bool usable() const { return fd_ >= 0 && !broken_; }

  // One request and its reply. KWSYM_OK with the reply's status and data, or
  // KWSYM_E_LINK / KWSYM_E_PROTOCOL (the link is then broken).
  int32_t Call(const std::vector<uint8_t>& payload, uint8_t* status, std::vector<uint8_t>* data);

  // Memory of the target through "m" and "M", in pieces that fit its packet
  // buffer. KWSYM_OK, KWSYM_E_LINK or KWSYM_E_PROTOCOL.
  int32_t ReadMemory(uint32_t address, uint32_t length, uint8_t* out);
  int32_t WriteMemory(uint32_t address, uint32_t length, const uint8_t* in);

  // For tests: the encoded request frame of a payload.
  static std::vector<uint8_t> EncodeFrame(const std::vector<uint8_t>& payload);

 private:
  int32_t Fail(int32_t code);
  bool SendAll(const uint8_t* bytes, size_t length, uint64_t deadlineMs);
  bool ReadRaw(uint8_t* byte, uint64_t deadlineMs);
  bool ReadUnescaped(uint8_t* byte, uint64_t deadlineMs);
  // Reads one reply after the frame's acknowledgement; false when bytes are
  // missing. *sumOk tells whether its sum was right.
  bool ReadReply(uint64_t deadlineMs, uint8_t* status, std::vector<uint8_t>* data, bool* sumOk);

  int fd_ = -1;
  bool broken_ = true;
  uint32_t replyMs_ = 2000;
  uint32_t packetSize_ = 0;  // the target's packet buffer: largest payload + 1
  uint8_t rx_[512];
  size_t rxCount_ = 0;
  size_t rxPos_ = 0;
};
