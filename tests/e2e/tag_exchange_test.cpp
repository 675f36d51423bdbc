// Two systems exchange tags end to end, set up the way the programming
// environment sets them up: two minimal hosts on 127.0.0.1, each in a working
// directory and an IPC namespace of its own, both with the symbol server.
// The IDE client downloads the counter sample into each and writes its symbol
// table as the runtime's debug file over the IDE link; on target B it also
// writes the exchange's configuration and restarts the system, so that B's
// exchange plug-in reads A's Counter into B's Mirror and writes B's Counter
// into A's Mirror. A runs no exchange of its own: it only answers.
#include "e2e_support.h"

namespace {

using namespace e2e;

// The counter sample's cycle counter and the word that its symbol table
// names Mirror (a DATA word the program leaves alone).
constexpr uint32_t kCounter = KW_E2E_DATA + 4;
constexpr uint32_t kMirror = KW_E2E_DATA + 20;
constexpr int kExchangeMs = 120000;

class TagExchange : public EndToEnd {
 protected:
  void SetUp() override {
    const std::string server = std::string("    <plugin filename=\"") + KW_E2E_SYMBOLS_SERVER + "\"/>\n";
    extraPlugins_ = server;
    EndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    char tmpl[] = "/tmp/kw_e2e_peer_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    peerDir_ = tmpl;
    extraPlugins_ = server + "    <plugin filename=\"" + KW_E2E_TAGS_PLUGIN + "\"/>\n";
    WriteConfig(true, peerDir_);
    image_ = ReadFile(KW_E2E_TAGS_IMAGE);
    symbols_ = ReadFile(KW_E2E_TAGS_SYMBOLS);
    ASSERT_GT(image_.size(), 64u);
    ASSERT_GT(symbols_.size(), 0u);
  }

  void TearDown() override {
    if (!peerDir_.empty()) fs::remove_all(peerDir_);
    EndToEnd::TearDown();
  }

  // Starts a host in an IPC namespace of its own, downloads the program and
  // writes its symbol table.
  bool Prepared(Host& host, Ide& ide) {
    host.OwnIpcNamespace();
    if (!Running(host, ide)) return false;
    EXPECT_TRUE(ide.Download(image_, kLoadCold)) << host.Output();
    EXPECT_TRUE(ide.PutFile("PlcDebug0.bin", symbols_));
    return !::testing::Test::HasFailure() && ide.Counting();
  }

  // Exchange configuration: B reads A's Counter into its Mirror and writes
  // its Counter into A's Mirror.
  static Bytes ExchangeConfig(uint16_t peerPort) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n<KwSymRemote version=\"1\" scanRateMs=\"20\">\n"
        "  <kwsymEndpoint caption=\"target A\" protocol=\"gdb\" params=\"127.0.0.1:" +
        std::to_string(peerPort) +
        "\" plcArea=\"0\">\n"
        "    <inputs><kwsymMapping remote=\"Counter\" local=\"Mirror\"/></inputs>\n"
        "    <outputs><kwsymMapping remote=\"Mirror\" local=\"Counter\"/></outputs>\n"
        "  </kwsymEndpoint>\n</KwSymRemote>\n";
    return Bytes(text.begin(), text.end());
  }

  fs::path peerDir_;
  Bytes image_, symbols_;
};

// One side's Mirror follows the other side's Counter: it moves, and it is
// never ahead of the Counter it copies.
void ExpectFollows(Ide& mirrorSide, Ide& counterSide, const char* what) {
  const uint32_t before = mirrorSide.Word(kMirror);
  EXPECT_TRUE(WaitFor([&] { return mirrorSide.Word(kMirror) > before + 2; }, kExchangeMs))
      << what << " stays at " << before;
  const uint32_t copy = mirrorSide.Word(kMirror);
  EXPECT_GT(copy, 0u) << what;
  EXPECT_LE(copy, counterSide.Word(kCounter)) << what << " is ahead of the counter it copies";
}

TEST_F(TagExchange, TwoSystemsExchangeTheCountersBothWays) {
  Host a(dir_, traceName_ + "A");
  Host b(peerDir_, traceName_ + "B");
  Ide ideA, ideB;
  ASSERT_TRUE(Prepared(a, ideA)) << a.Output();
  ASSERT_TRUE(Prepared(b, ideB)) << b.Output();
  EXPECT_EQ(ideA.Word(kMirror), 0u);

  // B's exchange is set up at a system start: configure, stop, start.
  ASSERT_TRUE(ideB.PutFile("KwSymbolsRemote.conf", ExchangeConfig(a.port())));
  ASSERT_TRUE(ideB.WritePar(kParStop, kWireUint, 1, 2));
  ASSERT_TRUE(ideB.WaitStatus(2)) << b.Output();
  ASSERT_TRUE(ideB.WritePar(kParStart, kWireUint, 1, 2));
  ASSERT_TRUE(ideB.WaitStatus(4)) << b.Output();

  ExpectFollows(ideB, ideA, "B's Mirror, read from A's Counter,");
  ExpectFollows(ideA, ideB, "A's Mirror, written with B's Counter,");
  EXPECT_EQ(ideA.Word(KW_E2E_DATA), 1u) << "the programs' own words are untouched";
  EXPECT_EQ(ideB.Word(KW_E2E_DATA), 1u);

  ideA.Close();
  ideB.Close();
  StopHost(b);
  StopHost(a);
}

}  // namespace
