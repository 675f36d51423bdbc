// File service on a temporary working directory, without socket.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ide_test_support.h"
#include "kw_crc32.h"
#include "kw_shell.h"
#include "support/FifoFile.h"

namespace idetest {
namespace {

using ideclient::Mode;

// A file that can't be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat does not follow a symbolic link, so a link counts as existing even when its target is
// missing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string g_removed;
// Installed as the service's function for removing directories. It keeps the path it was given, so
// a test can check how the name was joined, and turns rmdir's 0 into the 1 that stands for
// success.
uint32_t RemoveDirDouble(const char* path) {
  g_removed = path;
  return rmdir(path) == 0 ? 1 : 0;
}

// Runs the file service in a temporary directory of its own for each test. Handles can't be read
// from a reply before later calls are queued, so tests predict them with NextHandle and queue
// whole sequences of open, use and close.
class FileService : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    settings_.packetBufferSize = 2048;
    GdbSetServerSettings(settings_);
    // The base class has already created a connection; it is replaced by one created under the
    // 2048-byte packet setting.
    GdbConnectionDestroy(c_);
    c_ = GdbConnectionCreate(1000);
    char pattern[] = "/tmp/kw_gdbfs_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // mkdtemp has written the final name into pattern, so dir_ can only be built after it. The
    // trailing slash lets tests append a file name directly.
    dir_ = std::string(pattern) + "/";
    GdbfsSetWorkingDir(dir_.c_str());
    GdbfsSetRemoveDir(RemoveDirDouble);
    ASSERT_EQ(GdbfsRegister(), 1u);
  }
  void TearDown() override {
    const char* argv[] = {"rm", "-rf", dir_.c_str(), nullptr};
    EXPECT_EQ(KwRunArgv(argv), 0);
    // These setters take no connection, so what they set would otherwise carry over to later
    // tests.
    GdbfsSetWorkingDir("");
    GdbfsSetRemoveDir(nullptr);
    LinkFixture::TearDown();
  }
  // Drops the old input and output but keeps c_, so handles opened before stay valid.
  void Restart() {
    delete link_;
    link_ = new MemoryLink();
  }
  // Consumes one whole reply, so each use moves on to the next call's result.
  uint32_t U32(ideclient::MemorySource& out) { return ideclient::Le32(NextReply(out).data, 0); }
  // Handles are process-wide and never reused: the handle that the next
  // open will get.
  uint32_t NextHandle() {
    // Two runs are needed, because the close must name the handle that the first reply brings. If
    // the probe gets 7, the result is 8. Another open between this call and the test's own would
    // make the prediction wrong.
    Call(Payload("@O", {{0x11, 2}}, ideclient::Text("probe")));
    Run();
    auto out = Output();
    uint32_t handle = U32(out);
    Restart();
    Call(Payload("@C", {{handle, 4}}));
    Run();
    Restart();
    return handle + 1;
  }

  std::string dir_;
};

// The mode takes two bytes and the path fills the rest of the payload without a terminating NUL.
Bytes Open(uint16_t mode, const std::string& path) { return Payload("@O", {{mode, 2}}, ideclient::Text(path)); }

TEST_F(FileService, WriteReadSeekAndCloseInTheWorkingDirectory) {
  const uint32_t h = NextHandle();
  Call(Open(0x11, "data.bin"));  // "wb", relative: in the working directory
  Call(Payload("@W", {{h, 4}}, ideclient::Text("hello world")));
  Call(Payload("@C", {{h, 4}}));
  Call(Open(0x05, "data.bin"));  // "rb"
  // Offset 6 skips "hello ", so the following read of 5 bytes must give "world".
  Call(Payload("@S", {{h + 1, 4}, {6, 4}}));
  Call(Payload("@R", {{h + 1, 4}, {5, 4}}));
  Call(Payload("@R", {{h + 1, 4}, {1025, 4}}));
  Call(Payload("@C", {{h + 1, 4}}));
  Run();
  auto out = Output();
  EXPECT_EQ(U32(out), h);
  EXPECT_EQ(U32(out), 11u);  // bytes written
  EXPECT_EQ(U32(out), 0u);   // CRC: no fast writes
  EXPECT_EQ(U32(out), h + 1);
  EXPECT_EQ(U32(out), 0u);  // seek result
  EXPECT_EQ(NextReply(out).data, ideclient::Text("world"));
  auto tooLong = NextReply(out);
  EXPECT_EQ(tooLong.status, GDB_STATUS_OK);
  EXPECT_TRUE(tooLong.data.empty());
  EXPECT_EQ(U32(out), 0u);
  EXPECT_EQ(ReadFile(dir_ + "data.bin"), "hello world");
}

