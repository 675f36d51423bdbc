// The push on a real IDE connection to the core's server: a client
// subscribes with "push" and keeps asking for memory with replies that leave
// in many sends while the sampler streams a counter; every reply and every
// pushed block arrives whole, and the blocks carry the counter without a
// torn sample. Closing the connection stops the acquisition.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CoreApi.h"
#include "IdeClient.h"
#include "KwLittleEndian.h"
#include "KwModule.h"
#include "OscAcquire.h"
#include "OscChannels.h"
#include "OscCommands.h"
#include "OscLifecycle.h"
#include "OscPush.h"
#include "OscState.h"
#include "ide/GdbServer.h"
#include "support/WaitFor.h"

extern "C" uint32_t InitializePlugin(KwExecAPI* api, const char* params);

namespace {

using ideclient::Bytes;
using namespace osc;

constexpr uint32_t kBlock = 500;  // samples of one UDINT channel per block, no I/O period known
constexpr uint16_t kReadSize = 1000;

// Waits of this file: up to a minute.
template <typename Pred>
bool WaitFor(Pred pred) {
  return kwtest::WaitFor(pred, 60000);
}

// Reads the stream: pushed blocks (samples in block, its complement, the
// samples) until the next reply.
struct StreamReader {
  ideclient::Client& client;
  uint32_t blocks = 0;
  uint32_t nextValue = 0;  // 0: none seen yet
  bool broken = false;

  // A pushed block, when one comes next.
  bool TryBlock() {
    Bytes head(8);
    for (auto& b : head) {
      if (!client.Next(&b, 10000)) return broken = true, false;
    }
    const uint32_t count = LeGet32(head.data());
    if (count != kBlock || LeGet32(head.data() + 4) != ~count) {
      client.Unread(head);
      return false;
    }
    Bytes data(count * 4);
    for (auto& b : data) {
      if (!client.Next(&b, 10000)) return broken = true, false;
    }
    const uint32_t first = LeGet32(data.data());
    // Whole blocks only: the samples of one block follow each other, and
    // what was dropped between two blocks is whole blocks.
    if (nextValue != 0 && (first < nextValue || (first - nextValue) % kBlock != 0)) broken = true;
    for (uint32_t s = 1; s < count; ++s) {
      if (LeGet32(data.data() + 4 * s) != first + s) broken = true;
    }
    nextValue = first + count;
    ++blocks;
    return true;
  }

  void BlocksThenReply(ideclient::Reply* reply) {
    while (!broken && TryBlock()) {
    }
    if (!broken && !ideclient::ReadReply(client, client.mode, reply, 10000)) broken = true;
  }
};

TEST(OscOverIde, PushedBlocksAndRepliesShareTheConnectionWhole) {
  KwFillApiTables();
  GdbResetCommandTables();
  GdbServerSettings settings;
  settings.packetBufferSize = 2048;
  settings.writeBufferSize = 64;  // replies leave in many sends
  GdbSetServerSettings(settings);
  ASSERT_EQ(InitializePlugin(KwCoreApi(), ""), 1u);
  ForgetIdeRegistration();
  ASSERT_EQ(OscInit(), 1u);
  if (!PushThreadRunning()) {
    OscShutdown();
    GTEST_SKIP() << "real-time scheduling is refused here: the plug-in runs without push";
  }
  ASSERT_EQ(GdbStartServer(), 1u);

  ideclient::Client client;
  ASSERT_TRUE(client.Connect(GdbGetServerPort()));
  ASSERT_EQ(client.Call("!NA!").status, GDB_STATUS_OK);
  client.mode.ack = false;
  Bytes subscribe = ideclient::Text("push");
  subscribe.insert(subscribe.end(), {0, 0, 0});
  const ideclient::Reply subscribed = client.Call(subscribe);
  ASSERT_EQ(subscribed.status, GDB_STATUS_OK);
  ASSERT_EQ(subscribed.data, (Bytes{0, 0, 0, 0}));

  static uint32_t counter = 0;
  g_cfg.channelDescr[0] = kIecUdint | (kKindAbsolute << 8);
  g_cfg.channelAddr[0] = AddressOf(&counter);
  g_cfg.streaming = 1;
  ASSERT_TRUE(ResolveChannels());
  StartAcquisition(kRequestFree, 0);
  std::atomic<bool> stop{false};
  std::thread io([&] {
    while (!stop.load()) {
      ++counter;
      OscAcquire();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });

  static uint8_t memory[kReadSize];
  for (size_t i = 0; i < sizeof(memory); ++i) memory[i] = static_cast<uint8_t>(i * 7);
  Bytes read = ideclient::Text("m");
  ideclient::AppendLe(&read, AddressOf(memory), 4);
  ideclient::AppendLe(&read, kReadSize, 2);
  const Bytes expected(memory, memory + kReadSize);
  StreamReader reader{client};
  int replies = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!reader.broken && (reader.blocks < 8 || replies < 50) && std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(client.SendFrame(read));
    ideclient::Reply reply;
    reader.BlocksThenReply(&reply);
    if (!reader.broken && (!reply.sumOk || reply.data != expected)) reader.broken = true;
    ++replies;
  }
  stop.store(true);
  io.join();
  EXPECT_FALSE(reader.broken) << "after " << replies << " replies and " << reader.blocks << " blocks";
  EXPECT_GE(reader.blocks, 8u);
  EXPECT_GE(g_acq.samplesPushed.load(), reader.blocks * kBlock);

  client.Close();
  EXPECT_TRUE(WaitFor([] { return Load(g_par.state) == kStateStopped; })) << "closing the subscriber stops";
  EXPECT_EQ(SubscriberSocket(), -1);
  OscShutdown();
  GdbStopServer();
  GdbSetServerSettings(GdbServerSettings{});
  GdbResetCommandTables();
}

}  // namespace
