/*
 * Runs the code file and PLC file services on real files in a fresh temporary directory and checks
 * return values, disk contents and log lines. The fixture installs a context whose callbacks read
 * this file's globals, so a test steers the services through g_rd and g_faultHook and observes
 * them through g_log. A code file save goes init, write, end and a load goes init, read, close;
 * both are addressed by runtime number, and one cannot start while the other is open. The PLC file
 * calls follow the same pattern, but there the caller holds the stream.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "files/PlcFileServices.h"
#include "trace/KwLog.h"

namespace {

std::mutex g_logMutex;
std::vector<std::string> g_log;

// The text is copied into a std::string, so the caller's buffer need not outlive the call.
void Capture(uint32_t, const char* text) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.emplace_back(text);
}

// Ends in a slash, so a file name can be appended directly. Like g_rd and g_faultHook it lives at
// namespace scope, where the context's lambdas reach it without a capture.
std::string g_dir;
RuntimeData g_rd;
bool g_faultHook = false;

class PlcFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/kw_plcfiles_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    g_dir = std::string(dir) + "/";
    // Also clears the buffer pointer that the previous TearDown freed, so no test starts with a
    // dangling runtimeBuffer.
    memset(&g_rd, 0, sizeof(g_rd));
    g_rd.runtimeNumber = 0;
    g_rd.codeFile = const_cast<char*>("PlcCode0.bin");
    g_rd.faultFile = const_cast<char*>("PlcCode0.flt");
    g_faultHook = false;
    PlcFileContext ctx;
    ctx.workingDir = [] { return g_dir.c_str(); };
    // Only runtime 0 exists; other numbers, such as the 3 and 7 used below, resolve to null and
    // exercise the unknown runtime path.
    ctx.resolveRuntime = [](uint16_t rt) { return rt == 0 ? &g_rd : nullptr; };
    ctx.hasFaultRestartHook = [] { return g_faultHook; };
    KwPlcFilesSetContext(ctx);
    g_log.clear();
    KwLogSetSink(Capture);
  }
  void TearDown() override {
    // The sink goes first, so messages logged while closing no longer reach g_log. Streams are
    // closed before the directory is deleted, which lets a test end with one still open.
    KwLogSetSink(nullptr);
    KwPlcFilesCloseAll();
    free(g_rd.runtimeBuffer);
    std::string cmd = "rm -rf '" + g_dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  static std::string Path(const std::string& name) { return g_dir + name; }
  // The temporary stream is destroyed at the end of the statement, so the data is flushed and the
  // file closed before a service opens it.
  static void Write(const std::string& name, const std::string& data) {
    std::ofstream(Path(name), std::ios::binary) << data;
  }
  // A missing file reads as an empty string; use Exists where the two must be told apart.
  static std::string Read(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool Exists(const std::string& name) { return access(Path(name).c_str(), F_OK) == 0; }
  // Matches a substring of one log entry, so an expected text may leave out what surrounds it.
  static bool Logged(const std::string& text) {
    for (const auto& l : g_log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Writes everything in one piece at offset 0. The first failing step ends the chain and may
  // leave the stream open; TearDown closes it.
  static bool SaveCode(const std::string& data) {
    return KwCodeFileInitSave(0) == 1 && KwCodeFileWrite(0, data.data(), 0, uint32_t(data.size())) == 1 &&
           KwCodeFileEndSave(0) == 1;
  }
  // Closes the stream after a failed read too, so the next load or save can open it. Asking for
  // more bytes than the file holds yields "<short read>"; the markers differ from the contents the
  // tests expect.
  static std::string LoadCode(size_t n) {
    std::string out(n, '\0');
    if (KwCodeFileInitLoad(0) != 1) return "<no load>";
    uint32_t ok = KwCodeFileRead(0, out.data(), 0, uint32_t(n));
    KwCodeFileClose(0);
    return ok == 1 ? out : "<short read>";
  }
};

TEST_F(PlcFiles, SaveKeepsThePreviousFileAsBackupAndReplacesAnOlderOne) {
  Write("PlcCode0.bin.bak", "ancient");
  Write("PlcCode0.bin", "old image");
  ASSERT_TRUE(SaveCode("new image!"));
  EXPECT_EQ(Read("PlcCode0.bin"), "new image!");
  EXPECT_EQ(Read("PlcCode0.bin.bak"), "old image");
  EXPECT_FALSE(Exists("PlcCode0.bin.tmp"));
  EXPECT_TRUE(Logged("** Succesfully saved PlcCode backup file on disk"));
  EXPECT_TRUE(Logged("** Successfully saved PLC code file " + Path("PlcCode0.bin")));
  EXPECT_EQ(LoadCode(10), "new image!");
}

// Between init and end nothing exists under the code file's own name: the previous image is
// already the ".bak" and the new bytes are elsewhere. A load must therefore return the whole
// backup, never the 7 partial bytes.
TEST_F(PlcFiles, InterruptedSaveFallsBackOnTheBackup) {
  Write("PlcCode0.bin", "previous");
  ASSERT_EQ(KwCodeFileInitSave(0), 1u);
  ASSERT_EQ(KwCodeFileWrite(0, "partial", 0, 7), 1u);
  KwCodeFileClose(0);  // as after a failed save: no end
  EXPECT_FALSE(Exists("PlcCode0.bin"));
  // Drops the messages of the save, so those checked below come from the load.
  g_log.clear();
  EXPECT_EQ(LoadCode(8), "previous");
  EXPECT_TRUE(Logged("!! Warning: Failed to open " + Path("PlcCode0.bin") + " for reading, trying to load " +
                     Path("PlcCode0.bin.bak") + " backup file ..."));
  EXPECT_TRUE(Logged("** Starting to read PLC code from " + Path("PlcCode0.bin.bak")));
}

TEST_F(PlcFiles, RefusalsOfTheCodeFileStream) {
  // Nothing on disk: the ".bak" name is reported.
  EXPECT_EQ(KwCodeFileInitLoad(0), 0u);
  EXPECT_TRUE(Logged("!! Failed to open " + Path("PlcCode0.bin.bak") + " for reading"));
  // Read, write and end without a stream.
  char buf[4];
  EXPECT_EQ(KwCodeFileRead(0, buf, 0, 4), 0u);
  EXPECT_EQ(KwCodeFileWrite(0, "x", 0, 1), 0u);
  EXPECT_TRUE(Logged("Can't open code file PlcCode0.bin.tmp for writing"));
  EXPECT_EQ(KwCodeFileEndSave(0), 0u);
  // Save while open for loading.
  Write("PlcCode0.bin", "abcd");
  // This stream stays open through the two refusals below, and the read after them still works on
  // it, so a refused init must not close or replace it.
  ASSERT_EQ(KwCodeFileInitLoad(0), 1u);
  EXPECT_EQ(KwCodeFileInitSave(0), 0u);
  EXPECT_TRUE(Logged("** " + Path("PlcCode0.bin.tmp") + " already opened"));
  EXPECT_EQ(KwCodeFileInitLoad(0), 0u);
  EXPECT_TRUE(Logged("** PlcCode0.bin already opened"));
  // A read past the end is short.
  EXPECT_EQ(KwCodeFileRead(0, buf, 2, 4), 0u);
  EXPECT_TRUE(Logged("Unable to read 4 bytes from PlcCode0.bin"));
  KwCodeFileClose(0);
  // An unknown runtime fails every service.
  EXPECT_EQ(KwCodeFileInitLoad(3), 0u);
  EXPECT_EQ(KwCodeFileInitSave(3), 0u);
}

TEST_F(PlcFiles, WriteBeyondTheEndExtendsTheFile) {
  ASSERT_EQ(KwCodeFileInitSave(0), 1u);
  ASSERT_EQ(KwCodeFileWrite(0, "AB", 0, 2), 1u);
  ASSERT_EQ(KwCodeFileWrite(0, "Z", 9, 1), 1u);
  ASSERT_EQ(KwCodeFileEndSave(0), 1u);
  // Offsets 2 to 8 were never written and read as seven zero bytes, giving 2 + 7 + 1 = 10. The
  // explicit length is needed because the literal contains zeros.
  EXPECT_EQ(Read("PlcCode0.bin"), std::string("AB\0\0\0\0\0\0\0Z", 10));
}

TEST_F(PlcFiles, FaultMarkerHoldsTheRuntimeBackUnlessAHookHandlesRestarts) {
  Write("PlcCode0.bin", "code");
  Write("PlcCode0.flt", "tcb");
  // With a hook present the load leaves the marker on disk and the hold-off at 0; without one it
  // deletes the marker and sets the hold-off.
  g_faultHook = true;
  EXPECT_EQ(LoadCode(4), "code");
  EXPECT_TRUE(Exists("PlcCode0.flt"));
  EXPECT_EQ(g_rd.startHoldOffUs, 0u);

  g_faultHook = false;
  EXPECT_EQ(LoadCode(4), "code");
  EXPECT_FALSE(Exists("PlcCode0.flt"));
  // 30 s in microseconds.
  EXPECT_EQ(g_rd.startHoldOffUs, 30000000u);
  EXPECT_TRUE(Logged("** Previous fault detected: waiting 30s before starting runtime 0"));

  // Consumed once: the next load has no marker and changes nothing.
  g_rd.startHoldOffUs = 0;
  EXPECT_EQ(LoadCode(4), "code");
  EXPECT_EQ(g_rd.startHoldOffUs, 0u);
}

// A FIFO (or any other file that is not a regular file) in the place of a
// code, PLC or marker file is refused at once instead of blocking the caller
// in open(); the alarm ends a test that blocks.
TEST_F(PlcFiles, NonRegularFilesAreRefusedWithoutBlocking) {
  // An ASSERT inside a lambda leaves only the lambda, so a failed mkfifo is reported but the test
  // carries on.
  auto fifo = [](const std::string& name) { ASSERT_EQ(mkfifo(Path(name).c_str(), 0600), 0) << name; };
  // SIGALRM kills the process by default, which turns an endless open() into a failed run;
  // alarm(0) at the end cancels it.
  alarm(60);
  // The code file is a FIFO: the load falls back on the backup.
  fifo("PlcCode0.bin");
  Write("PlcCode0.bin.bak", "backup");
  EXPECT_EQ(LoadCode(6), "backup");
  EXPECT_TRUE(Logged("!! Warning: Failed to open " + Path("PlcCode0.bin") + " for reading, trying to load " +
                     Path("PlcCode0.bin.bak") + " backup file ..."));
  // Without a backup the open failure names the code file.
  unlink(Path("PlcCode0.bin.bak").c_str());
  g_log.clear();
  EXPECT_EQ(KwCodeFileInitLoad(0), 0u);
  EXPECT_TRUE(Logged("!! Failed to open " + Path("PlcCode0.bin") + " for reading"));
  // A FIFO as the file being written.
  unlink(Path("PlcCode0.bin").c_str());
  fifo("PlcCode0.bin.tmp");
  EXPECT_EQ(KwCodeFileInitSave(0), 0u);
  EXPECT_TRUE(Logged("** Failed to open " + Path("PlcCode0.bin.tmp") + " for writing"));
  // A FIFO as the fault marker is removed without holding the runtime back.
  Write("PlcCode0.bin", "code");
  fifo("PlcCode0.flt");
  EXPECT_EQ(LoadCode(4), "code");
  EXPECT_FALSE(Exists("PlcCode0.flt"));
  EXPECT_EQ(g_rd.startHoldOffUs, 0u);
  // The PLC file services refuse it as well.
  fifo("PlcSource0.bin");
  FILE* stream = nullptr;
  EXPECT_EQ(KwPlcFileInitLoad(&stream, "PlcSource0.bin"), 0u);
  EXPECT_EQ(stream, nullptr);
  alarm(0);
}

TEST_F(PlcFiles, PlcFileSaveLoadAndSize) {
  FILE* stream = nullptr;
  Write("PlcSource0.bin", "old source");
  ASSERT_EQ(KwPlcFileInitSave(&stream, "PlcSource0.bin"), 1u);
  ASSERT_NE(stream, nullptr);
  // A second variable with the same open handle: init refuses a handle that is not null, and
  // whatever it does to its argument, the real one stays usable.
  FILE* other = stream;
  EXPECT_EQ(KwPlcFileInitSave(&other, "PlcSource0.bin"), 0u);
  ASSERT_EQ(KwPlcFileSave(&stream, "PlcSource0.bin", "hello", 0, 5), 1u);
  ASSERT_EQ(KwPlcFileEndSave(&stream, "PlcSource0.bin"), 1u);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(Read("PlcSource0.bin"), "hello");
  EXPECT_EQ(Read("PlcSource0.bin.bak"), "old source");
  EXPECT_TRUE(Logged("** Succesfully saved Plc source backup file on disk"));

  ASSERT_EQ(KwPlcFileInitLoad(&stream, "PlcSource0.bin"), 1u);
  EXPECT_EQ(KwPlcFileGetSize(&stream, "PlcSource0.bin"), 5u);
  char buf[6] = {};
  // Four bytes from offset 1 of "hello" fill buf[0] to buf[3]; the zeroed buf[4] ends the string.
  ASSERT_EQ(KwPlcFileLoad(&stream, "PlcSource0.bin", buf, 1, 4), 1u);
  EXPECT_STREQ(buf, "ello");
  // 3 + 4 is 7, past the 5 bytes of the file.
  EXPECT_EQ(KwPlcFileLoad(&stream, "PlcSource0.bin", buf, 3, 4), 0u);
  EXPECT_EQ(KwPlcFileEndLoad(&stream, "PlcSource0.bin"), 0u);  // 0 also when closed
  EXPECT_EQ(stream, nullptr);

  Write("Empty.bin", "");
  ASSERT_EQ(KwPlcFileInitLoad(&stream, "Empty.bin"), 1u);
  // 0 is also what a failed call returns, so the successful init before it is what makes this an
  // empty file.
  EXPECT_EQ(KwPlcFileGetSize(&stream, "Empty.bin"), 0u);
  KwPlcFileEndLoad(&stream, "Empty.bin");
}

TEST_F(PlcFiles, PlcFileArgumentChecks) {
  FILE* stream = nullptr;
  char buf[4];
  // The calls run in order while the array is initialized, so all messages are in the log before
  // the loop looks for them. The stream stays null throughout, which is what the "file handle is
  // not valid" case needs.
  struct Case {
    uint32_t result;
    std::string message;
  } cases[] = {
      {KwPlcFileInitSave(nullptr, "a"), "!! Cannot accomplish INIT SAVE task on a PLC file: file is not valid"},
      {KwPlcFileSave(&stream, nullptr, buf, 0, 1), "!! Cannot accomplish SAVE task on a PLC file: file is not valid"},
      {KwPlcFileEndSave(nullptr, "a"), "!! Cannot accomplish END LOAD/SAVE task on a PLC file: file is not valid"},
      {KwPlcFileInitLoad(&stream, nullptr), "!! Cannot accomplish INIT LOAD task on a PLC file: file is not valid"},
      {KwPlcFileLoad(nullptr, "a", buf, 0, 1), "!! Cannot accomplish LOAD task on a PLC file: file is not valid"},
      {KwPlcFileGetSize(nullptr, "a"), "!! Cannot accomplish GET FILE SIZE task on a PLC file: file is not valid"},
      {KwPlcFileSave(&stream, "a", buf, 0, 1),
       "!! Cannot accomplish SAVE task on PLC file " + Path("a") + ": file handle is not valid"},
      {KwPlcFileInitLoad(&stream, "missing"),
       "!! Cannot accomplish INIT LOAD task on PLC file " + Path("missing.bak") + ": failed to open file for reading"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, 0u) << c.message;
    EXPECT_TRUE(Logged(c.message)) << c.message;
  }
}

TEST_F(PlcFiles, OverlongPathsAreRefused) {
  FILE* stream = nullptr;
  // Makes directory plus name exactly 260 characters. The directory takes 24 of them, which leaves
  // a name of 236, short enough for a single file name on Linux, so it is the whole path that is
  // too long.
  std::string name(260 - g_dir.size(), 'n');
  EXPECT_EQ(KwPlcFileInitSave(&stream, name.c_str()), 0u);
  EXPECT_EQ(stream, nullptr);
  EXPECT_TRUE(Logged("!! File name too long"));
}

TEST_F(PlcFiles, RuntimeBuffer) {
  EXPECT_EQ(KwSetRuntimeBuffer(0, 64), 1u);
  void* first = g_rd.runtimeBuffer;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(g_rd.runtimeBufferSize, 64u);
  // Size 0 succeeds and keeps the existing buffer.
  EXPECT_EQ(KwSetRuntimeBuffer(0, 0), 1u);
  EXPECT_EQ(g_rd.runtimeBuffer, first);
  EXPECT_EQ(KwSetRuntimeBuffer(0, 128), 1u);
  EXPECT_EQ(g_rd.runtimeBufferSize, 128u);
  EXPECT_EQ(KwSetRuntimeBuffer(7, 16), 0u);
  // A failed allocation request gives up the old 128 byte buffer as well, so pointer and size
  // still agree and TearDown frees null.
  EXPECT_EQ(KwSetRuntimeBuffer(0, 0xFFFFFFF0u), 0u);
  EXPECT_EQ(g_rd.runtimeBuffer, nullptr);
  EXPECT_EQ(g_rd.runtimeBufferSize, 0u);
}

}  // namespace
