// The oscilloscope on a running system, driven the way the programming
// environment drives it: the minimal host loads the plug-in and a stored PLC
// program that counts its cycles; an IDE client writes the commands and state
// requests with "I", reads answers with "i", subscribes with "push", and
// checks the pushed blocks against the program's counter while it keeps
// asking for memory and parameters on the same connection for some seconds.
// A single-shot acquisition then leaves its samples file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "HostProcess.h"
#include "IdeClient.h"
#include "support/RealtimeSpread.h"
#include "support/WaitFor.h"

namespace {

namespace fs = std::filesystem;
using ideclient::Bytes;
using Clock = std::chrono::steady_clock;

// Generous limits: the armhf lane runs under emulation while other builds run.
constexpr int kHostMs = 120000;
constexpr int kStateMs = 60000;

constexpr uint8_t kWireUint = 2;
constexpr uint8_t kWireUdint = 4;
constexpr uint32_t kDone = 170;
constexpr uint32_t kUdint = 10;
constexpr uint32_t kKindAbsolute = 1;
constexpr uint32_t kKindRuntimeArea = 6;
constexpr uint32_t kWordsPerSample = 2;
// 2000 µs per sample, two words: 500 samples a second, held to 2000 bytes.
constexpr uint32_t kBlock = 250;

uint32_t Le(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

using kwtest::WaitFor;

// The programming environment's side: requests whose replies may come after
// pushed blocks, which it checks as they come.
class Ide {
 public:
  // Without acknowledgements: replies are read between pushed blocks.
  bool Connect(uint16_t port) {
    if (!client_.Connect(port) || client_.Call("!NA!").status != 0) return false;
    client_.mode.ack = false;
    return true;
  }

  ideclient::Reply Call(const Bytes& payload) {
    ideclient::Reply reply;
    reply.status = 0xFF;
    if (!client_.SendFrame(payload)) return reply;
    while (TakeBlock()) {
    }
    if (!ideclient::ReadReply(client_, client_.mode, &reply, 10000)) reply.status = 0xFF;
    if (!reply.sumOk) reply.status = 0xFF;
    return reply;
  }

  bool ReadPar(uint16_t number, uint8_t wire, uint32_t* value) {
    Bytes p = ideclient::Text("i");
    ideclient::AppendLe(&p, number, 2);
    p.push_back(wire);
    const ideclient::Reply r = Call(p);
    if (r.status != 0 || r.data.size() < 3u + (wire == kWireUint ? 2 : 4)) return false;
    *value = wire == kWireUint ? (r.data[3] | (r.data[4] << 8)) : Le(&r.data[3]);
    return true;
  }
  uint32_t Par(uint16_t number, uint8_t wire = kWireUdint) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_TRUE(ReadPar(number, wire, &v)) << "reading " << number;
    return v;
  }
  bool WritePar(uint16_t number, uint32_t value, uint8_t wire = kWireUdint) {
    Bytes p = ideclient::Text("I");
    ideclient::AppendLe(&p, number, 2);
    p.push_back(wire);
    ideclient::AppendLe(&p, value, wire == kWireUint ? 2 : 4);
    const ideclient::Reply r = Call(p);
    return r.status == 0 && r.data.size() == 1 && r.data[0] == wire;
  }

  // An oscilloscope command: argument, command, then the answer once the
  // control task has run it.
  std::pair<uint32_t, uint32_t> Command(uint32_t code, uint32_t arg = 0) {
    EXPECT_TRUE(WritePar(65101, arg));
    EXPECT_TRUE(WritePar(65100, code));
    uint32_t status = code;
    EXPECT_TRUE(WaitFor([&] { return ReadPar(65100, kWireUdint, &status) && status != code; }, kStateMs))
        << "command " << code;
    return {status, Par(65101)};
  }

  // The state requests: 1, a pass later the start. A pass runs its command
  // before it reads the request: once a second command (27, the ring size,
  // changes nothing) is answered, a whole pass has seen the 1.
  void StartAcquisition(uint32_t request) {
    EXPECT_TRUE(WritePar(65102, 1, kWireUint));
    EXPECT_EQ(Command(27).first, kDone);
    EXPECT_EQ(Command(27).first, kDone);
    EXPECT_TRUE(WritePar(65102, request, kWireUint));
  }

  bool WaitState(uint32_t state) {
    return WaitFor(
        [&] {
          uint32_t v = 0;
          return ReadPar(65104, kWireUint, &v) && v == state;
        },
        kStateMs);
  }

  uint32_t Counter(uint32_t data) {
    Bytes p = ideclient::Text("m");
    ideclient::AppendLe(&p, data, 4);
    ideclient::AppendLe(&p, 4, 2);
    const ideclient::Reply r = Call(p);
    EXPECT_EQ(r.status, 0);
    return r.data.size() == 4 ? Le(r.data.data()) : 0;
  }

  uint32_t blocks = 0;
  uint32_t lastValue = 0;
  uint32_t firstValue = 0;
  bool broken = false;

 private:
  // A pushed block when one comes next: both channels hold the counter (the
  // second read a moment after the first) and it never goes back.
  // (The shortest reply has four bytes: the first word decides.)
  bool TakeBlock() {
    Bytes head(4);
    for (auto& b : head) {
      if (!client_.Next(&b, 10000)) return false;
    }
    const uint32_t count = Le(head.data());
    if (count != kBlock) {
      client_.Unread(head);
      return false;
    }
    head.resize(8);
    for (size_t i = 4; i < 8; ++i) {
      if (!client_.Next(&head[i], 10000)) return broken = true, false;
    }
    if (Le(head.data() + 4) != ~count) return broken = true, false;
    Bytes data(count * kWordsPerSample * 4);
    for (auto& b : data) {
      if (!client_.Next(&b, 10000)) return broken = true, false;
    }
    for (uint32_t s = 0; s < count; ++s) {
      const uint32_t area = Le(&data[8 * s]);
      const uint32_t absolute = Le(&data[8 * s + 4]);
      if (absolute < area || absolute > area + 1 || area < lastValue) broken = true;
      if (blocks == 0 && s == 0) firstValue = area;
      lastValue = area;
    }
    ++blocks;
    return true;
  }

  ideclient::Client client_;
};

bool CanUnshare() { return system("unshare --ipc true >/dev/null 2>&1") == 0; }

TEST(OscSystem, StreamsTheProgramsCounterWhileRequestsGoOnAndSavesASingleShot) {
  if (!CanUnshare()) GTEST_SKIP() << "needs an IPC namespace of its own (unshare as root)";
  char tmpl[] = "/tmp/kw_osc_e2e_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};
  fs::copy_file(fs::path(KW_OSC_IMAGES) / "osc.bin", dir / "PlcCode0.bin");
  char memory[512];
  snprintf(memory, sizeof(memory),
           "<data size=\"0x%X\" addr=\"0x%X\"/><code size=\"0x%X\" addr=\"0x%X\"/>"
           "<debug size=\"0x%X\" addr=\"0x%X\"/>",
           KW_OSC_DATA_SIZE, KW_OSC_DATA, KW_OSC_CODE_SIZE, KW_OSC_CODE, KW_OSC_DEBUG_SIZE, KW_OSC_DEBUG);
  // The HMI keeps its data block 60003 in RETAIN memory: the core's file
  // service is the default.
  std::ofstream(dir / "config.xml")
      << "<?xml version=\"1.0\"?>\n<config defaultRetainMemoryService=\"file\"" KW_TEST_REALTIME_SPREAD
         ">\n  <runtimes>\n"
      << "    <runtime area=\"0\" filename=\"" << KW_OSC_RUNTIME
      << "\" targetId=\"OSC\" targetComm=\"TCP\">\n      <memory>" << memory << "</memory>\n      <tasks>\n"
      << "        <task name=\"IO\" id=\"1\" type=\"io\" period=\"2000\"/>\n"
      << "        <task name=\"Count\" id=\"2\" type=\"cyclic\" period=\"2000\"/>\n"
      << "      </tasks>\n    </runtime>\n  </runtimes>\n  <plugins>\n"
      << "    <plugin filename=\"" << KW_OSC_PLUGIN << "\"/>\n"
      << "    <plugin filename=\"" << KW_OSC_KEYBOARD << "\"/>\n  </plugins>\n"
      << "  <datablocks addr=\"0x" << std::hex << KW_OSC_BLOCKS << "\"/>\n</config>\n";

  HostProcess host(KW_OSC_HOST, KW_OSC_EMULATOR, dir.string());
  ASSERT_TRUE(host.Start({"-c", (dir / "config.xml").string(), "-w", dir.string() + "/", "-p",
                          std::to_string(FreeLoopbackPort()), "-N", "-n", "KWOSCE2E"},
                         kHostMs))
      << host.Output();
  Ide ide;
  ASSERT_TRUE(ide.Connect(host.port()));
  ASSERT_TRUE(WaitFor([&] { return ide.Counter(KW_OSC_DATA) > 10; }, kStateMs)) << "the program does not run";

  EXPECT_EQ(ide.Command(28), std::make_pair(kDone, 8u));
  EXPECT_EQ(ide.Command(29), std::make_pair(kDone, 2000000u));
  EXPECT_EQ(ide.Command(117).first, kDone);
  // Channel 0: the counter as DATA offset 0 of runtime 0; channel 1: the
  // same variable at its absolute address.
  EXPECT_EQ(ide.Command(1, kUdint | (kKindRuntimeArea << 8)).first, kDone);
  EXPECT_EQ(ide.Command(11, (0u << 4) | 0u).first, kDone);
  EXPECT_EQ(ide.Command(2, kUdint | (kKindAbsolute << 8)).first, kDone);
  EXPECT_EQ(ide.Command(12, KW_OSC_DATA).first, kDone);
  EXPECT_EQ(ide.Command(3, kUdint | (kKindAbsolute << 8)).first, kDone);
  EXPECT_EQ(ide.Command(13, 0x1000).first, kDone) << "an address is taken as it comes, judged at the start";
  EXPECT_EQ(ide.Command(3, 0).first, kDone);
  EXPECT_EQ(ide.Command(118, 1).first, kDone);
  EXPECT_TRUE(ide.WritePar(65103, 42));

  Bytes push = ideclient::Text("push");
  push.insert(push.end(), {0, 0, 0});
  ideclient::Reply subscribed = ide.Call(push);
  ASSERT_EQ(subscribed.status, 0);
  ASSERT_EQ(subscribed.data, (Bytes{0, 0, 0, 0}));

  ide.StartAcquisition(2);
  ASSERT_TRUE(WaitFor([&] { return ide.Par(65104, kWireUint) >= 2; }, kStateMs));
  EXPECT_EQ(ide.Par(65107), 42u) << "streaming: the id is complete at once";
  // Requests and pushed blocks on one connection for some seconds.
  const auto end = Clock::now() + std::chrono::seconds(120);
  int requests = 0;
  while (!ide.broken && ide.blocks < 12 && Clock::now() < end) {
    ide.Counter(KW_OSC_DATA);
    ide.Par(65105);
    requests += 2;
  }
  EXPECT_FALSE(ide.broken) << "after " << requests << " requests and " << ide.blocks << " blocks";
  EXPECT_GE(ide.blocks, 12u);
  EXPECT_GT(ide.lastValue, ide.firstValue) << "the counter moves in the pushed samples";
  EXPECT_LE(ide.lastValue, ide.Counter(KW_OSC_DATA));
  EXPECT_GE(ide.Command(121).second, ide.blocks * kBlock);

  EXPECT_TRUE(ide.WritePar(65102, 4, kWireUint));
  EXPECT_TRUE(ide.WaitState(4));
  push[5] = 1;
  const ideclient::Reply unsubscribed = ide.Call(push);
  EXPECT_EQ(unsubscribed.data, (Bytes{0, 0, 0, 0}));

  // A single shot of 100 samples, saved.
  EXPECT_EQ(ide.Command(118, 0).first, kDone);
  EXPECT_EQ(ide.Command(23, 100).first, kDone);
  EXPECT_EQ(ide.Command(122, 1).first, kDone);
  EXPECT_TRUE(ide.WritePar(65103, 43));
  ide.StartAcquisition(2);
  EXPECT_TRUE(WaitFor([&] { return ide.Par(65107) == 43; }, kStateMs));
  EXPECT_EQ(ide.Par(65104, kWireUint), 1u);
  const fs::path samples = dir / "LastAcq_FileSamples.dat";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(samples) && fs::file_size(samples) == 800044; }, kStateMs));
  std::ifstream in(samples, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 800044u);
  EXPECT_EQ(Le(&file[0]), 0x1122AABBu);
  EXPECT_EQ(Le(&file[12]), 101u) << "samples taken: the trigger at the second sample, then the depth";
  EXPECT_EQ(Le(&file[20]), 43u);
  uint32_t positive = 0;
  for (uint32_t s = 0; s < 100; ++s) positive += Le(&file[36 + 8 * s]) > 0;
  EXPECT_EQ(positive, 100u) << "the ring holds the program's counter";

  EXPECT_EQ(host.Stop(kHostMs), 0) << host.Output();
}

}  // namespace
