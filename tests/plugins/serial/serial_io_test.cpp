// Reads and writes through real ptys: round trips, terminators and
// time-outs, large writes, and the device operations replaced by overrides.
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KwLittleEndian.h"
#include "SerialFixture.h"
#include "kw_clock.h"

namespace {
// The quotient i / 251 breaks up the pattern that i * 7 alone would repeat after 256 bytes:
// position 0 holds 0, position 256 holds (1792 + 1) & 0xFF = 1. A lost or swapped block of 256
// bytes therefore shows up in a comparison, which a plain repeating pattern would hide.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return data;
}
}  // namespace

TEST_F(SerialTest, BytesBuffersAndStringsBothWays) {
  const int32_t slot = OpenCom1();
  ASSERT_EQ(slot, 0);
  // Every byte value passes unchanged: the port is raw, no echo, no
  // translation of line ends or control characters.
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  // The length is passed separately, so the 0x00 at the start of the data does not end the write.
  EXPECT_EQ(Serial_PutBuff(slot, reinterpret_cast<const uint8_t*>(all.data()), 256), 256);
  EXPECT_EQ(SerialPtyDouble::ReadMaster(ttyS0, 256), all);
  ASSERT_TRUE(SerialPtyDouble::WriteMaster(ttyS0, all));
  uint8_t in[256] = {};
  EXPECT_EQ(Serial_GetBuff(slot, in, 256), 256);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 256), all);
  EXPECT_TRUE(SerialPtyDouble::ReadMaster(ttyS0, 1, 20).empty());  // no echo

  // The count covers the seven characters without the closing NUL; a NUL that is to be sent goes
  // through Serial_PutByte, as in the next call.
  EXPECT_EQ(Serial_PutString(slot, "hello\r\n"), 7);
  EXPECT_EQ(Serial_PutByte(slot, 0x00), 1);
  // The explicit length 8 keeps the NUL inside the expected string: seven characters from the text
  // plus the single byte. Without it the string would end after the line feed.
  EXPECT_EQ(SerialPtyDouble::ReadMaster(ttyS0, 8), std::string("hello\r\n\0", 8));
  // An empty text is a successful write of nothing, so the answer is 0 and no error code.
  EXPECT_EQ(Serial_PutString(slot, ""), 0);

  // The hex escape ends before Z, which is no hex digit, so two bytes are sent. 0x03 is Ctrl-C,
  // which a terminal that is not in raw mode would turn into a signal instead of data.
  ASSERT_TRUE(SerialPtyDouble::WriteMaster(ttyS0, "\x03Z"));
  uint8_t byte = 0;
  EXPECT_EQ(Serial_GetByte(slot, &byte), 1);
  EXPECT_EQ(byte, 0x03);
  EXPECT_EQ(Serial_GetByte_tmo(slot, &byte, 100), 1);
  EXPECT_EQ(byte, 'Z');
  // Both bytes are consumed by now, so this read finds an empty queue and must give the time-out
  // code, not 0.
  EXPECT_EQ(Serial_GetByte_tmo(slot, &byte, 10), KW_SERIAL_TIMEOUT);
}

TEST_F(SerialTest, PortsWorkSideBySide) {
  const int32_t a = OpenCom1();
  const int32_t b = Serial_ConfigPortByName("/dev/ttyS1", 115200, 0, 8, 0, 1);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  // A read waiting on one port does not hold up the other.
  std::atomic<int32_t> result{0};
  // The reader thread fills this array, and the test looks at it only after join(), which orders
  // the two accesses. The result is atomic, the array needs the join.
  uint8_t in[3] = {};
  std::thread reader([&] { result = Serial_GetBuff_tmo(a, in, 3, 5000); });
  EXPECT_EQ(Serial_PutString(b, "bee"), 3);
  EXPECT_EQ(SerialPtyDouble::ReadMaster(ttyS1, 3), "bee");
  // These three bytes complete the read on the first port. Its 5000 ms are just an upper limit;
  // the read returns as soon as the count is reached.
  ASSERT_TRUE(SerialPtyDouble::WriteMaster(ttyS0, "aye"));
  reader.join();
  EXPECT_EQ(result.load(), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 3), "aye");
}

