// Loading of run-time modules and plug-ins with the fixture modules: the order
// of the calls, the codes and messages of failures, DLLPrefix binding.
#include <gtest/gtest.h>

#include <cstdio>

#include "CoreApi.h"
#include "fixtures/FixtureSupport.h"
#include "modules/ModuleLoader.h"
#include "registry/Registry.h"

namespace {

using kwtest::CallLog;
using kwtest::FixturePath;
using kwtest::LogCapture;

// Builds one module entry. A null params means that no parameter text was given, which differs
// from an empty text: Module(file, "", "") sets hasParams to true.
KwModuleEntry Module(const std::string& file, const std::string& prefix = "", const char* params = nullptr) {
  KwModuleEntry s;
  s.file = file;
  s.prefix = prefix;
  s.hasParams = params != nullptr;
  // The null pointer is kept away from the assignment; hasParams alone then says that there is no
  // text.
  if (params != nullptr) s.params = params;
  return s;
}

// Shared ground for the loader tests. The environment variables steer the fixture modules and
// belong to the whole process, so they are removed both before and after a test; a value left
// behind would make a later load fail or offer other records.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KwFillApiTables();
    unsetenv("KW_FIXTURE_FAIL");
    unsetenv("KW_FIXTURE_RETAIN_COUNT");
  }
  void TearDown() override {
    // Runs after failed loads too, so closing has to cope with a set of modules that was only
    // partly loaded.
    KwCloseModules();
    KwRegistryClear();
    // Puts empty links back. Otherwise a later test's load would still call the callbacks of this
    // one.
    KwModulesSetLinks(KwModuleLinks{});
    unsetenv("KW_FIXTURE_FAIL");
    unsetenv("KW_FIXTURE_RETAIN_COUNT");
  }
  // Returns the loader's code: 0 when everything loaded, 13 when the runtime stage failed, 14 when
  // the plug-in stage failed.
  int Load(const std::vector<KwModuleEntry>& runtimes, const std::vector<KwModuleEntry>& plugins) {
    return KwLoadModules(runtimes, plugins, KwCoreApi(), KwCoreServices());
  }
  std::string rt_ = FixturePath("kw_fixture_runtime");
  std::string plugA_ = FixturePath("kw_fixture_plugin_a");
  std::string plugB_ = FixturePath("kw_fixture_plugin_b");
};

TEST_F(LoaderTest, CallsRuntimesThenPluginsThenOptionalExportsPluginsFirst) {
  CallLog calls;
  LogCapture log;
  ASSERT_EQ(0, Load({Module(rt_)}, {Module(plugA_), Module(plugB_)}));
  // The whole sequence is compared, so an extra, missing or moved call fails the test. A runtime's
  // three required exports are called before the first plug-in, while its optional ones wait until
  // the plug-ins are done.
  const std::vector<std::string> expected = {
      "rt InitRuntime", "rt GetRuntimeParDatabase", "rt GetRuntimeData",
      // plug-in A: every optional export, in order; plug-in B offers none
      "plugA InitializePlugin", "plugA GetDataBlockDefs", "plugA GetFunctionDefs", "plugA GetRetainMemoryServices",
      "plugA LinkKwExecAPI", "plugA GetPluginParDatabase",
      // the run-time module's optional exports come last
      "rt InitializePlugin", "rt GetDataBlockDefs", "rt GetFunctionDefs", "rt GetRetainMemoryServices",
      "rt LinkKwExecAPI", "rt GetPluginParDatabase"};
  EXPECT_EQ(expected, calls.names());
  EXPECT_TRUE(log.has("Added WriteParameter callback from " + plugA_, KW_LOG_CONFIG));
  EXPECT_TRUE(log.has("Added ReadParameter callback from " + rt_, KW_LOG_CONFIG));
  // "Loading NULL" is logged for an entry with an empty file name, and there is none here.
  EXPECT_TRUE(log.has("Loading NULL") == false);
  // Positions in the log are compared: each stage's heading must come before its modules, and the
  // runtime stage must be finished before the plug-in stage is announced.
  EXPECT_LT(log.index("** Loading runtimes"), log.index("Loading runtime " + rt_));
  EXPECT_LT(log.index("Added runtime data from " + rt_), log.index("** Loading plugins"));
  EXPECT_LT(log.index("** Loading plugins"), log.index("Loading " + plugA_));
  EXPECT_EQ(1u, KwModuleRuntimeCount());
  ASSERT_NE(nullptr, KwModuleRuntimeData(0));
  EXPECT_NE(nullptr, KwModuleRuntimeData(0)->Manage);
}

