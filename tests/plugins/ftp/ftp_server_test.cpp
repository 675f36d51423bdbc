// The FTP client against a real FTP server (pyftpdlib on 127.0.0.1): login,
// transfers in passive and port mode, ASCII and image, restart, a large
// transfer compared byte for byte, failed and cut transfers, the file and
// directory commands, the transfer callback and the server-to-server copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "FtpClient.h"
#include "FtpTestServers.h"

using ftptest::PyFtpServer;
using ftptest::ReadFile;
using ftptest::WriteFile;

namespace {

// These tests run the client against a live server and check the outcome on disk, not through the
// client itself. The fixture makes a server home and a local directory, starts the server and logs
// one client in before a test body runs. A body typically writes a file on one side, has the
// client move it, and compares the bytes on the other side. After failures, several tests check
// Code() and send NOOP, since a reply left unread would turn up as the answer to that next
// command. A derived fixture goes through the same startup with different server options.
class FtpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { StartServer({}); }

  // Call this once per test: a second call stops at the first mkdir because the directory already
  // exists. The ASSERT macros only return from this function, but a fatal failure during SetUp
  // makes GoogleTest skip the test body.
  void StartServer(const PyFtpServer::Options& options) {
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
    FTP_START_SERVER(server_, home_, options);
    client_.SetIdleWait(10000, nullptr, nullptr);
    ASSERT_TRUE(client_.Connect(server_.host().c_str(), 5000)) << client_.LastReply();
    ASSERT_TRUE(client_.Login(PyFtpServer::kUser, PyFtpServer::kPassword)) << client_.LastReply();
  }

  std::string Home(const std::string& name) const { return home_ + "/" + name; }
  std::string Local(const std::string& name) const { return local_ + "/" + name; }

  // Declaration order matters here. home_ and local_ are built from dir_, so it must come first,
  // and destruction runs in reverse: the client goes before the server, and the server before the
  // directory it serves.
  ftptest::TempDir dir_;
  const std::string home_ = dir_ / "home";
  const std::string local_ = dir_ / "local";
  PyFtpServer server_;
  FtpClient client_;
};

TEST_F(FtpServerTest, LoginAcceptedOrRefused) {
  struct Case {
    const char* user;
    const char* password;
    bool ok;
    int32_t code;
  };
  const Case cases[] = {
      {PyFtpServer::kUser, PyFtpServer::kPassword, true, 230},
      {PyFtpServer::kUser, "wrong", false, 530},
      {"nobody", PyFtpServer::kPassword, false, 530},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    // Each case needs a fresh connection because the fixture's client_ is already logged in. Quit
    // must succeed after a refused login too.
    FtpClient client;
    ASSERT_TRUE(client.Connect(server_.host().c_str(), 5000)) << client.LastReply();
    EXPECT_EQ(client.Login(c.user, c.password), c.ok);
    EXPECT_EQ(client.Code(), c.code);
    EXPECT_TRUE(client.Quit());
  }
}

TEST_F(FtpServerTest, RoundTripsInBothModesAndBothTypes) {
  struct Case {
    FtpConnMode connMode;
    char type;
    std::string content;
  };
  const std::string text = "first line\nsecond line\n\nlast line without end";
  // The leading mix of CR and LF would be altered by any line-end conversion, so an image transfer
  // that treats the data as text fails the comparison.
  const std::string binary = "\r\n\n\r" + ftptest::PatternBytes(70000, 7);
  const Case cases[] = {
      {FtpConnMode::kPassive, 'A', text},
      {FtpConnMode::kPassive, 'I', binary},
      {FtpConnMode::kPort, 'A', text},
      {FtpConnMode::kPort, 'I', binary},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The names run from file0 to file3, so no case overwrites another. Each leaves its source and
    // a .back copy in local_, which gives the 4 * 2 = 8 entries counted at the end.
    const std::string name = "file" + std::to_string(n++);
    SCOPED_TRACE(name + (c.connMode == FtpConnMode::kPort ? " port " : " passive ") + c.type);
    client_.SetConnMode(c.connMode);
    WriteFile(Local(name), c.content);
    ASSERT_TRUE(client_.Put(Local(name).c_str(), name.c_str(), c.type)) << client_.LastReply();
    EXPECT_EQ(client_.Code(), 226);
    // The server keeps text with its own (Unix) line ends.
    EXPECT_EQ(ReadFile(Home(name)), c.content);
    ASSERT_TRUE(client_.Get(Local(name + ".back").c_str(), name.c_str(), c.type)) << client_.LastReply();
    EXPECT_EQ(ReadFile(Local(name + ".back")), c.content);
  }
  // No partial files are left beside the downloads.
  EXPECT_EQ(ftptest::DirEntries(local_).size(), 8u);
}

