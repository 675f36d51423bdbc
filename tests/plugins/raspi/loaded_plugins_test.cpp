// The board and GPIO plug-ins loaded by the core from their shared libraries:
// the exports bind, the functions and blocks reach the registry, the CRC
// parameter reaches the parameter database, and the GPIO plug-in's loading
// marks GPIO active in the board plug-in's state block through the core.
// Nothing here touches a device: the PiFace and the pins are never set up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "CoreApi.h"
#include "KwBoardState.h"
#include "KwModule.h"
#include "KwParameters.h"
#include "fixtures/FixtureSupport.h"
#include "kw_crc32.h"
#include "modules/ModuleLoader.h"
#include "modules/RuntimeRecords.h"
#include "params/ParDatabase.h"
#include "registry/Registry.h"

extern "C" void* KwGetDataBlockAddress(uint32_t type, uint32_t number, uint32_t index);

namespace {

const char* kConf =
    "<KwXPlugin_GPIO><target id=\"t\" model=\"3\">"
    "<pin IOType=\"1\" gpio=\"17\" db=\"%IX0.0\"/></target></KwXPlugin_GPIO>";

KwModuleEntry Module(const std::string& file) {
  KwModuleEntry m;
  m.file = file;
  return m;
}

template <typename Fn>
Fn Find(const char* name) {
  void* fn = nullptr;
  return KwFindFunction(name, &fn) != 0 ? reinterpret_cast<Fn>(fn) : nullptr;
}

TEST(RaspiPlugins, LoadedByTheCore) {
  KwFillApiTables();
  KwParInit();
  KwModuleLinks links;
  links.registerParTable = KwParAddTable;
  KwModulesSetLinks(links);
  kwtest::TempDir dir;
  const std::string conf = dir.Write("KwXPlugin_GPIO.conf", kConf);
  HostInitBlock host{};
  snprintf(host.workingDir, sizeof(host.workingDir), "%s/", dir.path().c_str());
  KwSetHostInitBlock(&host);
  kwtest::LogCapture log;

  ASSERT_EQ(KwLoadModules({Module(kwtest::FixturePath("kw_fixture_runtime"))},
                          {Module(KW_BOARD_PLUGIN), Module(KW_GPIO_PLUGIN)}, KwCoreApi(), KwCoreServices()),
            0);
  EXPECT_TRUE(log.has(std::string("Added 5 data blocks from ") + KW_BOARD_PLUGIN));
  EXPECT_TRUE(log.has(std::string("Added 3 functions from ") + KW_BOARD_PLUGIN));
  EXPECT_TRUE(log.has(std::string("Added 4 functions from ") + KW_GPIO_PLUGIN));
  EXPECT_TRUE(log.has(std::string("Added parameters from ") + KW_GPIO_PLUGIN));
  ASSERT_EQ(ProcessConfiguration({}), 0);

  for (const char* name : {"initFunction", "PLCsyncIO", "KwScanSetIp", "RPIGPIO_LoadConf", "RPIGPIO_initFunction",
                           "RPIGPIOInputFunc", "RPIGPIOOutputFunc"})
    EXPECT_NE(Find<void*>(name), nullptr) << name;

  auto* state = static_cast<KwBoardState*>(KwGetDataBlockAddress(KW_DB_MEMORY, KW_BOARD_STATE_BLOCK, 0));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(KwGetDataBlockAddress(KW_DB_INPUT, 0, 0)), state->inputImage);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(KwGetDataBlockAddress(KW_DB_OUTPUT, 0, 0)), state->outputImage);

  auto loadConf = Find<uint32_t (*)()>("RPIGPIO_LoadConf");
  ASSERT_NE(loadConf, nullptr);
  EXPECT_EQ(loadConf(), 1u);
  EXPECT_EQ(state->gpioActive, 1u);
  uint32_t crc = 0, length = 0;
  uint8_t type = 0;
  EXPECT_EQ(KwGetParameter(0, 65214, 0, &type, &crc, sizeof(crc), &length), static_cast<uint32_t>(KW_PAR_OK));
  EXPECT_EQ(crc, KwCrc32(kConf, strlen(kConf)));

  // The scan service's question: the plug-in looks for the template beside
  // the configuration path that the environment gives the whole process.
  auto setIp = Find<uint8_t (*)(const char*, const char*)>("KwScanSetIp");
  ASSERT_NE(setIp, nullptr);
  const char* saved = getenv("KW_PATH_DHCPCD_CONF");
  const std::string savedPath = saved != nullptr ? saved : "";
  setenv("KW_PATH_DHCPCD_CONF", (dir.path() + "/dhcpcd.conf").c_str(), 1);
  EXPECT_EQ(setIp(nullptr, nullptr), 0);
  dir.Write("dhcpcd.conf.template", "interface eth0\n");
  EXPECT_EQ(setIp(nullptr, nullptr), 1);
  EXPECT_TRUE(log.has("** KwScanSetIp:  oldIp = (null)   newIp = (null)"));
  if (saved != nullptr) {
    setenv("KW_PATH_DHCPCD_CONF", savedPath.c_str(), 1);
  } else {
    unsetenv("KW_PATH_DHCPCD_CONF");
  }

  KwCloseModules();
  KwRegistryClear();
  KwModulesSetLinks(KwModuleLinks{});
  KwSetHostInitBlock(nullptr);
}

}  // namespace
