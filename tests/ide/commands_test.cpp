// Built-in commands on memory of the test, without socket.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "ide_test_support.h"
#include "kw_crc32.h"

namespace idetest {
namespace {

using ideclient::Mode;

uint64_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Fixture with three kinds of memory for the commands: a patterned buffer that can be read and
// written, a read-only page, and a hole directly behind that page. Tests queue frames with Call,
// let the server work through them in Run, and then read the replies from Output in the order of
// the calls.
class Commands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // 7 is odd, so the 256 values all differ modulo 256: index 0 gives 1, index 36 gives 253, and
    // index 37 gives 260, stored as 4. A read from a wrong offset therefore returns wrong bytes.
    for (size_t i = 0; i < sizeof(buffer_); ++i) buffer_[i] = static_cast<uint8_t>(i * 7 + 1);
    long page = sysconf(_SC_PAGESIZE);
    // Both pages come from one mapping and the second is then given back. That puts the hole
    // exactly at the end of the read-only page, which the tests across the edge depend on.
    void* p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    readOnly_ = static_cast<uint8_t*>(p);
    unmapped_ = readOnly_ + page;
    ASSERT_EQ(munmap(unmapped_, page), 0);
    ASSERT_EQ(mprotect(readOnly_, page, PROT_READ), 0);
    page_ = page;
  }
  void TearDown() override {
    // Only the first page is released. The second went in SetUp, and its address may belong to
    // another mapping by now.
    munmap(readOnly_, page_);
    LinkFixture::TearDown();
  }
  uint8_t buffer_[256];
  uint8_t* readOnly_ = nullptr;
  uint8_t* unmapped_ = nullptr;
  long page_ = 0;
};

// The memory commands, with the kernel's copy and with a native machine's.
class MemoryCommands : public Commands, public testing::WithParamInterface<MemoryCopy> {
  // As a member it is built from the test's parameter before SetUp runs and destroyed after
  // TearDown, so one choice covers the whole test.
  MemoryCopyChoice copy_{GetParam()};
};
INSTANTIATE_TEST_SUITE_P(Copy, MemoryCommands, testing::Values(MemoryCopy::Kernel, MemoryCopy::Native), MemoryCopyName);

TEST_P(MemoryCommands, MemoryWriteAndReadRoundTrip) {
  // 0x10 and 0x11 travel as the escape pairs 0x1B 0x50 and 0x1B 0x51, so the round trip covers
  // escaping in both directions too.
  Bytes data = {0xDE, 0xAD, 0xBE, 0xEF, 0x10, 0x11};
  // A pair in Payload is a value and its width in bytes. "M" and "m" carry a 4-byte address, so
  // buffer_ must lie below 4 GiB for them to reach it; "64M" and "64m" carry 8 bytes. The read
  // length is 2 bytes wide in both forms.
  Call(Payload("M", {{Addr(buffer_ + 10), 4}}, data));
  Call(Payload("m", {{Addr(buffer_ + 10), 4}, {6, 2}}));
  Call(Payload("64M", {{Addr(buffer_ + 100), 8}}, data));
  Call(Payload("64m", {{Addr(buffer_ + 100), 8}, {6, 2}}));
  Run();
  auto out = Output();
  EXPECT_EQ(NextReply(out).status, GDB_STATUS_OK);
  EXPECT_EQ(NextReply(out).data, data);
  EXPECT_EQ(NextReply(out).status, GDB_STATUS_OK);
  EXPECT_EQ(NextReply(out).data, data);
  EXPECT_EQ(memcmp(buffer_ + 10, data.data(), data.size()), 0);
  EXPECT_EQ(memcmp(buffer_ + 100, data.data(), data.size()), 0);
}