TEST_F(FileService, OpenModes) {
  struct {
    uint16_t mode;
    bool opens;
  } cases[] = {{0x1, false}, {0x0, false}, {0x11, true}, {0x12, true}, {0x40, true}, {0x84, true}, {0x24, true}};
  const uint32_t first = NextHandle();
  uint32_t next = first;
  // Only successful opens use up a handle. If first is 8, modes 0x1 and 0x0 get 0xFFFFFFFF, 0x11
  // gets 8 and 0x12 gets 9. Mode 0x11 creates the file, so the modes after it find it there.
  for (const auto& k : cases) Call(Open(k.mode, "modes.txt"));
  Call(Open(0x4, "missing/none.txt"));  // "r" of a file that is not there
  for (const auto& k : cases) {
    // The closes are queued before any reply is read, hence the predicted numbers; next is set
    // back to first before the replies are checked.
    if (k.opens) Call(Payload("@C", {{next++, 4}}));
  }
  Run();
  auto out = Output();
  next = first;
  for (const auto& k : cases) {
    uint32_t handle = U32(out);
    if (k.opens) {
      EXPECT_EQ(handle, next++) << k.mode;
    } else {
      EXPECT_EQ(handle, 0xFFFFFFFFu) << k.mode;
    }
  }
  EXPECT_EQ(U32(out), 0xFFFFFFFFu);
}

// A FIFO is no file to transfer: refused in every mode, without waiting for
// its other end (the connection's thread would wait in the open).
TEST_F(FileService, AFifoIsRefusedInEveryMode) {
  ASSERT_TRUE(kwtest::MakeFifo(dir_ + "fifo"));
  const uint16_t modes[] = {0x4, 0x5, 0x8, 0x10, 0x11, 0x20, 0x40, 0x80};
  for (uint16_t mode : modes) Call(Open(mode, "fifo"));
  // Call only queues the opens. Run is where a blocking open would hang, so only Run is put under
  // the guard.
  EXPECT_TRUE(kwtest::ReturnsDespiteFifo(dir_ + "fifo", [&] { Run(); }));
  auto out = Output();
  for (uint16_t mode : modes) EXPECT_EQ(U32(out), 0xFFFFFFFFu) << mode;
}

TEST_F(FileService, FastWritesAdvanceTheRunningCrc) {
  settings_.fastWriteMemory = true;
  GdbSetServerSettings(settings_);
  const uint32_t h = NextHandle();
  Call(Open(0x11, "fast.bin"));
  Call(Payload("@W", {{h, 4}},
               ideclient::Text("slow")));  // not fast yet: CRC unchanged
  Call("fWrMem");
  // Fed without a "+" behind them, as fast writes get no reply.
  link_->Feed(ideclient::EncodeFrame(Payload("@W", {{h, 4}}, ideclient::Text("abc")), Mode{}));
  link_->Feed(ideclient::EncodeFrame(Payload("@W", {{h, 4}}, ideclient::Text("defg")), Mode{}));
  Call(Payload("@C", {{h, 4}}));
  Run();
  auto out = Output();
  EXPECT_EQ(U32(out), h);
  EXPECT_EQ(U32(out), 4u);
  EXPECT_EQ(NextReply(out).data, Bytes{1});
  uint8_t ack;
  ASSERT_TRUE(out.Next(&ack, 0));
  ASSERT_TRUE(out.Next(&ack, 0));
  // The sum runs on across both fast writes, "abc" and "defg", and leaves out "slow", although the
  // file holds all three parts.
  EXPECT_EQ(U32(out), KwCrc32("abcdefg", 7));
  EXPECT_EQ(ReadFile(dir_ + "fast.bin"), "slowabcdefg");
}

