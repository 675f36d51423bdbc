/*
 * Parses whole XML configurations and checks the return code, the stored settings, the runtime,
 * task, plugin and data block records, and the log lines. Root attributes and refused documents
 * run through tables, while the sections inside the root have a test each. A test calls Parse from
 * the fixture, asserts its code, and only then reads the records through the KwConfigGet
 * functions, since these hold global state and return null for an index without a record. Table
 * rows restore the defaults first, so that one row cannot colour the next. Several tests pin the
 * difference between an absent attribute and an empty one, which varies from section to section.
 */
#include <functional>

#include "ConfigFixture.h"

namespace {

// Returns the live settings by reference, so a check called after Parse sees the new values. As a
// free function it also lets the table lambdas do without captures.
const KwConfigSettings& S() { return KwConfigGetSettings(); }

// With no root attributes and a single runtime, everything optional must take its default. The
// list doubles as a record of those defaults: changing one in the reader has to be matched here,
// in the value and often in the log line too.
TEST_F(ConfigTest, MinimalDocumentGivesEveryDefault) {
  // The name of the root element is not checked, so any name works.
  ASSERT_EQ(Parse("<AnyRootName>" + std::string(kOneRuntime) + "</AnyRootName>"), KW_CONFIG_OK) << LogText();
  EXPECT_STREQ(S().kwscanVendorStr, "");
  EXPECT_STREQ(S().kwscanIgnoreInterface, "");
  EXPECT_EQ(S().kwscanDisabled, 0);
  EXPECT_EQ(S().overtimeCheck, 0);
  EXPECT_EQ(S().overtimePolicy, 0);
  EXPECT_DOUBLE_EQ(S().overtimeThreshold, 0.9);
  EXPECT_EQ(S().overtimeAlarmCount, 2);
  EXPECT_EQ(S().extClkTmoFactor, 4);
  EXPECT_EQ(S().realtimeAffinityMask, 0x1u);
  EXPECT_EQ(S().backgroundAffinityMask, 0xFFFFFFFFu);
  EXPECT_EQ(S().overrideCpuFreqKhz, 0);
  EXPECT_EQ(S().disableGdbCommunication, 0);
  EXPECT_EQ(S().maxNumGdbTasks, 10);
  EXPECT_EQ(S().gdbInactivityTimeoutSec, 0);
  EXPECT_EQ(S().gdbFastWriteMemory, 0);
  EXPECT_EQ(S().gdbBufLen, 1056u);
  // This default is above the ceiling of 2118 that a given value is held to when gdbBufLen is
  // 1056. The ceiling does not touch the default.
  EXPECT_EQ(S().gdbWriteBufSize, 4096u);
  EXPECT_EQ(S().gdbReadBufSize, 2048u);
  EXPECT_EQ(S().changeFPUMode, 1);
  EXPECT_EQ(S().fullRuntimeCheckOfPointers, 0);
  // Null, not an empty string, stands for no default service. Retained memory must then name its
  // own service or the document is refused.
  EXPECT_EQ(S().defaultRetainMemoryService, nullptr);
  EXPECT_EQ(S().plcErrorPolicy, KW_PLC_ERROR_STOP_AT_TASK_END);
  EXPECT_EQ(S().waitStartAndStopTasks, 1);
  EXPECT_EQ(S().waitRestartAfterWatchdogSec, -1);
  EXPECT_EQ(KwConfigGetPluginCount(), 0u);
  EXPECT_EQ(KwConfigGetDataBlockCount(), 0u);
  // An empty list is a null pointer with a count of zero, so callers must go by the count.
  EXPECT_EQ(KwConfigGetDataBlocks(), nullptr);
  EXPECT_EQ(KwConfigGetDataBlockAreaAddress(), 0u);

  // Asserted, because record 0 is dereferenced from here on.
  ASSERT_EQ(KwConfigGetRuntimeCount(), 1u);
  const RuntimeDef* rt = KwConfigGetRuntime(0);
  // One past the last index gives null instead of a stray record.
  EXPECT_EQ(KwConfigGetRuntime(1), nullptr);
  EXPECT_EQ(rt->runtimeNumber, 0);
  EXPECT_STREQ(rt->fileName, "rt.so");
  EXPECT_EQ(rt->dataAddress, 0u);
  EXPECT_EQ(rt->code1Address, 0u);
  EXPECT_EQ(rt->dataSize, 0x100000u);
  EXPECT_EQ(rt->codeSize, 0x100000u);
  EXPECT_EQ(rt->retSize, 0u);
  EXPECT_EQ(rt->bitSize, 0u);
  EXPECT_EQ(rt->debugSize, 0x1000u);
  EXPECT_EQ(rt->traceSize, 0u);
  // The 0 in these three names is the position of the runtime in the document. It equals the area
  // number here, and a later test tells the two apart.
  EXPECT_STREQ(rt->codeFileName, "PlcCode0.bin");
  EXPECT_STREQ(rt->faultMarkerName, "PlcCode0.flt");
  EXPECT_STREQ(rt->retainImageName, "RetainMemoryImage0.bin");
  // Optional texts that are not given stay null, so code using them has to test before reading.
  EXPECT_EQ(rt->secondaryCodeFileName, nullptr);
  EXPECT_EQ(rt->compilerCommandLine, nullptr);
  // Both target names fall back to a text built from the area number.
  EXPECT_STREQ(rt->targetId, "KWEXEC_AREA0");
  EXPECT_STREQ(rt->targetComm, "KWEXEC_AREA0");
  EXPECT_EQ(rt->retainService, nullptr);
  EXPECT_EQ(rt->dllPrefix, nullptr);
  EXPECT_EQ(rt->sourceCodeDownload, 0);
  EXPECT_EQ(rt->debugSymbolsDownload, 0);
  EXPECT_EQ(rt->params, nullptr);
  // Guards the reference to the first task below.
  ASSERT_EQ(rt->taskCount, 1u);
  const TaskDef& t = rt->tasks[0];
  EXPECT_EQ(t.runtimeNumber, 0);
  EXPECT_EQ(t.taskId, 1u);
  EXPECT_STREQ(t.name, "io");
  EXPECT_EQ(t.period, 1000u);
  EXPECT_EQ(t.type, 0u);
  EXPECT_EQ(t.priority, 60);
  EXPECT_EQ(t.affinityMask, 0u);
  EXPECT_EQ(t.procImgType, 0);
  EXPECT_EQ(t.asTimed, 0);
  EXPECT_EQ(t.programmableTaskTime, 0);

  // Every value is logged, also when the default stays.
  for (const char* line :
       {"XML: overtime check : 0",
        "XML: overtime policy : 0",
        "XML: overtime threshold : 0.900000",
        "XML: overtime alarm count : 2",
        "XML: ext clock tmo factor : 4",
        "XML: realtime_affinity_mask : 1",
        "XML: background_affinity_mask : FFFFFFFF",
        "XML: CPU freq Khz ovverride : 0",
        "XML: GDB communication is enabled",
        "XML: max_num_gdb_tasks : 10",
        "XML: gdb_inactivity_timeout_sec : 0",
        "XML: gdbFastWriteMemory: 0",
        "XML: gdbBufLen : 1056",
        "gdbWriteBufSize : 4096",
        "gdbReadBufSize : 2048",
        "XML: cnf_changeFPUMode : 1",
        "XML: fullRuntimeCheckOfPointers : 0",
        "XML: default RETAIN memory service not provided: configuration for each RETAIN memory area required",
        "XML: PLC Error Policy : 0",
        "XML: runtime 0 implemented in rt.so",
        "XML: source code download for RT 0 : 0",
        "XML: debug symbols download for RT 0 : 0",
        "XML: 0 debug size = 00001000",
        "XML: task name = io",
        "XML: task ID = 1",
        "XML: task period = 1000 us",
        "XML: task type = I/O",
        "XML: Programmable task time for 1 : 0",
        "XML: Task 1 process image type: 0"})
    EXPECT_TRUE(Logged(line)) << line << "\n" << LogText();
  // Routine lines go out at the XML level; problems such as an oversized code section use the
  // basic level.
  EXPECT_EQ(LevelOf("XML: gdbBufLen : 1056"), KW_LOG_XML);
  // Logged only when given.
  EXPECT_FALSE(LoggedStart("XML: waitStartAndStopTasks"));
  EXPECT_FALSE(LoggedStart("XML: cnf_waitRestartAfterWatchdogSec"));
}

// One row is one document: the attributes are put on the root element, then the check looks at the
// settings they should produce.
struct RootCase {
  const char* attributes;
  std::function<bool()> check;
  const char* message;  // logged line, or nullptr
};

// Covers switches, numbers, masks, keywords and texts on the root element. A keyword such as
// "continue" is tried as well as a number for PLCErrorPolicy, so '7' is stored as 7 without a
// range check.
TEST_F(ConfigTest, RootAttributesReadTheirForms) {
  // The ceiling for gdbWriteBufSize and gdbReadBufSize follows gdbBufLen as 2 * gdbBufLen + 6: the
  // default 1056 gives 2118, and 100 gives 206. "max" asks for the ceiling and 9000 is lowered to
  // it, while gdbBufLen itself tops out at 65532. Switches are case sensitive: 'yes' turns
  // kwscan_disabled on, 'YES' leaves it 0.
  const RootCase cases[] = {
      {"kwscan_vendorstr='ACME' kwscan_ignoreinterface='eth1;10.0.0.1'",
       [] {
         return strcmp(S().kwscanVendorStr, "ACME") == 0 && strcmp(S().kwscanIgnoreInterface, "eth1;10.0.0.1") == 0;
       },
       nullptr},
      {"kwscan_disabled='yes'", [] { return S().kwscanDisabled == 1; }, nullptr},
      {"kwscan_disabled='YES'", [] { return S().kwscanDisabled == 0; }, nullptr},
      {"overtime_check='true' overtime_threshold='0.75' overtime_alarmCount='5'",
       [] { return S().overtimeCheck == 1 && S().overtimeThreshold == 0.75 && S().overtimeAlarmCount == 5; },
       "XML: overtime threshold : 0.750000"},
      {"overtime_policy='-3'", [] { return S().overtimePolicy == -3; }, "XML: overtime policy : -3"},
      {"ext_clk_tmo_factor='8'", [] { return S().extClkTmoFactor == 8; }, "XML: ext clock tmo factor : 8"},
      {"realtime_affinity_mask='0x0C' background_affinity_mask='F0000000F'",
       [] { return S().realtimeAffinityMask == 0xC && S().backgroundAffinityMask == 0xF0000000Full; },
       "XML: background_affinity_mask : F0000000F"},
      {"realtime_affinity_mask='none'", [] { return S().realtimeAffinityMask == 0x1; },
       "XML: realtime_affinity_mask : 1"},
      {"override_cpu_freq_khz='1200000'", [] { return S().overrideCpuFreqKhz == 1200000; },
       "XML: CPU freq Khz ovverride : 1200000"},
      {"disable_gdb_communication='1'", [] { return S().disableGdbCommunication == 1; },
       "XML: GDB communication is disabled"},
      {"max_num_gdb_tasks='3' gdb_inactivity_timeout_sec='60' gdbFastWriteMemory='yes'",
       [] { return S().maxNumGdbTasks == 3 && S().gdbInactivityTimeoutSec == 60 && S().gdbFastWriteMemory == 1; },
       "XML: gdb_inactivity_timeout_sec : 60"},
      {"gdbBufLen='max'", [] { return S().gdbBufLen == 65532; }, "XML: gdbBufLen : 65532"},
      {"gdbBufLen='0xFFFC'", [] { return S().gdbBufLen == 65532; }, nullptr},
      {"gdbWriteBufSize='max'", [] { return S().gdbWriteBufSize == 2118; }, "gdbWriteBufSize : 2118"},
      {"gdbWriteBufSize='9000' gdbReadBufSize='100'",
       [] { return S().gdbWriteBufSize == 2118 && S().gdbReadBufSize == 100; }, "gdbReadBufSize : 100"},
      {"gdbBufLen='100' gdbReadBufSize='max'", [] { return S().gdbReadBufSize == 206 && S().gdbWriteBufSize == 4096; },
       nullptr},
      {"changeFPUMode='no' fullRuntimeCheckOfPointers='true'",
       [] { return S().changeFPUMode == 0 && S().fullRuntimeCheckOfPointers == 1; },
       "XML: fullRuntimeCheckOfPointers : 1"},
      {"defaultRetainMemoryService='file'", [] { return strcmp(S().defaultRetainMemoryService, "file") == 0; },
       "XML: default RETAIN memory service set to file"},
      {"PLCErrorPolicy='stopImmediately'", [] { return S().plcErrorPolicy == 1; }, "XML: PLC Error Policy : 1"},
      {"PLCErrorPolicy='continue'", [] { return S().plcErrorPolicy == 2; }, nullptr},
      {"PLCErrorPolicy='7'", [] { return S().plcErrorPolicy == 7; }, "XML: PLC Error Policy : 7"},
      {"PLCErrorPolicy='stopAtTaskEnd'", [] { return S().plcErrorPolicy == 0; }, nullptr},
      {"waitStartAndStopTasks='no'", [] { return S().waitStartAndStopTasks == 0; }, "XML: waitStartAndStopTasks : 0"},
      {"waitRestartAfterWatchdogSec='30'", [] { return S().waitRestartAfterWatchdogSec == 30; },
       "XML: cnf_waitRestartAfterWatchdogSec : 30"},
      // Present but empty counts as absent.
      {"gdbBufLen='' max_num_gdb_tasks='' PLCErrorPolicy=''",
       [] { return S().gdbBufLen == 1056 && S().maxNumGdbTasks == 10 && S().plcErrorPolicy == 0; }, nullptr},
  };
  for (const RootCase& c : cases) {
    // Attributes a row does not name must show their defaults, as the last row expects for three
    // empty ones.
    KwConfigRestoreDefaults();
    // Asserted so that no check judges settings left by a refused document; the first such row
    // ends the test.
    ASSERT_EQ(Parse(Doc(c.attributes)), KW_CONFIG_OK) << c.attributes << "\n" << LogText();
    EXPECT_TRUE(c.check()) << c.attributes;
    if (c.message != nullptr) {
      EXPECT_TRUE(Logged(c.message)) << c.attributes << ": " << c.message << "\n" << LogText();
    }
  }
}

// One refused document with the code Parse must return. A null message leaves the log unchecked,
// which suits syntax errors, where only the code is fixed here.
struct ErrorCase {
  std::string document;
  // The code tells which part was at fault: the XML itself, a runtime with its memory and tasks,
  // or the settings, which include data blocks and a document without runtimes.
  int32_t code;
  const char* message;  // exact logged line, or nullptr for none expected
};

// Each row spoils one thing in a document that is otherwise acceptable, so the code and message
// can be tied to that one fault. The same RetainMemory message appears with both codes:
// BAD_RUNTIME under a runtime's dataret, BAD_SETTINGS under a data block.
TEST_F(ConfigTest, BadDocumentsGiveTheirCodeAndMessage) {
  // A valid task to stand in front of a bad one, which shows that later tasks are checked too.
  const std::string task = "<task name='t' id='1' type='cyclic'/>";
  // Leaves area and filename to the caller, so that either can be left out.
  auto runtime = [](const std::string& attributes, const std::string& inner) {
    return "<runtimes><runtime " + attributes + "><memory><debug size='1'/></memory>" + inner + "</runtime></runtimes>";
  };
  // Fixes a valid runtime, which leaves the task as the only possible fault.
  auto rt = [&](const std::string& taskXml) {
    return runtime("area='0' filename='a.so'", "<tasks>" + taskXml + "</tasks>");
  };
  // The valid runtime in front keeps the "no runtimes defined" error from hiding the one under
  // test.
  auto db = [](const std::string& attributes) {
    return std::string(kOneRuntime) + "<datablocks><db " + attributes + "/></datablocks>";
  };
  // Area numbers must be unique and below the number of runtimes: with one runtime only 0 is
  // valid, and 2 fails with two. The area is cut to 16 bits before this check, so 65537 is
  // reported as 1. Data block switches accept exactly yes or no and refuse 'YES', 'true' or '1',
  // whereas on the root element an unknown word just reads as off.
  const ErrorCase cases[] = {
      {"<config><runtimes>", KW_CONFIG_XML_SYNTAX, nullptr},
      {"", KW_CONFIG_XML_SYNTAX, nullptr},
      {"<!-- only a comment -->", KW_CONFIG_XML_SYNTAX, nullptr},
      {"<a></b>", KW_CONFIG_XML_SYNTAX, nullptr},
      {Doc("gdbBufLen='65533'"), KW_CONFIG_BAD_SETTINGS, "XML: invalid gdbBufLen, max is 65532"},
      {Doc("gdbBufLen='0x10000'"), KW_CONFIG_BAD_SETTINGS, "XML: invalid gdbBufLen, max is 65532"},
      {Doc("gdbBufLen='99999999999'"), KW_CONFIG_BAD_SETTINGS, nullptr},
      {Doc("", ""), KW_CONFIG_BAD_SETTINGS, "XML: no runtimes defined"},
      {Doc("", "<runtimes/>"), KW_CONFIG_BAD_SETTINGS, "XML: no runtimes defined"},
      {Doc("", runtime("area='0'", "<tasks/>")), KW_CONFIG_BAD_RUNTIME,
       "XML: missing runtime implementation DLL (rec 0)"},
      {Doc("", runtime("filename='a.so'", "<tasks/>")), KW_CONFIG_BAD_RUNTIME, "XML: missing runtime area ID (rec 0)"},
      {Doc("", runtime("area='1' filename='a.so'", "<tasks/>")), KW_CONFIG_BAD_RUNTIME,
       "XML: invalid runtime area ID (1 in rec 0)"},
      {Doc("", runtime("area='65537' filename='a.so'", "<tasks/>")), KW_CONFIG_BAD_RUNTIME,
       "XML: invalid runtime area ID (1 in rec 0)"},
      {Doc("",
           "<runtimes><runtime area='0' filename='a.so'><tasks/></runtime>"
           "<runtime area='0' filename='b.so'><tasks/></runtime></runtimes>"),
       KW_CONFIG_BAD_RUNTIME, "XML: overlapping runtime area definition (0 in rec 1)"},
      {Doc("",
           "<runtimes><runtime area='0' filename='a.so'><tasks/></runtime>"
           "<runtime area='2' filename='b.so'><tasks/></runtime></runtimes>"),
       KW_CONFIG_BAD_RUNTIME, "XML: invalid runtime area ID (2 in rec 1)"},
      {Doc("", runtime("area='0' filename='a.so'", "")), KW_CONFIG_BAD_RUNTIME, nullptr},
      {Doc("",
           "<runtimes><runtime area='0' filename='a.so'><memory><code size='0x4000001'/></memory><tasks/>"
           "</runtime></runtimes>"),
       KW_CONFIG_BAD_RUNTIME, "PLC runtime 0 code size = 0x04000001 exceeds MAX size supported 0x04000000"},
      {Doc("",
           "<runtimes><runtime area='0' filename='a.so'><memory><dataret size='0x100'/></memory><tasks/>"
           "</runtime></runtimes>"),
       KW_CONFIG_BAD_RUNTIME, "!! XML: no <RetainMemory> node found but no default configuration has been provided!"},
      {Doc("",
           "<runtimes><runtime area='0' filename='a.so'><memory><dataret><RetainMemory/></dataret></memory>"
           "<tasks/></runtime></runtimes>"),
       KW_CONFIG_BAD_RUNTIME, "!! XML: invalid <RetainMemory> node found: \"service\" attribute is missing!"},
      {Doc("",
           "<runtimes><runtime area='0' filename='a.so'><memory><dataret><RetainMemory service=''/></dataret>"
           "</memory><tasks/></runtime></runtimes>"),
       KW_CONFIG_BAD_RUNTIME, "!! XML: invalid value of \"service\" attribute of <RetainMemory> node!"},
      {Doc("", rt("<task id='1' type='io'/>")), KW_CONFIG_BAD_RUNTIME, "XML: missing task name"},
      {Doc("", rt("<task name='t' type='io'/>")), KW_CONFIG_BAD_RUNTIME, "XML: missing task ID"},
      {Doc("", rt("<task name='t' id='1'/>")), KW_CONFIG_BAD_RUNTIME, "XML: task type not defined"},
      {Doc("", rt("<task name='t' id='1' type=''/>")), KW_CONFIG_BAD_RUNTIME, "XML: task type not defined"},
      {Doc("", rt("<task name='t' id='1' type='CYCLIC'/>")), KW_CONFIG_BAD_RUNTIME, "XML: invalid task type"},
      {Doc("", rt("<task name='t' id='4' type='event' programmableTaskTime='yes'/>")), KW_CONFIG_BAD_RUNTIME,
       "XML: Task 4 cannot be time programmable"},
      {Doc("", rt(task + "<task name='u' id='2' type='boot' programmableTaskTime='1'/>")), KW_CONFIG_BAD_RUNTIME,
       "XML: Task 2 cannot be time programmable"},
      {Doc("", db("elems='1' datasize='1' type='memo'")), KW_CONFIG_BAD_SETTINGS, "XML: missing db ID (id)"},
      {Doc("", db("id='1' datasize='1' type='memo'")), KW_CONFIG_BAD_SETTINGS,
       "XML: missing DB number of elements (elems)"},
      {Doc("", db("id='1' elems='1' type='memo'")), KW_CONFIG_BAD_SETTINGS, "XML: missing DB datasize (datasize))"},
      {Doc("", db("id='1' elems='1' datasize='1'")), KW_CONFIG_BAD_SETTINGS, "XML: DB type not defined (type)"},
      {Doc("", db("id='1' elems='1' datasize='1' type='memory'")), KW_CONFIG_BAD_SETTINGS,
       "XML: invalid DB type (input/output/memory/handle)"},
      {Doc("", db("id='1' elems='1' datasize='1' type=''")), KW_CONFIG_BAD_SETTINGS,
       "XML: invalid DB type (input/output/memory/handle)"},
      {Doc("", db("id='1' elems='1' datasize='1' type='memo' img='YES'")), KW_CONFIG_BAD_SETTINGS,
       "XML: invalid DB image (yes/no)"},
      {Doc("", db("id='1' elems='1' datasize='1' type='memo' retain='true'")), KW_CONFIG_BAD_SETTINGS,
       "XML: invalid DB retentivity (yes/no)"},
      {Doc("", db("id='1' elems='1' datasize='1' type='memo' retain='yes'")), KW_CONFIG_BAD_SETTINGS,
       "!! XML: no <RetainMemory> node found but no default configuration has been provided!"},
      {Doc("defaultRetainMemoryService='file'", db("id='1' elems='1' datasize='1' type='handle' retain='yes'")),
       KW_CONFIG_BAD_SETTINGS, "XML: a DB of type handle cannot be RETAIN (DB 1)"},
      {Doc("", db("id='1' elems='1' datasize='1' type='memo' access='rwx'")), KW_CONFIG_BAD_SETTINGS,
       "XML: invalid DB access (rw/r/w)"},
      {Doc("", db("id='1' elems='1' datasize='1' type='memo' resetOnRestart=''")), KW_CONFIG_BAD_SETTINGS,
       "XML: invalid DB resetOnRestart (yes/no)"},
      {Doc("", db("id='1' elems='1' datasize='1' type='memo' resetOnColdRestart='1'")), KW_CONFIG_BAD_SETTINGS,
       "XML: invalid DB resetOnRestart (yes/no)"},
  };
  for (const ErrorCase& c : cases) {
    // A refused document may have set some values before it failed, so the next row starts from
    // the defaults.
    KwConfigRestoreDefaults();
    // An expectation is enough here, because nothing after it reads records; the remaining rows
    // still run.
    EXPECT_EQ(Parse(c.document), c.code) << c.document << "\n" << LogText();
    if (c.message != nullptr) {
      EXPECT_TRUE(Logged(c.message)) << c.document << "\nwanted: " << c.message << "\n" << LogText();
    }
  }
}

// Lists area 1 before area 0, so that position and area number differ for both records and a
// mix-up between them shows.
TEST_F(ConfigTest, RuntimeNumbersAndFileNamesFollowThePosition) {
  // Must be set before the parse, because the file names are built while reading. The prefix is
  // joined with an underscore, giving "Line1_PlcCode0.bin".
  strcpy(block_.filePrefix, "Line1");
  const char* body =
      "<runtimes>"
      "<runtime area='1' filename='b.so' DLLPrefix='B_' targetId='' targetComm='tcp' secondaryCode='old.bin' "
      "sourceCodeDownload='yes' debugSymbolsDownload='TRUE' params='p=1'><tasks/></runtime>"
      "<runtime area='0' filename='' binFilename='custom.bin'><tasks/><compiler commandline='gcc -O2'/>"
      "<params><x a='1'/></params></runtime>"
      "</runtimes>";
  ASSERT_EQ(Parse(Doc("", body)), KW_CONFIG_OK) << LogText();
  ASSERT_EQ(KwConfigGetRuntimeCount(), 2u);
  const RuntimeDef* first = KwConfigGetRuntime(0);
  // Index 0 is the first runtime in the document, whatever its area. Code that looks for an area
  // has to compare runtimeNumber.
  EXPECT_EQ(first->runtimeNumber, 1);
  // Position 0 supplies the digit although the area is 1.
  EXPECT_STREQ(first->codeFileName, "Line1_PlcCode0.bin");
  EXPECT_STREQ(first->faultMarkerName, "Line1_PlcCode0.flt");
  EXPECT_STREQ(first->retainImageName, "Line1_RetainMemoryImage0.bin");
  EXPECT_STREQ(first->dllPrefix, "B_");
  // An empty targetId is kept as given. Only an absent one falls back to the KWEXEC_AREA name, as
  // the second runtime shows.
  EXPECT_STREQ(first->targetId, "");
  EXPECT_STREQ(first->targetComm, "tcp");
  EXPECT_STREQ(first->secondaryCodeFileName, "old.bin");
  EXPECT_EQ(first->sourceCodeDownload, 1);
  // 'TRUE' does not switch it on, while 'yes' did for the source code just above.
  EXPECT_EQ(first->debugSymbolsDownload, 0);
  EXPECT_STREQ(first->params, "p=1");
  // An empty tasks element is accepted and gives no tasks, but leaving the element out makes the
  // runtime invalid.
  EXPECT_EQ(first->taskCount, 0u);
  // Log lines name the runtime by its area, here 1, and not by its position.
  EXPECT_TRUE(Logged("XML: no tasks section for 1"));
  EXPECT_TRUE(Logged("XML: no memory section for RT 1"));
  EXPECT_TRUE(Logged("XML: runtime 1 params p=1"));
  EXPECT_TRUE(Logged("XML: source code download for RT 1 : 1"));

  const RuntimeDef* second = KwConfigGetRuntime(1);
  EXPECT_EQ(second->runtimeNumber, 0);
  // An empty file name passes; a runtime is refused only when the attribute is absent.
  EXPECT_STREQ(second->fileName, "");
  EXPECT_STREQ(second->codeFileName, "custom.bin");  // without the prefix
  // The custom code file name does not carry over: the fault marker still gets the prefix and
  // position 1.
  EXPECT_STREQ(second->faultMarkerName, "Line1_PlcCode1.flt");
  EXPECT_STREQ(second->targetId, "KWEXEC_AREA0");
  EXPECT_STREQ(second->compilerCommandLine, "gcc -O2");
  // A params element is stored as printed XML with its own tag around it and children indented by
  // four spaces. The first runtime takes its params from the attribute, as plain text.
  EXPECT_STREQ(second->params, "<params>\n    <x a=\"1\" />\n</params>\n");
  EXPECT_TRUE(Logged("XML: 0 compiler command line gcc -O2"));
}

// An overlong code file name is not an error: the parse succeeds, the default name stays and a log
// line tells of it. This differs from the scan texts of the root element, which make the document
// fail.
TEST_F(ConfigTest, LongBinFilenameKeepsTheDefault) {
  std::string body = "<runtimes><runtime area='0' filename='a.so' binFilename='" + std::string(260, 'b') +
                     "'><tasks/></runtime></runtimes>";
  ASSERT_EQ(Parse(Doc("", body)), KW_CONFIG_OK) << LogText();
  EXPECT_STREQ(KwConfigGetRuntime(0)->codeFileName, "PlcCode0.bin");
  EXPECT_TRUE(LoggedStart("XML: binFilename of rec 0 has 260 characters or more"));
  // One character less than the refused length, so this name must be kept whole.
  body = "<runtimes><runtime area='0' filename='a.so' binFilename='" + std::string(259, 'b') +
         "'><tasks/></runtime></runtimes>";
  ASSERT_EQ(Parse(Doc("", body)), KW_CONFIG_OK);
  EXPECT_EQ(strlen(KwConfigGetRuntime(0)->codeFileName), 259u);
}

// Sizes and addresses take the same number forms as elsewhere, and each value given is logged
// under the area number.
TEST_F(ConfigTest, MemorySectionGivesSizesAndAddresses) {
  // The code size 0x4000000 is exactly the maximum and must pass; one byte more is refused in the
  // error table. The debug size '010' is there to be read as octal.
  const char* body =
      "<runtimes><runtime area='0' filename='a.so'><memory>"
      "<data size='0x20000' addr='0x32000000'/><databit size='0x100'/>"
      "<dataret size='0x1000'><RetainMemory service='file'><cfg path='/x'/></RetainMemory></dataret>"
      "<code size='0x4000000' addr='0x35000000'/><debug size='010' addr=''/><trace size='4096' addr='0x36000000'/>"
      "</memory><tasks/></runtime></runtimes>";
  ASSERT_EQ(Parse(Doc("", body)), KW_CONFIG_OK) << LogText();
  const RuntimeDef* rt = KwConfigGetRuntime(0);
  EXPECT_EQ(rt->dataSize, 0x20000u);
  EXPECT_EQ(rt->dataAddress, 0x32000000u);
  EXPECT_EQ(rt->bitSize, 0x100u);
  EXPECT_EQ(rt->retSize, 0x1000u);
  EXPECT_EQ(rt->codeSize, 0x4000000u);
  EXPECT_EQ(rt->code1Address, 0x35000000u);
  // Octal 010 is 8. The default of 0x1000 is replaced because the attribute is present.
  EXPECT_EQ(rt->debugSize, 8u);
  // An empty address reads as 0 and is still logged, so here it counts as given.
  EXPECT_EQ(rt->debugAddress, 0u);
  EXPECT_EQ(rt->traceSize, 4096u);
  EXPECT_EQ(rt->traceAddress, 0x36000000u);
  EXPECT_STREQ(rt->retainService, "file");
  // Only the content of RetainMemory is kept, printed back as XML, without the element itself or
  // its service.
  EXPECT_STREQ(rt->retainConfig, "<cfg path=\"/x\" />\n");
  for (const char* line :
       {"XML: 0 data size = 00020000", "XML: 0 data addr = 32000000", "XML: 0 data bit size = 00000100",
        "XML: 0 data retain size = 00001000", "XML: 0 code size = 0x04000000", "XML: 0 code addr = 35000000",
        "XML: 0 debug size = 00000008", "XML: 0 debug addr = 00000000", "XML: 0 trace size = 00001000",
        "XML: 0 trace addr = 36000000",
        "XML: using RETAIN memory service file and the following configuration: <cfg path=\"/x\" />\n"})
    EXPECT_TRUE(Logged(line)) << line << "\n" << LogText();
  // Sizes within the limit are routine and stay at the XML level.
  EXPECT_EQ(LevelOf("XML: 0 data size = 00020000"), KW_LOG_XML);
}

// Retained memory without a RetainMemory element is valid only when the root element names a
// default service. Without that attribute the same kind of document is refused.
TEST_F(ConfigTest, DataretWithoutRetainMemoryTakesTheDefaultService) {
  const char* body =
      "<runtimes><runtime area='0' filename='a.so'><memory><dataret size='16'/></memory><tasks/></runtime>"
      "</runtimes>";
  ASSERT_EQ(Parse(Doc("defaultRetainMemoryService='extern'", body)), KW_CONFIG_OK) << LogText();
  EXPECT_STREQ(KwConfigGetRuntime(0)->retainService, "extern");
  // The default brings a service name only. There is no element to take a configuration from, so
  // this stays null and must be tested before use.
  EXPECT_EQ(KwConfigGetRuntime(0)->retainConfig, nullptr);
  EXPECT_TRUE(Logged("XML: no <RetainMemory> node found: defaulting to RETAIN memory service extern"));
}

// The oversize line has to reach a log that shows basic messages only, because it explains why the
// configuration was refused.
TEST_F(ConfigTest, CodeSizeAboveTheMaximumIsLoggedAtBasicLevel) {
  const char* body =
      "<runtimes><runtime area='0' filename='a.so'><memory><code size='0x8000000'/></memory><tasks/></runtime>"
      "</runtimes>";
  ASSERT_EQ(Parse(Doc("", body)), KW_CONFIG_BAD_RUNTIME);
  // This text has no "XML: " in front, unlike most lines here, so a search by that prefix would
  // not find it.
  EXPECT_EQ(LevelOf("PLC runtime 0 code size = 0x08000000 exceeds MAX size supported 0x04000000"), KW_LOG_BASIC);
}

// Nine tasks cover every accepted type word, the empty attributes and both ways of choosing the
// process image.
TEST_F(ConfigTest, TaskAttributes) {
  // 80 characters is over the 63 that a task name keeps. The name is cut and the document
  // accepted.
  const std::string longName(80, 'n');
  // The first task gives nearly every attribute, the second tries an empty name and id, and the
  // third spells procImgType in capitals. The last ones give just name, id and type, so their
  // priorities show the default for each type.
  const std::string tasks = "<task name='" + longName +
                            "' id='0x10' type='cyclic' period='' priority='-5' affinity_mask='f0' "
                            "procImgType='oie' asTimed='yes' programmableTaskTime='true'/>"
                            "<task name='' id='' type='event' eventid='7' img='1' procImgType='eoi'/>"
                            "<task name='w' id='3' type='worker' programmableTaskTime='yes' procImgType='IEO'/>"
                            "<task name='b' id='4' type='background' img='no' procImgType='ieo'/>"
                            "<task name='a' id='5' type='async'/><task name='bo' id='6' type='boot'/>"
                            "<task name='i' id='7' type='init'/><task name='c' id='8' type='callback'/>"
                            "<task name='e' id='9' type='event'/>";
  // The second tasks element holds a task without a name, which would be refused if it were read.
  // That the parse succeeds proves it is skipped.
  const std::string body = "<runtimes><runtime area='0' filename='a.so'><tasks>" + tasks +
                           "</tasks><tasks><task/></tasks></runtime>"
                           "</runtimes>";
  ASSERT_EQ(Parse(Doc("", body)), KW_CONFIG_OK) << LogText();
  const RuntimeDef* rt = KwConfigGetRuntime(0);
  ASSERT_EQ(rt->taskCount, 9u);  // only the first <tasks> element counts
  const TaskDef* t = rt->tasks;
  EXPECT_EQ(std::string(t[0].name), longName.substr(0, 63));
  EXPECT_EQ(t[0].taskId, 16u);
  // An empty period reads as 0 and does not fall back to a default.
  EXPECT_EQ(t[0].period, 0u);
  EXPECT_EQ(t[0].type, 1u);
  EXPECT_EQ(t[0].priority, -5);
  EXPECT_EQ(t[0].affinityMask, 0xF0u);
  // 'oie' is stored as 2. The word is consulted only when img is absent.
  EXPECT_EQ(t[0].procImgType, 2);
  EXPECT_EQ(t[0].asTimed, 1);
  EXPECT_EQ(t[0].programmableTaskTime, 1);
  EXPECT_STREQ(t[1].name, "");
  // An empty id is taken as 0, whereas a task with no id attribute at all is refused.
  EXPECT_EQ(t[1].taskId, 0u);
  EXPECT_EQ(t[1].type, 4u);
  EXPECT_EQ(t[1].eventId, 7u);
  EXPECT_EQ(t[1].priority, 35);
  EXPECT_EQ(t[1].procImgType, 1);  // img decides; procImgType is not read
  EXPECT_EQ(t[2].type, 7u);
  EXPECT_EQ(t[2].programmableTaskTime, 1);
  // The spelling must match exactly: 'IEO' is logged as UNKNOWN and the value stays 0, but the
  // task is kept.
  EXPECT_EQ(t[2].procImgType, 0);
  EXPECT_EQ(t[3].procImgType, 0);
  // Type codes in document order: cyclic 1, event 4, worker 7, background 3, async 2, boot 5, init
  // 6, callback 8, and event 4 again.
  const uint32_t types[] = {1, 4, 7, 3, 2, 5, 6, 8, 4};
  // Only the first task gives a priority, -5. The others take one from their type: 35 for event,
  // 30 for async, 1 for boot and init, 0 for worker, background and callback.
  const int32_t priorities[] = {-5, 35, 0, 0, 30, 1, 1, 0, 35};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(t[i].type, types[i]) << i;
    EXPECT_EQ(t[i].priority, priorities[i]) << i;
    EXPECT_EQ(t[i].runtimeNumber, 0) << i;
  }
  // An event task without eventid is accepted and gets 0.
  EXPECT_EQ(t[8].eventId, 0u);
  // The affinity is written in hexadecimal in the XML but logged in decimal, so 'f0' appears as
  // 240.
  for (const char* line :
       {"XML: task ID = 16", "XML: task period = 0 us", "XML: task type = CYCLIC", "XML: Task priority for 16 : -5",
        "XML: cpu affinity for 16 : 240", "XML: Task 16 process image type: 2", "XML: Task 16 asTimed: 1",
        "XML: Programmable task time for 16 : 1", "XML: task event = 7", "XML: task type = EVENT",
        "XML: Task 3 process image type UNKNOWN: IEO", "XML: task type = WORKER", "XML: task type = BACKGROUND",
        "XML: task type = ASYNC", "XML: task type = BOOT", "XML: task type = INIT", "XML: task type = CALLBACK"})
    EXPECT_TRUE(Logged(line)) << line << "\n" << LogText();
}