TEST_P(MemoryCommands, BadArgumentsAndAddressesGetStatusFour) {
  // Each payload breaks one rule: the argument size, the length or the access to the memory. The
  // read at unmapped_ - 2 has two readable bytes and two in the hole, and it is refused as a whole
  // instead of being shortened.
  struct {
    const char* what;
    Bytes payload;
  } cases[] = {
      {"m with 6 bytes and length 0", Payload("m", {{Addr(buffer_), 4}, {0, 2}})},
      {"m with 7 bytes", Payload("m", {{Addr(buffer_), 4}, {4, 2}, {0, 1}})},
      {"m with 5 bytes", Payload("m", {{Addr(buffer_), 4}, {4, 1}})},
      {"m longer than the packet buffer", Payload("m", {{Addr(buffer_), 4}, {65, 2}})},
      {"m of unmapped memory", Payload("m", {{Addr(unmapped_), 4}, {4, 2}})},
      {"m across the end of a mapping", Payload("m", {{Addr(unmapped_ - 2), 4}, {4, 2}})},
      {"m at address 0", Payload("m", {{0, 4}, {4, 2}})},
      {"M with 3 bytes", Payload("M", {{0, 3}})},
      {"M without data", Payload("M", {{Addr(buffer_), 4}})},
      {"M into read-only memory", Payload("M", {{Addr(readOnly_), 4}}, Bytes{1, 2})},
      {"M into unmapped memory", Payload("M", {{Addr(unmapped_), 4}}, Bytes{1, 2})},
      {"64m with 9 bytes", Payload("64m", {{Addr(buffer_), 8}, {4, 1}})},
      {"64M with 7 bytes", Payload("64M", {{0, 7}})},
      {"crcMem with 11 bytes", Payload("crcMem", {{Addr(buffer_), 8}, {4, 3}})},
      {"crcMem of unmapped memory", Payload("crcMem", {{Addr(unmapped_), 8}, {16, 4}})},
      {"db with 13 bytes", Payload("db", {{0, 4}, {0, 4}, {0, 4}, {0, 1}})},
      {"DB with a length beyond its data", Payload("DB", {{0, 4}, {0, 4}, {0, 4}, {3, 2}}, Bytes{1, 2})},
      {"db without a handler", Payload("db", {{0, 4}, {0, 4}, {0, 4}, {4, 2}})},
  };
  // All cases share one connection, so a refused command must leave it usable for the next.
  // Replies come back in the order of the calls, which lets the second loop pair them with their
  // descriptions.
  for (const auto& k : cases) Call(k.payload);
  Run();
  auto out = Output();
  for (const auto& k : cases) EXPECT_EQ(NextReply(out).status, GDB_STATUS_FAILED) << k.what;
  // The frames themselves are intact, so each one counts as received although its command fails.
  EXPECT_EQ(c_->framesReceived, sizeof(cases) / sizeof(cases[0]));
  // A fresh anonymous page is zero, so a 0 here shows that the refused write of 1 and 2 did not
  // arrive.
  EXPECT_EQ(readOnly_[0], 0);
}

// 64 bytes is the upper limit for one read with this packet buffer; the table of bad arguments has
// the same command with 65, which fails.
TEST_P(MemoryCommands, ReadOfExactlyThePacketBufferSize) {
  uint8_t big[64];
  for (int i = 0; i < 64; ++i) big[i] = static_cast<uint8_t>(i);
  Call(Payload("m", {{Addr(big), 4}, {64, 2}}));
  Run();
  auto out = Output();
  EXPECT_EQ(NextReply(out).data, Bytes(big, big + 64));
}

TEST_P(MemoryCommands, CrcOverMemory) {
  Call(Payload("crcMem", {{Addr(buffer_), 8}, {200, 4}}));
  // Length 0 is valid here and gives the sum 0, whereas "m" with length 0 fails.
  Call(Payload("crcMem", {{Addr(buffer_), 8}, {0, 4}}));
  Run();
  auto out = Output();
  EXPECT_EQ(ideclient::Le32(NextReply(out).data, 0), KwCrc32(buffer_, 200));
  EXPECT_EQ(ideclient::Le32(NextReply(out).data, 0), 0u);
}