TEST_F(FtpServerTest, FiveMegabytesByteForByte) {
  const std::string content = ftptest::PatternBytes(5 * 1024 * 1024, 42);
  WriteFile(Local("big.bin"), content);
  ASSERT_TRUE(client_.Put(Local("big.bin").c_str(), "big.bin", 'I')) << client_.LastReply();
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data, as
  // EXPECT_EQ would try to do.
  EXPECT_TRUE(ReadFile(Home("big.bin")) == content);
  ASSERT_TRUE(client_.Get(Local("big.back").c_str(), "big.bin", 'I')) << client_.LastReply();
  EXPECT_TRUE(ReadFile(Local("big.back")) == content);
}

TEST_F(FtpServerTest, ResumedDownloadAndUpload) {
  const std::string content = ftptest::PatternBytes(20000, 3);
  WriteFile(Home("remote.bin"), content);
  // The local file already holds bytes 0 to 6999, and the download has to add the other 13000.
  // Appending the whole file would give 27000 bytes, and dropping the prefix would leave 13000;
  // both fail the comparison.
  WriteFile(Local("partial.bin"), content.substr(0, 7000));
  ASSERT_TRUE(client_.Get(Local("partial.bin").c_str(), "remote.bin", 'I', 7000)) << client_.LastReply();
  EXPECT_TRUE(ReadFile(Local("partial.bin")) == content);

  WriteFile(Local("whole.bin"), content);
  WriteFile(Home("upload.bin"), content.substr(0, 5000));
  ASSERT_TRUE(client_.Put(Local("whole.bin").c_str(), "upload.bin", 'I', 5000)) << client_.LastReply();
  EXPECT_TRUE(ReadFile(Home("upload.bin")) == content);
}

TEST_F(FtpServerTest, FailedDownloadKeepsTheLocalFile) {
  WriteFile(Local("keep.txt"), "the old content");
  for (FtpConnMode mode : {FtpConnMode::kPassive, FtpConnMode::kPort}) {
    // Both modes matter because the server opens the data connection in port mode, and after a 550
    // it has no reason to do so. The client must take the refusal instead of waiting for that
    // connection.
    client_.SetConnMode(mode);
    EXPECT_FALSE(client_.Get(Local("keep.txt").c_str(), "missing.txt", 'I'));
    EXPECT_EQ(client_.Code(), 550);
    EXPECT_EQ(ReadFile(Local("keep.txt")), "the old content");
    EXPECT_EQ(ftptest::DirEntries(local_), std::vector<std::string>{"keep.txt"});
  }
}

TEST_F(FtpServerTest, LocalFileProblems) {
  WriteFile(Home("remote.txt"), "remote");
  EXPECT_FALSE(client_.Put(Local("absent.txt").c_str(), "x.txt", 'I'));
  EXPECT_EQ(client_.Code(), kFtpErrTransfer);
  EXPECT_STREQ(client_.LastReply(), "No such file or directory\n");
  EXPECT_FALSE(client_.Get(Local("no-dir/remote.txt").c_str(), "remote.txt", 'I'));
  EXPECT_EQ(client_.Code(), kFtpErrTransfer);
  // A directory in the way of the download: the transfer happens, the file cannot replace it.
  ASSERT_EQ(mkdir(Local("in-the-way").c_str(), 0755), 0);
  EXPECT_FALSE(client_.Get(Local("in-the-way").c_str(), "remote.txt", 'I'));
  EXPECT_EQ(client_.Code(), kFtpErrTransfer);
  // The exact list also shows that the downloaded data was not left behind under a temporary name.
  EXPECT_EQ(ftptest::DirEntries(local_), std::vector<std::string>{"in-the-way"});
  // The control connection is still in step.
  EXPECT_TRUE(client_.Raw("NOOP", '2'));
}

