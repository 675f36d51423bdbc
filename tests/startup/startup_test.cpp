// Start-ups of the whole core through its host exports: the order of the
// steps, their codes and messages, and a full life cycle with the fixture
// modules. Every start-up runs in a child process, because it maps the PLC
// memory areas at their fixed addresses and keeps process-wide state.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "CoreApi.h"
#include "FixtureSupport.h"
#include "KwExecCore.h"
#include "KwHost.h"
#include "kw_trace_area.h"
#include "support/RealtimeSpread.h"
#include "system/FaultHandler.h"
#include "system/SystemControl.h"
#include "trace/TraceArea.h"

namespace {

using kwtest::CallLog;
using kwtest::FixturePath;
using kwtest::LogCapture;
using kwtest::TempDir;

// Under ASan the default addresses of the PLC memory areas lie in its shadow
// memory: the sanitizer lane places the areas above it.
#ifdef KW_SANITIZE
#define KW_AREA(kind) " addr=\"" kind "\""
#define KW_BLOCK_AREA "<datablocks addr=\"0x59000000\"/>"
#else
#define KW_AREA(kind) ""
#define KW_BLOCK_AREA ""
#endif

// A configuration with the fixture run-time module and plug-in A; `root`
// adds attributes of the root element, `runtimeExtra` elements of the runtime.
std::string Config(const std::string& root = "disable_gdb_communication=\"yes\"",
                   const std::string& plugins = "<plugin filename=\"" + FixturePath("kw_fixture_plugin_a") + "\"/>") {
  return "<?xml version=\"1.0\"?>\n<kwexec " + root +
         KW_TEST_REALTIME_SPREAD ">\n"
         " <runtimes>\n"
         "  <runtime area=\"0\" filename=\"" +
         FixturePath("kw_fixture_runtime") +
         "\" targetId=\"FIXTURE\">\n"
         "   <memory><data size=\"0x10000\"" KW_AREA("0x51000000") "/><code size=\"0x10000\"" KW_AREA(
             "0x55000000") "/><debug size=\"0x1000\"" KW_AREA("0x55010000") "/></memory>\n"
         "   <tasks>\n"
         "    <task id=\"0\" name=\"IO\" type=\"io\" period=\"1000\"/>\n"
         "    <task id=\"1\" name=\"Main\" type=\"cyclic\" period=\"10000\"/>\n"
         "   </tasks>\n"
         "  </runtime>\n"
         " </runtimes>\n"
         " <plugins>" +
         plugins + "</plugins>\n" KW_BLOCK_AREA "</kwexec>\n";
}

void FillBlock(HostInitBlock* block, const TempDir& dir) {
  memset(block, 0, sizeof(*block));
  snprintf(block->workingDir, sizeof(block->workingDir), "%s", dir.path().c_str());
}

// Every child uses a host status block key of its own that no host created.
void IsolateChild() { KwFaultSetShmKey(key_t(0x4B570000 + (getpid() & 0xFFFF))); }

TEST(StartUp, NullBlockReturnsOneAndLeavesTheStatusAtZero) {
  KW_EXPECT_CHILD([] {
    IsolateChild();
    KW_CHILD_CHECK(KwXGetSystemStatus() == 0, "status at process start " << KwXGetSystemStatus());
    KW_CHILD_CHECK(KwXInit(nullptr) == 1, "code");
    KW_CHILD_CHECK(KwXGetSystemStatus() == 0, "status " << KwXGetSystemStatus());
    return std::string();
  });
}

// Codes of the early steps: configuration missing, unreadable, malformed,
// without runtimes, and modules that cannot be loaded.
TEST(StartUp, FailingStepsReturnTheirCodeAndMessage) {
  struct Case {
    const char* what;
    std::string path;  // configuration file name in the working directory, "" for none
    std::string text;  // its contents, or the xmlText when path is ""
    bool noText;
    int code;
    const char* message;
  } cases[] = {
      {"no configuration", "", "", true, 2, "!! Missing configuration info"},
      {"missing file", "absent.xml", "", false, 3, "!! Configuration loading error"},
      {"syntax", "", "<kwexec><runtimes>", false, 4, "!! Configuration loading error"},
      {"no runtimes", "", "<kwexec/>", false, 6, "!! Configuration loading error"},
      {"runtime module missing", "",
       std::string("<kwexec><runtimes><runtime area=\"0\" filename=\"/nonexistent/module.so\">"
                   "<tasks><task id=\"0\" name=\"IO\" type=\"io\" period=\"1000\"/></tasks></runtime></runtimes>"
                   "</kwexec>"),
       false, 13, "!! Runtime loader error"},
      {"plug-in missing", "", Config("disable_gdb_communication=\"yes\"", "<plugin filename=\"/nonexistent/p.so\"/>"),
       false, 14, "!! Plugin loader error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KW_EXPECT_CHILD([&c] {
      IsolateChild();
      TempDir dir;
      static HostInitBlock block;
      FillBlock(&block, dir);
      std::string text = c.text;
      if (!c.path.empty()) {
        snprintf(block.xmlPath, sizeof(block.xmlPath), "%s/%s", dir.path().c_str(), c.path.c_str());
      } else if (!c.noText) {
        block.xmlText = text.c_str();
      }
      LogCapture log;
      int code = KwXInit(&block);
      KW_CHILD_CHECK(code == c.code, "code " << code);
      KW_CHILD_CHECK(log.has(c.message, KW_LOG_BASIC), "message");
      KW_CHILD_CHECK(KwXGetSystemStatus() == 0, "status");
      return std::string();
    });
  }
}

