// The FTP plug-in on a fake core: its tables, its parameter text and root
// directory, the blocking-call guard, handles, the PLC functions against a
// real FTP server, and the asynchronous worker with its abort check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FakeExecApi.h"
#include "FtpFunctions.h"
#include "FtpPlugin.h"
#include "FtpTestServers.h"
#include "KwModule.h"
#include "KwModuleSupport.h"
#include "support/OpenDescriptors.h"
#include "support/WaitFor.h"

// Called here as linked functions and not through dlsym. The signatures must be kept equal to the
// definitions by hand: C linkage carries no parameter types, so a difference would still link.
extern "C" uint32_t InitializePlugin(KwExecAPI* api, const char* params);
extern "C" void DestroyPlugin(void);
extern "C" uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table);
extern "C" uint32_t GetDataBlockDefs(uint32_t* count, DataBlockDef** table);

using ftptest::PyFtpServer;
using ftptest::ReadFile;
using ftptest::ScriptedFtpServer;
using ftptest::WriteFile;

namespace {

// One value serves the whole process and the next call may overwrite it, so it is read directly
// after the call in question. Tests set it to 0 first where an old value could pass for a new one.
int32_t LastError() { return FtpLastError().load(); }

// Fields not named here are zero. asTimed is separate from the type, so a background task can be
// marked as timed too.
TCB TaskOfType(uint16_t type, uint8_t asTimed = 0) {
  TCB tcb{};
  tcb.taskType = type;
  tcb.asTimed = asTimed;
  return tcb;
}

// Texts and levels are parallel lists. Both have to match in the same entry; the right text at
// another level does not count.
bool LoggedAt(const FakeExecApi& fake, const std::string& text, uint32_t level) {
  const std::vector<std::string> logs = fake.Logs();
  const std::vector<uint32_t> levels = fake.LogLevels();
  for (size_t i = 0; i < logs.size(); ++i)
    if (logs[i] == text && levels[i] == level) return true;
  return false;
}

TEST(FtpPluginTables, NineteenFunctionsAndTheLastErrorBlock) {
  uint32_t count = 0;
  FunctionDef* functions = nullptr;
  ASSERT_EQ(GetFunctionDefs(&count, &functions), 1u);
  // Compared by position, so this list also fixes the order of the table; a new function changes
  // the count and the indexes used below.
  const char* names[] = {"FTP_Connect",
                         "FTP_Connect2",
                         "FTP_Connect_Async",
                         "FTP_NegotiateEncryption",
                         "FTP_Disconnect",
                         "FTP_Login",
                         "FTP_DownloadFile",
                         "FTP_UploadFile",
                         "FTP_DeleteDir",
                         "FTP_MakeDir",
                         "FTP_RenameFile",
                         "FTP_PathExists",
                         "FTP_DeleteFile",
                         "FTP_GetLastServerResponse",
                         "FTP_UploadFile_Async",
                         "FTP_DownloadFile_Async",
                         "FTP_GetAsyncOperationStatus",
                         "FTP_AbortAsyncOperation",
                         "FTP_FileExists"};
  ASSERT_EQ(count, 19u);
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_STREQ(functions[i].name, names[i]);
    EXPECT_EQ(functions[i].kind, static_cast<uint32_t>(KWFUNCT_PLC));
    EXPECT_NE(functions[i].function, nullptr);
  }
  // The names alone would not notice rows whose functions are swapped, so two entries, one of them
  // the last, are compared with the functions themselves.
  EXPECT_EQ(functions[4].function, reinterpret_cast<void*>(FTP_Disconnect));
  EXPECT_EQ(functions[18].function, reinterpret_cast<void*>(FTP_FileExists));

  DataBlockDef* blocks = nullptr;
  ASSERT_EQ(GetDataBlockDefs(&count, &blocks), 1u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(blocks[0].id, 60310);
  EXPECT_EQ(blocks[0].type, KW_DB_MEMORY);
  EXPECT_EQ(blocks[0].img, 0);
  // One element of 4 bytes: the block is the last error value itself, which a PLC program can read
  // but not write.
  EXPECT_EQ(blocks[0].elems, 1u);
  EXPECT_EQ(blocks[0].datasize, 4);
  EXPECT_EQ(blocks[0].access, 1);  // read-only
  // The row holds the address in 32 bits, so the expected value is narrowed in the same way before
  // the comparison.
  EXPECT_EQ(blocks[0].address, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&FtpLastError())));
}

