// The server's own byte functions on a socket pair: frames are decoded in
// blocks from the receive buffer and replies escaped in blocks into the
// transmit buffer. Block edges are forced to every byte position by the size
// of the receive buffer, and by sending a frame in two parts. Also the range
// check of memory commands: areas that the core reserved against addresses
// that only the kernel knows.
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "ide_test_support.h"
#include "registry/MemoryAreas.h"
#include "support/WaitFor.h"

namespace idetest {
namespace {

using ideclient::Mode;

std::vector<Bytes> g_payloads;

// Keeps the arguments and sends them back as the reply's data.
void Echo(const void* args, uint32_t n, GdbConnection* c) {
  const auto* p = static_cast<const uint8_t*>(args);
  g_payloads.emplace_back(p, p + n);
  GdbReplyData(args, n, c);
}
const GdbCommand kEchoTable[] = {{"echo", 4, Echo}, {nullptr, 0, nullptr}};

// Everything that is in the socket, until the peer has closed it.
Bytes Drain(int fd) {
  Bytes out;
  uint8_t buffer[4096];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

uint32_t ModeBits(const Mode& m) {
  return (m.ack ? 0 : GDB_MODE_NO_ACK) | (m.sequence ? GDB_MODE_SEQUENCE : 0) | (m.escape ? 0 : GDB_MODE_NO_ESCAPE);
}

class BlockIo : public ::testing::Test {
 protected:
  void SetUp() override {
    GdbResetCommandTables();
    ASSERT_EQ(GdbAddCommandTable(kEchoTable), 1u);
    g_payloads.clear();
  }
  void TearDown() override {
    GdbSetServerSettings(GdbServerSettings{});
    GdbResetCommandTables();
  }

  // Runs one connection with a receive buffer of rxSize bytes over `input`
  // (sent whole, or in two parts split at `split`); what the server sent.
  Bytes Run(const Bytes& input, const Mode& mode, uint32_t rxSize, uint32_t packetSize, size_t split = SIZE_MAX) {
    GdbServerSettings s;
    s.readBufferSize = rxSize;
    s.writeBufferSize = 7;  // replies leave in several sends
    s.packetBufferSize = packetSize;
    GdbSetServerSettings(s);
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    GdbConnection* c = GdbConnectionCreate(fds[0]);
    EXPECT_NE(c, nullptr);
    c->mode = ModeBits(mode);
    const size_t first = split < input.size() ? split : input.size();
    EXPECT_EQ(send(fds[1], input.data(), first, 0), static_cast<ssize_t>(first));
    std::thread rest([&] {
      if (first < input.size()) {
        // The rest follows once the server has read the first part.
        int unread = 0;
        for (int ms = 0; ms < kwtest::kWaitDefaultMs && ioctl(fds[0], FIONREAD, &unread) == 0 && unread > 0; ++ms)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(send(fds[1], input.data() + first, input.size() - first, 0),
                  static_cast<ssize_t>(input.size() - first));
      }
      shutdown(fds[1], SHUT_WR);
    });
    GdbCommandLoop(c, nullptr, 0);
    rest.join();
    GdbConnectionDestroy(c);
    close(fds[0]);
    Bytes out = Drain(fds[1]);
    close(fds[1]);
    return out;
  }
};

// Escape bytes at the start, the end, in runs and alone; start bytes inside.
Bytes Data() {
  return Bytes{0x1B, 'a', 0x10, 0x11, 0x13, 0x1B, 0x1B, 'b', 'c', 0x5B, 0x50, 'd', 0x1B, 0x00, 0xFF, 0x1B};
}

TEST_F(BlockIo, FramesSplitAtEveryBytePositionDecodeAndEchoExactly) {
  const Mode modes[] = {Mode{true, false, true}, Mode{false, false, true}, Mode{true, true, true},
                        Mode{false, true, false}};
  for (const Mode& mode : modes) {
    Bytes payload = ideclient::Text("echo");
    const Bytes data = Data();
    payload.insert(payload.end(), data.begin(), data.end());
    Bytes input = ideclient::EncodeFrame(payload, mode, 0x1B10);
    if (mode.ack) input.push_back(ideclient::kAck);  // for the reply
    Bytes expected;
    if (mode.ack) expected.push_back(ideclient::kAck);
    const Bytes reply = ideclient::EncodeReply(GDB_STATUS_OK, data, mode, 0x1B10);
    expected.insert(expected.end(), reply.begin(), reply.end());
    const std::string what = std::string("ack ") + (mode.ack ? "on" : "off") + ", sequence " +
                             (mode.sequence ? "on" : "off") + ", escape " + (mode.escape ? "on" : "off");
    for (uint32_t rx = 1; rx <= input.size() + 1; ++rx) {
      g_payloads.clear();
      EXPECT_EQ(Run(input, mode, rx, 64), expected) << what << ", receive buffer " << rx;
      ASSERT_EQ(g_payloads.size(), 1u) << what << ", receive buffer " << rx;
      EXPECT_EQ(g_payloads[0], data) << what << ", receive buffer " << rx;
    }
    for (size_t split = 1; split < input.size(); ++split) {
      g_payloads.clear();
      EXPECT_EQ(Run(input, mode, 2048, 64, split), expected) << what << ", split at " << split;
      ASSERT_EQ(g_payloads.size(), 1u) << what << ", split at " << split;
    }
  }
}

TEST_F(BlockIo, WrongSumIsRefusedAndTooLongIsSummedBeyondTheBuffer) {
  const Mode mode;
  Bytes payload = ideclient::Text("echo");
  const Bytes data = Data();
  payload.insert(payload.end(), data.begin(), data.end());
  Bytes body = ideclient::FrameBody(payload, mode, 0);
  body.back() = static_cast<uint8_t>(body.back() + 1);
  Bytes bad{ideclient::kStart};
  const Bytes escaped = ideclient::Escape(body, true);
  bad.insert(bad.end(), escaped.begin(), escaped.end());
  for (uint32_t rx = 1; rx <= bad.size(); ++rx) {
    // A wrong sum: "-"; the second try is cut off by the end of the input.
    const Bytes out = Run(bad, mode, rx, 64);
    ASSERT_FALSE(out.empty()) << "receive buffer " << rx;
    EXPECT_EQ(out[0], ideclient::kNak) << "receive buffer " << rx;
    EXPECT_TRUE(g_payloads.empty());
  }
  // Longer than the packet buffer: taken in full (the sum holds), refused.
  Bytes tooLong = ideclient::EncodeFrame(payload, mode);
  tooLong.push_back(ideclient::kAck);
  Bytes expected{ideclient::kAck};
  const Bytes reply = ideclient::EncodeReply(GDB_STATUS_TOO_LONG, {}, mode);
  expected.insert(expected.end(), reply.begin(), reply.end());
  for (uint32_t rx = 1; rx <= tooLong.size(); ++rx) {
    EXPECT_EQ(Run(tooLong, mode, rx, 8), expected) << "receive buffer " << rx;
    EXPECT_TRUE(g_payloads.empty());
  }
}

// Memory commands on an area that the core reserved, beside memory that only
// the kernel's table knows; with the kernel's copy and with a native
// machine's.
class CoreAreaCommands : public LinkFixture, public testing::WithParamInterface<MemoryCopy> {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    page_ = sysconf(_SC_PAGESIZE);
    // Addresses outside the sanitizer's shadow memory and the usual areas.
    for (uint32_t address : {0x3E000000u, 0x5E000000u, 0x6E000000u}) {
      // A free page after the area, made ours below so that the test knows
      // what lies there.
      void* next = reinterpret_cast<void*>(static_cast<uintptr_t>(address) + kAreaSize);
      void* p = mmap(next, page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (p == MAP_FAILED) continue;
      if (p != next) {
        munmap(p, page_);
        continue;
      }
      area_ = static_cast<uint8_t*>(KwMapArea(address, kAreaSize, false));
      if (area_ != nullptr) {
        after_ = static_cast<uint8_t*>(p);
        break;
      }
      munmap(p, page_);
    }
    if (area_ == nullptr) GTEST_SKIP() << "no free place for a core area in this process";
  }
  void TearDown() override {
    if (area_ != nullptr) KwReleaseMemoryAreas();
    if (after_ != nullptr) munmap(after_, page_);
    LinkFixture::TearDown();
  }
  static constexpr uint32_t kAreaSize = 8192;
  uint8_t* area_ = nullptr;
  uint8_t* after_ = nullptr;
  long page_ = 0;
  MemoryCopyChoice copy_{GetParam()};
};
INSTANTIATE_TEST_SUITE_P(Copy, CoreAreaCommands, testing::Values(MemoryCopy::Kernel, MemoryCopy::Native),
                         MemoryCopyName);

TEST_P(CoreAreaCommands, WritesInsideTheAreaAndRefusesWhatTheKernelRefuses) {
  const Bytes data = {1, 2, 3, 4, 0x1B, 6, 7, 8};
  // Inside the area, up to its last byte.
  Call(Payload("M", {{reinterpret_cast<uintptr_t>(area_), 4}}, data));
  Call(Payload("M", {{reinterpret_cast<uintptr_t>(area_ + kAreaSize - 8), 4}}, data));
  Call(Payload("m", {{reinterpret_cast<uintptr_t>(area_ + kAreaSize - 8), 4}, {8, 2}}));
  // Across the end of the area into a page without access: refused by the
  // kernel's view, nothing written.
  Call(Payload("M", {{reinterpret_cast<uintptr_t>(area_ + kAreaSize - 4), 4}}, data));
  Call(Payload("m", {{reinterpret_cast<uintptr_t>(area_ + kAreaSize - 4), 4}, {8, 2}}));
  Run();
  auto out = Output();
  EXPECT_EQ(NextReply(out).status, GDB_STATUS_OK);
  EXPECT_EQ(NextReply(out).status, GDB_STATUS_OK);
  ideclient::Reply read = NextReply(out);
  EXPECT_EQ(read.status, GDB_STATUS_OK);
  EXPECT_EQ(read.data, data);
  EXPECT_EQ(NextReply(out).status, GDB_STATUS_FAILED);
  EXPECT_EQ(NextReply(out).status, GDB_STATUS_FAILED);
  EXPECT_EQ(memcmp(area_, data.data(), data.size()), 0);
  EXPECT_EQ(memcmp(area_ + kAreaSize - 8, data.data(), data.size()), 0);
}

TEST_P(CoreAreaCommands, ARangeThatLeavesTheAreaIsLeftToTheKernel) {
  // The page after the area is writable memory of the process, not of the
  // core: a write across the edge is the kernel's to allow.
  ASSERT_EQ(mprotect(after_, page_, PROT_READ | PROT_WRITE), 0);
  const Bytes data = {9, 8, 7, 6, 5, 4, 3, 2};
  Call(Payload("M", {{reinterpret_cast<uintptr_t>(area_ + kAreaSize - 4), 4}}, data));
  Call(Payload("M", {{reinterpret_cast<uintptr_t>(after_), 4}}, data));
  Run();
  auto out = Output();
  EXPECT_EQ(NextReply(out).status, GDB_STATUS_OK);
  EXPECT_EQ(NextReply(out).status, GDB_STATUS_OK);
  EXPECT_EQ(memcmp(area_ + kAreaSize - 4, data.data(), 4), 0);
  EXPECT_EQ(memcmp(after_, data.data(), data.size()), 0);
  // After the areas are released their addresses are unknown memory again.
  KwReleaseMemoryAreas();
  uint8_t* gone = area_;
  area_ = nullptr;
  uint8_t copy[4];
  EXPECT_EQ(GdbCopyMemory(copy, gone, 4), 0u);
}

}  // namespace
}  // namespace idetest