TEST_F(LoaderTest, HandsTheTablesAndParameterTexts) {
  CallLog calls;
  ASSERT_EQ(0, Load({Module(rt_)}, {Module(plugA_, "", "<p a=\"1\"/>")}));
  // The fixture modules record the pointers they receive as text. Printing the expected ones with
  // %p as well makes the strings comparable, however the platform spells a pointer.
  char api[32], services[32];
  snprintf(api, sizeof(api), "%p", static_cast<void*>(KwXGetAPI()));
  snprintf(services, sizeof(services), "%p", static_cast<void*>(KwCoreServices()));
  const auto all = calls.calls();
  // Returns the first recorded call that starts with the prefix. When there is none the result is
  // empty, so the comparison below fails and shows what was expected.
  auto find = [&](const std::string& prefix) {
    for (const auto& c : all)
      if (c.rfind(prefix, 0) == 0) return c;
    return std::string();
  };
  EXPECT_EQ("rt InitRuntime " + std::string(services), find("rt InitRuntime"));
  // The number is the runtime's position in the list, counted from 0.
  EXPECT_EQ("rt GetRuntimeParDatabase 0", find("rt GetRuntimeParDatabase"));
  EXPECT_EQ("plugA InitializePlugin " + std::string(api) + " <p a=\"1\"/>", find("plugA InitializePlugin"));
  // A module without parameter text receives a null pointer, not an empty string.
  EXPECT_EQ("rt InitializePlugin " + std::string(api) + " <null>", find("rt InitializePlugin"));
  EXPECT_EQ("plugA LinkKwExecAPI " + std::string(api), find("plugA LinkKwExecAPI"));
}

