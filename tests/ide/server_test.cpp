// The server over TCP on 127.0.0.1 with a free port.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "ide/IdeRuntimeAccess.h"
#include "ide_test_support.h"
#include "support/WaitFor.h"

namespace idetest {
namespace {

using ideclient::Client;

std::atomic<int> g_closed{0};
std::atomic<int64_t> g_closedSocket{-2};
void OnClose(uint32_t socket) {
  g_closedSocket.store(socket);
  g_closed.fetch_add(1);
}
// Close callbacks stay registered for the whole process: OnClose once, so
// that every test of the process counts each close once.
void CountCloses() {
  static const bool added = GdbAddCloseCallback(OnClose) == 1u;
  ASSERT_TRUE(added);
}

using kwtest::WaitFor;

class Server : public ::testing::Test {
 protected:
  void Start(GdbServerSettings s) {
    GdbResetCommandTables();
    GdbSetServerSettings(s);
    ASSERT_EQ(GdbStartServer(), 1u);
    port_ = GdbGetServerPort();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    GdbStopServer();
    GdbSetServerSettings(GdbServerSettings{});
    GdbResetCommandTables();
  }
  uint16_t port_ = 0;
};

TEST_F(Server, AnswersCommandsAndSurvivesBadFrames) {
  LogCapture log;
  GdbServerSettings s;
  s.packetBufferSize = 128;
  Start(s);
  EXPECT_TRUE(log.Contains("Waiting TCP/IP connections on port " + std::to_string(port_)));
  Client client;
  ASSERT_TRUE(client.Connect(port_));
  auto r = client.Call("bufLen");
  EXPECT_EQ(r.status, GDB_STATUS_OK);
  EXPECT_EQ(r.data, (Bytes{128, 0}));

  uint8_t memory[16] = {};
  Bytes data = {1, 0x10, 0x11, 0x1B, 5};
  EXPECT_EQ(client.Call(Payload("M", {{reinterpret_cast<uintptr_t>(memory), 4}}, data)).status, GDB_STATUS_OK);
  EXPECT_EQ(client.Call(Payload("m", {{reinterpret_cast<uintptr_t>(memory), 4}, {5, 2}})).data, data);

  // Garbage, a frame with a wrong sum (refused with "-"; the next frame,
  // start byte and all, is taken as its second try), a frame that is too
  // long: the connection and the server go on.
  Bytes bad = ideclient::EncodeFrame(ideclient::Text("bufLen"), client.mode);
  bad.back() ^= 0x01;
  ASSERT_TRUE(client.SendRaw(Bytes{0x00, 0xFF}));
  ASSERT_TRUE(client.SendRaw(bad));
  EXPECT_EQ(client.ReadByte(), '-');
  Bytes tooLong(200, 'q');
  auto refused = client.Call(tooLong);
  EXPECT_EQ(refused.status, GDB_STATUS_TOO_LONG);
  EXPECT_EQ(client.Call("bufLen").status, GDB_STATUS_OK);

  r = client.Call("!S!");
  client.mode.sequence = true;
  client.sequence = 0x4242;
  r = client.Call("bufLen");
  EXPECT_EQ(r.sequence, 0x4242);
  EXPECT_EQ(client.Call("noEsc").data, Bytes{1});
  client.mode.escape = false;
  EXPECT_EQ(client.Call(Payload("m", {{reinterpret_cast<uintptr_t>(memory), 4}, {5, 2}})).data, data);

  Client second;
  ASSERT_TRUE(second.Connect(port_));
  EXPECT_EQ(second.Call("bufLen").status, GDB_STATUS_OK);
}

TEST_F(Server, ConnectionLimitRefusesTheExtraOneUntilASlotIsFree) {
  LogCapture log;
  GdbServerSettings s;
  s.maxConnections = 2;
  Start(s);
  Client a, b, c;
  ASSERT_TRUE(a.Connect(port_));
  ASSERT_EQ(a.Call("bufLen").status, GDB_STATUS_OK);
  ASSERT_TRUE(b.Connect(port_));
  ASSERT_EQ(b.Call("bufLen").status, GDB_STATUS_OK);
  ASSERT_TRUE(c.Connect(port_));
  EXPECT_TRUE(c.WaitClosed(20000));
  EXPECT_TRUE(log.Contains("!!! Too many active GDB connections!"));
  a.Close();
  ASSERT_TRUE(WaitFor([&] { return log.Contains("Closed connection from: 127.0.0.1"); }));
  Client d;
  ASSERT_TRUE(d.Connect(port_));
  EXPECT_EQ(d.Call("bufLen").status, GDB_STATUS_OK);
}

uint8_t g_record[ide_rt::kRecordSize];
uint32_t OneRuntime() { return 1; }
void* Record(uint32_t) { return g_record; }

TEST_F(Server, IdleConnectionIsClosedAndCallbacksRunAndDownloadFlagCleared) {
  LogCapture log;
  g_closed.store(0);
  ASSERT_NO_FATAL_FAILURE(CountCloses());
  EXPECT_EQ(GdbAddCloseCallback(nullptr), 0u);
  IdeSetRuntimeAccess(OneRuntime, Record);
  memset(g_record, 0, sizeof(g_record));
  GdbServerSettings s;
  s.inactivityTimeoutSec = 1;
  Start(s);
  Client client;
  ASSERT_TRUE(client.Connect(port_));
  ASSERT_EQ(client.Call("bufLen").status, GDB_STATUS_OK);
  g_record[ide_rt::kDownloadBusy] = 1;
  EXPECT_TRUE(client.WaitClosed(20000));
  ASSERT_TRUE(WaitFor([] { return g_closed.load() == 1; }));
  EXPECT_GE(g_closedSocket.load(), 0);
  ASSERT_TRUE(WaitFor([] { return g_record[ide_rt::kDownloadBusy] == 0; }));
  EXPECT_TRUE(
      log.Contains("Last GDB connection closed and bDownloadSeqInProgress=TRUE "
                   "on runtime 0, setting to FALSE"));
  IdeSetRuntimeAccess(nullptr, nullptr);
}

// Output of another thread (a module's data push through GdbPutChar and
// GdbFlush) while the connection answers requests whose replies need many
// sends: every reply arrives whole, every pushed block arrives whole, and
// they never land inside each other.
std::atomic<GdbConnection*> g_pushTarget{nullptr};
void CmdSubscribe(const void*, uint32_t, GdbConnection* c) {
  g_pushTarget.store(c);
  GdbReplyStatus(GDB_STATUS_OK, c);
}
const GdbCommand kPushCommands[] = {{"sub", 3, CmdSubscribe}, {nullptr, 0, nullptr}};

TEST_F(Server, OutputOfAnotherThreadNeverLandsInsideAReply) {
  constexpr uint8_t kPushByte = 'P';
  constexpr size_t kPushSize = 200;
  constexpr uint16_t kReadSize = 1000;
  GdbServerSettings s;
  s.packetBufferSize = 2048;
  s.writeBufferSize = 64;  // a reply of 1000 bytes goes out in many sends
  Start(s);
  ASSERT_EQ(GdbAddCommandTable(kPushCommands), 1u);
  static uint8_t memory[kReadSize];
  for (size_t i = 0; i < sizeof(memory); ++i) memory[i] = static_cast<uint8_t>(0x80 + i % 64);  // never 'P'

  g_pushTarget.store(nullptr);
  Client client;
  ASSERT_TRUE(client.Connect(port_));
  ASSERT_EQ(client.Call("!NA!").status, GDB_STATUS_OK);
  client.mode.ack = false;
  ASSERT_EQ(client.Call("sub").status, GDB_STATUS_OK);
  GdbConnection* target = g_pushTarget.load();
  ASSERT_NE(target, nullptr);

  std::atomic<bool> stop{false};
  std::atomic<int> pushed{0};
  std::thread pusher([&] {
    while (!stop.load()) {
      for (size_t i = 0; i < kPushSize; ++i) GdbPutChar(target, kPushByte);
      GdbFlush(target);
      pushed.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  const Bytes read = Payload("m", {{reinterpret_cast<uintptr_t>(memory), 4}, {kReadSize, 2}});
  const Bytes expected(memory, memory + kReadSize);
  int blocks = 0, replies = 0, broken = 0;
  auto readPushBlocks = [&] {
    for (;;) {
      uint8_t b = 0;
      if (!client.Next(&b, 5000)) return false;
      if (b != kPushByte) {
        client.Unread(Bytes{b});
        return true;
      }
      for (size_t i = 1; i < kPushSize; ++i) {
        if (!client.Next(&b, 5000) || b != kPushByte) return false;
      }
      ++blocks;
    }
  };
  for (int call = 0; (call < 60 || blocks < 5) && call < 2000 && broken == 0; ++call) {
    ASSERT_TRUE(client.SendFrame(read));
    ideclient::Reply reply;
    if (!readPushBlocks() || !ideclient::ReadReply(client, client.mode, &reply) || !reply.sumOk ||
        reply.data != expected) {
      ++broken;
    } else {
      ++replies;
    }
  }
  stop.store(true);
  pusher.join();
  EXPECT_EQ(broken, 0) << "after " << replies << " replies and " << blocks << " pushed blocks";
  // Whatever was pushed after the last reply is still whole.
  int left = pushed.load() - blocks;
  for (int i = 0; i < left && broken == 0; ++i) {
    for (size_t k = 0; k < kPushSize; ++k) {
      uint8_t b = 0;
      if (!client.Next(&b, 5000) || b != kPushByte) ++broken;
    }
  }
  EXPECT_EQ(broken, 0);
  EXPECT_GT(blocks, 0) << "no block came between two replies";
}

TEST_F(Server, MovesToTheNextPortWhenBusyOrFails) {
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  socklen_t len = sizeof(a);
  getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t busy = ntohs(a.sin_port);

  LogCapture log;
  GdbServerSettings s;
  s.tcpPort = busy;
  GdbSetServerSettings(s);
  EXPECT_EQ(GdbStartServer(), 0u);
  EXPECT_TRUE(log.Contains("!! bind FAILED: address/port already in use?"));

  s.nextPortWhenBusy = true;
  Start(s);
  EXPECT_GT(port_, busy);
  Client client;
  ASSERT_TRUE(client.Connect(port_));
  EXPECT_EQ(client.Call("bufLen").status, GDB_STATUS_OK);
  close(blocker);
}

TEST_F(Server, StopEndsConnectionsThatWaitForFrames) {
  GdbServerSettings s;
  Start(s);
  Client client;
  ASSERT_TRUE(client.Connect(port_));
  ASSERT_EQ(client.Call("bufLen").status, GDB_STATUS_OK);
  EXPECT_EQ(GdbStopServer(), 1u);
  EXPECT_TRUE(client.WaitClosed(20000));
  EXPECT_EQ(GdbGetServerPort(), 0);
  Client late;
  EXPECT_FALSE(late.Connect(port_));
}

// Bytes that the C library's allocator has handed out (all arenas, and the
// large blocks it maps on their own).
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The connection limit is only a limit: a very large one allocates nothing
// when the server starts.
TEST_F(Server, LargeConnectionLimitAllocatesNothingAtStart) {
  GdbServerSettings s;
  s.maxConnections = 100000000;
  const size_t before = HeapInUse();
  Start(s);
  const size_t after = HeapInUse();
  EXPECT_LT(after > before ? after - before : 0, size_t(1) << 20) << before << " -> " << after;
  Client client;
  ASSERT_TRUE(client.Connect(port_));
  EXPECT_EQ(client.Call("bufLen").status, GDB_STATUS_OK);
}

// Connections opened and closed one after another leave the heap as it was:
// the server keeps nothing of a connection once its thread has ended.
TEST_F(Server, ConnectionsOpenedAndClosedLeaveTheHeapAsItWas) {
  g_closed.store(0);
  ASSERT_NO_FATAL_FAILURE(CountCloses());
  Start(GdbServerSettings{});
  auto cycle = [&](int n) {
    const int target = g_closed.load() + n;
    for (int i = 0; i < n; ++i) {
      Client client;
      ASSERT_TRUE(client.Connect(port_));
      ASSERT_EQ(client.Call("bufLen").status, GDB_STATUS_OK);
    }
    ASSERT_TRUE(WaitFor([&] { return g_closed.load() == target; }, 60000));
  };
  cycle(20);  // the server's and the C library's first allocations
  const size_t before = HeapInUse();
  cycle(200);
  const size_t after = HeapInUse();
  // A leak of a connection's records or buffers (several kilobytes each)
  // would show as hundreds of kilobytes here.
  EXPECT_LT(after > before ? after - before : 0, size_t(64) * 1024) << before << " -> " << after;
}

}  // namespace
}  // namespace idetest
