// The core API tables and the small functions behind them.
#include <gtest/gtest.h>

#include <cstring>

#include "CoreApi.h"
#include "fixtures/FixtureSupport.h"
#include "modules/ModuleLoader.h"
#include "registry/MemoryAreas.h"
#include "registry/Registry.h"

namespace {

using kwtest::FixturePath;
using kwtest::LogCapture;

// Gives every test filled API tables and one loaded fixture runtime. record_ points at the record
// the core itself uses for runtime 0, so a test can install its own functions there.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables are filled before the load, because the load hands them to the module.
    KwFillApiTables();
    KwModuleEntry rt;
    rt.file = FixturePath("kw_fixture_runtime");
    ASSERT_EQ(0, KwLoadModules({rt}, {}, KwCoreApi(), KwCoreServices()));
    record_ = KwModuleRuntimeData(0);
    ASSERT_NE(nullptr, record_);
  }
  void TearDown() override {
    // Modules, registry and host block are global state; what one test leaves in them would reach
    // the next.
    KwCloseModules();
    KwRegistryClear();
    KwSetHostInitBlock(nullptr);
  }
  RuntimeData* record_ = nullptr;
};

TEST_F(ApiTest, TablesHoldTheCoreFunctionsAtTheirSlots) {
  const KwExecAPI* api = KwXGetAPI();
  EXPECT_EQ(api, KwXGetAPI());
  EXPECT_EQ(api, KwCoreApi());
  // Reads the struct as a plain array of pointers, which works because its members are all
  // function pointers. A slot number is thus the member's byte offset divided by the pointer size,
  // and inserting a member moves every slot behind it.
  const void* const* slots = reinterpret_cast<const void* const*>(api);
  EXPECT_EQ(reinterpret_cast<const void*>(&KwGetDataBlockAddress), slots[0]);
  EXPECT_EQ(reinterpret_cast<const void*>(&KwFindFunction), slots[1]);
  EXPECT_EQ(reinterpret_cast<const void*>(&KwGetRuntimeData), slots[37]);
  EXPECT_EQ(reinterpret_cast<const void*>(&KwXGetCommunicationTCPPort), slots[72]);
  for (int i = 6; i <= 12; ++i) EXPECT_NE(nullptr, slots[i]) << "reserved slot " << i;
  EXPECT_STREQ("3.0.1", api->KwGetVersion());
  EXPECT_EQ(0x1234u, api->KwNoOperation(0x1234));
  const void* const* services = reinterpret_cast<const void* const*>(KwCoreServices());
  EXPECT_EQ(reinterpret_cast<const void*>(&KwColdRestartReset), services[22]);
  // Modules call any slot: none may be left empty.
  for (size_t i = 0; i < sizeof(KwExecAPI) / sizeof(void*); ++i) EXPECT_NE(nullptr, slots[i]) << "API slot " << i;
  for (size_t i = 0; i < sizeof(KwRuntimeServices) / sizeof(void*); ++i)
    EXPECT_NE(nullptr, services[i]) << "service slot " << i;
}

TEST_F(ApiTest, RuntimeDataByNumber) {
  LogCapture log;
  EXPECT_EQ(1u, KwGetRuntimeCount());
  EXPECT_EQ(record_, KwGetRuntimeData(0));
  EXPECT_EQ(nullptr, KwGetRuntimeData(1));
  // One message here and one line in all: the valid lookup of runtime 0 logs nothing.
  EXPECT_EQ(1, log.count("GetRuntimeCtrl: invalid runtime number (1)", KW_LOG_ADVANCED));
  EXPECT_EQ(1u, log.lines().size());
}

uint32_t g_args[7];
uint32_t Message(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
  uint32_t v[] = {a, b, c, d, e, f};
  memcpy(g_args, v, sizeof(v));
  return 77;
}
// Takes one argument fewer than GdbRuntimeRead and GdbRuntimeWrite, since the runtime number only
// selects the record and is not passed on. The last argument is 16 bits wide and is widened for
// the comparison, so 0xBEEF stays 0xBEEF.
uint32_t ReadWrite(uint32_t a, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint16_t g) {
  uint32_t v[] = {a, c, d, e, f, g};
  memcpy(g_args, v, sizeof(v));
  return 55;
}