// One way for a load to fail, with the code and message it must give. Either the fixture modules
// are told to fail through the environment, or the list of modules itself is made faulty through
// runtimeKind and pluginMissing.
struct FailureCase {
  const char* name;
  // Written as module and step, such as "rt:InitRuntime"; empty when the fixture modules should
  // behave normally.
  const char* fail;  // KW_FIXTURE_FAIL
  int runtimeKind;   // 0 fixture runtime, 1 missing file, 2 plug-in library, 3 without GetRuntimeData, 4 none
  bool pluginMissing;
  int code;
  const char* message;    // followed by the module's file name unless it ends in '|'
  const char* notCalled;  // a call that must not happen after the failure
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LoaderFailureTest : public LoaderTest, public ::testing::WithParamInterface<FailureCase> {};

// Causes one failure per case and checks four things: the returned code, the message naming the
// cause, a single closing summary, and that the loader stopped at once.
TEST_P(LoaderFailureTest, FailsWithCodeAndMessages) {
  const FailureCase& c = GetParam();
  // Must be set before the load, as the fixture modules act on it while they are being loaded.
  if (c.fail[0] != '\0') setenv("KW_FIXTURE_FAIL", c.fail, 1);
  CallLog calls;
  LogCapture log;
  std::vector<KwModuleEntry> runtimes;
  std::string runtimeFile = rt_;
  if (c.runtimeKind == 1) runtimeFile = FixturePath("kw_no_such_module");
  // A plug-in library opens without trouble but has no InitRuntime, so the load gets past opening
  // the file and fails at the first required export.
  if (c.runtimeKind == 2) runtimeFile = plugA_;
  if (c.runtimeKind == 3) runtimeFile = FixturePath("kw_fixture_no_getdata");
  // Kind 4 leaves the list empty, which is an error of its own: at least one runtime is required.
  if (c.runtimeKind != 4) runtimes.push_back(Module(runtimeFile));
  std::string pluginFile = c.pluginMissing ? FixturePath("kw_no_such_plugin") : plugA_;
  std::vector<KwModuleEntry> plugins = {Module(pluginFile), Module(plugB_)};

  EXPECT_EQ(c.code, Load(runtimes, plugins));
  // The code tells which stage failed and so which file the message must name. InitRuntimeMissing,
  // with code 13 and plug-in A in the runtime's place, expects "Missing InitRuntime() function
  // in", a space and plug-in A's path.
  std::string file = c.code == 13 ? runtimeFile : pluginFile;
  std::string message = c.message;
  // The bar marks a message that is not followed by the file name: "failed:|" is searched as
  // "failed:", because the text after it comes from the system's loader.
  if (message.back() == '|')
    message.pop_back();
  else
    message += " " + file;
  EXPECT_TRUE(log.has(message, KW_LOG_BASIC)) << message;
  const char* summary = c.code == 13 ? "!! Runtime loader error" : "!! Plugin loader error";
  EXPECT_EQ(1, log.count(summary, KW_LOG_BASIC));
  // The cause is logged first and the summary closes the load.
  EXPECT_LT(log.index(message), log.index(summary));
  if (c.notCalled[0] != '\0') {
    // notCalled is a call that a loader carrying on would make. After "rt:InitRuntime" fails, for
    // example, "rt GetRuntimeParDatabase" must not appear.
    for (const auto& n : calls.names()) EXPECT_NE(c.notCalled, n);
  }
}

// The rows follow the order in which the loader works, so a new step belongs between its
// neighbours, and the row before it may need another notCalled. The last argument turns the name
// into part of the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderFailureTest,
    ::testing::Values(FailureCase{"NoRuntimes", "", 4, false, 13, "Missing runtime definitions|",
                                  "plugA InitializePlugin"},
                      FailureCase{"RuntimeFileMissing", "", 1, false, 13, "failed:|", "plugA InitializePlugin"},
                      FailureCase{"InitRuntimeMissing", "", 2, false, 13, "Missing InitRuntime() function in",
                                  "plugA InitializePlugin"},
                      FailureCase{"InitRuntimeFails", "rt:InitRuntime", 0, false, 13, "Failed to init PLC runtime in",
                                  "rt GetRuntimeParDatabase"},
                      FailureCase{"ParTableNull", "rt:GetRuntimeParDatabase", 0, false, 13,
                                  "Failed parameters table from", "rt GetRuntimeData"},
                      FailureCase{"GetRuntimeDataMissing", "", 3, false, 13, "Missing GetRuntimeData() function in",
                                  "plugA InitializePlugin"},
                      FailureCase{"RuntimeDataNull", "rt:GetRuntimeData", 0, false, 13,
                                  "Failed to get runtime data from", "plugA InitializePlugin"},
                      FailureCase{"ManageMissing", "rt:NoManage", 0, false, 13,
                                  "Missing runtime functions (Init, Load, Manage) in", "plugA InitializePlugin"},
                      FailureCase{"PluginFileMissing", "", 0, true, 14, "failed:|", "rt InitializePlugin"},
                      FailureCase{"InitializePluginFails", "plugA:InitializePlugin", 0, false, 14,
                                  "Failed to initialize plugin", "plugA GetDataBlockDefs"},
                      FailureCase{"DataBlockDefsFail", "plugA:GetDataBlockDefs", 0, false, 14,
                                  "Failed to load data block definitions in", "plugA GetFunctionDefs"},
                      FailureCase{"FunctionDefsFail", "plugA:GetFunctionDefs", 0, false, 14,
                                  "Failed to load function definitions in", "plugA GetRetainMemoryServices"},
                      FailureCase{"RetainServicesFail", "plugA:GetRetainMemoryServices", 0, false, 14,
                                  "Failed to load RETAIN memory services from", "plugA LinkKwExecAPI"},
                      FailureCase{"LinkFails", "plugA:LinkKwExecAPI", 0, false, 14, "Failed to link KWEXEC API to",
                                  "plugA GetPluginParDatabase"},
                      FailureCase{"PluginParTableNull", "plugA:GetPluginParDatabase", 0, false, 14,
                                  "Failed parameters table from", "rt InitializePlugin"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(LoaderTest, FailedFilesNameTheLoaderError) {
  LogCapture log;
  std::string missing = FixturePath("kw_no_such_module");
  EXPECT_EQ(13, Load({Module(missing)}, {}));
  EXPECT_TRUE(log.has("Loading runtime " + missing + " failed: "));
  // The reason is worded by the system's loader, so two common wordings are accepted.
  EXPECT_TRUE(log.has("No such file") || log.has("cannot open"));
}

TEST_F(LoaderTest, ManageMissingIsReportedAfterTheRecordWasAdded) {
  setenv("KW_FIXTURE_FAIL", "rt:NoManage", 1);
  LogCapture log;
  EXPECT_EQ(13, Load({Module(rt_)}, {}));
  // The record is added and logged first, and its functions are checked afterwards, so the log
  // holds both lines in this order.
  EXPECT_LT(log.index("Added runtime data from " + rt_), log.index("Missing runtime functions"));
}

// An export is looked up under the prefix plus its name. The optional exports may be absent, so a
// wrong prefix on a plug-in goes unnoticed: it loads, but none of its functions are called.
TEST_F(LoaderTest, ExportsAreBoundByPrefixOnly) {
  CallLog calls;
  std::string prefixed = FixturePath("kw_fixture_prefixed");
  // The prefixed library with its prefix: every export found. Plug-in A with
  // a prefix it does not use: nothing found, and no failure either.
  ASSERT_EQ(0, Load({Module(rt_)}, {Module(prefixed, "Pfx_"), Module(plugA_, "Pfx_")}));
  auto names = calls.names();
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "pfx InitializePlugin"));
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "pfx GetPluginParDatabase"));
  // No call from plug-in A may appear, which shows that the loader does not try the plain name
  // when the prefixed one is not found.
  for (const auto& n : names) EXPECT_EQ(std::string::npos, n.find("plugA")) << n;
}

