// Loading "KwSymbolsRemote.conf" at a system start: what each document gives
// as load error, status blocks, records and CRC parameter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KwModule.h"
#include "KwParameters.h"
#include "TagbridgeFixture.h"
#include "support/FifoFile.h"

// The plug-in's exports, as the core finds them.
extern "C" {
// C linkage leaves the parameter types out of the symbol names, so a declaration here that differs
// from the plug-in's definition would still link. Change both together.
uint32_t InitializePlugin(KwExecAPI* api, const char* params);
void DestroyPlugin(void);
uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table);
uint32_t GetDataBlockDefs(uint32_t* count, DataBlockDef** table);
ParEntry* GetPluginParDatabase(void);
}

namespace {

using tagtest::TagbridgeFixture;

// The reference CRC-32 of IEEE 802.3, bit by bit.
uint32_t ReferenceCrc(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  // Bytes are taken as unsigned: a sign-extended byte from 0x80 up would also flip the upper bits
  // of the CRC.
  for (unsigned char c : bytes) {
    crc ^= c;
    // The subtraction turns the low bit into a mask: 1 becomes 0xFFFFFFFF and applies the
    // polynomial, 0 stays 0 and leaves only the shift.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// These pairs match the fixture's tables in type and size: "RemA" and "InA" are DINT, "RemB" and
// "OutB" are REAL, with 4 bytes each.
const std::string kIn = "<kwsymMapping remote=\"RemA\" local=\"InA\"/>";
const std::string kOut = "<kwsymMapping remote=\"RemB\" local=\"OutB\"/>";

std::string Endpoint(const std::string& attributes, const std::string& body = "") {
  return "<kwsymEndpoint " + attributes + ">" + body + "</kwsymEndpoint>";
}
// The attributes follow the tag name directly, so a caller has to pass them with a leading space,
// as in " version=\"2\"". Endpoint() adds that space itself.
std::string Root(const std::string& content, const std::string& attributes = "") {
  return "<KwSymRemote" + attributes + ">" + content + "</KwSymRemote>";
}
// Names the remote target the fixture sets up, so an endpoint with these attributes can connect
// unless the test makes "OpenWorkspace" fail.
const std::string kGood = "caption=\"A\" protocol=\"gdb\" params=\"127.0.0.1:7001\" plcArea=\"0\"";

struct Case {
  const char* name;
  // An empty string is a third special case: the file exists but has no bytes.
  std::string text;       // "-" : no file at all, "|" : a FIFO
  int32_t loadError;      // block 60096
  // The failing endpoint is counted: "no caption" has its fault in endpoint 1 and expects 2. A
  // document refused as a whole expects 0.
  uint16_t endpoints;     // endpoint records built (block 60096)
  int failingEndpoint;    // -1: none
  int32_t endpointError;  // its error in block 60097
  // Indexes count from 0, and -1 marks the side that is not at fault: a fault in the second input
  // is 1 and -1, one in the first output -1 and 0. When the endpoint's own attributes are wrong
  // both are 0.
  int16_t failingInput;   // its failing indexes
  int16_t failingOutput;
  const char* message;  // a line the load logs ("" : none checked)
};

std::string Long(size_t n) { return std::string(n, 'h'); }

// A fault inside an endpoint shows at two levels: the load error is the general -719, and the
// endpoint's entry holds the specific one, such as -709 for protocol "tcp". Faults of the document
// as a whole have only the load error and leave failingEndpoint at -1.
std::vector<Case> Cases() {
  return {
      {"no file", "-", -703, 0, -1, 0, 0, 0, "!! Tagbridge-XML -703: Failed to load conf XML"},
      {"empty file", "", -703, 0, -1, 0, 0, 0, "!! Tagbridge-XML -703: Failed to load conf XML"},
      {"FIFO", "|", -703, 0, -1, 0, 0, 0, "!! Tagbridge-XML -703: Failed to load conf XML"},
      {"not XML", "<KwSymRemote", -702, 0, -1, 0, 0, 0, "!! Tagbridge-XML -702: Failed to parse cfg file"},
      {"other root", "<Other/>", -702, 0, -1, 0, 0, 0, "!! Tagbridge-XML -702: Failed to parse cfg file"},
      {"version 2", Root("", " version=\"2\""), -704, 0, -1, 0, 0, 0,
       "!! Tagbridge-XML: Unable to manage database.conf version 2"},
      {"version 1", Root(Endpoint(kGood), " version=\"1\""), 0, 1, -1, 0, 0, 0, ""},
      {"no endpoints", Root(""), 0, 0, -1, 0, 0, 0, ""},
      {"no caption", Root(Endpoint(kGood) + Endpoint("protocol=\"gdb\" params=\"h:1\" plcArea=\"0\"")), -719, 2, 1,
       -707, 0, 0, "!! Tagbridge-XML -707: Missing attribute name for endpoint 1"},
      {"empty caption", Root(Endpoint("caption=\"\" protocol=\"gdb\" params=\"h:1\" plcArea=\"0\"")), -719, 1, 0, -707,
       0, 0, "!! Tagbridge-XML -719: Wrong endpoint 0"},
      {"no protocol", Root(Endpoint("caption=\"A\" params=\"h:1\" plcArea=\"0\"")), -719, 1, 0, -708, 0, 0,
       "!! Tagbridge-XML -708: Missing attribute protocol for endpoint 0"},
      {"protocol tcp", Root(Endpoint("caption=\"A\" protocol=\"tcp\" params=\"h:1\" plcArea=\"0\"")), -719, 1, 0, -709,
       0, 0, "!! Tagbridge-XML -709: Wrong attribute protocol for endpoint 0"},
      {"no params", Root(Endpoint("caption=\"A\" protocol=\"gdb\" plcArea=\"0\"")), -719, 1, 0, -710, 0, 0,
       "!! Tagbridge-XML -710: Missing attribute params for endpoint 0"},
      {"params without colon", Root(Endpoint("caption=\"A\" protocol=\"gdb\" params=\"h\" plcArea=\"0\"")), -719, 1, 0,
       -711, 0, 0, "!! Tagbridge-XML -711: Wrong attribute params for endpoint 0"},
      {"port not a number", Root(Endpoint("caption=\"A\" protocol=\"gdb\" params=\"h:50x\" plcArea=\"0\"")), -719, 1, 0,
       -711, 0, 0, ""},
      {"port above 16 bits", Root(Endpoint("caption=\"A\" protocol=\"gdb\" params=\"h:70000\" plcArea=\"0\"")), -719, 1,
       0, -711, 0, 0, ""},
      {"no plcArea", Root(Endpoint("caption=\"A\" protocol=\"gdb\" params=\"h:1\"")), -719, 1, 0, -712, 0, 0,
       "!! Tagbridge-XML -712: Missing attribute plcArea for endpoint 0"},
      {"input without remote", Root(Endpoint(kGood, "<inputs>" + kIn + "<kwsymMapping local=\"InA\"/></inputs>")), -719,
       1, 0, -713, 1, -1, "!! Tagbridge-XML -713: Missing attribute remote for endpoint 0 input 1"},
      {"output without local",
       Root(Endpoint(kGood, "<inputs>" + kIn + "</inputs><outputs><kwsymMapping remote=\"RemB\"/></outputs>")), -719, 1,
       0, -714, -1, 0, "!! Tagbridge-XML -714: Missing attribute local for endpoint 0 output 0"},
      {"local symbol missing",
       Root(Endpoint(kGood, "<inputs><kwsymMapping remote=\"RemA\" local=\"Nothing\"/></inputs>")), -719, 1, 0, -715, 0,
       -1, "!! Tagbridge-XML -715: Missing local symbol for endpoint 0 input 0"},
      {"local output missing",
       Root(Endpoint(kGood, "<outputs>" + kOut + "<kwsymMapping remote=\"RemB\" local=\"Gone\"/></outputs>")), -719, 1,
       0, -715, -1, 1, "!! Tagbridge-XML -715: Missing local symbol for endpoint 0 output 1"},
      // Limits of the records: refused rather than cut or overrun.
      {"101 endpoints",
       [] {
         // Each endpoint is valid by itself, so the number of them is the one thing wrong. The
         // count is refused as a whole, with no record built and no endpoint blamed.
         std::string eps;
         for (int i = 0; i < 101; ++i) eps += Endpoint(kGood);
         return Root(eps);
       }(),
       -705, 0, -1, 0, 0, 0, "!! Tagbridge-XML: Too many endpoints (101), at most 100"},
      {"caption of 264 characters",
       Root(Endpoint("caption=\"" + Long(264) + "\" protocol=\"gdb\" params=\"h:1\" plcArea=\"0\"")), -719, 1, 0, -707,
       0, 0, "!! Tagbridge-XML -707: Attribute caption too long for endpoint 0"},
      {"host of 60 characters",
       Root(Endpoint("caption=\"A\" protocol=\"gdb\" params=\"" + Long(60) + ":1\" plcArea=\"0\"")), -719, 1, 0, -711,
       0, 0, "!! Tagbridge-XML -711: Wrong attribute params for endpoint 0"},
      {"remote name of 260 characters",
       Root(Endpoint(kGood, "<inputs><kwsymMapping remote=\"" + Long(260) + "\" local=\"InA\"/></inputs>")), -719, 1, 0,
       -713, 0, -1, "!! Tagbridge-XML -713: Attribute remote too long for endpoint 0 input 0"},
  };
}

class TagConfig : public TagbridgeFixture {};

// All documents run through one fixture, so each round has to clear the logs, replace the file and
// shut the plug-in down again before the next.
TEST_F(TagConfig, EachDocumentGivesItsLoadResult) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Without this a message logged by an earlier document could satisfy the checks of this one.
    fake_.ClearLogs();
    const std::string path = dir_ + "/" + kTbConfigName;
    // The file of the last round has to go: "no file" needs the path empty, and a FIFO cannot be
    // created over an existing name.
    std::filesystem::remove(path);
    const bool fifo = c.text == "|";
    uint32_t started = 0;
    if (fifo) {
      ASSERT_TRUE(kwtest::MakeFifo(path));
      // Opening a FIFO for reading normally blocks until a writer appears, so the start is handed
      // to a helper instead of being called directly, where it could hang the whole test run.
      EXPECT_TRUE(kwtest::ReturnsDespiteFifo(path, [&] { started = SYMREM_init(); }));
    } else {
      if (c.text != "-") WriteConfig(c.text);
      started = SYMREM_init();
    }
    EXPECT_EQ(started, 1u) << "a failed load never fails the system start";
    EXPECT_EQ(LoadError(), c.loadError);
    // The fixture fills the status blocks with 0xEE, so a block that the load never wrote would
    // not pass as 0 or 1.
    EXPECT_EQ(Loaded(), c.loadError == 0 ? 1 : 0);
    EXPECT_EQ(Tb().loaded.load(), c.loadError == 0);
    EXPECT_EQ(EndpointCount(), c.endpoints);
    // The CRC covers the raw bytes of the file and is expected for refused documents too, such as
    // the one that is not XML. It is 0 where there was nothing to read.
    EXPECT_EQ(g_tbConfigCrc, c.text == "-" || fifo || c.text.empty() ? 0u : ReferenceCrc(c.text));
    // The highest failing index in the table is 1, so three entries take in the failing one and at
    // least one after it, which must stay clear.
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      if (i == c.failingEndpoint) {
        EXPECT_EQ(EndpointError(i), c.endpointError);
        EXPECT_EQ(First(i), c.failingInput);
        EXPECT_EQ(Second(i), c.failingOutput);
        EXPECT_EQ(Present(i), 0);
      } else if (c.loadError != 0) {
        // Entries other than the failing one must be zero after a failed load. After a good load
        // they are not checked here, as the exchange may already be at work on them.
        EXPECT_EQ(EndpointError(i), 0);
        EXPECT_EQ(Present(i), 0);
      }
    }
    // This line comes in addition to the specific one in c.message, so an endpoint fault is logged
    // both by its cause and by its index.
    if (c.loadError == kTbWrongEndpoint) {
      EXPECT_TRUE(fake_.Logged("!! Tagbridge-XML -719: Wrong endpoint " + std::to_string(c.failingEndpoint)));
    }
    if (c.message[0] != '\0') {
      EXPECT_TRUE(fake_.Logged(c.message)) << testing::PrintToString(fake_.Logs());
    }
    EXPECT_TRUE(fake_.Logged("Tagbridge initFunction finished!"));
    // Has to come before the count, since a successful load keeps workspaces open until shutdown.
    // It also readies the plug-in for the next round.
    SYMREM_shutdown();
    EXPECT_EQ(sym_.Live(), 0) << "every workspace and tag of the load is released";
  }
}