TEST(FtpPluginParameters, ParameterTexts) {
  struct Case {
    const char* params;
    uint32_t result;
    const char* localOfA;  // what "a.txt" becomes
    const char* message;
  };
  // No text, an empty text and a missing or empty RootDir all mean no root directory, and local
  // names then stay as given. A well-formed text with another element and a text that cannot be
  // parsed both fail, each with its own message.
  const Case cases[] = {
      {nullptr, 1, "a.txt", nullptr},
      {"", 1, "a.txt", nullptr},
      {"<FTPClient RootDir=\"/data\"/>", 1, "/data/a.txt", nullptr},
      {"<FTPClient RootDir=\"\"/>", 1, "a.txt", nullptr},
      {"<FTPClient/>", 1, "a.txt", nullptr},
      {"<Other RootDir=\"/data\"/>", 0, nullptr, "!! FTPClient: invalid XML cfg"},
      {"<FTPClient RootDir=", 0, nullptr, "!! FTPClient: Failed to parse XML cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params != nullptr ? c.params : "(null)");
    FakeExecApi fake;
    EXPECT_EQ(InitializePlugin(&fake.api, c.params), c.result);
    if (c.result == 1) {
      EXPECT_TRUE(LoggedAt(fake, "** FTPClient plugin initialized", 0x10000));
      std::string local;
      ASSERT_TRUE(FtpLocalPath("a.txt", &local));
      EXPECT_EQ(local, c.localOfA);
    } else {
      EXPECT_TRUE(LoggedAt(fake, c.message, 0x80000));
      EXPECT_FALSE(fake.LoggedContaining("initialized"));
    }
    // Called after a failed start as well, and the closing log line is expected then too.
    DestroyPlugin();
    EXPECT_EQ(fake.Logged("** FTPClient plugin destroyed"), true);
    // The fake ends with this round of the loop, so the plug-in's support code must not keep a
    // pointer to it. This comes after DestroyPlugin, which still logs through it.
    KwModSetApi(nullptr);
  }
}

TEST(FtpPluginParameters, LocalNamesStayUnderTheRoot) {
  struct Case {
    const char* root;
    const char* given;
    const char* local;  // nullptr: refused
  };
  // A ".." is refused when it is a whole part of the path, wherever it stands; "a..b" and "..."
  // are ordinary names. Even "sub//..//x" is refused, although it would end inside the root. A
  // leading slash means the root directory, and no second slash is added. Without a root, names
  // pass unchanged, ".." included.
  const Case cases[] = {
      {"/data", "a.txt", "/data/a.txt"},
      {"/data", "/a.txt", "/data/a.txt"},
      {"/data", "sub/b.bin", "/data/sub/b.bin"},
      {"/data", "a..b", "/data/a..b"},
      {"/data", ".../x", "/data/.../x"},
      {"/data", "..", nullptr},
      {"/data", "../etc/passwd", nullptr},
      {"/data", "/../etc/passwd", nullptr},
      {"/data", "sub/../../x", nullptr},
      {"/data", "sub//..//x", nullptr},
      {"/data", nullptr, nullptr},
      {"", "../x", "../x"},
      {"", "a.txt", "a.txt"},
      {"", "/abs/a.txt", "/abs/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " + " + (c.given != nullptr ? c.given : "(null)"));
    FtpSetRootDir(c.root);
    FtpSetLastError(0);
    std::string local;
    EXPECT_EQ(FtpLocalPath(c.given, &local), c.local != nullptr);
    if (c.local != nullptr) {
      EXPECT_EQ(local, c.local);
    } else {
      // A refused name shares its error value with an unknown handle, so a caller cannot tell the
      // two apart by the number.
      EXPECT_EQ(LastError(), kFtpLastUnknownHandle);
    }
  }
  // The root directory outlives this test, so it is reset for those that run after it in the same
  // process.
  FtpSetRootDir("");
}

// The plug-in on a fake core, initialised with `params`.
class FtpPluginTest : public ::testing::Test {
 protected:
  void SetUp() override { Init(""); }
  // The order matters. The task pointer may refer to a local variable of the finished test and
  // goes first; DestroyPlugin still needs the core's functions for its log; the pointer to them is
  // cleared last, before fake_ is destroyed.
  void TearDown() override {
    fake_.currentTcb = nullptr;
    DestroyPlugin();
    KwModSetApi(nullptr);
  }
  // Also used by derived fixtures with their own parameters, and by tests that start the plug-in
  // again after a stop.
  void Init(const std::string& params) { ASSERT_EQ(InitializePlugin(&fake_.api, params.c_str()), 1u); }

  // Waits until the asynchronous status leaves 1; returns it.
  int32_t WaitWhileBusy(int ms = 30000) {
    // Polls every 10 ms, so the default allows about 3000 rounds or 30 s.
    for (int waited = 0; waited < ms; waited += 10) {
      const int32_t status = FTP_GetAsyncOperationStatus();
      if (status != kFtpAsyncBusy) return status;
      usleep(10000);
    }
    // After the limit the status may still be busy. It is returned as it is, and the caller's
    // comparison with the expected end state then fails.
    return FTP_GetAsyncOperationStatus();
  }

  // The plug-in works with a pointer to this object's api from Init until TearDown.
  FakeExecApi fake_;
};

TEST_F(FtpPluginTest, NegotiateEncryptionIsNotSupported) {
  int dummy = 0;
  // The handle makes no difference: a null and an invented one both give "not supported" and not
  // "unknown handle", so it is not checked at all.
  for (FtpClient* handle : {static_cast<FtpClient*>(nullptr), reinterpret_cast<FtpClient*>(&dummy)}) {
    FtpSetLastError(0);
    EXPECT_EQ(FTP_NegotiateEncryption(handle), 0u);
    EXPECT_EQ(LastError(), kFtpLastNotSupported);
  }
}

// Every function that takes a handle checks it before using it.
TEST_F(FtpPluginTest, UnknownHandlesAreRefused) {
  // Its address is not null, yet no connect ever returned it. A function that used it as a client
  // before looking it up would read or write past this int.
  int notAClient = 0;
  const std::vector<std::pair<const char*, std::function<bool(FtpClient*)>>> functions = {
      {"Disconnect", [](FtpClient* h) { return FTP_Disconnect(h) != 0; }},
      {"Login", [](FtpClient* h) { return FTP_Login(h, "u", "p") != 0; }},
      {"DownloadFile", [](FtpClient* h) { return FTP_DownloadFile(h, "l", "r") != 0; }},
      {"UploadFile", [](FtpClient* h) { return FTP_UploadFile(h, "l", "r") != 0; }},
      {"DeleteDir", [](FtpClient* h) { return FTP_DeleteDir(h, "d") != 0; }},
      {"MakeDir", [](FtpClient* h) { return FTP_MakeDir(h, "d") != 0; }},
      {"RenameFile", [](FtpClient* h) { return FTP_RenameFile(h, "a", "b") != 0; }},
      {"PathExists", [](FtpClient* h) { return FTP_PathExists(h, "d") != 0; }},
      {"DeleteFile", [](FtpClient* h) { return FTP_DeleteFile(h, "f") != 0; }},
      {"GetLastServerResponse", [](FtpClient* h) { return FTP_GetLastServerResponse(h) != nullptr; }},
      {"UploadFile_Async", [](FtpClient* h) { return FTP_UploadFile_Async(h, "l", "r") != 0; }},
      {"DownloadFile_Async", [](FtpClient* h) { return FTP_DownloadFile_Async(h, "l", "r") != 0; }},
      {"FileExists", [](FtpClient* h) { return FTP_FileExists(h, "f") != 0; }},
  };
  for (const auto& [name, function] : functions) {
    for (FtpClient* handle : {static_cast<FtpClient*>(nullptr), reinterpret_cast<FtpClient*>(&notAClient)}) {
      SCOPED_TRACE(std::string(name) + (handle == nullptr ? " NULL" : " bogus"));
      FtpSetLastError(0);
      EXPECT_FALSE(function(handle));
      EXPECT_EQ(LastError(), kFtpLastUnknownHandle);
    }
  }
  // The variable still being 0 shows that no refused call wrote to it.
  EXPECT_EQ(notAClient, 0);
  // The two asynchronous functions were among those refused, so nothing may have been handed to
  // the worker.
  EXPECT_EQ(FTP_GetAsyncOperationStatus(), kFtpAsyncIdle);
}

TEST_F(FtpPluginTest, BlockingFunctionsRefuseInIoCyclicAndTimedTasks) {
  ScriptedFtpServer server("220 ready\r\n", {{"MKD d", "257 \"/d\" created.\r\n"}});
  // Made while no task is current, when blocking is allowed. The loops below need a valid handle,
  // so that a refusal can come from the task check alone.
  FtpClient* handle = FTP_Connect2(server.host().c_str(), 5000);
  ASSERT_NE(handle, nullptr);
  const std::string host = server.host();
  const std::vector<std::pair<const char*, std::function<bool()>>> blocking = {
      {"Connect", [&] { return FTP_Connect(host.c_str()) != nullptr; }},
      {"Connect2", [&] { return FTP_Connect2(host.c_str(), 1000) != nullptr; }},
      {"Disconnect", [&] { return FTP_Disconnect(handle) != 0; }},
      {"Login", [&] { return FTP_Login(handle, "u", "p") != 0; }},
      {"DownloadFile", [&] { return FTP_DownloadFile(handle, "/tmp/none", "r") != 0; }},
      {"UploadFile", [&] { return FTP_UploadFile(handle, "/tmp/none", "r") != 0; }},
      {"DeleteDir", [&] { return FTP_DeleteDir(handle, "d") != 0; }},
      {"MakeDir", [&] { return FTP_MakeDir(handle, "d") != 0; }},
      {"RenameFile", [&] { return FTP_RenameFile(handle, "a", "b") != 0; }},
      {"PathExists", [&] { return FTP_PathExists(handle, "d") != 0; }},
      {"DeleteFile", [&] { return FTP_DeleteFile(handle, "f") != 0; }},
      {"FileExists", [&] { return FTP_FileExists(handle, "f") != 0; }},
  };
  struct Task {
    const char* name;
    TCB tcb;
  };
  // The third row is a background task, which may normally block, but its asTimed mark makes it
  // count as a timed one.
  const Task tasks[] = {
      {"io", TaskOfType(KW_TASK_IO)},
      {"cyclic", TaskOfType(KW_TASK_CYCLIC)},
      {"asTimed", TaskOfType(KW_TASK_BACKGROUND, 1)},
  };
  for (const Task& task : tasks) {
    // A copy that can be changed, as the fake takes a pointer to a TCB that is not const. It lives
    // as long as the calls made under it.
    TCB tcb = task.tcb;
    fake_.currentTcb = &tcb;
    for (const auto& [name, function] : blocking) {
      SCOPED_TRACE(std::string(task.name) + " " + name);
      FtpSetLastError(0);
      EXPECT_FALSE(function());
      EXPECT_EQ(LastError(), kFtpLastRefusedInTask);
    }
    // The others answer.
    EXPECT_NE(FTP_GetLastServerResponse(handle), nullptr);
    EXPECT_EQ(FTP_GetAsyncOperationStatus(), kFtpAsyncIdle);
    EXPECT_EQ(FTP_NegotiateEncryption(handle), 0u);
    EXPECT_EQ(LastError(), kFtpLastNotSupported);
  }
  // Background tasks, and threads that are no task, may block.
  TCB background = TaskOfType(KW_TASK_BACKGROUND);
  fake_.currentTcb = &background;
  EXPECT_EQ(FTP_MakeDir(handle, "d"), 1u);
  // On success the last error holds the server's reply code, so a value other than 0 does not mean
  // failure.
  EXPECT_EQ(LastError(), 257);
  fake_.currentTcb = nullptr;
  EXPECT_EQ(FTP_Disconnect(handle), 1u);
  // None of the refused calls sent anything: the server saw just the two commands given from
  // places that may block.
  EXPECT_EQ(server.Received(), (std::vector<std::string>{"MKD d", "QUIT"}));
}

TEST_F(FtpPluginTest, ConnectFailures) {
  ftptest::ClosedPort closed;
  ftptest::FullListener full;
  struct Case {
    const char* name;
    std::string host;
    int32_t timeoutMs;
    int32_t lastError;
  };
  // The plug-in passes the client's own codes on as the last error. Two rows expect the same
  // value, which is why it is reset before each call.
  const Case cases[] = {
      {"refused", closed.host(), -1, kFtpErrConnect},
      {"refused with time-out", closed.host(), 2000, kFtpErrConnect},
      {"never completes", full.host(), 500, kFtpErrConnectTimeout},
      {"unknown service", "127.0.0.1:no-such-service", 1000, kFtpErrSetup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpSetLastError(0);
    EXPECT_EQ(FTP_Connect2(c.host.c_str(), c.timeoutMs), nullptr);
    EXPECT_EQ(LastError(), c.lastError);
  }
  // A missing host never gets as far as the client and is reported with the same value as an
  // unknown handle.
  EXPECT_EQ(FTP_Connect2(nullptr, 1000), nullptr);
  EXPECT_EQ(LastError(), kFtpLastUnknownHandle);
  EXPECT_EQ(FTP_Connect(nullptr), nullptr);
  EXPECT_EQ(LastError(), kFtpLastUnknownHandle);
}

// The plug-in with a root directory and a real FTP server.
class FtpPluginServerTest : public FtpPluginTest {
 protected:
  // Replaces the base SetUp and does not call it, because Init has to run with the root directory
  // and not with an empty text. Fixtures that need server options override it again and pass them
  // to StartServer.
  void SetUp() override { StartServer({}); }
  void StartServer(const PyFtpServer::Options& options) {
    // Home and root lie side by side in one directory, so a local name that climbs out of the root
    // would show up in dir_ or in the server's home.
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    Init("<FTPClient RootDir=\"" + root_ + "\"/>");
    // Can skip or fail the test, and returns from this function in both cases, so it stays the
    // last step. Called within SetUp, it also keeps the test body from running.
    FTP_START_SERVER(server_, home_, options);
  }
  // A connected, logged-in handle.
  FtpClient* Session() {
    FtpClient* handle = FTP_Connect2(server_.host().c_str(), 5000);
    // The ASSERT macros need a function without a result, so the checks here do not stop the test;
    // callers assert the handle themselves. It is returned even when only the login failed.
    EXPECT_NE(handle, nullptr);
    if (handle != nullptr) {
      EXPECT_EQ(FTP_Login(handle, PyFtpServer::kUser, PyFtpServer::kPassword), 1u);
    }
    return handle;
  }
  std::string Home(const std::string& name) const { return home_ + "/" + name; }
  std::string Root(const std::string& name) const { return root_ + "/" + name; }

  // The order of these members matters. home_ and root_ are built from dir_, so it comes first;
  // server_ comes last and is therefore destroyed first, before its home directory is removed.
  ftptest::TempDir dir_;
  const std::string home_ = dir_ / "home";
  const std::string root_ = dir_ / "root";
  PyFtpServer server_;
};

TEST_F(FtpPluginServerTest, Session) {
  FtpClient* handle = FTP_Connect(server_.host().c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(LastError(), 220);
  // A refused login leaves the connection open, so the right password works on the same handle.
  EXPECT_EQ(FTP_Login(handle, PyFtpServer::kUser, "wrong"), 0u);
  EXPECT_EQ(LastError(), 530);
  ASSERT_EQ(FTP_Login(handle, PyFtpServer::kUser, PyFtpServer::kPassword), 1u);
  EXPECT_EQ(LastError(), 230);

  WriteFile(Root("a.txt"), "content of a");
  // "a.txt" and "/a.txt" both name the file in the root directory.
  ASSERT_EQ(FTP_UploadFile(handle, "a.txt", "a.txt"), 1u);
  EXPECT_EQ(LastError(), 226);
  ASSERT_EQ(FTP_UploadFile(handle, "/a.txt", "b.txt"), 1u);
  EXPECT_EQ(ReadFile(Home("b.txt")), "content of a");

  ASSERT_EQ(FTP_MakeDir(handle, "dir"), 1u);
  EXPECT_EQ(LastError(), 257);
  // The check enters the directory and has to return from it, otherwise the upload below would
  // land in "dir".
  EXPECT_EQ(FTP_PathExists(handle, "dir"), 1u);
  EXPECT_EQ(FTP_PathExists(handle, "no-dir"), 0u);
  EXPECT_EQ(LastError(), 550);
  // Back in the directory it was in: the next upload lands there.
  ASSERT_EQ(FTP_UploadFile(handle, "a.txt", "c.txt"), 1u);
  EXPECT_TRUE(ftptest::FileExists(Home("c.txt")));

  EXPECT_EQ(FTP_FileExists(handle, "a.txt"), 1u);
  EXPECT_EQ(LastError(), 213);
  EXPECT_EQ(FTP_FileExists(handle, "missing.txt"), 0u);
  EXPECT_EQ(LastError(), 550);
  // A directory exists under this name, but it does not count as a file.
  EXPECT_EQ(FTP_FileExists(handle, "dir"), 0u);

  ASSERT_EQ(FTP_RenameFile(handle, "a.txt", "r.txt"), 1u);
  ASSERT_EQ(FTP_DownloadFile(handle, "/down.txt", "r.txt"), 1u);
  EXPECT_EQ(ReadFile(Root("down.txt")), "content of a");
  const char* reply = FTP_GetLastServerResponse(handle);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(reply).substr(0, 4), "226 ");

  // A local name that would leave the root is refused before anything is sent.
  EXPECT_EQ(FTP_DownloadFile(handle, "../escaped.txt", "r.txt"), 0u);
  EXPECT_EQ(LastError(), kFtpLastUnknownHandle);
  // Taken literally, this leads from the root to home/r.txt, a file that exists after the rename.
  // The refusal therefore has to come from the check of the name and not from a missing file.
  EXPECT_EQ(FTP_UploadFile(handle, "sub/../../home/r.txt", "x.txt"), 0u);
  EXPECT_EQ(LastError(), kFtpLastUnknownHandle);
  EXPECT_FALSE(ftptest::FileExists(dir_ / "escaped.txt"));
  EXPECT_FALSE(ftptest::FileExists(Home("x.txt")));
  // Still the reply of the last good download, which shows that neither refused call reached the
  // server.
  EXPECT_EQ(std::string(FTP_GetLastServerResponse(handle)).substr(0, 4), "226 ");

  // Here the name is fine and the server refuses with 550. No empty local file may stay behind.
  EXPECT_EQ(FTP_DownloadFile(handle, "missing.txt", "missing.txt"), 0u);
  EXPECT_EQ(LastError(), 550);
  EXPECT_FALSE(ftptest::FileExists(Root("missing.txt")));

  ASSERT_EQ(FTP_DeleteFile(handle, "r.txt"), 1u);
  ASSERT_EQ(FTP_DeleteDir(handle, "dir"), 1u);
  EXPECT_EQ(FTP_DeleteDir(handle, "dir"), 0u);
  EXPECT_EQ(LastError(), 550);
  ASSERT_EQ(FTP_Disconnect(handle), 1u);
  EXPECT_EQ(LastError(), 221);
  // The handle is gone.
  EXPECT_EQ(FTP_FileExists(handle, "b.txt"), 0u);
  EXPECT_EQ(LastError(), kFtpLastUnknownHandle);
}

// Requests from a PLC-like thread in a cyclic task: the asynchronous
// functions serve it, the blocking ones refuse.
TEST_F(FtpPluginServerTest, AsynchronousConnectUploadAndDownloadFromACyclicTask) {
  EXPECT_EQ(FTP_GetAsyncOperationStatus(), kFtpAsyncIdle);
  // With nothing running there is nothing to abort, and the result is 0.
  EXPECT_EQ(FTP_AbortAsyncOperation(), 0);
  const std::string content = ftptest::PatternBytes(100000, 11);
  WriteFile(Root("up.bin"), content);
  TCB cyclic = TaskOfType(KW_TASK_CYCLIC);
  std::atomic<FtpClient*> handle{nullptr};
  // Runs the body on a thread of its own while the fake reports a cyclic task. The join comes
  // before the reset, so the whole body sees that task; the worker's request goes on after the
  // thread has ended.
  auto plc = [&](const std::function<void()>& body) {
    fake_.currentTcb = &cyclic;
    std::thread task(body);
    task.join();
    fake_.currentTcb = nullptr;
  };

  // The handle comes back before the connection exists. It may be used for other calls only once
  // the status has left busy and reads done.
  plc([&] {
    handle = FTP_Connect_Async(server_.host().c_str(), 5000);
    EXPECT_NE(handle.load(), nullptr);
  });
  ASSERT_EQ(WaitWhileBusy(), kFtpAsyncDone);
  EXPECT_EQ(LastError(), 220);
  plc([&] {
    EXPECT_EQ(FTP_Login(handle, PyFtpServer::kUser, PyFtpServer::kPassword), 0u);  // blocks: not here
    EXPECT_EQ(LastError(), kFtpLastRefusedInTask);
  });
  // The test's own thread is no task, so it may block and do the login that the cyclic task was
  // refused.
  ASSERT_EQ(FTP_Login(handle, PyFtpServer::kUser, PyFtpServer::kPassword), 1u);

  plc([&] { EXPECT_EQ(FTP_UploadFile_Async(handle, "up.bin", "up.bin"), 1u); });
  ASSERT_EQ(WaitWhileBusy(), kFtpAsyncDone);
  EXPECT_EQ(LastError(), 226);
  // Compared inside EXPECT_TRUE, so a difference does not print 100000 bytes of binary data.
  EXPECT_TRUE(ReadFile(Home("up.bin")) == content);
  EXPECT_TRUE(LoggedAt(fake_, "** FtpClient: async upload started: " + Root("up.bin") + " -> up.bin", 0x200000));

  plc([&] { EXPECT_EQ(FTP_DownloadFile_Async(handle, "/down.bin", "up.bin"), 1u); });
  ASSERT_EQ(WaitWhileBusy(), kFtpAsyncDone);
  EXPECT_TRUE(ReadFile(Root("down.bin")) == content);
  EXPECT_TRUE(LoggedAt(fake_, "** FtpClient: async download started: " + Root("down.bin") + " <- up.bin", 0x200000));

  // The result 1 says only that the worker took the request. That the server has no such file
  // shows later, in the status and the last error.
  plc([&] { EXPECT_EQ(FTP_DownloadFile_Async(handle, "none.bin", "none.bin"), 1u); });
  EXPECT_EQ(WaitWhileBusy(), kFtpAsyncFailed);
  EXPECT_EQ(LastError(), 550);

  plc([&] {
    EXPECT_EQ(FTP_DownloadFile_Async(handle, "../out.bin", "up.bin"), 0u);
    EXPECT_EQ(LastError(), kFtpLastUnknownHandle);
  });
  // The request with the bad local name was refused before it reached the worker, so the status is
  // still that of the download before it.
  EXPECT_EQ(FTP_GetAsyncOperationStatus(), kFtpAsyncFailed);
  EXPECT_EQ(FTP_Disconnect(handle), 1u);
}

TEST_F(FtpPluginServerTest, FailedAsynchronousConnect) {
  ftptest::ClosedPort closed;
  // The call itself succeeds, since the refusal is met later by the worker. After a failed connect
  // the caller has no handle to disconnect.
  FtpClient* handle = FTP_Connect_Async(closed.host().c_str(), 2000);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(WaitWhileBusy(), kFtpAsyncFailed);
  EXPECT_EQ(LastError(), kFtpErrConnect);
  // The client is gone; its handle is not one.
  EXPECT_EQ(FTP_GetLastServerResponse(handle), nullptr);
  EXPECT_EQ(LastError(), kFtpLastUnknownHandle);
  EXPECT_EQ(FTP_Connect_Async(nullptr, 2000), nullptr);
  EXPECT_EQ(LastError(), kFtpLastUnknownHandle);
}

// The abort flag set while the worker connects elsewhere must not end a
// transfer that another task runs on its own client.
TEST_F(FtpPluginServerTest, AbortLeavesOtherClientsAlone) {
  FtpClient* own = Session();
  ASSERT_NE(own, nullptr);
  WriteFile(Home("data.bin"), ftptest::PatternBytes(64 * 1024, 2));
  // Keeps the worker inside its connect for the whole 3000 ms, so the abort request is pending
  // while the other client transfers.
  ftptest::FullListener full;
  FtpClient* pending = FTP_Connect_Async(full.host().c_str(), 3000);
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(FTP_AbortAsyncOperation(), 1);
  EXPECT_EQ(FTP_DownloadFile(own, "data.bin", "data.bin"), 1u);
  EXPECT_EQ(LastError(), 226);
  // The abort does not cut a connect short: it runs to its time-out and ends as failed with that
  // code, not as aborted.
  EXPECT_EQ(WaitWhileBusy(), kFtpAsyncFailed);
  EXPECT_EQ(LastError(), kFtpErrConnectTimeout);
  // The result is 0 again, as the request that the abort was meant for has ended.
  EXPECT_EQ(FTP_AbortAsyncOperation(), 0);
  EXPECT_EQ(FTP_Disconnect(own), 1u);
}

// Transfers that the throttled server keeps busy for seconds.
class FtpPluginSlowServerTest : public FtpPluginServerTest {
 protected:
  void SetUp() override {
    PyFtpServer::Options options;
    // 32 KiB per second: a file of 512 KiB takes about 16 s and one of 8 MiB over four minutes, so
    // a transfer does not finish before the test acts on it.
    options.throttleBytesPerSecond = 32 * 1024;
    StartServer(options);
  }
};

TEST_F(FtpPluginSlowServerTest, SecondRequestWhileBusyIsRefusedAndAbortEndsTheUpload) {
  FtpClient* handle = Session();
  ASSERT_NE(handle, nullptr);
  // The server reads slowly, but the sockets' buffers take what it has not
  // read yet: the file is far larger than they can hold, so that the upload
  // is still sending when the abort comes, however slowly this test runs.
  WriteFile(Root("big.bin"), ftptest::PatternBytes(8 * 1024 * 1024, 4));
  ASSERT_EQ(FTP_UploadFile_Async(handle, "big.bin", "big.bin"), 1u);
  EXPECT_EQ(FTP_GetAsyncOperationStatus(), kFtpAsyncBusy);

  // A single request can be under way at a time, whatever its kind or handle, so a connect that
  // needs no handle is refused too. All of them report busy and leave the running upload as it is.
  const std::vector<std::pair<const char*, std::function<bool()>>> refused = {
      {"second upload", [&] { return FTP_UploadFile_Async(handle, "big.bin", "other.bin") != 0; }},
      {"download", [&] { return FTP_DownloadFile_Async(handle, "x.bin", "big.bin") != 0; }},
      {"connect", [&] { return FTP_Connect_Async(server_.host().c_str(), 1000) != nullptr; }},
      // The handle itself is the worker's until the request ends.
      {"blocking call on the busy handle", [&] { return FTP_FileExists(handle, "big.bin") != 0; }},
  };
  for (const auto& [name, function] : refused) {
    SCOPED_TRACE(name);
    FtpSetLastError(0);
    EXPECT_FALSE(function());
    EXPECT_EQ(LastError(), kFtpLastBusy);
  }
  EXPECT_EQ(FTP_AbortAsyncOperation(), 1);
  // The wait gives up after 30 s, long before the throttled upload could end by itself, so only a
  // working abort leads to this status.
  EXPECT_EQ(WaitWhileBusy(), kFtpAsyncAborted);
  EXPECT_EQ(LastError(), kFtpLastAborted);
  EXPECT_TRUE(fake_.LoggedContaining("!! FtpClient: async operation aborted after "));
  EXPECT_EQ(FTP_AbortAsyncOperation(), 0);
  // The refused second upload was not queued either, or its file would appear once the worker was
  // free.
  EXPECT_FALSE(ftptest::FileExists(Home("other.bin")));
  // The handle serves again.
  EXPECT_EQ(FTP_MakeDir(handle, "after"), 1u);
  EXPECT_EQ(FTP_Disconnect(handle), 1u);
}

TEST_F(FtpPluginSlowServerTest, AbortDuringDownload) {
  FtpClient* handle = Session();
  ASSERT_NE(handle, nullptr);
  WriteFile(Home("big.bin"), ftptest::PatternBytes(512 * 1024, 6));
  // A download goes to a file beside the target first. After the abort the old content must still
  // be there and the unfinished file must be gone, so the directory lists one name.
  WriteFile(Root("big.bin"), "previous download");
  ASSERT_EQ(FTP_DownloadFile_Async(handle, "big.bin", "big.bin"), 1u);
  EXPECT_EQ(FTP_AbortAsyncOperation(), 1);
  EXPECT_EQ(WaitWhileBusy(), kFtpAsyncAborted);
  EXPECT_EQ(LastError(), kFtpLastAborted);
  EXPECT_EQ(ReadFile(Root("big.bin")), "previous download");
  EXPECT_EQ(ftptest::DirEntries(root_), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(FTP_Disconnect(handle), 1u);
}

// The stop ends the download, and closes its connection with the others.
TEST_F(FtpPluginSlowServerTest, DestroyEndsARunningTransfer) {
  // Counted with the server already running but before the session, so the descriptors of the
  // session and the transfer have to be closed again to reach this number.
  const int before = kwtest::OpenDescriptors();
  FtpClient* handle = Session();
  ASSERT_NE(handle, nullptr);
  WriteFile(Home("big.bin"), ftptest::PatternBytes(512 * 1024, 8));
  ASSERT_EQ(FTP_DownloadFile_Async(handle, "big.bin", "big.bin"), 1u);
  // The download runs once its file beside the target is there.
  ASSERT_TRUE(kwtest::WaitFor([&] { return !ftptest::DirEntries(root_).empty(); }));
  // No Disconnect comes first: the stop itself has to end the worker's transfer and close the
  // connection. TearDown calls DestroyPlugin a second time, so a repeated call must do no harm.
  DestroyPlugin();
  EXPECT_FALSE(fake_.LoggedContaining("did not end"));
  EXPECT_FALSE(fake_.LoggedContaining("stay open"));
  EXPECT_TRUE(fake_.Logged("** FTPClient plugin destroyed"));
  EXPECT_FALSE(ftptest::FileExists(Root("big.bin")));
  EXPECT_EQ(kwtest::OpenDescriptors(), before);
}

// A system stop and start, fifty times, each with a session open and a
// connect just handed to the worker: the stop closes every connection and
// frees every client, and no handle of before is one after the start.
TEST_F(FtpPluginServerTest, StopAndStartWithSessionsOpenLeavesNoDescriptorOpen) {
  const std::string params = "<FTPClient RootDir=\"" + root_ + "\"/>";
  const int before = kwtest::OpenDescriptors();
  ASSERT_GT(before, 0);
  for (int cycle = 0; cycle < 50; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    FtpClient* session = Session();
    ASSERT_NE(session, nullptr);
    // The stop follows at once, so the connect may be waiting, under way or finished by then, and
    // each of these has to be cleaned up.
    FtpClient* pending = FTP_Connect_Async(server_.host().c_str(), 5000);
    ASSERT_NE(pending, nullptr);
    DestroyPlugin();
    EXPECT_FALSE(fake_.LoggedContaining("stay open"));
    Init(params);
    // The old pointers are passed only to be looked up and refused. Their clients are freed, so
    // nothing may read through them.
    for (FtpClient* old : {session, pending}) {
      EXPECT_EQ(FTP_GetLastServerResponse(old), nullptr);
      EXPECT_EQ(LastError(), kFtpLastUnknownHandle);
    }
    // Otherwise the check for connections left open would search the lines of earlier rounds as
    // well.
    fake_.ClearLogs();
  }
  // Compared once after all rounds: one descriptor lost in each would add up to 50.
  EXPECT_EQ(kwtest::OpenDescriptors(), before);
}

}  // namespace