TEST_F(FtpServerTest, FileAndDirectoryCommands) {
  char text[300];
  uint64_t size = 0;
  WriteFile(Local("f.txt"), "12345");
  ASSERT_TRUE(client_.MakeDir("d")) << client_.LastReply();
  ASSERT_TRUE(client_.ChangeDir("d"));
  ASSERT_TRUE(client_.CurrentDir(text, sizeof(text)));
  EXPECT_STREQ(text, "/d");
  ASSERT_TRUE(client_.Put(Local("f.txt").c_str(), "f.txt", 'I'));
  ASSERT_TRUE(client_.Size("f.txt", 'I', &size));
  EXPECT_EQ(size, 5u);
  ASSERT_TRUE(client_.ModTime("f.txt", text, sizeof(text)));
  // An MDTM time is fourteen digits, YYYYMMDDHHMMSS. Only the length is checked, as the value
  // depends on when the upload ran.
  EXPECT_EQ(strlen(text), 14u) << text;
  ASSERT_TRUE(client_.Rename("f.txt", "g.txt"));
  EXPECT_TRUE(ftptest::FileExists(Home("d/g.txt")));
  ASSERT_TRUE(client_.NameList(Local("names.txt").c_str(), nullptr)) << client_.LastReply();
  EXPECT_EQ(ReadFile(Local("names.txt")), "g.txt\n");
  ASSERT_TRUE(client_.List(Local("list.txt").c_str(), nullptr)) << client_.LastReply();
  EXPECT_NE(ReadFile(Local("list.txt")).find(" g.txt\n"), std::string::npos);
  ASSERT_TRUE(client_.Delete("g.txt"));
  ASSERT_TRUE(client_.ChangeDirUp());
  // Three bytes are enough for "/" and its terminator, so this also exercises a very small buffer.
  ASSERT_TRUE(client_.CurrentDir(text, 3));
  EXPECT_STREQ(text, "/");
  ASSERT_TRUE(client_.RemoveDir("d"));
  EXPECT_FALSE(ftptest::FileExists(Home("d")));
  ASSERT_TRUE(client_.System(text, sizeof(text)));
  EXPECT_STREQ(text, "UNIX");
  EXPECT_TRUE(client_.Site("HELP"));
  EXPECT_TRUE(client_.Raw("NOOP", '2'));

  struct Failure {
    const char* name;
    bool ok;
  };
  // A braced list is evaluated from left to right, so all five commands have run before the loop
  // starts. The 550 checked after the loop therefore belongs to the last one, Rename.
  const Failure failures[] = {
      {"CWD", client_.ChangeDir("nowhere")},        {"DELE", client_.Delete("nothing")},
      {"RMD", client_.RemoveDir("nothing")},        {"SIZE", client_.Size("nothing", 'I', &size)},
      {"RNFR", client_.Rename("nothing", "other")},
  };
  for (const Failure& f : failures) EXPECT_FALSE(f.ok) << f.name;
  EXPECT_EQ(client_.Code(), 550);
}