// The endpoint's attributes and both sides' mappings, with the local tags
// resolved, land in the records. The inputs and outputs elements are both
// found whichever comes first.
TEST_F(TagConfig, RecordsOfALoad) {
  // The outputs stand before the inputs here on purpose, and the second endpoint has no mappings,
  // so what is found below belongs to the first alone.
  WriteConfig(Root(Endpoint("caption=\"Press 1\" protocol=\"gdb\" params=\"10.1.2.3:5001\" plcArea=\"2\"",
                            "<outputs>" + kOut + "</outputs><inputs>" + kIn +
                                "<kwsymMapping remote=\"RemText\" local=\"Text\"/></inputs>") +
                       Endpoint(kGood),
                   " scanRateMs=\"100000\""));
  // Must be set before the start. It affects remote opens only, as the local workspace is counted
  // and failed separately, so the load itself still succeeds.
  sym_.failures["OpenWorkspace"] = KWSYM_E_CONNECT;  // the threads stay disconnected
  ASSERT_EQ(SYMREM_init(), 1u);
  ASSERT_TRUE(Tb().loaded);
  ASSERT_EQ(Tb().endpoints.size(), 2u);
  EXPECT_EQ(Tb().scanRateMs, 100000u);
  const TbEndpoint& e = *Tb().endpoints[0];
  EXPECT_STREQ(e.caption, "Press 1");
  EXPECT_EQ(e.params.kind, uint32_t(KWSYM_WORKSPACE_REMOTE));
  EXPECT_STREQ(e.params.host, "10.1.2.3");
  EXPECT_EQ(e.params.port, 5001);
  EXPECT_EQ(e.plcArea, 2);
  ASSERT_EQ(e.inputs.size(), 2u);
  ASSERT_EQ(e.outputs.size(), 1u);
  EXPECT_STREQ(e.inputs[0].remoteName, "RemA");
  // Compares addresses, not values: the record has to point at the test's own variable, because
  // that is where the exchange reads and writes.
  EXPECT_EQ(e.inputs[0].localAddress, &inA_);
  EXPECT_STREQ(e.inputs[0].localType, "DINT");
  EXPECT_EQ(e.inputs[0].size, 4u);
  EXPECT_EQ(e.inputs[1].localAddress, text_);
  EXPECT_STREQ(e.inputs[1].localType, "STRING[10]");
  // The size is the one the library reports, here the 11 bytes the fixture gives "Text", and not
  // the 10 in the type's name.
  EXPECT_EQ(e.inputs[1].size, 11u);
  EXPECT_STREQ(e.outputs[0].remoteName, "RemB");
  EXPECT_EQ(e.outputs[0].localAddress, &outB_);
  EXPECT_TRUE(fake_.Logged("** Tagbridge: Opening workspace"));
  EXPECT_EQ(sym_.Calls("Init"), 1);
  // One look-up each for "InA", "Text" and "OutB". Remote look-ups are counted under
  // "GetGlobalTag" and do not disturb this number.
  EXPECT_EQ(sym_.Calls("GetLocalTag"), 3);
  EXPECT_EQ(sym_.Calls("CloseTag"), 3) << "each local tag is closed once resolved";
}