TEST_F(FileService, UnknownHandlesGetNoReply) {
  LogCapture log;
  Call(Payload("@C", {{42, 4}}));
  Call(Payload("@S", {{42, 4}, {0, 4}}));
  Call(Payload("@W", {{42, 4}}, Bytes{1}));
  Call(Payload("@R", {{42, 4}, {1, 4}}));
  // The size is checked before the handle: five bytes get a failed status, while a well-formed
  // close of handle 42 gets no reply at all.
  Call(Payload("@C", {{42, 4}, {0, 1}}));  // wrong size
  Run();
  auto out = Output();
  uint8_t b;
  // One "+" for each of the four well-formed commands: the frame is acknowledged even when the
  // command stays silent.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(out.Next(&b, 0));
    EXPECT_EQ(b, '+');
  }
  EXPECT_EQ(NextReply(out).status, GDB_STATUS_FAILED);
  EXPECT_EQ(out.Remaining(), 0u);
  EXPECT_TRUE(log.Contains("GDBFS: close on invalid handle 42"));
  EXPECT_TRUE(log.Contains("GDBFS: seek on invalid handle 42"));
  EXPECT_TRUE(log.Contains("GDBFS: write on invalid handle 42"));
  EXPECT_TRUE(log.Contains("GDBFS: read on invalid handle 42"));
}

TEST_F(FileService, DirectoriesAndDeletion) {
  LogCapture log;
  char cwd[512];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  std::string other = dir_ + "cwd/";
  // Two files with the same name, one in the process's directory and one in the service's, show
  // which of them a relative "@D" deletes.
  ASSERT_EQ(mkdir(other.c_str(), 0777), 0);
  ASSERT_EQ(chdir(other.c_str()), 0);
  std::ofstream(other + "same.txt") << "x";
  std::ofstream(dir_ + "same.txt") << "x";

  Call(ideclient::Text("@Dsame.txt"));  // relative to the process's directory
  Call(ideclient::Text("@dsub"));       // in the working directory
  Call(ideclient::Text("@dsub"));       // exists already
  Call(ideclient::Text("@rsub"));
  Call(ideclient::Text("@D/nonexistent/file"));
  Run();
  // The current directory belongs to the whole process, and this one is deleted in TearDown, so it
  // is restored before the checks.
  ASSERT_EQ(chdir(cwd), 0);
  auto out = Output();
  EXPECT_EQ(U32(out), 1u);
  EXPECT_EQ(U32(out), 1u);
  EXPECT_EQ(U32(out), 0u);
  EXPECT_EQ(U32(out), 1u);
  EXPECT_EQ(U32(out), 0u);
  EXPECT_FALSE(Exists(other + "same.txt"));
  EXPECT_TRUE(Exists(dir_ + "same.txt"));
  EXPECT_EQ(g_removed, dir_ + "sub");
  EXPECT_FALSE(Exists(dir_ + "sub"));
  EXPECT_TRUE(log.Contains("GDBFS: deleted file same.txt, result is 1"));
  EXPECT_TRUE(log.Contains("GDBFS: mkdir " + dir_ + "sub result 1"));
  EXPECT_TRUE(log.Contains("GDBFS: rmdir " + dir_ + "sub result 1"));
}

TEST_F(FileService, PathsStopAtNulAndLongJoinedPathsFail) {
  const uint32_t h = NextHandle();
  Bytes withNul = Open(0x11, "short.txt");
  withNul.push_back(0);
  for (char ch : std::string("ignored")) withNul.push_back(static_cast<uint8_t>(ch));
  Call(withNul);
  // dir_ has 21 characters, so the name gets 239. That is short enough for a usual file system, so
  // the failure comes from the service's limit on the joined path, not from the name itself.
  std::string longName(259 - dir_.size() + 1, 'n');  // joined: 260 characters
  Call(Open(0x11, longName));
  Call(ideclient::Text("@d" + longName));
  Call(Payload("@C", {{h, 4}}));
  Run();
  auto out = Output();
  EXPECT_EQ(U32(out), h);
  EXPECT_EQ(U32(out), 0xFFFFFFFFu);
  EXPECT_EQ(U32(out), 0u);
  EXPECT_TRUE(Exists(dir_ + "short.txt"));
  EXPECT_FALSE(Exists(dir_ + longName));
}

}  // namespace
}  // namespace idetest