// Unlike a plug-in, a runtime has required exports, so a missing prefix makes the load fail.
TEST_F(LoaderTest, PrefixedRuntimeWithoutPrefixIsRefused) {
  LogCapture log;
  std::string prefixed = FixturePath("kw_fixture_prefixed");
  EXPECT_EQ(13, Load({Module(prefixed)}, {}));
  EXPECT_TRUE(log.has("Missing InitRuntime() function in " + prefixed));
  // Clears away the failed load. The same library then loads with its prefix, so a failure does
  // not spoil later loads in the same process.
  KwCloseModules();
  EXPECT_EQ(0, Load({Module(prefixed, "Pfx_")}, {}));
}

// Loads plug-in A three times, offering no, one and two retain records, and looks at the logged
// count and at what reaches the registration callback.
TEST_F(LoaderTest, RetainServicesAreCountedAndRegistered) {
  // Static because the callbacks below capture nothing and can still use it. It is cleared by
  // hand, since a static keeps its contents when the test is repeated in one process.
  static std::vector<std::string> registered;
  registered.clear();
  KwModuleLinks links;
  links.registerRetainService = [](const RetainService* s) -> uint32_t {
    // Takes the record's first member as its name, which holds only as long as RetainService
    // begins with a pointer to text.
    registered.push_back(*reinterpret_cast<const char* const*>(s));
    return 1;
  };
  KwModulesSetLinks(links);
  {
    // The block ends this capture before the next one starts, so each load is judged by its own
    // log.
    LogCapture log;
    ASSERT_EQ(0, Load({Module(rt_)}, {Module(plugA_)}));
    EXPECT_TRUE(log.has("Registering 0 RETAIN memory services from " + plugA_, KW_LOG_CONFIG));
    EXPECT_TRUE(registered.empty());
  }
  // Modules and registry are emptied before loading again, so that nothing from the load before is
  // counted twice.
  KwCloseModules();
  KwRegistryClear();
  setenv("KW_FIXTURE_RETAIN_COUNT", "1", 1);
  {
    LogCapture log;
    ASSERT_EQ(0, Load({Module(rt_)}, {Module(plugA_)}));
    // One record is logged in the singular; zero above takes the plural.
    EXPECT_TRUE(log.has("Registering 1 RETAIN memory service from " + plugA_, KW_LOG_CONFIG));
  }
  KwCloseModules();
  KwRegistryClear();
  setenv("KW_FIXTURE_RETAIN_COUNT", "2", 1);
  links.registerRetainService = [](const RetainService* s) -> uint32_t {
    std::string name = *reinterpret_cast<const char* const*>(s);
    registered.push_back(name);
    return name == "plugA_retain1" ? 0 : 1;  // the second record is refused
  };
  KwModulesSetLinks(links);
  // Drops the name left by the load with one record, so the list at the end shows the last load
  // alone.
  registered.clear();
  LogCapture log;
  // A refused record fails the whole plug-in stage, even though the first record was accepted.
  EXPECT_EQ(14, Load({Module(rt_)}, {Module(plugA_)}));
  EXPECT_TRUE(log.has("Failed to register RETAIN memory services from " + plugA_, KW_LOG_BASIC));
  // Both names are there because the callback notes a record before it decides about it.
  EXPECT_EQ((std::vector<std::string>{"plugA_retain0", "plugA_retain1"}), registered);
}