TEST_F(FtpServerTest, TransferCallbackSeesProgressAndCanEndTheTransfer) {
  WriteFile(Home("data.bin"), ftptest::PatternBytes(10000));
  struct Progress {
    std::vector<uint64_t> totals;
    uint64_t stopAt = 0;
  } progress;
  // The lambda captures nothing, so it can convert to a plain function pointer, and its state
  // arrives through user. Returning 0 ends the transfer; a stopAt of 0 lets it run to the end.
  auto callback = [](uint64_t total, void* user) {
    auto* p = static_cast<Progress*>(user);
    p->totals.push_back(total);
    return p->stopAt != 0 && total >= p->stopAt ? 0 : 1;
  };
  client_.SetTransferCallback(callback, 1024, &progress);
  ASSERT_TRUE(client_.Get(Local("data.bin").c_str(), "data.bin", 'I'));
  // 10000 / 1024 is a little over 9.7, so nine full steps fit. The last total may stay below
  // 10000: nine steps of exactly 1024 end at 9216.
  ASSERT_GE(progress.totals.size(), 9u);
  for (size_t i = 1; i < progress.totals.size(); ++i) {
    EXPECT_GE(progress.totals[i] - progress.totals[i - 1], 1024u);
  }
  EXPECT_LE(progress.totals.back(), 10000u);

  // Assigning to the same object keeps the pointer given to SetTransferCallback valid. It also
  // clears the old totals, and the transfer now ends at the first total of 4096 or more.
  progress = Progress{{}, 4096};
  EXPECT_FALSE(client_.Get(Local("stopped.bin").c_str(), "data.bin", 'I'));
  EXPECT_EQ(client_.Code(), kFtpErrTransfer);
  EXPECT_STREQ(client_.LastReply(), "transfer ended by the transfer callback\n");
  EXPECT_FALSE(ftptest::FileExists(Local("stopped.bin")));
  EXPECT_EQ(ftptest::DirEntries(local_), std::vector<std::string>{"data.bin"});

  WriteFile(Local("up.bin"), ftptest::PatternBytes(50000));
  progress = Progress{{}, 4096};
  EXPECT_FALSE(client_.Put(Local("up.bin").c_str(), "up.bin", 'I'));
  EXPECT_EQ(client_.Code(), kFtpErrTransfer);
  EXPECT_TRUE(client_.Raw("NOOP", '2'));
}

TEST_F(FtpServerTest, ServerToServerCopy) {
  const std::string otherHome = dir_ / "other";
  ASSERT_EQ(mkdir(otherHome.c_str(), 0755), 0);
  PyFtpServer other;
  FTP_START_SERVER(other, otherHome, PyFtpServer::Options{});
  FtpClient dest;
  ASSERT_TRUE(dest.Connect(other.host().c_str(), 5000));
  ASSERT_TRUE(dest.Login(PyFtpServer::kUser, PyFtpServer::kPassword));
  const std::string content = ftptest::PatternBytes(30000, 9);
  WriteFile(Home("source.bin"), content);
  // Either side can cause a failure, so the message prints the last reply of both clients.
  ASSERT_TRUE(FtpClient::Copy(client_, "source.bin", dest, "copy.bin", 'I')) << client_.LastReply() << dest.LastReply();
  EXPECT_TRUE(ReadFile(otherHome + "/copy.bin") == content);
  // A missing source: the destination's waiting transfer is aborted, both stay in step.
  EXPECT_FALSE(FtpClient::Copy(client_, "missing.bin", dest, "copy2.bin", 'I'));
  EXPECT_EQ(client_.Code(), 550);
  EXPECT_TRUE(client_.Raw("NOOP", '2'));
  EXPECT_TRUE(dest.Raw("NOOP", '2')) << dest.LastReply();
}

// SetUp does not call the base version, which would create the directories and start a server with
// default options; the mkdir in the second StartServer would then fail.
class FtpCutUploadTest : public FtpServerTest {
 protected:
  void SetUp() override {
    PyFtpServer::Options options;
    options.cutUploadAfter = 8192;
    StartServer(options);
  }
};

// The server stops reading, closes the data connection and still answers
// 226: the upload did not complete, and says so.
TEST_F(FtpCutUploadTest, UploadCutByTheServerIsAFailure) {
  // 4 MiB is 512 times the 8192-byte cut, so plenty of data is still unsent when the server closes
  // the connection.
  WriteFile(Local("big.bin"), ftptest::PatternBytes(4 * 1024 * 1024, 5));
  EXPECT_FALSE(client_.Put(Local("big.bin").c_str(), "big.bin", 'I'));
  EXPECT_EQ(client_.Code(), kFtpErrTransfer);
  EXPECT_LT(ReadFile(Home("big.bin")).size(), 4u * 1024 * 1024);
  EXPECT_TRUE(client_.Raw("NOOP", '2'));
}

}  // namespace