TEST_F(SerialTest, ReadsEndAtTheTimeOutWithWhatCame) {
  const int32_t slot = OpenCom1();
  ASSERT_EQ(slot, 0);
  // Serial_GetBuff has no time-out argument and uses the one stored for the port, so the short
  // value here decides how long the next two reads wait.
  ASSERT_EQ(Serial_SetOption(slot, KW_SERIAL_OPT_TIMEOUT, 200), 0);
  uint8_t in[10] = {};
  ASSERT_TRUE(SerialPtyDouble::WriteMaster(ttyS0, "abc"));
  // Three of ten bytes arrive, and a partial read is reported by its count. The time-out code is
  // kept for a read that got nothing, as the next call shows.
  EXPECT_EQ(Serial_GetBuff(slot, in, 10), 3);
  EXPECT_EQ(Serial_GetBuff(slot, in, 10), KW_SERIAL_TIMEOUT);
  ASSERT_TRUE(SerialPtyDouble::WriteMaster(ttyS0, "de"));
  EXPECT_EQ(Serial_GetBuff_tmo(slot, in, 10, 200), 2);
  // A time-out of 0 asks once for waiting bytes and returns; with an empty queue that is a
  // time-out as well.
  EXPECT_EQ(Serial_GetBuff_tmo(slot, in, 10, 0), KW_SERIAL_TIMEOUT);
  // Bytes that come in pieces, each within the time-out, make one read.
  std::thread writer([&] {
    // Three pieces of two bytes, about 5 ms apart, add up to the six bytes requested below, so the
    // read ends on its count long before 2000 ms.
    for (const char* piece : {"12", "34", "56"}) {
      SerialPtyDouble::WriteMaster(ttyS0, piece);
      KwSleepMs(5);
    }
  });
  EXPECT_EQ(Serial_GetBuff_tmo(slot, in, 6, 2000), 6);
  writer.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 6), "123456");
  // Length 0 can never collect a byte and gives the time-out code. The string reads differ: there
  // a count of 0 gives the result 0.
  EXPECT_EQ(Serial_GetBuff_tmo(slot, in, 0, 10), KW_SERIAL_TIMEOUT);
}

// String reads through both record forms: terminators, counts, time-outs,
// and the NUL behind the data, which never lands outside the buffer.
TEST_F(SerialTest, StringReads) {
  // One read and its expected traces: what comes back, what the buffer holds, whether a NUL
  // follows the data, the found flag, and which input stays queued for the next read.
  struct Case {
    const char* what;
    std::string input;
    uint16_t count;
    const char* terminator;
    int32_t result;
    std::string data;  // buffer[0..result)
    bool nul;          // buffer[result] == 0
    bool found;
    std::string left;  // still waiting in the device
  };
  // The NUL and the found flag are separate answers. With count 4, "abc\n" ends on the last place:
  // found is 0, yet buffer[4] becomes 0. With "abcdef" the count simply runs out and buffer[4]
  // keeps its old value. A time-out after some bytes writes the NUL too, unless the terminator is
  // empty.
  const std::vector<Case> cases = {
      {"CR LF after two letters", "ab\r\n", 10, "\r\n", 4, "ab\r\n", true, true, ""},
      {"CR alone is no match", "a\rb\r\nrest", 10, "\r\n", 5, "a\rb\r\n", true, true, "rest"},
      {"one-byte terminator", "xyz;more", 10, ";", 4, "xyz;", true, true, "more"},
      {"terminator on the last place", "abc\n", 4, "\n", 4, "abc\n", false, true, ""},
      {"count reached first", "abcdef", 4, "\n", 4, "abcd", false, false, "ef"},
      {"time-out after some bytes", "abc", 10, "\n", 3, "abc", true, false, ""},
      {"time-out before any byte", "", 10, "\n", KW_SERIAL_TIMEOUT, "", false, false, ""},
      {"count 0", "abc", 0, "\n", 0, "", false, false, "abc"},
      {"terminator longer than the count", "ab\r\n", 1, "\r\n", 1, "a", false, false, "b\r\n"},
      {"no terminator", "abcdef", 4, nullptr, 4, "abcd", false, false, "ef"},
      {"empty terminator", "abc", 10, "", 3, "abc", false, false, ""},
  };
  const int32_t slot = OpenCom1();
  ASSERT_EQ(slot, 0);
  ASSERT_EQ(Serial_SetOption(slot, KW_SERIAL_OPT_TIMEOUT, 100), 0);
  for (bool ownTimeout : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (ownTimeout ? " (own time-out)" : " (port time-out)"));
      uint8_t buffer[16];
      // The fill value differs from 0, so a NUL that was written can be told from a place that was
      // never touched.
      memset(buffer, 0xAA, sizeof(buffer));
      // The larger size serves both record forms. Slot, buffer, count and terminator are stored at
      // the same offsets in both; the result and found fields have their own offsets, chosen
      // below.
      uint8_t record[KW_SERIAL_STR_TMO_SIZE] = {};
      LePut32(record + KW_SERIAL_STR_SLOT, static_cast<uint32_t>(slot));
      LePut32(record + KW_SERIAL_STR_BUFFER, AddressOf(buffer));
      LePut16(record + KW_SERIAL_STR_COUNT, c.count);
      LePut32(record + KW_SERIAL_STR_TERMINATOR, AddressOf(c.terminator));
      const size_t resultAt = ownTimeout ? KW_SERIAL_STR_TMO_RESULT : KW_SERIAL_STR_RESULT;
      const size_t foundAt = ownTimeout ? KW_SERIAL_STR_TMO_FOUND : KW_SERIAL_STR_FOUND;
      if (ownTimeout) LePut16(record + KW_SERIAL_STR_TMO_TIMEOUT, 100);
      // 7 is neither of the two valid answers, so the check below fails if a read leaves the flag
      // unwritten, including reads that time out.
      record[foundAt] = 7;
      ASSERT_TRUE(SerialPtyDouble::WriteMaster(ttyS0, c.input));
      const int32_t result = ownTimeout ? Serial_GetString_tmo(record) : Serial_GetString(record);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(static_cast<int32_t>(LeGet32(record + resultAt)), c.result);
      EXPECT_EQ(record[foundAt], c.found ? 1 : 0);
      const size_t n = c.data.size();
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), c.data);
      EXPECT_EQ(buffer[n], c.nul ? 0 : 0xAA);
      // Nothing else is written: never behind the requested count.
      for (size_t i = n + 1; i < sizeof(buffer); ++i) ASSERT_EQ(buffer[i], 0xAA) << "byte " << i;
      // Fetching the rest proves that the string read took no byte too many, and it empties the
      // queue for the next case.
      if (!c.left.empty()) {
        uint8_t left[16] = {};
        const int32_t rest = Serial_GetBuff_tmo(slot, left, static_cast<int32_t>(c.left.size()), 1000);
        // A negative result code must not be used as a string length; it becomes an empty string,
        // which then fails the comparison.
        EXPECT_EQ(rest > 0 ? std::string(reinterpret_cast<char*>(left), rest) : std::string(), c.left);
      }
      EXPECT_EQ(Serial_GetBuff_tmo(slot, buffer, 1, 0), KW_SERIAL_TIMEOUT);
    }
  }
}

