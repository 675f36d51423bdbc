// FTP from PLC code end to end: the minimal host loads the FTP client
// plug-in with the working directory as its root directory, the IDE client
// downloads a program (programs/ftp_program.c) and hands it the server's
// address and account through its DATA area; the program's background task
// uploads the stored code image to a real FTP server on 127.0.0.1 (Debian's
// python3-pyftpdlib, run by the test) with the blocking functions and then
// with the asynchronous upload, and its cyclic task finds a blocking connect
// refused there.
#include "FtpTestServers.h"
#include "e2e_support.h"

namespace {

using namespace e2e;

// The program's DATA words and texts (see programs/ftp_program.c).
constexpr uint32_t kGo = KW_E2E_DATA;
constexpr uint32_t kFailedStep = KW_E2E_DATA + 4;
constexpr uint32_t kLastError = KW_E2E_DATA + 8;
constexpr uint32_t kAsyncStatus = KW_E2E_DATA + 12;
constexpr uint32_t kCyclicConnect = KW_E2E_DATA + 16;
constexpr uint32_t kCyclicError = KW_E2E_DATA + 20;
constexpr uint32_t kHostText = KW_E2E_DATA + 0x100;
constexpr uint32_t kUserText = KW_E2E_DATA + 0x140;
constexpr uint32_t kPasswordText = KW_E2E_DATA + 0x180;
constexpr uint32_t kSessionEnded = 3;
constexpr int32_t kRefusedInTask = -2;
constexpr uint32_t kAsyncDone = 2;

class FtpUpload : public EndToEnd {
 protected:
  void SetUp() override {
    extraTasks_ = "        <task name=\"Ftp\" id=\"3\" type=\"background\" period=\"100000\"/>\n";
    EndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The root directory is the working directory, known only now.
    extraPlugins_ = std::string("    <plugin filename=\"") + KW_E2E_FTP_PLUGIN + "\">\n      <FTPClient RootDir=\"" +
                    dir_.string() + "\"/>\n    </plugin>\n";
    WriteConfig();
    image_ = ReadFile(KW_E2E_FTP_IMAGE);
    ASSERT_GT(image_.size(), 64u);
  }

  static Bytes Text(const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
  }

  Bytes image_;
};

TEST_F(FtpUpload, PlcCodeUploadsItsStoredImageToALocalServer) {
  ftptest::TempDir home;
  ftptest::PyFtpServer server;
  FTP_START_SERVER(server, home.path(), ftptest::PyFtpServer::Options());

  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Running(host, ide));
  ASSERT_TRUE(ide.Download(image_, kLoadCold)) << host.Output();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "PlcCode0.bin"); }, kStateMs));

  ASSERT_TRUE(ide.WriteMem(kHostText, Text(server.host())));
  ASSERT_TRUE(ide.WriteMem(kUserText, Text(ftptest::PyFtpServer::kUser)));
  ASSERT_TRUE(ide.WriteMem(kPasswordText, Text(ftptest::PyFtpServer::kPassword)));
  // The program takes the request at once: no read-back.
  ASSERT_TRUE(ide.WriteMemUnread(kGo, Bytes{1, 0, 0, 0}));
  ASSERT_TRUE(WaitFor([&] { return ide.Word(kGo) == kSessionEnded; }, kLoadMs)) << host.Output();

  EXPECT_EQ(ide.Word(kFailedStep), 0u) << "last error " << static_cast<int32_t>(ide.Word(kLastError)) << "\n"
                                       << host.Output();
  EXPECT_EQ(ide.Word(kAsyncStatus), kAsyncDone);
  // Both uploads, the blocking one and the asynchronous one, hold the image
  // as the system stored it.
  const std::string stored = ftptest::ReadFile((dir_ / "PlcCode0.bin").string());
  EXPECT_EQ(stored.size(), image_.size());
  EXPECT_EQ(ftptest::ReadFile(home / "plc/code.bin"), stored);
  EXPECT_EQ(ftptest::ReadFile(home / "plc/again.bin"), stored);

  // The cyclic task may not block: its connect gives 0 and the reason.
  ASSERT_TRUE(WaitFor([&] { return ide.Word(kCyclicConnect) != 0; }, kStateMs));
  EXPECT_EQ(ide.Word(kCyclicConnect), 1u) << "a handle, where none may come";
  EXPECT_EQ(static_cast<int32_t>(ide.Word(kCyclicError)), kRefusedInTask);

  ide.Close();
  StopHost(host);
  server.Stop();
}

}  // namespace