TEST(StartUp, TheFileWinsOverTheTextAndDirectoriesEndInASlash) {
  KW_EXPECT_CHILD([] {
    IsolateChild();
    TempDir dir;
    static HostInitBlock block;
    FillBlock(&block, dir);
    std::string path = dir.Write("config.xml", Config());
    snprintf(block.xmlPath, sizeof(block.xmlPath), "%s", path.c_str());
    block.xmlText = "<not xml";
    LogCapture log;
    KW_CHILD_CHECK(KwXInit(&block) == 0, "init");
    KW_CHILD_CHECK(std::string(block.workingDir) == dir.path() + "/", block.workingDir);
    KW_CHILD_CHECK(std::string(block.secondDir) == dir.path() + "/", "second " << block.secondDir);
    KW_CHILD_CHECK(log.has("** KwScan disabled", KW_LOG_BASIC), "scan line");
    KW_CHILD_CHECK(KwXGetSystemStatus() == 1, "status stays 1 until the control task runs");
    KwXShutdown();
    return std::string();
  });
}

TEST(StartUp, EmptyWorkingDirectoryBecomesTheExecutablesDirectory) {
  KW_EXPECT_CHILD([] {
    IsolateChild();
    static HostInitBlock block;
    memset(&block, 0, sizeof(block));
    std::string text = Config();
    block.xmlText = text.c_str();
    snprintf(block.secondDir, sizeof(block.secondDir), "/tmp");
    KW_CHILD_CHECK(KwXInit(&block) == 0, "init");
    char exe[260] = {};
    KW_CHILD_CHECK(readlink("/proc/self/exe", exe, sizeof(exe) - 1) > 0, "exe");
    std::string expected(exe);
    expected = expected.substr(0, expected.rfind('/') + 1);
    KW_CHILD_CHECK(std::string(block.workingDir) == expected, block.workingDir << " vs " << expected);
    KW_CHILD_CHECK(std::string(block.secondDir) == "/tmp/", block.secondDir);
    KwXShutdown();
    return std::string();
  });
}

// The whole life cycle with the fixture modules, in the order the host
// drives it, observed through the status, the modules' calls and the log.
TEST(StartUp, LifeCycleThroughTheHostExports) {
  KW_EXPECT_CHILD([] {
    IsolateChild();
    TempDir dir;
    CallLog calls;
    static HostInitBlock block;
    FillBlock(&block, dir);
    std::string text = Config("disable_gdb_communication=\"no\"");
    block.xmlText = text.c_str();
    block.ideTcpPort = 0;  // any free port
    LogCapture log;
    KW_CHILD_CHECK(KwXInit(&block) == 0, "init");
    KW_CHILD_CHECK(KwXGetCommunicationTCPPort() != 0, "IDE port");
    KW_CHILD_CHECK(KwXRunControlTask() == 1, "control task");
    KW_CHILD_CHECK(KwXIsControlTaskActive() == 1, "active");
    KW_CHILD_CHECK(KwXGetSystemStatus() == KW_STATUS_RUNNING, "running " << KwXGetSystemStatus());
    KW_CHILD_CHECK(KwXStopSystemRequest() == 1, "stop request");
    for (int i = 0; i < 6000 && KwXGetSystemStatus() != KW_STATUS_READY; ++i) usleep(10000);
    KW_CHILD_CHECK(KwXGetSystemStatus() == KW_STATUS_READY, "stopped " << KwXGetSystemStatus());
    KW_CHILD_CHECK(KwXStartSystemRequest() == 1, "start request");
    for (int i = 0; i < 6000 && KwXGetSystemStatus() != KW_STATUS_RUNNING; ++i) usleep(10000);
    KW_CHILD_CHECK(KwXGetSystemStatus() == KW_STATUS_RUNNING, "restarted " << KwXGetSystemStatus());
    KW_CHILD_CHECK(KwXStopControlTask() == 1, "stop control task");
    KW_CHILD_CHECK(KwXGetSystemStatus() == KW_STATUS_CONTROL_ENDED, "ended");
    KW_CHILD_CHECK(KwXShutdown() == 0, "shutdown");
    KW_CHILD_CHECK(KwXGetSystemStatus() == 0, "status 0");
    KW_CHILD_CHECK(log.has("KWEXEC stopped", KW_LOG_BASIC), "stopped line");

    // Modules: loaded and linked at start-up, runtime Init and Load by the
    // control task, destroyed at shutdown, plug-ins before runtimes.
    std::vector<std::string> names = calls.names();
    auto at = [&names](const std::string& call) {
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == call) return int(i);
      return -1;
    };
    KW_CHILD_CHECK(at("rt InitRuntime") >= 0 && at("rt InitRuntime") < at("plugA InitializePlugin"), "runtime first");
    KW_CHILD_CHECK(at("plugA InitializePlugin") < at("rt LinkKwExecAPI"), "optional entries: plug-ins first");
    KW_CHILD_CHECK(at("rt Init") > at("rt LinkKwExecAPI") && at("rt Load") > at("rt Init"), "Init then Load");
    KW_CHILD_CHECK(at("plugA DestroyPlugin") >= 0 && at("plugA DestroyPlugin") < at("rt DestroyPlugin"),
                   "destroyed plug-ins first");
    return std::string();
  });
}

