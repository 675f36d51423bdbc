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
#include "support/HeapInUse.h"
#include "support/OpenDescriptors.h"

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

// Sets an environment variable for a scope, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

constexpr off_t kBcm2837GpioBase = 0x3F200000;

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
  {
    ScopedEnv confPath("KW_PATH_DHCPCD_CONF", dir.path() + "/dhcpcd.conf");
    EXPECT_EQ(setIp(nullptr, nullptr), 0);
    dir.Write("dhcpcd.conf.template", "interface eth0\n");
    EXPECT_EQ(setIp(nullptr, nullptr), 1);
    EXPECT_TRUE(log.has("** KwScanSetIp:  oldIp = (null)   newIp = (null)"));
  }

  KwCloseModules();
  KwRegistryClear();
  KwModulesSetLinks(KwModuleLinks{});
  KwSetHostInitBlock(nullptr);
}

// Every system stop closes the board and GPIO plug-ins and every start
// loads and starts them again: what a load and its start took (the board's
// image buffer, the GPIO register block's mapping and descriptor) goes back
// when the libraries are closed.
TEST(RaspiPlugins, ClosingTheLibrariesGivesBackWhatTheyTook) {
  KwFillApiTables();
  kwtest::TempDir dir;
  dir.Write("KwXPlugin_GPIO.conf", kConf);
  // The register block where a BCM2837 has it, in a sparse file that the
  // libraries find through the environment.
  const std::string mem = dir.Write("mem", "");
  ASSERT_EQ(truncate(mem.c_str(), kBcm2837GpioBase + 8192), 0);
  ScopedEnv memPath("KW_PATH_MEM", mem);
  ScopedEnv cpuInfoPath("KW_PATH_CPUINFO", dir.Write("cpuinfo", "processor\t: 0\nRevision\t: a02082\n"));
  HostInitBlock host{};
  snprintf(host.workingDir, sizeof(host.workingDir), "%s/", dir.path().c_str());
  KwSetHostInitBlock(&host);
  auto startAndClose = [&] {
    ASSERT_EQ(KwLoadModules({Module(kwtest::FixturePath("kw_fixture_runtime"))},
                            {Module(KW_BOARD_PLUGIN), Module(KW_GPIO_PLUGIN)}, KwCoreApi(), KwCoreServices()),
              0);
    ASSERT_EQ(ProcessConfiguration({}), 0);
    for (const char* init : {"RPIGPIO_LoadConf", "RPIGPIO_initFunction"}) {
      auto function = Find<uint32_t (*)()>(init);
      ASSERT_NE(function, nullptr) << init;
      EXPECT_EQ(function(), 1u) << init;
    }
    EXPECT_EQ(kwtest::OpenDescriptors(mem), 1);  // the block is mapped
    KwCloseModules();
    KwRegistryClear();
  };
  // What stays for the process (the loader's own tables) is taken by the
  // first cycles, which also fill the C library's cache of freed blocks
  // (its counters count them as in use).
  for (int cycle = 0; cycle < 5; ++cycle) startAndClose();
  const size_t heap = HeapInUse();
  const int descriptors = kwtest::OpenDescriptors();
  for (int cycle = 0; cycle < 10; ++cycle) startAndClose();
  EXPECT_EQ(kwtest::OpenDescriptors(mem), 0);
  EXPECT_EQ(kwtest::OpenDescriptors(), descriptors);
  // Less than one image buffer (4 KiB) for all the cycles together.
  EXPECT_LT(HeapInUse(), heap + 4096);
  KwSetHostInitBlock(nullptr);
}

}  // namespace