TEST_F(ApiTest, ForwardsToTheRuntimesOwnFunctions) {
  memset(g_args, 0, sizeof(g_args));
  // The record's function pointers are not set yet, and the forwarding functions answer 0 in that
  // case.
  EXPECT_EQ(0u, KwRuntimeErrorMessage(1, 2, 3, 4, 5, 6));
  EXPECT_EQ(0u, GdbRuntimeRead(1, 0, 3, 4, 5, 6, 7));
  EXPECT_EQ(0u, GdbRuntimeWrite(1, 0, 3, 4, 5, 6, 7));
  EXPECT_EQ(0u, g_args[0]) << "nothing may be called";

  // The pointer is looked up in the record at the time of the call, so setting it now takes effect
  // without loading again.
  record_->ErrorMessage = Message;
  EXPECT_EQ(77u, KwRuntimeErrorMessage(1, 2, 3, 4, 5, 6));
  EXPECT_EQ(6u, g_args[5]);
  record_->RuntimeRead = ReadWrite;
  EXPECT_EQ(55u, GdbRuntimeRead(1, 0, 3, 4, 5, 6, 0xBEEF));
  const uint32_t readArgs[] = {1, 3, 4, 5, 6, 0xBEEF};  // without the runtime number
  EXPECT_EQ(0, memcmp(readArgs, g_args, sizeof(readArgs)));
  EXPECT_EQ(0u, GdbRuntimeRead(1, 1, 3, 4, 5, 6, 7)) << "unknown runtime";
  record_->RuntimeWrite = ReadWrite;
  EXPECT_EQ(55u, GdbRuntimeWrite(9, 0, 3, 4, 5, 6, 7));
  // The read before left 1 in g_args[0]; the 9 shows that the write really passed its own
  // arguments.
  EXPECT_EQ(9u, g_args[0]);
}

TEST_F(ApiTest, RetainBlockNames) {
  // The type picks the letter (0x86 Q, 0x85 I, 0x84 M) and the id follows in decimal. A file
  // prefix goes in front with an underscore: "Line1" and id 3 give "Line1_DataBlockQ3". A null
  // name marks a type that must be refused.
  struct Case {
    const char* prefix;
    uint8_t type;
    uint16_t id;
    const char* name;
  } cases[] = {
      {"", 0x86, 3, "DataBlockQ3"},   {"Line1", 0x86, 3, "Line1_DataBlockQ3"},
      {"", 0x85, 12, "DataBlockI12"}, {"", 0x84, 65535, "DataBlockM65535"},
      {"", 0x87, 1, nullptr},
  };
  static HostInitBlock host;
  for (const Case& c : cases) {
    // Clears the prefix of the case before, so that an empty prefix is really empty.
    memset(&host, 0, sizeof(host));
    strcpy(host.filePrefix, c.prefix);
    KwSetHostInitBlock(&host);
    DataBlockDef b{};
    b.type = c.type;
    b.id = c.id;
    char name[64] = "unchanged";
    LogCapture log;
    uint32_t ok = GetRetainIdByDatablock(&b, name, sizeof(name));
    if (c.name == nullptr) {
      EXPECT_EQ(0u, ok);
      EXPECT_TRUE(log.has("Invalid type for data block 1", KW_LOG_CONFIG));
    } else {
      EXPECT_EQ(1u, ok);
      EXPECT_STREQ(c.name, name);
    }
  }
  DataBlockDef b{};
  b.id = 12345;
  char tiny[8];
  EXPECT_EQ(0u, GetRetainIdByDatablock(&b, tiny, sizeof(tiny))) << "a cut name is no name";
}

TEST_F(ApiTest, HostBlockAndPortAndAffinity) {
  // The core keeps the address of this block, not a copy, so the block has to outlive the calls
  // that use it.
  static HostInitBlock host;
  KwSetHostInitBlock(&host);
  EXPECT_EQ(&host, KwXGetAPI()->KwGetHostInitBlock());
  KwSetCommunicationTCPPort(4502);
  EXPECT_EQ(4502, KwXGetCommunicationTCPPort());
  // The two masks share no bit, so mixing up the realtime and the background value would show.
  KwSetAffinityMasks(0x3, 0xC);
  EXPECT_EQ(0x3u, KwXGetAPI()->KwGetRealtimeAffinity());
  EXPECT_EQ(0xCu, KwXGetAPI()->KwGetBackgroundAffinity());
  EXPECT_EQ(0, KwIsHaltedAtBreakpoint()) << "before PLC_STATUS is placed";
}

}  // namespace