// Tracing on but without records: no trace area and nothing on the console;
// an empty trace name creates the area "KWEXEC" (in an IPC namespace of the
// child's own, so that it meets no other area of that name).
// The host's stop and the core's own shutdown thread (a remote shutdown) may
// end the system at the same moment: it is taken down once, and the second
// caller finds nothing left to undo.
TEST(StartUp, TwoShutdownsAtOnceTakeTheSystemDownOnce) {
  KW_EXPECT_CHILD([] {
    IsolateChild();
    TempDir dir;
    CallLog calls;
    static HostInitBlock block;
    FillBlock(&block, dir);
    std::string text = Config("disable_gdb_communication=\"no\"");
    block.xmlText = text.c_str();
    LogCapture log;
    KW_CHILD_CHECK(KwXInit(&block) == 0, "init");
    KW_CHILD_CHECK(KwXRunControlTask() == 1, "control task");
    auto stop = [] {
      KwXStopControlTask();
      KwXShutdown();
    };
    std::thread host(stop);
    std::thread core(stop);
    host.join();
    core.join();
    KW_CHILD_CHECK(KwXGetSystemStatus() == 0, "status " << KwXGetSystemStatus());
    int destroyed = 0;
    for (const std::string& name : calls.names()) destroyed += name == "rt DestroyPlugin" ? 1 : 0;
    KW_CHILD_CHECK(destroyed == 1, "the runtime module destroyed " << destroyed << " times");
    const int stopped = log.count("KWEXEC stopped");
    KW_CHILD_CHECK(stopped == 1, "\"KWEXEC stopped\" logged " << stopped << " times");
    return std::string();
  });
}

TEST(StartUp, TraceAreaFromTheHostBlock) {
  KW_EXPECT_CHILD([] {
    IsolateChild();
    if (unshare(CLONE_NEWIPC) != 0) return std::string();  // no namespace here: nothing to check
    TempDir dir;
    static HostInitBlock block;
    FillBlock(&block, dir);
    std::string text = Config();
    block.xmlText = text.c_str();
    block.traceEnabled = 1;
    block.traceMask = 0xFFFFFFFF;
    block.consoleMask = 0xFFFFFFFF;
    block.traceRecords = 0;
    static std::atomic<int> printed{0};
    KwXFcnPrintLog = [](const char*) { ++printed; };
    KW_CHILD_CHECK(KwXInit(&block) == 0, "init without records");
    KW_CHILD_CHECK(printed == 0, "printed " << printed.load());
    KW_CHILD_CHECK(shmget(TraceKey("KWEXEC"), 0, 0) < 0, "no area");
    KwXShutdown();

    FillBlock(&block, dir);
    block.xmlText = text.c_str();
    block.traceEnabled = 1;
    block.traceMask = 0xFFFFFFFF;
    block.consoleMask = 0x1;
    block.traceRecords = 1024;  // room for every line of the start-up
    KW_CHILD_CHECK(KwXInit(&block) == 0, "init with records");
    KW_CHILD_CHECK(shmget(TraceKey("KWEXEC"), 0, 0) >= 0, "area KWEXEC");
    KW_CHILD_CHECK(printed > 0, "level-1 lines reach the console");
    char line[256];
    uint32_t level = 0;
    bool banner = false;
    bool tracing = false;
    while (KwXGetTraceLine(0xFFFFFFFF, line, nullptr, &level, nullptr)) {
      banner = banner || strncmp(line, "KWEXEC 3.0.1 (Build: ", 21) == 0;
      tracing = tracing || (level == 16 && strcmp(line, "Tracing: XML configuration file level") == 0);
    }
    KW_CHILD_CHECK(banner && tracing, "banner and Tracing: lines");
    KwXShutdown();
    TraceAreaDestroy();
    return std::string();
  });
}

}  // namespace