TEST_F(TagConfig, ScanRate) {
  struct {
    const char* attributes;
    // A missing or empty attribute gives the default of 50, while an explicit 0 is raised to 1.
    uint32_t ms;
  } cases[] = {{"", 50}, {" scanRateMs=\"\"", 50}, {" scanRateMs=\"250\"", 250}, {" scanRateMs=\"0\"", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    // No endpoints are needed: the rate belongs to the root element and is taken over even when
    // there is nothing to exchange.
    WriteConfig(Root("", c.attributes));
    SYMREM_init();
    EXPECT_EQ(Tb().scanRateMs, c.ms);
    SYMREM_shutdown();
  }
}

// Errors of the library while the local tags are resolved.
TEST_F(TagConfig, LocalTagResolution) {
  struct {
    const char* call;
    int32_t error;
  } cases[] = {{"GetTagAddress", -716}, {"GetTagDataType", -717}, {"GetTagDataSize", -718}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    sym_.failures.clear();
    // The failure applies to each call of that name, so the first tag to be resolved meets it.
    // That is input 0, hence the indexes 0 and -1 below, although the output would fail as well.
    sym_.failures[c.call] = KWSYM_E_ARGUMENT;
    WriteConfig(Root(Endpoint(kGood, "<inputs>" + kIn + "</inputs><outputs>" + kOut + "</outputs>")));
    SYMREM_init();
    EXPECT_EQ(LoadError(), -719);
    EXPECT_EQ(EndpointError(0), c.error);
    EXPECT_EQ(First(0), 0);
    EXPECT_EQ(Second(0), -1);
    SYMREM_shutdown();
    EXPECT_EQ(sym_.Live(), 0) << "the failing tag and the local workspace are released";
  }
}

TEST_F(TagConfig, WithoutTheSymbolServerHook) {
  // Removes the "KwSymServerGetApi" entry the fixture registered. Without it there is no server
  // handle, and the load must stop before it tries to open the local workspace.
  fake_.functions.clear();
  WriteConfig(Root(Endpoint(kGood)));
  SYMREM_init();
  EXPECT_EQ(LoadError(), -706);
  EXPECT_EQ(Loaded(), 0);
  EXPECT_TRUE(fake_.Logged("!! Tagbridge-XML: Failed get function KwSymServerGetApi -706"));
  EXPECT_EQ(sym_.Calls("OpenLocal"), 0);
}

TEST_F(TagConfig, LocalWorkspaceRefused) {
  // An arbitrary value outside the plug-in's own -7xx codes: the library's result has to arrive
  // unchanged as the load error and in the log.
  sym_.localOpenResult = 42;
  WriteConfig(Root(Endpoint(kGood)));
  SYMREM_init();
  EXPECT_EQ(LoadError(), 42);
  EXPECT_EQ(Loaded(), 0);
  EXPECT_TRUE(fake_.Logged("!! Tagbridge: error in KwSym_OpenWorkspace(460) res = 42"));
  EXPECT_TRUE(fake_.Logged("!! Tagbridge-XML: Failed to load KwSymbols"));
}

// A new start loads the file again: a fixed file clears the errors of the
// last one.
TEST_F(TagConfig, EachStartLoadsAgain) {
  WriteConfig(Root(Endpoint("caption=\"A\" protocol=\"tcp\" params=\"h:1\" plcArea=\"0\"")));
  SYMREM_init();
  ASSERT_EQ(EndpointError(0), -709);
  // Ends the failed start before the file is replaced, so that the second SYMREM_init begins anew
  // and reads the new text.
  SYMREM_shutdown();
  sym_.failures["OpenWorkspace"] = KWSYM_E_CONNECT;
  WriteConfig(Root(Endpoint(kGood, "<inputs>" + kIn + "</inputs>"), " scanRateMs=\"100000\""));
  SYMREM_init();
  EXPECT_EQ(LoadError(), 0);
  EXPECT_EQ(Loaded(), 1);
  EXPECT_EQ(EndpointCount(), 1);
}

}  // namespace