TEST_F(Commands, FastWriteNeedsTheSettingAndSilencesWrites) {
  Call("fWrMem");
  Run();
  auto refused = Output();
  EXPECT_EQ(NextReply(refused).data, Bytes{0});
  // The refusal must also leave the mode bit clear, or later writes would go unanswered.
  EXPECT_EQ(c_->mode & GDB_MODE_FAST_WRITE, 0u);

  settings_.fastWriteMemory = true;
  GdbSetServerSettings(settings_);
  // A new link gives the second part empty input and output, while c_ stays the same connection.
  delete link_;
  link_ = new MemoryLink();
  Call("fWrMem");
  // No "+" is fed behind these two frames, because a silent write sends no reply that would have
  // to be acknowledged. The second one goes to unmapped memory: in this mode even a failed write
  // is not reported.
  link_->Feed(ideclient::EncodeFrame(Payload("M", {{Addr(buffer_), 4}}, Bytes{9, 8, 7}), Mode{}));
  link_->Feed(ideclient::EncodeFrame(Payload("M", {{Addr(unmapped_), 4}}, Bytes{1}), Mode{}));
  Call(Payload("M", {{0, 3}}));  // too short: answered even now
  // This read is how the test learns that the first silent write took effect.
  Call(Payload("m", {{Addr(buffer_), 4}, {3, 2}}));
  Run();
  auto out = Output();
  EXPECT_EQ(NextReply(out).data, Bytes{1});
  uint8_t ack;
  ASSERT_TRUE(out.Next(&ack, 0));  // the silent writes are still acknowledged as frames
  ASSERT_TRUE(out.Next(&ack, 0));
  EXPECT_EQ(NextReply(out).status, GDB_STATUS_FAILED);
  EXPECT_EQ(NextReply(out).data, (Bytes{9, 8, 7}));
  // An empty rest proves that neither silent write produced a status reply.
  EXPECT_EQ(out.Remaining(), 0u);
}

// What a runtime handler was called with. The handlers below fill it in and the tests compare it
// with the fields of the request.
struct BlockCall {
  Bytes data;
  uint32_t runtime, selector, value16, value1, value2, length;
};
BlockCall g_last;
// Return value of both handlers: 1 lets the command succeed, 0 turns its reply into
// GDB_STATUS_FAILED.
uint32_t g_result = 1;

