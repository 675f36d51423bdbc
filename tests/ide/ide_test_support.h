// Doubles and helpers of the IDE tests: a connection without socket whose
// byte hooks read a prepared input and keep what the server sent, a capture
// of the log lines, and the choice of the kernel's copy under the memory
// commands.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "IdeClient.h"
#include "ide/GdbServer.h"

namespace idetest {

using ideclient::Bytes;

// Server byte hooks over memory: GetChar takes the next input byte and marks
// the connection closed (socket -1) when the input is used up.
class MemoryLink {
 public:
  MemoryLink();   // installs the hooks
  ~MemoryLink();  // restores the server's own functions
  void Feed(const Bytes& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
  void Feed(uint8_t byte) { input_.push_back(byte); }
  const Bytes& sent() const { return sent_; }
  int flushes() const { return flushes_; }

 private:
  static uint32_t Get(GdbConnection* c, uint8_t* byte, uint32_t timeoutMs);
  static void Put(GdbConnection* c, uint32_t byte);
  static void Flush(GdbConnection* c);
  Bytes input_;
  size_t pos_ = 0;
  Bytes sent_;
  int flushes_ = 0;
};

// Captures every log line while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& text) const;
  int Count(const std::string& text) const;

 private:
  static void Sink(uint32_t level, const char* text);
};

// A connection without socket, driven through a MemoryLink.
class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs the command loop until the input is used up.
  void Run();
  // What the server sent, as a stream to read acks and replies from.
  ideclient::MemorySource Output() const { return ideclient::MemorySource(link_->sent()); }
  // Input of one call: frame, and "+" for its reply when acknowledging.
  void Call(const Bytes& payload, const ideclient::Mode& mode = {}, uint16_t sequence = 0);
  void Call(const std::string& payload) { Call(ideclient::Text(payload)); }
  // Reads the "+" of a frame (with acknowledgement) and the reply.
  ideclient::Reply NextReply(ideclient::MemorySource& out, const ideclient::Mode& mode = {});

  GdbServerSettings settings_;
  MemoryLink* link_ = nullptr;
  GdbConnection* c_ = nullptr;
};

// The kernel's copy under the memory commands: its own, or the double of a
// native machine's (NativeMemoryCopy.h), the path that an emulated lane, where
// the kernel refuses the copy, would otherwise never run. Memory tests run
// with both (a test parameter).
enum class MemoryCopy { Kernel, Native };
std::string MemoryCopyName(const testing::TestParamInfo<MemoryCopy>& info);
void PrintTo(MemoryCopy copy, std::ostream* out);

// Puts the chosen copy in force while it lives, production after.
class MemoryCopyChoice {
 public:
  explicit MemoryCopyChoice(MemoryCopy copy);
  ~MemoryCopyChoice();
  MemoryCopyChoice(const MemoryCopyChoice&) = delete;
  MemoryCopyChoice& operator=(const MemoryCopyChoice&) = delete;
};

Bytes Payload(const std::string& name, std::initializer_list<std::pair<uint64_t, int>> fields, const Bytes& tail = {});

}  // namespace idetest