TEST_F(LoaderTest, ParameterTablesAndFallbacksAreRegistered) {
  static int tables, writes, reads;
  // Statics keep their values between repeated runs, so the counts start from zero here.
  tables = writes = reads = 0;
  KwModuleLinks links;
  // The comma expression counts the call and then returns 1, which tells the loader that the table
  // was accepted.
  links.registerParTable = [](const ParEntry*) -> uint32_t { return ++tables, 1; };
  links.addWriteFallback = [](void*) -> uint32_t { return ++writes, 1; };
  links.addReadFallback = [](void*) -> uint32_t { return ++reads, 1; };
  KwModulesSetLinks(links);
  ASSERT_EQ(0, Load({Module(rt_)}, {Module(plugA_), Module(plugB_)}));
  EXPECT_EQ(3, tables);  // the runtime's table, then plug-in A's and the run-time module's plug-in table
  // Plug-in A and the run-time module each bring one write and one read callback; plug-in B has no
  // optional exports and adds nothing.
  EXPECT_EQ(2, writes);
  EXPECT_EQ(2, reads);
}

TEST_F(LoaderTest, DefinitionTablesReachTheRegistryInModuleOrder) {
  ASSERT_EQ(0, Load({Module(rt_)}, {Module(plugA_), Module(plugB_)}));
  auto blocks = KwCollectDataBlocks();
  // Stops the test before the indexing below if a block is missing.
  ASSERT_EQ(2u, blocks.size());
  EXPECT_EQ(502, blocks[0].id);  // plug-in A first
  EXPECT_EQ(501, blocks[1].id);  // then the run-time module
}

// Destroying follows the order of the optional exports, plug-ins before runtimes. Plug-in B has no
// DestroyPlugin and does not appear.
TEST_F(LoaderTest, ShutdownDestroysPluginsThenRuntimesAndClosesOnce) {
  CallLog calls;
  LogCapture log;
  ASSERT_EQ(0, Load({Module(rt_)}, {Module(plugA_), Module(plugB_)}));
  KwDestroyModules();
  KwCloseModules();  // destroys nobody twice
  std::vector<std::string> destroyed;
  for (const auto& n : calls.names())
    if (n.find("DestroyPlugin") != std::string::npos) destroyed.push_back(n);
  EXPECT_EQ((std::vector<std::string>{"plugA DestroyPlugin", "rt DestroyPlugin"}), destroyed);
  EXPECT_TRUE(log.has("Destroyed plugin " + plugA_, KW_LOG_CONFIG));
  EXPECT_TRUE(log.has("Destroyed runtime " + rt_, KW_LOG_CONFIG));
  EXPECT_LT(log.index("Destroyed plugin"), log.index("Destroyed runtime"));
  EXPECT_EQ(0u, KwModuleRuntimeCount());
}

// A module is destroyed once per entry, not once per file: the same library stands in both lists,
// so its DestroyPlugin runs twice. KwCloseModules does this by itself when KwDestroyModules was
// not called before.
TEST_F(LoaderTest, LibraryInBothRolesIsDestroyedForEachRole) {
  CallLog calls;
  ASSERT_EQ(0, Load({Module(rt_)}, {Module(rt_)}));
  KwCloseModules();
  int destroyed = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const auto& n : calls.names()) destroyed += n == "rt DestroyPlugin";
  EXPECT_EQ(2, destroyed);
}

}  // namespace

namespace {

// The same file is listed twice, and the system opens a library only once per process. The two
// positions must still get separate records whose functions know their own number.
TEST_F(LoaderTest, EveryRuntimePositionGetsARecordOfItsOwn) {
  CallLog calls;
  ASSERT_EQ(0, Load({Module(rt_), Module(rt_)}, {}));
  RuntimeData* r0 = KwModuleRuntimeData(0);
  RuntimeData* r1 = KwModuleRuntimeData(1);
  ASSERT_NE(r0, r1);
  // Set after the load, so it affects just the Load call below; Init still succeeds.
  setenv("KW_FIXTURE_FAIL", "rt:Load", 1);
  EXPECT_EQ(1u, r0->Init());
  EXPECT_EQ(0u, r1->Load());
  auto all = calls.calls();
  // Calls 0 to 2 are the first runtime's InitRuntime, GetRuntimeParDatabase and GetRuntimeData.
  // Call 3 is the second runtime's InitRuntime, so its parameter table is asked for in call 4,
  // with position 1.
  EXPECT_EQ("rt GetRuntimeParDatabase 1", all[4]);
  EXPECT_EQ("rt Init 0", all[all.size() - 2]);
  EXPECT_EQ("rt Load 1", all.back());
}

}  // namespace