// A plugin without a filename is skipped rather than refused, and an empty filename still makes a
// record. Plugins from every plugins element are joined in document order, unlike tasks, where
// only the first list counts.
TEST_F(ConfigTest, PluginsAreReadInOrderAndRenamed) {
  const std::string body = std::string(kOneRuntime) +
                           "<plugins>"
                           "<plugin DLLPrefix='X_'/>"
                           "<plugin filename='/opt/plc/KwXPluginOscilla.so.1.2' DLLPrefix='' params='a=1'/>"
                           "<plugin filename='' DLLPrefix='H_'><cfg x='1'/><more/></plugin>"
                           "<plugin filename='KwXPluginOscilla.so'>text only</plugin>"
                           "<plugin filename='p.so' params=''/>"
                           "</plugins><plugins><plugin filename='q.so'/></plugins>";
  ASSERT_EQ(Parse(Doc("", body)), KW_CONFIG_OK) << LogText();
  // Seven plugin elements less the one without a filename would be six only if that list held
  // seven: it holds five with a filename in all, four in the first element and one in the second.
  ASSERT_EQ(KwConfigGetPluginCount(), 5u);
  const PluginDef* p0 = KwConfigGetPlugin(0);
  // The name gets an underscore before Oscilla and loses what follows .so, here ".1.2". The
  // directory in front is kept.
  EXPECT_STREQ(p0->fileName, "/opt/plc/KwXPlugin_Oscilla.so");
  // An empty prefix becomes null for a plugin, the same as an absent one.
  EXPECT_EQ(p0->dllPrefix, nullptr);
  EXPECT_STREQ(p0->params, "a=1");
  const PluginDef* p1 = KwConfigGetPlugin(1);
  EXPECT_STREQ(p1->fileName, "");
  EXPECT_STREQ(p1->dllPrefix, "H_");
  // With no params attribute the content is used instead, and of two child elements only the first
  // is printed.
  EXPECT_STREQ(p1->params, "<cfg x=\"1\" />\n");
  EXPECT_STREQ(KwConfigGetPlugin(2)->fileName, "KwXPlugin_Oscilla.so");
  EXPECT_NE(KwConfigGetPlugin(2)->params, nullptr);
  // An empty params attribute on an element without content gives null, not an empty string.
  EXPECT_EQ(KwConfigGetPlugin(3)->params, nullptr);
  EXPECT_STREQ(KwConfigGetPlugin(4)->fileName, "q.so");
  EXPECT_EQ(KwConfigGetPlugin(5), nullptr);
  // The log shows the rewritten name, which may differ from the one in the document.
  EXPECT_TRUE(Logged("XML: plugin /opt/plc/KwXPlugin_Oscilla.so (a=1)"));
  EXPECT_TRUE(Logged("XML: plugin "));
  EXPECT_TRUE(Logged("XML: plugin p.so"));
}