// A write larger than the device's queue waits for the device to take it:
// nothing is thrown away and the count is what arrived.
TEST_F(SerialTest, LargeWriteThroughASlowReaderLosesNothing) {
  const int32_t slot = OpenCom1();
  ASSERT_EQ(slot, 0);
  const std::string data = Pattern(64 * 1024);
  std::string got;
  // Taking at most 1024 bytes per turn means at least 64 turns for 64 KiB, each followed by a
  // pause, so the writer has to wait for room again and again.
  std::thread reader([&] {
    while (got.size() < data.size()) {
      const std::string chunk = SerialPtyDouble::ReadMaster(ttyS0, 1024);
      // An empty chunk means nothing came in time. Leaving the loop lets join() return, and the
      // size check then reports the loss instead of a hang.
      if (chunk.empty()) break;
      got += chunk;
      KwSleepMs(1);
    }
  });
  EXPECT_EQ(Serial_PutBuff(slot, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size())),
            static_cast<int32_t>(data.size()));
  reader.join();
  EXPECT_EQ(got.size(), data.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing both 64 KiB strings.
  EXPECT_TRUE(got == data);
}

// A device that stops taking bytes: the write ends after the port time-out
// with the count it really took, and those bytes still arrive.
TEST_F(SerialTest, WriteToAStalledDeviceReportsWhatItTook) {
  const int32_t slot = OpenCom1();
  ASSERT_EQ(slot, 0);
  ASSERT_EQ(Serial_SetOption(slot, KW_SERIAL_OPT_TIMEOUT, 50), 0);
  // Nobody reads the master during this write, so the data has to be larger than the pty can hold;
  // otherwise the write would complete and the upper bound below would fail.
  const std::string data = Pattern(256 * 1024);
  const int32_t written =
      Serial_PutBuff(slot, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()));
  // Both bounds are assertions because the count is used afterwards as a size and as a substring
  // length, where a negative code would be meaningless.
  ASSERT_GT(written, 0);
  ASSERT_LT(written, static_cast<int32_t>(data.size()));
  // With the queue full, nothing more goes in.
  EXPECT_EQ(Serial_PutByte(slot, 'x'), KW_SERIAL_TIMEOUT);
  const std::string got = SerialPtyDouble::ReadMaster(ttyS0, static_cast<size_t>(written));
  EXPECT_EQ(got.size(), static_cast<size_t>(written));
  EXPECT_TRUE(got == data.substr(0, written));
  EXPECT_TRUE(SerialPtyDouble::ReadMaster(ttyS0, 1, 200).empty());  // and no more
}

