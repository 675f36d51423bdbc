// A plug-in definition with an empty file name opens the host program: this
// test program exports the plug-in functions itself.
#include <gtest/gtest.h>

#include "CoreApi.h"
#include "KwExport.h"
#include "KwModule.h"
#include "fixtures/FixtureSupport.h"
#include "modules/ModuleLoader.h"
#include "modules/RuntimeRecords.h"
#include "registry/Registry.h"

namespace {
std::vector<std::string> g_calls;
FunctionDef g_hostFunctions[1] = {{0, nullptr, "HostFunction"}};
}  // namespace

KW_EXPORT uint32_t InitializePlugin(KwExecAPI* api, const char* params) {
  g_calls.push_back(std::string("InitializePlugin ") + (params ? params : "<null>"));
  return api == KwXGetAPI() ? 1 : 0;
}
KW_EXPORT uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table) {
  g_calls.push_back("GetFunctionDefs");
  g_hostFunctions[0].function = reinterpret_cast<void*>(&InitializePlugin);
  *count = 1;
  *table = g_hostFunctions;
  return 1;
}
KW_EXPORT void DestroyPlugin(void) { g_calls.push_back("DestroyPlugin"); }

namespace {

TEST(HostPluginTest, EmptyFileNameOpensTheHostProgram) {
  KwFillApiTables();
  kwtest::LogCapture log;
  KwModuleEntry rt;
  rt.file = kwtest::FixturePath("kw_fixture_runtime");
  KwModuleEntry host;  // empty file name
  host.hasParams = true;
  host.params = "host params";
  ASSERT_EQ(0, KwLoadModules({rt}, {host}, KwCoreApi(), KwCoreServices()));
  EXPECT_TRUE(log.has("Loading NULL", KW_LOG_CONFIG));
  EXPECT_EQ((std::vector<std::string>{"InitializePlugin host params", "GetFunctionDefs"}), g_calls);

  // The core's own definitions stay out: they need the data-block area.
  ASSERT_EQ(0, ProcessConfiguration({}));
  void* fn = nullptr;
  EXPECT_EQ(1u, KwFindFunction("HostFunction", &fn));
  EXPECT_EQ(reinterpret_cast<void*>(&InitializePlugin), fn);

  KwCloseModules();
  EXPECT_EQ("DestroyPlugin", g_calls.back());
  KwRegistryClear();
}

}  // namespace