// The limit of 131 characters applies to the name after rewriting, when the version suffix is gone
// and the underscore added.
TEST_F(ConfigTest, RewrittenPluginNameMustFitItsField) {
  // "KwXPlugin_Oscilla.so" has 20 characters, so 111 in front fill the limit exactly. The ".9" in
  // the document does not count, because it is dropped.
  const std::string fits(111, 'd');  // 111 + 20 = 131 characters
  std::string body =
      std::string(kOneRuntime) + "<plugins><plugin filename='" + fits + "KwXPluginOscilla.so.9'/></plugins>";
  ASSERT_EQ(Parse(Doc("", body)), KW_CONFIG_OK) << LogText();
  EXPECT_EQ(strlen(KwConfigGetPlugin(0)->fileName), 131u);
  // One more character in front makes 132, and the whole document is refused instead of the name
  // being cut.
  body = std::string(kOneRuntime) + "<plugins><plugin filename='" + fits + "dKwXPluginOscilla.so'/></plugins>";
  EXPECT_EQ(Parse(Doc("", body)), KW_CONFIG_BAD_SETTINGS);
  EXPECT_TRUE(LoggedStart("XML: plugin file name ")) << LogText();
  // A name that is not rewritten has no such limit.
  body = std::string(kOneRuntime) + "<plugins><plugin filename='" + std::string(300, 'p') + "'/></plugins>";
  ASSERT_EQ(Parse(Doc("", body)), KW_CONFIG_OK);
  EXPECT_EQ(strlen(KwConfigGetPlugin(0)->fileName), 300u);
}