TEST_F(SerialTest, ReadErrorFlushesTheInput) {
  const int32_t slot = OpenCom1();
  ASSERT_EQ(slot, 0);
  ASSERT_TRUE(SerialPtyDouble::WriteMaster(ttyS0, "stale"));
  uint8_t in[8] = {};
  dev.failPoll = true;
  // The failed wait wins over the five bytes already queued: the read gives an error, not data.
  EXPECT_EQ(Serial_GetBuff_tmo(slot, in, 8, 100), KW_SERIAL_IO_ERROR);
  dev.failPoll = false;
  // With waiting possible again, the time-out shows that the failed read threw "stale" away.
  EXPECT_EQ(Serial_GetBuff_tmo(slot, in, 8, 20), KW_SERIAL_TIMEOUT);
  // A negative time-out is a failed wait, not an endless one.
  ASSERT_TRUE(SerialPtyDouble::WriteMaster(ttyS0, "x"));
  EXPECT_EQ(Serial_GetBuff_tmo(slot, in, 8, -1), KW_SERIAL_IO_ERROR);
}

// The device operations, replaced by overrides found by name at each start.
namespace {
// What the overrides were called with, shared by the tests below, which reset it before use. The
// configuration is kept as raw bytes so that it can be checked by offset, and -1 marks a time-out
// that was never passed.
struct Calls {
  std::vector<std::string> ops;
  uint8_t config[96];
  int32_t fd = 0;
  std::string data;
  int32_t putTimeout = -1;
  int32_t getTimeout = -1;
  int32_t getLength = 0;
} g_calls;

// The returned 77 belongs to no device; it serves to check that the port hands this very
// descriptor to the later put and close.
int32_t OverrideOpen(SerialCommConfig* config, int16_t* status) {
  g_calls.ops.push_back("open");
  memcpy(g_calls.config, config, sizeof(g_calls.config));
  *status = 0;
  return 77;
}
uint32_t OverrideClose(int32_t fd, int16_t* status) {
  g_calls.ops.push_back("close");
  g_calls.fd = fd;
  *status = 0;
  return 1;
}
uint32_t OverridePut(int32_t fd, const uint8_t* data, int32_t length, int32_t* written, int32_t timeoutMs,
                     int16_t* status) {
  g_calls.ops.push_back("put");
  g_calls.fd = fd;
  g_calls.data.assign(reinterpret_cast<const char*>(data), length);
  g_calls.putTimeout = timeoutMs;
  *written = length;
  *status = 0;
  return 1;
}
// Returning 0 with the time-out status, and leaving *read alone, makes the calling read function
// answer KW_SERIAL_TIMEOUT.
uint32_t OverrideGet(int32_t fd, uint8_t* buffer, int32_t length, int32_t* read, int32_t timeoutMs, int16_t* status) {
  g_calls.ops.push_back("get");
  g_calls.getTimeout = timeoutMs;
  g_calls.getLength = length;
  *status = KW_SERIAL_STATUS_TIMEOUT;
  return 0;
}
}  // namespace