// The handler is given the address of the buffer to fill as a 32-bit number. The pattern starts at
// 0xA0, so a request for 3 bytes must come back as A0 A1 A2, which shows that the reply is taken
// from this buffer.
uint32_t BlockRead(uint32_t address, uint32_t rt, uint32_t sel, uint32_t v16, uint32_t v1, uint32_t v2, uint16_t len) {
  g_last = BlockCall{{}, rt, sel, v16, v1, v2, len};
  auto* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
  for (uint16_t i = 0; i < len; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  return g_result;
}

uint32_t BlockWrite(uint32_t address, uint32_t rt, uint32_t sel, uint32_t v16, uint32_t v1, uint32_t v2, uint16_t len) {
  auto* p = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
  // The bytes are copied during the call, so the later checks don't depend on what happens to the
  // buffer afterwards.
  g_last = BlockCall{Bytes(p, p + len), rt, sel, v16, v1, v2, len};
  return g_result;
}

TEST_F(Commands, DataBlockRequestsReachTheRuntimeHandlers) {
  GdbSetRuntimeDataHandlers(BlockRead, BlockWrite);
  g_result = 1;
  // The fields take 1 + 1 + 2 + 4 + 4 + 2 = 14 bytes. Their values all differ, so two exchanged
  // arguments would be noticed.
  Call(Payload("db", {{2, 1}, {5, 1}, {0x1234, 2}, {0x11223344, 4}, {0x55667788, 4}, {3, 2}}));
  Run();
  auto out = Output();
  EXPECT_EQ(NextReply(out).data, (Bytes{0xA0, 0xA1, 0xA2}));
  EXPECT_EQ(g_last.runtime, 2u);
  EXPECT_EQ(g_last.selector, 5u);
  EXPECT_EQ(g_last.value16, 0x1234u);
  EXPECT_EQ(g_last.value1, 0x11223344u);
  EXPECT_EQ(g_last.value2, 0x55667788u);

  delete link_;
  link_ = new MemoryLink();
  // The length field says 2 but three data bytes follow: the handler gets the first two and the
  // surplus is ignored. The opposite case, a length beyond the data, is refused.
  Call(Payload("DB", {{1, 1}, {6, 1}, {7, 2}, {8, 4}, {9, 4}, {2, 2}}, Bytes{0x10, 0x20, 0x30}));
  Run();
  auto out2 = Output();
  EXPECT_EQ(NextReply(out2).status, GDB_STATUS_OK);
  EXPECT_EQ(g_last.data, (Bytes{0x10, 0x20}));
  EXPECT_EQ(g_last.runtime, 1u);

  delete link_;
  link_ = new MemoryLink();
  g_result = 0;
  // Three 4-byte zeros and the length again make 14 bytes, so the size is right and the failure
  // comes from the handler's 0.
  Call(Payload("db", {{0, 4}, {0, 4}, {0, 4}, {1, 2}}));
  Call(Payload("DB", {{0, 4}, {0, 4}, {0, 4}, {1, 2}}, Bytes{1}));
  Run();
  auto out3 = Output();
  EXPECT_EQ(NextReply(out3).status, GDB_STATUS_FAILED);
  EXPECT_EQ(NextReply(out3).status, GDB_STATUS_FAILED);
  // Removes the handlers again, since the case "db without a handler" expects that none is set.
  GdbSetRuntimeDataHandlers(nullptr, nullptr);
}

TEST_F(Commands, RawStartByteAndBufferLength) {
  Call("K");
  Call("bufLen");
  Run();
  auto out = Output();
  uint8_t b;
  // The output of "K" is taken apart by hand because a raw start byte stands between the frame's
  // "+" and the reply. ReadReply then reads the reply alone, as its "+" is already consumed.
  ASSERT_TRUE(out.Next(&b, 0));
  EXPECT_EQ(b, '+');
  ASSERT_TRUE(out.Next(&b, 0));
  EXPECT_EQ(b, 0x10);  // raw, not escaped
  ideclient::Reply r;
  ASSERT_TRUE(ideclient::ReadReply(out, Mode{}, &r, 0));
  EXPECT_EQ(r.status, GDB_STATUS_OK);
  EXPECT_TRUE(r.data.empty());
  // The size of the packet buffer as two bytes, low byte first: 64 + 0 * 256.
  EXPECT_EQ(NextReply(out).data, (Bytes{64, 0}));
}

// The core's copy between two addresses that may both come from outside.
class CopyMemory : public testing::TestWithParam<MemoryCopy> {
  MemoryCopyChoice copy_{GetParam()};
};
INSTANTIATE_TEST_SUITE_P(Copy, CopyMemory, testing::Values(MemoryCopy::Kernel, MemoryCopy::Native), MemoryCopyName);

TEST_P(CopyMemory, RefusesNullZeroAndUnmapped) {
  uint8_t a[4] = {1, 2, 3, 4}, b[4] = {};
  EXPECT_EQ(GdbCopyMemory(nullptr, a, 4), 0u);
  EXPECT_EQ(GdbCopyMemory(b, nullptr, 4), 0u);
  EXPECT_EQ(GdbCopyMemory(b, a, 0), 0u);
  // Address 16 is not null but lies in the lowest page, which is normally unmapped, so the refusal
  // has to come from the memory check and not from the null check.
  EXPECT_EQ(GdbCopyMemory(b, reinterpret_cast<void*>(uintptr_t{16}), 4), 0u);
  EXPECT_EQ(GdbCopyMemory(b, a, 4), 1u);
  EXPECT_EQ(memcmp(a, b, 4), 0);
}

TEST_P(CopyMemory, ACopyThatRunsOutOfItsMappingChangesNothing) {
  // Writable, read-only, writable, a hole.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The four pages are mapped in one piece and changed afterwards, so that each edge has a known
  // neighbour on both sides.
  auto* p = static_cast<uint8_t*>(mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(p, MAP_FAILED);
  ASSERT_EQ(mprotect(p + page, page, PROT_READ), 0);
  ASSERT_EQ(munmap(p + 3 * page, page), 0);
  uint8_t* const readOnly = p + page;
  uint8_t* const hole = p + 3 * page;
  uint8_t own[8] = {};
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* what;
    uint8_t* destination;  // its first 4 bytes are writable
    const uint8_t* source;
  } cases[] = {
      {"into a read-only page", readOnly - 4, data},
      {"into a hole", hole - 4, data},
      {"out of a hole", own, hole - 4},
  };
  for (const Case& k : cases) {
    memset(k.destination, 0xEE, 4);
    // Each case starts 4 bytes before an edge and asks for 8, so half of the copy would be
    // possible. The result must still be 0, not a partial success.
    EXPECT_EQ(GdbCopyMemory(k.destination, k.source, 8), 0u) << k.what;
    EXPECT_EQ(memcmp(k.destination, "\xEE\xEE\xEE\xEE", 4), 0) << k.what << ": the bytes before the edge were written";
  }
  // The fourth page is already unmapped, so only three are left to release.
  munmap(p, 3 * page);
}

}  // namespace
}  // namespace idetest