// Two datablocks elements with two blocks each go into one array in document order. The rows mix
// given, empty and absent attributes to show which of them fall back to a default.
TEST_F(ConfigTest, DataBlockRows) {
  const std::string body = std::string(kOneRuntime) +
                           "<datablocks addr='0x3A000000'>"
                           "<db id='60200' elems='0x20' datasize='4' img='yes' type='input' retain='no' access='r' "
                           "resetOnRestart='no' flags='0x81' codeBlock='true'/>"
                           "<db id='' elems='010' datasize='' type='output' retain='yes' access='w' "
                           "resetOnColdRestart='yes' codeBlock='1'><RetainMemory service='nv'>cfg</RetainMemory></db>"
                           "</datablocks><datablocks addr='0x1'><db id='3' elems='1' datasize='2' type='handle' "
                           "flags='' codeBlock='yes'/>"
                           "<db id='4' elems='1' datasize='1' type='memo' retain='yes'/></datablocks>";
  // The default service is needed by the last block, which is retained but has no RetainMemory
  // element of its own.
  ASSERT_EQ(Parse(Doc("defaultRetainMemoryService='file'", body)), KW_CONFIG_OK) << LogText();
  // The area address comes from the first datablocks element; the 0x1 on the second is not taken.
  EXPECT_EQ(KwConfigGetDataBlockAreaAddress(), 0x3A000000u);
  ASSERT_EQ(KwConfigGetDataBlockCount(), 4u);
  const DataBlockDef* d = KwConfigGetDataBlocks();
  EXPECT_EQ(d[0].id, 60200);
  EXPECT_EQ(d[0].elems, 32u);
  EXPECT_EQ(d[0].datasize, 4);
  EXPECT_EQ(d[0].img, 1);
  EXPECT_EQ(d[0].type, KW_DB_INPUT);
  EXPECT_EQ(d[0].access, KW_DB_ACCESS_READ);
  EXPECT_EQ(d[0].resetOnRestart, 0);
  EXPECT_EQ(d[0].flags, 0x81);
  EXPECT_EQ(d[0].codeBlock, 1);
  // The area address is not copied into the block, whose own address is still 0 after reading.
  EXPECT_EQ(d[0].address, 0u);
  EXPECT_EQ(d[0].retainService, nullptr);

  // Empty id and datasize read as 0, although leaving either out is an error.
  EXPECT_EQ(d[1].id, 0);
  EXPECT_EQ(d[1].elems, 8u);
  EXPECT_EQ(d[1].datasize, 0);
  EXPECT_EQ(d[1].img, 0);
  // A retained block carries bit 0x80 in its type: 0x86 for this output and 0x84 for the memo
  // block below. Comparing type with a plain constant therefore fails for retained blocks.
  EXPECT_EQ(d[1].type, 0x86);
  EXPECT_EQ(d[1].access, KW_DB_ACCESS_WRITE);
  // Set through resetOnColdRestart, which fills the same field as resetOnRestart.
  EXPECT_EQ(d[1].resetOnRestart, 1);
  // codeBlock takes 'true' and 'yes' but not '1', which reads as off here without an error.
  EXPECT_EQ(d[1].codeBlock, 0);
  EXPECT_STREQ(d[1].retainService, "nv");
  // Plain text inside RetainMemory is kept as it is, with no line break added as there is after a
  // printed element.
  EXPECT_STREQ(d[1].retainConfig, "cfg");

  EXPECT_EQ(d[2].type, KW_DB_HANDLE);
  // An absent access attribute means reading and writing.
  EXPECT_EQ(d[2].access, KW_DB_ACCESS_RW);
  EXPECT_EQ(d[2].flags, 0);
  EXPECT_EQ(d[2].codeBlock, 1);
  EXPECT_EQ(d[3].type, 0x84);
  // Filled from the root attribute, while the second block kept its own service "nv".
  EXPECT_STREQ(d[3].retainService, "file");

  // The lines may come from any of the four blocks, so this shows that each wording occurs, not
  // which block wrote it.
  for (const char* line : {"XML: DB ID = 60200",
                           "XML: DB num elements = 32",
                           "XML: DB data size = 4",
                           "XML: DB image = yes",
                           "XML: DB type = input",
                           "XML: DB retentivity = no",
                           "XML: DB access = r",
                           "XML: DB resetOnRestart = no",
                           "XML: fixed DB flags = 81",
                           "XML: DB codeBlock = 1",
                           "XML: DB image (img) not defined, defaulting to NO",
                           "XML: DB type = output",
                           "XML: DB retentivity = yes",
                           "XML: DB access = w",
                           "XML: DB resetOnRestart = yes",
                           "XML: DB codeBlock = 0",
                           "XML: DB type = handle",
                           "XML: DB retentivity (retain) not specified, defaulting to NO",
                           "XML: DB access (access) not defined, defaulting to rw",
                           "XML: fixed DB flags = 00",
                           "XML: DB resetOnRestart not specified, defaulting to NO",
                           "XML: DB type = memory",
                           "XML: using RETAIN memory service nv and the following configuration: cfg",
                           "XML: no <RetainMemory> node found: defaulting to RETAIN memory service file"})
    EXPECT_TRUE(Logged(line)) << line << "\n" << LogText();
  // Sent at the basic level, so the notice is seen without the detailed XML log.
  EXPECT_EQ(LevelOf("XML: resetOnColdRestart is DEPRECATED, please use resetOnRestart"), KW_LOG_BASIC);
}

