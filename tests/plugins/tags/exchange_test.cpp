// The exchange cycle: connecting, the groups, cyclic reads and writes, the
// errors of each step with their reports and status, and the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "TagbridgeFixture.h"
#include "kw_thread.h"
#include "support/WaitFor.h"

namespace {

using tagtest::TagbridgeFixture;

// One input and one output mapping. Tests put kIn in the inputs and kOut in the outputs, so RemA
// flows into InA and OutB flows out to RemB.
const std::string kIn = "<kwsymMapping remote=\"RemA\" local=\"InA\"/>";
const std::string kOut = "<kwsymMapping remote=\"RemB\" local=\"OutB\"/>";

// Waits of this file: up to 30 s.
bool WaitUntil(const std::function<bool()>& condition) { return kwtest::WaitFor(condition, 30000); }

// Passes driven by the test: the configuration is loaded as at a system
// start, but without threads (a long scan rate keeps the one of endpoint 0
// away from the passes; the others have none).
class TagPasses : public TagbridgeFixture {
 protected:
  // Loads without starting threads: the passes are the test's.
  void Load(const std::string& text) {
    WriteConfig(text);
    Tb().statusBlock = status_;
    Tb().endpointBlock = entries_;
    // Loading must succeed even in the tests whose endpoint later fails, since connecting belongs
    // to the passes. A failed ASSERT leaves only this helper, so loaded then stays unset.
    ASSERT_EQ(TbLoad((dir_ + "/" + kTbConfigName).c_str()), 0) << testing::PrintToString(fake_.Logs());
    Tb().loaded = true;
  }
  // Counts the matching report lines instead of looking for one, so that a test can demand exactly
  // one report per failed pass. rfind with position 0 matches the prefix only at the start of a
  // line.
  int Reports(const std::string& part) {
    int n = 0;
    for (const auto& line : fake_.Logs())
      if (line.rfind("!! Tagbridge: ", 0) == 0 && line.find(part) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(TagPasses, InputsAreReadAndOutputsWrittenEveryPass) {
  // Two inputs and one output, so that the status counts checked below, 2 and 1, cannot be
  // confused.
  Load(Config(1, kIn + "<kwsymMapping remote=\"RemText\" local=\"Text\"/>", kOut));
  // A single pass connects and exchanges: the inputs already hold the remote values when it
  // returns.
  TbExchangePass(0);
  ASSERT_TRUE(Tb().endpoints[0]->connected);
  EXPECT_EQ(EndpointError(0), 0);
  EXPECT_EQ(inA_, 0x44332211);
  EXPECT_EQ(std::string(text_, 11), std::string(11, 'x'));

  outB_ = 2.5f;
  // The remote value is a raw byte image, lowest byte first, so 7, 0, 0, 0 is the DINT 7.
  sym_.remote["127.0.0.1:7001"]["RemA"].value = {7, 0, 0, 0};
  TbExchangePass(0);
  EXPECT_EQ(inA_, 7);
  float written = 0;
  memcpy(&written, sym_.remote["127.0.0.1:7001"]["RemB"].value.data(), 4);
  EXPECT_EQ(written, 2.5f);
  EXPECT_EQ(sym_.Calls("OpenWorkspace"), 1) << "a connected endpoint stays connected";
  // One group for the inputs and one for the outputs. The total after two passes is still 2, so
  // the second pass reused them.
  EXPECT_EQ(sym_.Calls("CreateGroup"), 2);
  TbRefreshStatus();
  EXPECT_EQ(Present(0), 1);
  EXPECT_EQ(First(0), 2) << "input mappings";
  EXPECT_EQ(Second(0), 1) << "output mappings";
  EXPECT_EQ(AllConnected(), 1);
}

// Each failing step of a connection: its error, the failing index of its side
// and -1 for the other, its report, and a retry at every pass.
TEST_F(TagPasses, ConnectionErrors) {
  // The indices count within one side: RemText is the second input, so it gives first 1 and second
  // -1. Failures that come before any single tag is handled, such as the connection or the group,
  // give 0 and 0.
  struct Case {
    const char* name;
    std::function<void(FakeSymbols&)> arrange;
    int32_t error;
    int16_t first, second;
    const char* report;
  } cases[] = {
      {"no connection", [](FakeSymbols& s) { s.failures["OpenWorkspace"] = 4; }, -730, 0, 0,
       "Unable to connect to endpoint ep0 error 4"},
      {"no group", [](FakeSymbols& s) { s.failures["CreateGroup"] = 3; }, -744, 0, 0,
       "Unable to open group, endpoint ep0 error 3"},
      {"remote input missing", [](FakeSymbols& s) { s.remote["127.0.0.1:7001"].erase("RemText"); }, -731, 1, -1,
       "Unable to get tag for input 1 (RemText), endpoint ep0 error 7"},
      {"input type", [](FakeSymbols& s) { s.remote["127.0.0.1:7001"]["RemA"].type = "UDINT"; }, -733, 0, -1,
       "Type mismatch for input 0 (RemA), endpoint ep0 error 0"},
      {"input size", [](FakeSymbols& s) { s.remote["127.0.0.1:7001"]["RemText"].value.resize(21); }, -735, 1, -1,
       "Size mismatch for input 1 (RemText), endpoint ep0 error 0"},
      {"input type call", [](FakeSymbols& s) { s.failures["GetTagDataType"] = 9; }, -732, 0, -1,
       "Unable to get data type for input 0 (RemA), endpoint ep0 error 9"},
      {"input size call", [](FakeSymbols& s) { s.failures["GetTagDataSize"] = 5; }, -734, 0, -1,
       "Unable to get data size for input 0 (RemA), endpoint ep0 error 5"},
      {"input group", [](FakeSymbols& s) { s.failures["AddTagToGroup"] = 2; }, -745, 0, -1,
       "Unable to add tag to input group: input 0 (RemA), endpoint ep0 error 2"},
      {"remote output missing", [](FakeSymbols& s) { s.remote["127.0.0.1:7001"].erase("RemB"); }, -736, -1, 0,
       "Unable to get tag for output 0 (RemB), endpoint ep0 error 7"},
      {"output type", [](FakeSymbols& s) { s.remote["127.0.0.1:7001"]["RemB"].type = "LREAL"; }, -738, -1, 0,
       "Type mismatch for output 0 (RemB), endpoint ep0 error 0"},
      {"output size", [](FakeSymbols& s) { s.remote["127.0.0.1:7001"]["RemB"].value.resize(8); }, -740, -1, 0,
       "Size mismatch for output 0 (RemB), endpoint ep0 error 0"},
      {"read-only call", [](FakeSymbols& s) { s.failures["IsTagReadOnly"] = 6; }, -741, -1, 0,
       "Unable to get ro property for output 0 (RemB), endpoint ep0 error 6"},
      {"read-only output", [](FakeSymbols& s) { s.remote["127.0.0.1:7001"]["RemB"].readOnly = true; }, -742, -1, 0,
       "Variable output 0 (RemB), endpoint ep0 is readonly, error 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases erase, retype and resize remote tags or inject call failures, so each one needs
    // the fake symbols back in their initial state before it loads.
    ResetSymbols();
    Load(Config(1, kIn + "<kwsymMapping remote=\"RemText\" local=\"Text\"/>", kOut));
    // The breakage comes after the load, so that it is the pass, not the load, that meets it.
    c.arrange(sym_);
    // Reports are limited to nine per load. Starting from 0 with an empty log leaves room for the
    // two reports that this case counts.
    Tb().reportCount = 0;
    fake_.ClearLogs();
    // Taken as a difference, so that calls made before this point do not matter.
    const int opens = sym_.Calls("OpenWorkspace");
    // Two passes with the cause still present: the first fails, and the second must try again from
    // the start. The counts of 2 below rest on this.
    TbExchangePass(0);
    TbExchangePass(0);
    const TbEndpoint& e = *Tb().endpoints[0];
    EXPECT_FALSE(e.connected);
    EXPECT_FALSE(e.workspaceOpen);
    EXPECT_EQ(EndpointError(0), c.error);
    EXPECT_EQ(e.error.load(), c.error);
    // The error above is visible without a refresh, while the indices are checked only after the
    // status was refreshed.
    TbRefreshStatus();
    EXPECT_EQ(First(0), c.first);
    EXPECT_EQ(Second(0), c.second);
    // Present means configured, not connected: an endpoint that failed keeps its entry.
    EXPECT_EQ(Present(0), 1);
    EXPECT_EQ(Reports(c.report), 2) << testing::PrintToString(fake_.Logs());
    EXPECT_EQ(sym_.Calls("OpenWorkspace") - opens, 2) << "retried at the next pass";
    // Late failures matter most here. For a read-only output the workspace, the groups and the
    // input tags already exist, and anything left behind would pile up with every retry.
    EXPECT_EQ(sym_.Live(), 0) << "groups, tags and workspace released";
  }
}

TEST_F(TagPasses, ExchangeErrorsDisconnectAndTheNextPassReconnects) {
  // The call is the name under which the fake is told to fail. The code given to it, 5, must come
  // back at the end of the report.
  struct Case {
    const char* call;
    int32_t error;
    const char* report;
  } cases[] = {
      {"ReadGroup", -746, "Failed to read input group, endpoint ep0 error 5"},
      {"GetTagValueFromGroup", -748, "Failed to read input 0 (RemA), endpoint ep0 error 5"},
      {"SetTagValueIntoGroup", -749, "Failed to write output 0 (RemB), endpoint ep0 error 5"},
      {"WriteGroup", -747, "Failed to write output group, endpoint ep0 error 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ResetSymbols();
    Load(Config(1, kIn, kOut));
    // The first pass runs undisturbed, so the failure set after it strikes the exchange of a
    // connected endpoint and not the connecting.
    TbExchangePass(0);
    ASSERT_TRUE(Tb().endpoints[0]->connected);
    sym_.failures[c.call] = 5;
    // The failing pass itself disconnects and releases everything. It does not reconnect on its
    // own; that is left to the next pass.
    TbExchangePass(0);
    EXPECT_FALSE(Tb().endpoints[0]->connected);
    EXPECT_EQ(EndpointError(0), c.error);
    EXPECT_EQ(Reports(c.report), 1) << testing::PrintToString(fake_.Logs());
    EXPECT_EQ(sym_.Live(), 0);
    sym_.failures.clear();
    // With the cause gone, one pass is enough to connect again and to set the stored error back to
    // 0.
    TbExchangePass(0);
    EXPECT_TRUE(Tb().endpoints[0]->connected);
    EXPECT_EQ(EndpointError(0), 0);
  }
}

TEST_F(TagPasses, AnInvalidWorkspaceIsReopened) {
  Load(Config(1, kIn, ""));
  TbExchangePass(0);
  ASSERT_TRUE(Tb().endpoints[0]->connected);
  // The workspace turns invalid between two passes. The next pass has to notice, close it, open a
  // new one and still do its exchange.
  sym_.invalidateNext = true;
  TbExchangePass(0);
  EXPECT_TRUE(Tb().endpoints[0]->connected);
  EXPECT_EQ(sym_.Calls("OpenWorkspace"), 2);
  EXPECT_EQ(sym_.Calls("CloseWorkspace"), 1 + 1) << "the local one at the load, then the invalid one";
  // One read per pass: the pass that reopened the workspace did not skip its read.
  EXPECT_EQ(sym_.Calls("ReadGroup"), 2);
}

TEST_F(TagPasses, AtMostNineReportsPerLoad) {
  sym_.failures["OpenWorkspace"] = 4;
  Load(Config(1, kIn, ""));
  // Both counters start at 0 after the load, so that only the passes below are counted.
  Tb().reportCount = 0;
  messages_ = 0;
  // Ten failing passes are one more than the limit: all ten try to connect, but only nine report.
  for (int i = 0; i < 10; ++i) TbExchangePass(0);
  EXPECT_EQ(sym_.Calls("OpenWorkspace"), 10);
  EXPECT_EQ(Reports("Unable to connect to endpoint ep0 error 4"), 9);
  EXPECT_EQ(messages_.load(), 9) << "each report also goes to the run-time error message";
  EXPECT_EQ(EndpointError(0), -730) << "the error is stored in every case";
}

TEST_F(TagPasses, StatusOfTwoEndpointsOneConnected) {
  // Nothing is left at the address of ep0, so it fails to connect, while ep1 gets a target with a
  // four-byte DINT of its own.
  sym_.remote.erase("127.0.0.1:7001");
  sym_.remote["127.0.0.1:7002"]["RemA"] = {"DINT", std::vector<uint8_t>(4), false, nullptr};
  std::string text = Config(1, kIn, "");
  // The closing tag is 14 characters long. It is replaced by the second endpoint followed by the
  // same closing tag, which keeps the document well formed.
  text.replace(text.find("</KwSymRemote>"), 14,
               "<kwsymEndpoint caption=\"ep1\" protocol=\"gdb\" params=\"127.0.0.1:7002\" plcArea=\"0\"><inputs>" +
                   kIn + "</inputs></kwsymEndpoint></KwSymRemote>");
  Load(text);
  TbExchangePass(0);
  TbExchangePass(1);
  TbRefreshStatus();
  EXPECT_EQ(Loaded(), 1);
  EXPECT_EQ(EndpointCount(), 2);
  EXPECT_EQ(ConnectedCount(), 1);
  EXPECT_EQ(AllConnected(), 0);
  // Each endpoint has its own error: the failure of ep0 leaves that of ep1 at 0.
  EXPECT_EQ(EndpointError(0), -730);
  EXPECT_EQ(EndpointError(1), 0);
  EXPECT_EQ(Present(1), 1);
  // Index 2 is the first one past the two endpoints, and its entry must stay 0.
  EXPECT_EQ(Present(2), 0);
  EXPECT_EQ(First(2), 0);
}

// The threads: one per endpoint, the first one refreshing the blocks, and a
// stop that ends them all, whatever their number.
class TagThreads : public TagbridgeFixture {};

TEST_F(TagThreads, StopEndsEveryThreadWhateverTheEndpointCount) {
  // 0 is the case without any endpoint to wait for, 1 the smallest exchange, and 100 a stop that
  // has many threads to end.
  for (int endpoints : {0, 1, 100}) {
    SCOPED_TRACE(endpoints);
    WriteConfig(Config(endpoints, kIn, kOut));
    // The baseline for the comparison after the stop: a start record that is not released would
    // raise the count.
    const long before = kw::detail::LiveThreadStartRecords();
    ASSERT_EQ(SYMREM_init(), 1u);
    ASSERT_EQ(LoadError(), 0);
    if (endpoints > 0) {
      EXPECT_TRUE(WaitUntil([&] { return ConnectedCount() == endpoints && AllConnected() == 1; }))
          << "connected " << ConnectedCount();
      EXPECT_TRUE(WaitUntil([&] { return inA_ == 0x44332211; }));
    }
    SYMREM_shutdown();
    EXPECT_TRUE(fake_.Logged("** Tagbridge shutdownFunction finished!"));
    EXPECT_TRUE(Tb().endpoints.empty());
    EXPECT_EQ(sym_.Live(), 0) << "every endpoint disconnected";
    EXPECT_EQ(kw::detail::LiveThreadStartRecords(), before);
    // Nothing runs any more.
    const int reads = sym_.Calls("ReadGroup");
    // A thread that had survived the stop would get time to read again, and the count of ReadGroup
    // calls would move.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(sym_.Calls("ReadGroup"), reads);
    EXPECT_EQ(Loaded(), 0);
    EXPECT_EQ(Present(0), 0);
    // The log is emptied so that the next round cannot pass on the shutdown line of this one.
    fake_.ClearLogs();
  }
}

// A thread held inside a library call past the stop's bound: the stop
// returns, and the thread, when it comes back, finds its record still there.
TEST_F(TagThreads, AThreadThatDoesNotEndKeepsItsRecord) {
  WriteConfig(Config(1, kIn, ""));
  // Set before the start, so that the very first remote look-up of the thread is held.
  sym_.holdRemoteLookups = true;
  ASSERT_EQ(SYMREM_init(), 1u);
  // The stop must come only once the thread is inside the library. Stopped earlier, the thread
  // could end normally and the test would show nothing.
  ASSERT_TRUE(WaitUntil([&] { return sym_.heldLookups == 1; })) << "the thread waits inside the library";
  SYMREM_shutdown();
  EXPECT_TRUE(fake_.LoggedContaining("!!! Thread TaskDataExchange did not end within"));
  EXPECT_TRUE(fake_.Logged("!! Tagbridge: an exchange thread did not end, its records are kept"));
  // The list is emptied although the thread still runs, so the thread's record has to live on
  // outside this list.
  EXPECT_TRUE(Tb().endpoints.empty());
  // Releasing the look-up lets the thread go on. The wait below keeps the test from ending while
  // the thread still holds library objects.
  sym_.holdRemoteLookups = false;
  // The thread finishes its pass on its own record and ends.
  EXPECT_TRUE(WaitUntil([&] { return sym_.Live() == 0; })) << sym_.Live() << testing::PrintToString(sym_.calls);
}

}  // namespace