TEST_F(SerialTest, OverridesReplaceTheDeviceOperations) {
  fake.AddFunction("Override_SERIAL_Comm_Open", reinterpret_cast<void*>(OverrideOpen));
  fake.AddFunction("Override_SERIAL_Comm_Close", reinterpret_cast<void*>(OverrideClose));
  fake.AddFunction("Override_SERIAL_Comm_Put", reinterpret_cast<void*>(OverridePut));
  fake.AddFunction("Override_SERIAL_Comm_Get", reinterpret_cast<void*>(OverrideGet));
  g_calls = Calls{};
  // Overrides are looked up during the start, so they have to be added before this call.
  ASSERT_EQ(Serial_Init(), 1u);

  // The last argument 0 leaves the port closed, because the flow control and family options set
  // next are refused once it is open.
  const int32_t slot = Serial_ConfigPort(4, 19200, 2, 7, 2, 0);
  ASSERT_EQ(slot, 0);
  ASSERT_EQ(Serial_SetOption(slot, KW_SERIAL_OPT_XONXOFF, 1), 0);
  ASSERT_EQ(Serial_SetOption(slot, KW_SERIAL_OPT_FAMILY, KW_SERIAL_FAMILY_TTYACM), 0);
  // 65536 + 40 separates the stored value from the used one: the configuration record keeps 65576,
  // while put and get receive 65576 modulo 65536 = 40.
  ASSERT_EQ(Serial_SetOption(slot, KW_SERIAL_OPT_TIMEOUT, 65536 + 40), 0);
  ASSERT_EQ(Serial_OpenPort(slot), 0);
  // The override sees the record at its fixed offsets.
  const uint8_t* c = g_calls.config;
  EXPECT_EQ(c[0], 4);
  EXPECT_EQ(c[1], 0);
  EXPECT_EQ(LeGet32(c + 68), 19200u);
  EXPECT_EQ(c[72], 7);
  // Parity and stop bits are both 2 in this test, so these two checks would not notice the fields
  // being exchanged.
  EXPECT_EQ(c[73], 2);
  EXPECT_EQ(c[74], 2);
  EXPECT_EQ(LeGet32(c + 76), 65536u + 40);
  EXPECT_EQ(c[80], 1);
  EXPECT_EQ(c[81], 0);
  // These four bytes at offset 92 end the 96 bytes copied by OverrideOpen.
  EXPECT_EQ(LeGet32(c + 92), 2u);

  EXPECT_EQ(Serial_PutString(slot, "via"), 3);
  EXPECT_EQ(g_calls.fd, 77);
  EXPECT_EQ(g_calls.data, "via");
  EXPECT_EQ(g_calls.putTimeout, 40);
  uint8_t in[4];
  // The reads with the port time-out use it modulo 65536.
  EXPECT_EQ(Serial_GetBuff(slot, in, 4), KW_SERIAL_TIMEOUT);
  EXPECT_EQ(g_calls.getTimeout, 40);
  EXPECT_EQ(Serial_GetByte_tmo(slot, in, 70000), KW_SERIAL_TIMEOUT);
  // A time-out given by the caller is passed on whole; reduced like the port time-out it would be
  // 4464.
  EXPECT_EQ(g_calls.getTimeout, 70000);
  EXPECT_EQ(g_calls.getLength, 1);
  EXPECT_EQ(Serial_ClosePort(slot), 0);
  EXPECT_EQ(g_calls.fd, 77);
  EXPECT_EQ(g_calls.ops, (std::vector<std::string>{"open", "put", "get", "get", "close"}));
  // No device path was opened, so the override really took the place of the plug-in's open.
  EXPECT_TRUE(dev.OpenedPaths().empty());

  // Found by name at every start: without them the plug-in's own come back.
  fake.functions.clear();
  Serial_Init();
  ASSERT_EQ(OpenCom1(), 0);
  EXPECT_EQ(Serial_PutString(0, "own"), 3);
  EXPECT_EQ(SerialPtyDouble::ReadMaster(ttyS0, 3), "own");
  // The count is still five from the first half, so the second half reached none of the overrides.
  EXPECT_EQ(g_calls.ops.size(), 5u);
}

TEST_F(SerialTest, OneOverrideAloneReplacesOnlyItsOperation) {
  fake.AddFunction("Override_SERIAL_Comm_Put", reinterpret_cast<void*>(OverridePut));
  g_calls = Calls{};
  Serial_Init();
  const int32_t slot = OpenCom1();
  ASSERT_EQ(slot, 0);
  // The override reports the full length as written, and the caller gets that count although the
  // bytes go nowhere near the pty.
  EXPECT_EQ(Serial_PutString(slot, "hidden"), 6);
  EXPECT_EQ(g_calls.data, "hidden");
  ASSERT_TRUE(SerialPtyDouble::WriteMaster(ttyS0, "real"));
  uint8_t in[4];
  EXPECT_EQ(Serial_GetBuff(slot, in, 4), 4);
  EXPECT_EQ(Serial_ClosePort(slot), 0);
  EXPECT_TRUE(SerialPtyDouble::SlaveClosed(ttyS0));
  // "hidden" never reached the device, while open, read and close worked on the real pty.
  EXPECT_TRUE(SerialPtyDouble::ReadMaster(ttyS0, 1, 10).empty());
}