// Reading ends at the second block, whose image value 'No' fails the exact comparison with yes and
// no.
TEST_F(ConfigTest, FirstBadDataBlockStopsTheReading) {
  const std::string body = std::string(kOneRuntime) +
                           "<datablocks><db id='1' elems='1' datasize='1' type='memo'/>"
                           "<db id='2' elems='1' datasize='1' type='memo' img='No'/>"
                           "<db id='3' elems='1' datasize='1' type='memo'/></datablocks>";
  EXPECT_EQ(Parse(Doc("", body)), KW_CONFIG_BAD_SETTINGS);
  // The third block is valid, so the absence of its line shows that it was not reached.
  EXPECT_FALSE(Logged("XML: DB ID = 3"));
  // Freeing must also work after a refused document, when some records may already have been
  // filled. Counts and pointers then look as if nothing had been read.
  KwConfigFree();
  EXPECT_EQ(KwConfigGetDataBlockCount(), 0u);
  EXPECT_EQ(KwConfigGetRuntimeCount(), 0u);
  EXPECT_EQ(KwConfigGetRuntime(0), nullptr);
}

// Fills every kind of record plus the area address, so that anything the free call forgets shows
// up below.
TEST_F(ConfigTest, FreeReleasesRecordsAndTheDefaultService) {
  const std::string body = std::string(kOneRuntime) +
                           "<plugins><plugin filename='a.so'/></plugins><datablocks addr='0x100'>"
                           "<db id='1' elems='1' datasize='1' type='memo' retain='yes'/></datablocks>";
  ASSERT_EQ(Parse(Doc("defaultRetainMemoryService='file'", body)), KW_CONFIG_OK) << LogText();
  KwConfigFree();
  EXPECT_EQ(KwConfigGetRuntimeCount(), 0u);
  EXPECT_EQ(KwConfigGetPluginCount(), 0u);
  EXPECT_EQ(KwConfigGetDataBlockCount(), 0u);
  EXPECT_EQ(KwConfigGetDataBlockAreaAddress(), 0u);
  // The default service goes as well, not just the records. The next parse relies on this: its
  // retained block must find no service left over.
  EXPECT_EQ(S().defaultRetainMemoryService, nullptr);
  // A second reading in the same process starts from fresh records.
  ASSERT_EQ(Parse(Doc("", body)), KW_CONFIG_BAD_SETTINGS);  // the RETAIN block has no service now
  // The test neither frees nor restores anything after the refused parse above. One runtime and no
  // data blocks prove that its records do not leak into this result.
  ASSERT_EQ(Parse(Doc("", kOneRuntime)), KW_CONFIG_OK);
  EXPECT_EQ(KwConfigGetRuntimeCount(), 1u);
  EXPECT_EQ(KwConfigGetDataBlockCount(), 0u);
}

// Covers a declared encoding and a byte order mark; in both cases the settings must hold UTF-8.
TEST_F(ConfigTest, EncodingIsDetected) {
  // Latin-1 declared: the attribute reaches the records as UTF-8.
  std::string text = "<?xml version='1.0' encoding='ISO-8859-1'?>" + Doc("kwscan_vendorstr='M\xfcller'");
  ASSERT_EQ(Parse(text), KW_CONFIG_OK) << LogText();
  // The single byte FC of the document becomes the two bytes C3 BC, so a text can grow in length
  // on its way into its field.
  EXPECT_STREQ(S().kwscanVendorStr, "M\xc3\xbcller");
  // EF BB BF is the UTF-8 byte order mark, placed in front of a document without an encoding
  // declaration.
  text = "\xef\xbb\xbf" + Doc("kwscan_vendorstr='x'");
  ASSERT_EQ(Parse(text), KW_CONFIG_OK) << LogText();
  // The mark is consumed before parsing and must not turn up in a value.
  EXPECT_STREQ(S().kwscanVendorStr, "x");
}

}  // namespace
