// The FTP client against a scripted server: host texts and passive replies,
// connect and its time-outs, greetings and multi-line replies, login
// dialogues, refusals of texts that would inject commands, command lengths,
// the exact bytes of ASCII transfers, and 64-bit restart offsets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "FtpClient.h"
#include "FtpTestServers.h"
#include "support/FifoFile.h"

using ftptest::ScriptedFtpServer;
using Step = ScriptedFtpServer::Step;
using Data = ScriptedFtpServer::Data;

namespace {

const char* kGreeting = "220 scripted server\r\n";

// The address is in network byte order, as in_addr holds it. inet_ntoa writes into a buffer that
// its next call reuses, so the text is copied into the returned string at once.
std::string Dotted(uint32_t addressBe) {
  in_addr a{addressBe};
  return inet_ntoa(a);
}

// Read from the monotonic clock, so that setting the system time during a test cannot distort a
// measured wait. Nanoseconds are cut to whole milliseconds.
uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The scripted server notes mismatches while its own thread plays the dialogue; they become test
// failures here, on the test's thread. ADD_FAILURE does not end the test, so several mismatches
// are reported together.
void ExpectScriptFollowed(const ScriptedFtpServer& server) {
  for (const std::string& m : server.Mismatches()) ADD_FAILURE() << m;
}

// The transfer steps of one passive download or upload.
std::vector<Step> PassiveTransfer(const std::string& type, const std::string& command, Data data) {
  // "@PASV" makes the server answer with the port of its data listener, so the client has to
  // connect there before the last step moves any bytes. With kSend or kReceive, that step closes
  // with the default final reply, 226.
  return {{"TYPE " + type, "200 Type set.\r\n"}, {"PASV", "@PASV"}, {command, "150 Opening.\r\n", data}};
}

// The part before the colon fails with kFtpErrHostLookup, the part after it with kFtpErrSetup. A
// text without a colon gets port 21, but a colon with nothing behind it is an error and not the
// default. Port 0 is refused, and so is 70000, which would turn into 4464 if it were cut to 16
// bits.
TEST(FtpParse, HostTexts) {
  struct Case {
    const char* host;
    int32_t rc;
    const char* address;
    uint16_t port;
  };
  // Declared before the table because a row keeps its c_str() pointer. The 300 characters have to
  // fail as a whole; they must not be shortened to a name that is then looked up.
  const std::string longName(300, 'a');
  const Case cases[] = {
      {"127.0.0.1:2121", 0, "127.0.0.1", 2121},
      {"127.0.0.1:ftp", 0, "127.0.0.1", 21},
      {"127.0.0.1", 0, "127.0.0.1", 21},
      {"localhost:2121", 0, "127.0.0.1", 2121},
      {"127.0.0.1:no-such-service", kFtpErrSetup, nullptr, 0},
      {"127.0.0.1:70000", kFtpErrSetup, nullptr, 0},
      {"127.0.0.1:0", kFtpErrSetup, nullptr, 0},
      {"127.0.0.1:", kFtpErrSetup, nullptr, 0},
      {":2121", kFtpErrHostLookup, nullptr, 0},
      {"", kFtpErrHostLookup, nullptr, 0},
      {nullptr, kFtpErrHostLookup, nullptr, 0},
      {longName.c_str(), kFtpErrHostLookup, nullptr, 0},
  };
  for (const Case& c : cases) {
    // A std::string cannot be built from a null pointer, hence the replacement text. Cutting at 40
    // characters keeps the 300-character name out of the failure output.
    SCOPED_TRACE(c.host != nullptr ? std::string(c.host).substr(0, 40) : "(null)");
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_EQ(FtpResolveHost(c.host, &address, &port), c.rc);
    // Rows that expect a failure have a null address, which must not reach the string comparison.
    if (c.rc == 0) {
      EXPECT_EQ(Dotted(address), c.address);
      EXPECT_EQ(port, c.port);
    }
  }
}

// Parsing only: the address of the first case is never connected to.
TEST(FtpParse, PassiveReplies) {
  struct Case {
    const char* reply;
    bool ok;
    const char* address;
    uint16_t port;
  };
  // The port is the fifth number times 256 plus the sixth: 19,137 gives 19 * 256 + 137 = 5001, and
  // 255,255 gives 65535. The opening parenthesis is required and the closing one is not. Each of
  // the six numbers must be there and lie in 0 to 255, so 256, a sign, an empty first field or a
  // separator other than a comma makes the reply invalid.
  const Case cases[] = {
      {"227 Entering Passive Mode (192,168,1,5,19,137)\n", true, "192.168.1.5", 5001},
      {"227 Entering Passive Mode (127,0,0,1,0,21).\n", true, "127.0.0.1", 21},
      {"227 (10,0,0,1,255,255", true, "10.0.0.1", 65535},
      {"227 Entering Passive Mode 127,0,0,1,4,1\n", false, nullptr, 0},
      {"227 (127,0,0,1,4)\n", false, nullptr, 0},
      {"227 (127,0,0,1,4,256)\n", false, nullptr, 0},
      {"227 (127,0,0,1,4,1000)\n", false, nullptr, 0},
      {"227 (,127,0,0,1,4)\n", false, nullptr, 0},
      {"227 (127;0;0;1;4;1)\n", false, nullptr, 0},
      {"227 (-1,0,0,1,4,1)\n", false, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    uint32_t address = 0;
    uint16_t port = 0;
    // Fatal, unlike the checks below it: address and port mean something only after a successful
    // parse.
    ASSERT_EQ(FtpParsePassiveReply(c.reply, &address, &port), c.ok);
    if (c.ok) {
      EXPECT_EQ(Dotted(address), c.address);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(FtpConnect, TimesOutWhenTheHandshakeNeverCompletes) {
  ftptest::FullListener listener;
  FtpClient client;
  // Taken directly before the connect, so that setting up the listener does not count. The lower
  // bound of 900 ms lies a little under the one second that a 500 ms time-out becomes.
  const uint64_t start = NowMs();
  EXPECT_FALSE(client.Connect(listener.host().c_str(), 500));
  const uint64_t waited = NowMs() - start;
  EXPECT_EQ(client.Code(), kFtpErrConnectTimeout);
  EXPECT_FALSE(client.Connected());
  // 500 ms are rounded to whole seconds, at least one.
  EXPECT_GE(waited, 900u);
}

TEST(FtpConnect, RefusedConnectFails) {
  ftptest::ClosedPort closed;
  // A connect without a time-out (-1) and one with a time-out must report a refusal alike: the
  // same code, and a text that mentions the connect instead of a server reply. Each round uses a
  // new client, so no code is left over from the round before.
  for (int32_t timeout : {-1, 2000}) {
    FtpClient client;
    EXPECT_FALSE(client.Connect(closed.host().c_str(), timeout));
    EXPECT_EQ(client.Code(), kFtpErrConnect);
    EXPECT_NE(std::string(client.LastReply()).find("connect"), std::string::npos);
  }
}

TEST(FtpConnect, Greetings) {
  struct Case {
    const char* name;
    const char* greeting;
    bool ok;
    int32_t code;
  };
  // A multi-line greeting ends at a line that starts with its code and a space. " 220 server"
  // starts with a space and therefore does not end it. A 421 is a complete reply, so its code is
  // reported although the connect fails; a greeting that is not a complete reply gives kFtpErrRead
  // instead.
  const Case cases[] = {
      {"one line", "220 ready\r\n", true, 220},
      {"multi-line", "220-Welcome\r\n220-to the\r\n 220 server\r\n220 ready\r\n", true, 220},
      {"bare LF", "220 ready\n", true, 220},
      {"refusal", "421 Too many users.\r\n", false, 421},
      {"no code", "hello there\r\n", false, kFtpErrRead},
      {"unfinished multi-line", "220-Welcome\r\n", false, kFtpErrRead},
      {"silent", "", false, kFtpErrRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFtpServer server(c.greeting, {});
    FtpClient client;
    // Limits the wait for the greeting to about a second. The silent server would otherwise hold
    // up the connect, because the 2000 ms given to Connect do not stand for the time spent on
    // reading replies.
    client.SetIdleWait(1000, nullptr, nullptr);
    EXPECT_EQ(client.Connect(server.host().c_str(), 2000), c.ok);
    EXPECT_EQ(client.Code(), c.code);
    EXPECT_EQ(client.Connected(), c.ok);
  }
}

// Connects a client to a scripted server, failing the test otherwise.
void ConnectTo(FtpClient& client, const ScriptedFtpServer& server) {
  // Has to come before Connect, which already reads the greeting under this limit. A test that
  // needs another limit sets it again after this helper.
  client.SetIdleWait(3000, nullptr, nullptr);
  ASSERT_TRUE(client.Connect(server.host().c_str(), 5000)) << client.LastReply();
}

TEST(FtpLogin, Dialogues) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool ok;
    int32_t code;
    std::vector<std::string> sent;
  };
  // 4 + 600 + 2 = 606 bytes in one line. Whatever part the client does not keep must still be read
  // off the connection, or the rest would be taken for the reply to PASS.
  const std::string longLine = "331 " + std::string(600, 'x') + "\r\n";
  // A 230 to USER completes the login, so PASS must not be sent then. In the multi-line row
  // neither " 230 not the end" nor "2301 nor this" ends the reply, since the code has to stand at
  // the start of the line with a space after it.
  const Case cases[] = {
      {"user and password",
       {{"USER plc", "331 Password required.\r\n"}, {"PASS pw", "230 Logged in.\r\n"}},
       true,
       230,
       {"USER plc", "PASS pw"}},
      {"230 to USER", {{"USER plc", "230 No password needed.\r\n"}}, true, 230, {"USER plc"}},
      {"230- multi-line to USER",
       {{"USER plc", "230-Welcome\r\n230-still here\r\n 230 not the end\r\n2301 nor this\r\n230 Logged in.\r\n"}},
       true,
       230,
       {"USER plc"}},
      {"overlong reply line",
       {{"USER plc", longLine}, {"PASS pw", "230 Logged in.\r\n"}},
       true,
       230,
       {"USER plc", "PASS pw"}},
      {"wrong password",
       {{"USER plc", "331 Password required.\r\n"}, {"PASS pw", "530 Login incorrect.\r\n"}},
       false,
       530,
       {"USER plc", "PASS pw"}},
      {"unknown user", {{"USER plc", "530 Not allowed.\r\n"}}, false, 530, {"USER plc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> steps = c.steps;
    // Added to each dialogue to show that Login has read its replies to the end. A line left
    // unread would be returned as the answer to NOOP.
    steps.push_back({"NOOP", "200 NOOP ok.\r\n"});
    ScriptedFtpServer server(kGreeting, steps);
    FtpClient client;
    ConnectTo(client, server);
    EXPECT_EQ(client.Login("plc", "pw"), c.ok);
    EXPECT_EQ(client.Code(), c.code);
    // The next reply is the next command's: the dialogue stayed in step.
    EXPECT_TRUE(client.Raw("NOOP", '2'));
    // The client keeps a reply with its CR LF turned into a single LF.
    EXPECT_STREQ(client.LastReply(), "200 NOOP ok.\n");
    std::vector<std::string> sent = c.sent;
    sent.push_back("NOOP");
    // The whole list is compared, so a command too many, such as PASS after a 230 to USER, fails
    // as well as a missing one.
    EXPECT_EQ(server.Received(), sent);
    ExpectScriptFollowed(server);
  }
}

TEST(FtpLogin, RefusedTextsSendNothing) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    bool null = false;
  };
  // 58 characters are one more than is accepted. A CR or an LF alone is enough for a refusal,
  // because either could end the command line early. The last row stands for a null user, which
  // the string member cannot hold, hence its flag.
  const Case cases[] = {
      {"user too long", std::string(58, 'u'), "pw"},
      {"password too long", "plc", std::string(58, 'p')},
      {"CR LF in user", "plc\r\nDELE x", "pw"},
      {"LF in password", "plc", "pw\nSITE EXEC x"},
      {"CR in password", "plc", "pw\rX"},
      {"missing", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFtpServer server(kGreeting, {});
    FtpClient client;
    ConnectTo(client, server);
    EXPECT_FALSE(c.null ? client.Login(nullptr, "pw") : client.Login(c.user.c_str(), c.password.c_str()));
    EXPECT_EQ(client.Code(), kFtpErrArgument);
    // A refusal leaves the connection usable. QUIT as the only line received shows that nothing
    // went out before it, not even a harmless USER when the password was the bad part.
    EXPECT_TRUE(client.Quit());
    EXPECT_EQ(server.Received(), std::vector<std::string>{"QUIT"});
  }
}

TEST(FtpLogin, LongestUserAndPasswordAreSent) {
  // 57 is the upper limit, one below the refused length of the test before. "USER " and 57
  // characters make 62, or 64 with CR LF.
  const std::string user(57, 'u');
  const std::string password(57, 'p');
  ScriptedFtpServer server(kGreeting,
                           {{"USER " + user, "331 Password.\r\n"}, {"PASS " + password, "230 Logged in.\r\n"}});
  FtpClient client;
  ConnectTo(client, server);
  EXPECT_TRUE(client.Login(user.c_str(), password.c_str()));
  ExpectScriptFollowed(server);
}

TEST(FtpLogin, ThePasswordNeverReachesTheLog) {
  ScriptedFtpServer server(kGreeting, {{"USER plc", "331 Password.\r\n"}, {"PASS", "230 Logged in.\r\n"}});
  std::vector<std::string> lines;
  FtpClient client;
  // Set before the connect so that the greeting is logged too. The lambda captures nothing, as a
  // plain function pointer requires, and gets the list through the user pointer.
  client.SetLogCallback(
      [](const char* line, bool sent, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back((sent ? "> " : "< ") + std::string(line));
      },
      &lines);
  ConnectTo(client, server);
  ASSERT_TRUE(client.Login("plc", "Very-Secret"));
  // Received lines keep their LF, while sent ones come without a line end. The password is
  // replaced by a fixed four stars, so its length (11 here) does not show either.
  EXPECT_EQ(lines, (std::vector<std::string>{"< 220 scripted server\n", "> USER plc", "< 331 Password.\n",
                                             "> PASS ****", "< 230 Logged in.\n"}));
  // The masking concerns the log line alone: the server gets the real password. Index 0 is the
  // USER line.
  EXPECT_EQ(server.Received()[1], "PASS Very-Secret");
}

TEST(FtpCommands, TextsThatWouldInjectCommandsAreRefused) {
  ftptest::TempDir dir;
  const std::string local = dir / "local.bin";
  // The local file exists, so Put cannot fail merely for want of it; the refusal has to come from
  // the remote name.
  ftptest::WriteFile(local, "data");
  char buffer[64];
  uint64_t size = 0;
  // Sent as it is, this would reach the server as two lines, the second being a DELE.
  const char* bad = "name\r\nDELE victim";
  // In "Rename to" the first name is good and the second is not. Both must be checked before the
  // first command goes out, or the server would see half a rename.
  const std::vector<std::pair<const char*, std::function<bool(FtpClient&)>>> operations = {
      {"MakeDir", [&](FtpClient& c) { return c.MakeDir(bad); }},
      {"RemoveDir", [&](FtpClient& c) { return c.RemoveDir(bad); }},
      {"ChangeDir", [&](FtpClient& c) { return c.ChangeDir(bad); }},
      {"Delete", [&](FtpClient& c) { return c.Delete(bad); }},
      {"Rename from", [&](FtpClient& c) { return c.Rename(bad, "ok"); }},
      {"Rename to", [&](FtpClient& c) { return c.Rename("ok", "x\nDELE y"); }},
      {"Site", [&](FtpClient& c) { return c.Site(bad); }},
      {"Raw", [&](FtpClient& c) { return c.Raw("NOOP\r\nDELE victim", '2'); }},
      {"Size", [&](FtpClient& c) { return c.Size(bad, 'I', &size); }},
      {"ModTime", [&](FtpClient& c) { return c.ModTime(bad, buffer, sizeof(buffer)); }},
      {"Get", [&](FtpClient& c) { return c.Get(local.c_str(), bad, 'I'); }},
      {"Put", [&](FtpClient& c) { return c.Put(local.c_str(), bad, 'I'); }},
      {"NameList", [&](FtpClient& c) { return c.NameList(local.c_str(), bad); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    ScriptedFtpServer server(kGreeting, {});
    FtpClient client;
    ConnectTo(client, server);
    EXPECT_FALSE(operation(client));
    EXPECT_EQ(client.Code(), kFtpErrArgument);
    EXPECT_TRUE(client.Quit());
    EXPECT_EQ(server.Received(), std::vector<std::string>{"QUIT"});
  }
  // Get and NameList were given this file as their target. Unchanged content shows that they
  // refused the remote name before replacing it.
  EXPECT_EQ(ftptest::ReadFile(local), "data");
}

// Commands are at most 254 characters before their CR LF.
TEST(FtpCommands, LongestCommands) {
  struct Case {
    const char* name;
    std::function<bool(FtpClient&, const char*)> operation;
    const char* verb;
    size_t longest;  // longest path that is still sent
  };
  // The limit covers the verb, the space and the path: 3 + 1 + 250 for MKD and 4 + 1 + 249 for
  // DELE both give 254. Raw adds no verb, so its text may use all 254.
  const Case cases[] = {
      {"MakeDir", [](FtpClient& c, const char* p) { return c.MakeDir(p); }, "MKD", 250},
      {"RemoveDir", [](FtpClient& c, const char* p) { return c.RemoveDir(p); }, "RMD", 250},
      {"ChangeDir", [](FtpClient& c, const char* p) { return c.ChangeDir(p); }, "CWD", 250},
      {"Delete", [](FtpClient& c, const char* p) { return c.Delete(p); }, "DELE", 249},
      {"Site", [](FtpClient& c, const char* p) { return c.Site(p); }, "SITE", 249},
      {"Raw", [](FtpClient& c, const char* p) { return c.Raw(p, '2'); }, "", 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fits(c.longest, 'p');
    const std::string tooLong(c.longest + 1, 'p');
    const std::string expected = c.verb[0] != '\0' ? std::string(c.verb) + " " + fits : fits;
    // One step is enough: the text that is one character longer must be refused by the client, and
    // the list of received lines below would show it if it were sent, whole or cut.
    ScriptedFtpServer server(kGreeting, {{expected, "250 Done.\r\n"}});
    FtpClient client;
    ConnectTo(client, server);
    EXPECT_TRUE(c.operation(client, fits.c_str())) << client.LastReply();
    EXPECT_FALSE(c.operation(client, tooLong.c_str()));
    EXPECT_EQ(client.Code(), kFtpErrArgument);
    EXPECT_TRUE(client.Quit());
    EXPECT_EQ(server.Received(), (std::vector<std::string>{expected, "QUIT"}));
  }
}

TEST(FtpCommands, QuitWithoutAConnection) {
  FtpClient client;
  // With no connection there is no reply to keep, so LastReply returns a text of the client's own.
  EXPECT_FALSE(client.Quit());
  EXPECT_STREQ(client.LastReply(), "error: no anwser from server\n");
}

TEST(FtpCommands, ReplyTexts) {
  // Steps are used up in order, so they must follow the calls below. Each Size call takes two of
  // them, since it sets the transfer type before it asks for the size.
  ScriptedFtpServer server(kGreeting, {{"PWD", "257 \"/plc/data\" is the current directory.\r\n"},
                                       {"SYST", "215 UNIX Type: L8\r\n"},
                                       {"MDTM f", "213 20240131235959\r\n"},
                                       {"TYPE I", "200 ok\r\n"},
                                       {"SIZE f", "213 5000000000\r\n"},
                                       {"PWD", "257 no quotes here\r\n"},
                                       {"TYPE I", "200 ok\r\n"},
                                       {"SIZE g", "213 unknown\r\n"}});
  FtpClient client;
  ConnectTo(client, server);
  char text[64];
  ASSERT_TRUE(client.CurrentDir(text, sizeof(text)));
  // Each call cuts its own part out of the reply: CurrentDir the text between the quotes, System
  // the first word after the code, ModTime the digits without the line end.
  EXPECT_STREQ(text, "/plc/data");
  ASSERT_TRUE(client.System(text, sizeof(text)));
  EXPECT_STREQ(text, "UNIX");
  ASSERT_TRUE(client.ModTime("f", text, sizeof(text)));
  EXPECT_STREQ(text, "20240131235959");
  uint64_t size = 0;
  ASSERT_TRUE(client.Size("f", 'I', &size));
  // 5000000000 is more than 4294967295, so a size kept in 32 bits would come out wrong.
  EXPECT_EQ(size, 5000000000ull);
  // The server reports success here, but the reply lacks the quoted path. The client then gives
  // kFtpErrRead and not 257; a size that is no number is treated likewise.
  EXPECT_FALSE(client.CurrentDir(text, sizeof(text)));
  EXPECT_EQ(client.Code(), kFtpErrRead);
  EXPECT_FALSE(client.Size("g", 'I', &size));
  EXPECT_EQ(client.Code(), kFtpErrRead);
  ExpectScriptFollowed(server);
}

TEST(FtpTransferBytes, AsciiDownloadTurnsCrLfIntoLf) {
  ftptest::TempDir dir;
  // The CR LF after 1023 bytes is split over two reads of 1024 bytes.
  const std::string sent = std::string(1023, 'x') + "\r\nline\r\n\r\nlone\rcr\r";
  // A CR without an LF after it is kept. The last byte sent is such a CR: the client can decide
  // about it only at the end of the data and must still write it then.
  const std::string expected = std::string(1023, 'x') + "\nline\n\nlone\rcr\r";
  ScriptedFtpServer server(kGreeting, PassiveTransfer("A", "RETR notes.txt", Data::kSend));
  // Stored without a lock while the server's thread is already running, so it has to be set before
  // the client asks for the file.
  server.SetSendData(sent);
  FtpClient client;
  ConnectTo(client, server);
  ASSERT_TRUE(client.Get((dir / "notes.txt").c_str(), "notes.txt", 'A')) << client.LastReply();
  EXPECT_EQ(client.Code(), 226);
  EXPECT_EQ(ftptest::ReadFile(dir / "notes.txt"), expected);
}

TEST(FtpTransferBytes, AsciiUploadTurnsLfIntoCrLf) {
  ftptest::TempDir dir;
  // Line ends at the edges of the 1024-byte send buffer.
  const std::string text = std::string(1023, 'a') + "\n" + std::string(1022, 'b') + "\n\nend";
  // In the expected bytes the first CR is byte 1024 and the second is byte 2048, so each is the
  // last of a 1024-byte block and its LF opens the next. The empty line then puts another pair
  // directly behind.
  std::string expected;
  for (char ch : text) expected += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  ftptest::WriteFile(dir / "up.txt", text);
  ScriptedFtpServer server(kGreeting, PassiveTransfer("A", "STOR up.txt", Data::kReceive));
  FtpClient client;
  ConnectTo(client, server);
  ASSERT_TRUE(client.Put((dir / "up.txt").c_str(), "up.txt", 'A')) << client.LastReply();
  EXPECT_EQ(server.Stored(), expected);
}

TEST(FtpTransferBytes, ImageModeMovesBytesUnchanged) {
  ftptest::TempDir dir;
  // Holds CR LF, a lone LF and a lone CR, which ASCII mode would treat specially, followed by
  // enough bytes to fill several buffers.
  const std::string bytes = "a\r\nb\n\r" + ftptest::PatternBytes(5000);
  ftptest::WriteFile(dir / "up.bin", bytes);
  std::vector<Step> steps = PassiveTransfer("I", "STOR up.bin", Data::kReceive);
  // Both transfers share one control connection, so the second needs its own PASV and a new data
  // connection.
  for (const Step& s : PassiveTransfer("I", "RETR down.bin", Data::kSend)) steps.push_back(s);
  ScriptedFtpServer server(kGreeting, steps);
  server.SetSendData(bytes);
  FtpClient client;
  ConnectTo(client, server);
  ASSERT_TRUE(client.Put((dir / "up.bin").c_str(), "up.bin", 'I')) << client.LastReply();
  ASSERT_TRUE(client.Get((dir / "down.bin").c_str(), "down.bin", 'I')) << client.LastReply();
  EXPECT_EQ(server.Stored(), bytes);
  EXPECT_EQ(ftptest::ReadFile(dir / "down.bin"), bytes);
}

// Offsets beyond 2 GiB are sent in full, and an upload reads the local file
// from there.
TEST(FtpTransferBytes, RestartOffsetsBeyondTwoGiB) {
  ftptest::TempDir dir;
  // More than 2147483647, the largest signed 32-bit value, so an offset kept in such a type would
  // go wrong.
  constexpr uint64_t kOffset = 3000000000ull;
  const std::string upload = dir / "big.bin";
  {
    const int fd = open(upload.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "tail!", 5, static_cast<off_t>(kOffset)), 5);  // sparse up to the tail
    close(fd);
  }
  // Five bytes, far fewer than the offset. The resumed download continues at the end of the local
  // file and does not seek to the offset, so "head-" and "more" end up side by side.
  ftptest::WriteFile(dir / "resumed.bin", "head-");
  // REST applies to the transfer command that follows it, so it has to come after PASV and
  // directly before STOR or RETR.
  ScriptedFtpServer server(kGreeting, {{"TYPE I", "200 ok\r\n"},
                                       {"PASV", "@PASV"},
                                       {"REST 3000000000", "350 Restarting.\r\n"},
                                       {"STOR big.bin", "150 Opening.\r\n", Data::kReceive},
                                       {"TYPE I", "200 ok\r\n"},
                                       {"PASV", "@PASV"},
                                       {"REST 3000000000", "350 Restarting.\r\n"},
                                       {"RETR resumed.bin", "150 Opening.\r\n", Data::kSend}});
  server.SetSendData("more");
  FtpClient client;
  ConnectTo(client, server);
  ASSERT_TRUE(client.Put(upload.c_str(), "big.bin", 'I', kOffset)) << client.LastReply();
  EXPECT_EQ(server.Stored(), "tail!");
  // A resumed download appends to the local file.
  ASSERT_TRUE(client.Get((dir / "resumed.bin").c_str(), "resumed.bin", 'I', kOffset)) << client.LastReply();
  EXPECT_EQ(ftptest::ReadFile(dir / "resumed.bin"), "head-more");
  ExpectScriptFollowed(server);
}

// A FIFO as the local file is refused before anything is sent, without
// waiting for its other end.
TEST(FtpTransferBytes, AFifoAsTheLocalFileIsNotWaitedFor) {
  ftptest::TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_TRUE(kwtest::MakeFifo(fifo));
  ScriptedFtpServer server(kGreeting, {});
  FtpClient client;
  ConnectTo(client, server);
  // Opening a FIFO normally waits until its other end is opened too. The cases cover reading the
  // local file in both modes and from an offset, and appending to it.
  const struct {
    const char* what;
    std::function<bool()> call;
  } cases[] = {
      {"upload", [&] { return client.Put(fifo.c_str(), "up.bin", 'I'); }},
      {"ASCII upload", [&] { return client.Put(fifo.c_str(), "up.txt", 'A'); }},
      {"resumed upload", [&] { return client.Put(fifo.c_str(), "up.bin", 'I', 5); }},
      {"resumed download", [&] { return client.Get(fifo.c_str(), "down.bin", 'I', 5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as true, so the check below fails also when the call never ran to its end.
    bool transferred = true;
    EXPECT_TRUE(kwtest::ReturnsDespiteFifo(fifo, [&] { transferred = c.call(); }));
    EXPECT_FALSE(transferred);
    EXPECT_EQ(client.Code(), kFtpErrTransfer);
  }
  ExpectScriptFollowed(server);
}

TEST(FtpTransferBytes, BadPassiveReplyKeepsTheLocalFile) {
  ftptest::TempDir dir;
  ftptest::WriteFile(dir / "keep.txt", "old");
  // The 227 code is right but no address can be read from the text. The client has to stop before
  // the local file is touched, with neither the old content lost nor a new file left beside it.
  ScriptedFtpServer server(kGreeting, {{"TYPE I", "200 ok\r\n"}, {"PASV", "227 Passive mode, somewhere.\r\n"}});
  FtpClient client;
  ConnectTo(client, server);
  EXPECT_FALSE(client.Get((dir / "keep.txt").c_str(), "keep.txt", 'I'));
  EXPECT_EQ(client.Code(), kFtpErrRead);
  EXPECT_EQ(ftptest::ReadFile(dir / "keep.txt"), "old");
  EXPECT_EQ(ftptest::DirEntries(dir.path()), std::vector<std::string>{"keep.txt"});
}

// A server that opens the transfer and then sends nothing: both the data
// connection and the final reply are waited for no longer than the idle
// time-out.
TEST(FtpTransferBytes, SilentServerEndsTheTransferAfterTheIdleTimeOut) {
  ftptest::TempDir dir;
  ftptest::WriteFile(dir / "keep.txt", "old");
  // Data::kNone sends the 150 and leaves the data connection unserved, with no final reply after
  // it.
  ScriptedFtpServer server(kGreeting, PassiveTransfer("I", "RETR keep.txt", Data::kNone));
  FtpClient client;
  ConnectTo(client, server);
  // Replaces the 3000 ms set by ConnectTo, so it must come after that call.
  client.SetIdleWait(1000, nullptr, nullptr);
  EXPECT_FALSE(client.Get((dir / "keep.txt").c_str(), "keep.txt", 'I'));
  EXPECT_EQ(client.Code(), kFtpErrTransfer);
  // The text names the data connection: the client reports that first time-out and not the later
  // one on the final reply.
  EXPECT_STREQ(client.LastReply(), "timed out reading the data connection\n");
  EXPECT_EQ(ftptest::ReadFile(dir / "keep.txt"), "old");
  EXPECT_EQ(ftptest::DirEntries(dir.path()), std::vector<std::string>{"keep.txt"});
}

TEST(FtpTransferBytes, IdleCallbackDecidesWhetherToWaitAgain) {
  ScriptedFtpServer server("", {});
  int calls = 0;
  FtpClient client;
  // A result other than 0 means wait once more. The counter gives 1 for the first and second call
  // and 0 for the third, so the read ends after exactly three calls.
  client.SetIdleWait(
      200, [](void* user) { return ++*static_cast<int*>(user) < 3 ? 1 : 0; }, &calls);
  EXPECT_FALSE(client.Connect(server.host().c_str(), 2000));
  EXPECT_EQ(client.Code(), kFtpErrRead);
  EXPECT_EQ(calls, 3);
}

TEST(FtpTransferBytes, InvalidModesAndMissingPaths) {
  ScriptedFtpServer server(kGreeting, {});
  FtpClient client;
  ConnectTo(client, server);
  // Mode and paths are checked before anything is sent. An empty path counts as missing, just like
  // a null one, and the connection can still be used for QUIT.
  EXPECT_FALSE(client.Get("/tmp/x", "x", 'E'));
  EXPECT_STREQ(client.LastReply(), "Invalid mode E\n");
  EXPECT_FALSE(client.Put("/tmp/x", nullptr, 'I'));
  EXPECT_STREQ(client.LastReply(), "Missing path argument for file transfer\n");
  EXPECT_FALSE(client.Get("/tmp/x", "", 'I'));
  EXPECT_STREQ(client.LastReply(), "Missing path argument for file transfer\n");
  EXPECT_EQ(client.Code(), kFtpErrArgument);
  EXPECT_TRUE(client.Quit());
  EXPECT_EQ(server.Received(), std::vector<std::string>{"QUIT"});
}

}  // namespace