namespace {

// The plug-in's face to the core: its rows and what its exports do.
TEST(TagContract, RowsAndExports) {
  // Uses a core of its own instead of the fixture, which hands the API over itself; here
  // InitializePlugin has to do that.
  FakeExecApi fake;
  ASSERT_EQ(InitializePlugin(&fake.api, nullptr), 1u);
  EXPECT_TRUE(fake.Logged("Tagbridge plugin initialized"));
  EXPECT_EQ(fake.LogLevels().back(), 0x200000u);

  uint32_t count = 0;
  FunctionDef* functions = nullptr;
  ASSERT_EQ(GetFunctionDefs(&count, &functions), 1u);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(functions[0].name, "SYMREM_init");
  EXPECT_EQ(functions[0].kind, uint32_t(KWFUNCT_INIT_LEVEL0));
  EXPECT_STREQ(functions[1].name, "SYMREM_shutdown");
  EXPECT_EQ(functions[1].kind, uint32_t(KWFUNCT_SHUTDOWN));

  DataBlockDef* blocks = nullptr;
  ASSERT_EQ(GetDataBlockDefs(&count, &blocks), 1u);
  ASSERT_EQ(count, 2u);
  const struct {
    uint16_t id;
    uint32_t elems;
  } expected[] = {{60096, 1}, {60097, 100}};
  // One element of 12 bytes for the summary and 100 of 12 for the endpoints, 1200 bytes in all.
  // The fixture's buffers and its offsets of i * 12 depend on these sizes, as does the limit of
  // 100 endpoints.
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(blocks[i].id, expected[i].id);
    EXPECT_EQ(blocks[i].elems, expected[i].elems);
    EXPECT_EQ(blocks[i].datasize, 12);
    EXPECT_EQ(blocks[i].type, KW_DB_MEMORY);
    EXPECT_EQ(blocks[i].img, 0);
    EXPECT_EQ(blocks[i].access, 1) << "read-only";
    EXPECT_EQ(blocks[i].address, 0u);
  }

  const ParEntry* pars = GetPluginParDatabase();
  ASSERT_NE(pars, nullptr);
  EXPECT_EQ(pars[0].first, 65229);
  EXPECT_EQ(pars[0].type, KW_PAR_UDINT);
  EXPECT_EQ(pars[0].count, 1);
  EXPECT_EQ(pars[0].access, KW_PAR_READ);
  EXPECT_EQ(pars[0].notify, nullptr);
  // The parameter refers to the variable itself, so a reader gets the CRC of the latest load
  // without the table being rebuilt.
  EXPECT_EQ(pars[0].data, &g_tbConfigCrc);
  // The table has no count; a row whose first number is 0 ends it.
  EXPECT_EQ(pars[1].first, 0) << "one parameter";

  DestroyPlugin();
  EXPECT_TRUE(fake.Logged("Tagbridge plugin destroyed"));
  // The fake core is local to this test, so the pointer to it must not outlive the function.
  KwModSetApi(nullptr);
}

}  // namespace
