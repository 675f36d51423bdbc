// The symbol libraries: the symbol server's look-up command on the core's
// real IDE server (127.0.0.1), remote workspaces of libKwSymbols.so against
// it, local workspaces through the server hook, and peers that misbehave.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FakeExecApi.h"
#include "IdeClient.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"
#include "KwSymbols.h"
#include "KwSymbolsServer.h"
#include "ide/GdbServer.h"
#include "support/FifoFile.h"

namespace {

// The sample table ends at 3016, well inside the area. A later test places four bytes at 8190,
// which would end at 8194, two past the end.
constexpr uint32_t kDataSize = 8192;
alignas(8) uint8_t g_data[kDataSize];
RuntimeData g_runtime{};
char g_debugFile[] = "PlcDebug0.bin";

uint32_t RuntimeCount() { return 1; }
// Only runtime 0 exists. Any other area gets a null pointer, which the look-ups below must answer
// with KWSYM_E_NO_SYMBOLS.
RuntimeData* Runtime(uint32_t rt) { return rt == 0 ? &g_runtime : nullptr; }

// The id in the header has to equal the imageId of the runtime, or no tag is found. The tags cover
// the cases needed: writable, read-only, and one of 3000 bytes that takes more than one frame.
const char kTable[] =
    "KWSYMBOLS 1 0xA001\n"
    "# the sample program\n"
    "Counter UDINT 0 4\n"
    "Mirror UDINT 4 4\n"
    "Version UDINT 8 4 ro\n"
    "Prog.Big ARRAY[0..2999]OF_BYTE 16 3000\n";

class TagSymbols : public ::testing::Test {
 protected:
  // One server serves the whole suite. Port 0 lets the system choose a free port, so the number
  // can be asked for only after the start. The look-up command is registered before the server
  // takes connections.
  static void SetUpTestSuite() {
    GdbServerSettings settings;
    settings.tcpPort = 0;
    GdbSetServerSettings(settings);
    ASSERT_EQ(GdbAddCommandTable(kKwSymServerCommands), 1u);
    ASSERT_EQ(GdbStartServer(), 1u);
    port_ = GdbGetServerPort();
  }
  // The server stops first, so that no connection can still be using the command table when it is
  // reset.
  static void TearDownTestSuite() {
    GdbStopServer();
    GdbResetCommandTables();
  }

  void SetUp() override {
    char path[] = "/tmp/kw_syms_XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    dir_ = path;
    snprintf(fake_.host.workingDir, sizeof(fake_.host.workingDir), "%s/", path);
    // The function pointers are filled in before the table is handed over, so that nothing can
    // call through an entry that is not set yet.
    fake_.api.KwGetRuntimeCount = RuntimeCount;
    fake_.api.KwGetRuntimeData = Runtime;
    fake_.api.GdbReplyData = GdbReplyData;
    KwModSetApi(&fake_.api);
    memset(g_data, 0, sizeof(g_data));
    g_runtime = RuntimeData{};
    g_runtime.data = g_data;
    g_runtime.dataSize = kDataSize;
    g_runtime.debugFile = g_debugFile;
    // The same id as in the header of kTable; tests change it to simulate another program being
    // loaded.
    g_runtime.imageId = 0xA001;
    g_runtime.loaded = 1;
    WriteTable(kTable);
    KwSym_Init();
  }

  void TearDown() override {
    // Workspaces are closed while the API and the files still exist. The API is withdrawn after
    // that, and the directory goes last.
    for (KwSymHandle ws : open_) KwSym_CloseWorkspace(ws);
    KwSymServerForget();
    KwModSetApi(nullptr);
    std::filesystem::remove_all(dir_);
  }

  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before the next look-up.
  void WriteTable(const std::string& text) { std::ofstream(dir_ + "/" + g_debugFile, std::ios::binary) << text; }

  // Port 0 stands for the suite's own server; tests with a scripted peer pass its port. The handle
  // is remembered for TearDown, so a test that closes the workspace itself has to clear open_.
  KwSymHandle Remote(uint16_t port = 0, uint32_t area = 0) {
    KwSymWorkspaceParams p{};
    p.kind = KWSYM_WORKSPACE_REMOTE;
    strcpy(p.host, "127.0.0.1");
    p.port = port != 0 ? port : port_;
    KwSymHandle ws = 0;
    EXPECT_EQ(KwSym_OpenWorkspace(area, &p, &ws), KWSYM_OK);
    open_.push_back(ws);
    return ws;
  }

  KwSymHandle Local() {
    KwSymWorkspaceParams p{};
    p.kind = KWSYM_WORKSPACE_LOCAL;
    // A local workspace reaches the symbols through the server's function table in this process
    // instead of a connection, so it needs no host or port.
    p.server = KwSymServerGetApi();
    KwSymHandle ws = 0;
    EXPECT_EQ(KwSym_OpenWorkspace(0, &p, &ws), KWSYM_OK);
    open_.push_back(ws);
    return ws;
  }

  // EXPECT instead of ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  static KwSymHandle Tag(KwSymHandle ws, const char* name) {
    KwSymHandle tag = 0;
    EXPECT_EQ(KwSym_GetGlobalTag(ws, name, &tag), KWSYM_OK) << name;
    return tag;
  }

  FakeExecApi fake_;
  std::string dir_;
  std::vector<KwSymHandle> open_;
  // Static, since the port is set once for the suite while each test gets a fixture object of its
  // own.
  static inline uint16_t port_ = 0;
};

TEST_F(TagSymbols, RemoteLookUp) {
  // Both kinds of workspace must give the same answers, so the same checks run over both.
  for (KwSymHandle ws : {Remote(), Local()}) {
    SCOPED_TRACE(ws);
    KwSymHandle tag = Tag(ws, "counter");
    char type[260];
    // The size is the room in the buffer on the way in. When the buffer is too small, it comes
    // back as the room needed.
    uint16_t size = sizeof(type);
    ASSERT_EQ(KwSym_GetTagDataType(tag, type, &size), KWSYM_OK);
    EXPECT_STREQ(type, "UDINT");
    uint32_t bytes = 0;
    ASSERT_EQ(KwSym_GetTagDataSize(tag, &bytes), KWSYM_OK);
    EXPECT_EQ(bytes, 4u);
    // 9 is neither of the two valid answers, so a call that succeeds without writing the flag is
    // noticed.
    uint8_t ro = 9;
    ASSERT_EQ(KwSym_IsTagReadOnly(tag, &ro), KWSYM_OK);
    EXPECT_EQ(ro, 0);
    ASSERT_EQ(KwSym_IsTagReadOnly(Tag(ws, "VERSION"), &ro), KWSYM_OK);
    EXPECT_EQ(ro, 1);
    // ARRAY[0..2999]OF_BYTE has 21 characters, so with its NUL it needs 22 bytes and cannot fit in
    // 5.
    size = 5;
    EXPECT_EQ(KwSym_GetTagDataType(Tag(ws, "Prog.Big"), type, &size), KWSYM_E_BUFFER);
    EXPECT_EQ(size, 22) << "the size needed, NUL included";
    KwSymHandle none = 0;
    EXPECT_EQ(KwSym_GetGlobalTag(ws, "Nothing", &none), KWSYM_E_NOT_FOUND);
    // An empty name is a wrong argument, not a name that was looked up and not found.
    EXPECT_EQ(KwSym_GetGlobalTag(ws, "", &none), KWSYM_E_ARGUMENT);
    // Failed look-ups are ordinary answers and leave the workspace usable.
    EXPECT_EQ(KwSym_IsValidWorkspace(ws), KWSYM_OK);
  }
}

TEST_F(TagSymbols, AddressesOfLocalTagsOnly) {
  void* address = nullptr;
  EXPECT_EQ(KwSym_GetTagAddress(Tag(Local(), "Mirror"), &address), KWSYM_OK);
  // Mirror has offset 4, so its address is the start of the data plus 4: the caller gets the real
  // memory, not a copy.
  EXPECT_EQ(address, g_data + 4);
  EXPECT_EQ(KwSym_GetTagAddress(Tag(Remote(), "Mirror"), &address), KWSYM_E_NOT_LOCAL);
}

// A group reads and writes the target's memory, also a tag larger than one
// IDE frame.
TEST_F(TagSymbols, GroupsReadAndWrite) {
  for (bool remote : {true, false}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    // Both rounds use the same memory. Without this, the second would find the Mirror value
    // written by the first, and the check that nothing is written yet would fail.
    memset(g_data, 0, sizeof(g_data));
    KwSymHandle ws = remote ? Remote() : Local();
    KwSymHandle counter = Tag(ws, "Counter"), mirror = Tag(ws, "Mirror"), big = Tag(ws, "Prog.Big");
    // Prog.Big goes into both groups, while Counter is only read and Mirror only written. That
    // makes Mirror the foreign tag for the read group.
    KwSymHandle reads = 0, writes = 0;
    ASSERT_EQ(KwSym_CreateGroup(ws, &reads), KWSYM_OK);
    ASSERT_EQ(KwSym_CreateGroup(ws, &writes), KWSYM_OK);
    ASSERT_EQ(KwSym_AddTagToGroup(reads, counter), KWSYM_OK);
    ASSERT_EQ(KwSym_AddTagToGroup(reads, big), KWSYM_OK);
    ASSERT_EQ(KwSym_AddTagToGroup(writes, mirror), KWSYM_OK);
    ASSERT_EQ(KwSym_AddTagToGroup(writes, big), KWSYM_OK);

    uint32_t value = 0;
    // Before the first ReadGroup there is no value to hand out, and the group says so instead of
    // giving zeros.
    EXPECT_EQ(KwSym_GetTagValueFromGroup_Ptr(reads, counter, &value, 4), KWSYM_E_NO_VALUE);
    LePut32(g_data, 0x10131B11);  // bytes that the IDE frames escape
    // The pattern repeats only every 256 bytes, so a piece of the large tag that lands at a
    // slightly wrong offset shows up in the comparison.
    for (int i = 0; i < 3000; ++i) g_data[16 + i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(KwSym_ReadGroup(reads), KWSYM_OK);
    ASSERT_EQ(KwSym_GetTagValueFromGroup_Ptr(reads, counter, &value, 4), KWSYM_OK);
    EXPECT_EQ(value, 0x10131B11u);
    std::vector<uint8_t> bigValue(3000);
    ASSERT_EQ(KwSym_GetTagValueFromGroup_Ptr(reads, big, bigValue.data(), 3000), KWSYM_OK);
    EXPECT_TRUE(std::equal(bigValue.begin(), bigValue.end(), g_data + 16));
    // The size must match the tag exactly; a shorter buffer does not get a part of the value.
    EXPECT_EQ(KwSym_GetTagValueFromGroup_Ptr(reads, counter, &value, 2), KWSYM_E_SIZE);
    EXPECT_EQ(KwSym_GetTagValueFromGroup_Ptr(reads, mirror, &value, 4), KWSYM_E_NOT_IN_GROUP);

    // Made only of 0x1B and 0x10, the escape and the frame start, so each byte of the value needs
    // escaping on the way out.
    const uint32_t mirrorValue = 0x1B1B1010;
    std::vector<uint8_t> pattern(3000, 0xA5);
    ASSERT_EQ(KwSym_SetTagValueIntoGroup_Ptr(writes, mirror, &mirrorValue, 4), KWSYM_OK);
    ASSERT_EQ(KwSym_SetTagValueIntoGroup_Ptr(writes, big, pattern.data(), 3000), KWSYM_OK);
    EXPECT_EQ(LeGet32(g_data + 4), 0u) << "staged, not written yet";
    ASSERT_EQ(KwSym_WriteGroup(writes), KWSYM_OK);
    EXPECT_EQ(LeGet32(g_data + 4), mirrorValue);
    // Prog.Big covers 16 up to 3015, so 3016 is the first byte that must stay untouched.
    EXPECT_TRUE(std::all_of(g_data + 16, g_data + 3016, [](uint8_t b) { return b == 0xA5; }));
    EXPECT_EQ(g_data[3016], 0) << "nothing beyond the tag";
  }
}

TEST_F(TagSymbols, StagingIsChecked) {
  KwSymHandle ws = Remote();
  KwSymHandle version = Tag(ws, "Version"), mirror = Tag(ws, "Mirror");
  KwSymHandle group = 0;
  ASSERT_EQ(KwSym_CreateGroup(ws, &group), KWSYM_OK);
  ASSERT_EQ(KwSym_AddTagToGroup(group, version), KWSYM_OK);
  ASSERT_EQ(KwSym_AddTagToGroup(group, mirror), KWSYM_OK);
  uint32_t v = 1;
  // A read-only tag may join a group, since it can still be read; the refusal comes when a value
  // is staged.
  EXPECT_EQ(KwSym_SetTagValueIntoGroup_Ptr(group, version, &v, 4), KWSYM_E_READ_ONLY);
  // The variable has only 4 bytes, so the size has to be refused before anything is copied.
  EXPECT_EQ(KwSym_SetTagValueIntoGroup_Ptr(group, mirror, &v, 8), KWSYM_E_SIZE);
  KwSymHandle other = 0;
  ASSERT_EQ(KwSym_CreateGroup(Local(), &other), KWSYM_OK);
  // Tags and groups belong together only within one workspace, even when both workspaces lead to
  // the same target.
  EXPECT_EQ(KwSym_AddTagToGroup(other, mirror), KWSYM_E_WORKSPACE);
}

// The table belongs to the loaded program: without a program, with the table
// of another one or with a broken table no tag is found; a new table is read
// as soon as it is there.
TEST_F(TagSymbols, TheTableOfTheLoadedProgramOnly) {
  KwSymHandle ws = Remote();
  KwSymHandle tag = 0;
  ASSERT_EQ(KwSym_GetGlobalTag(ws, "Counter", &tag), KWSYM_OK);
  // The program changes but the file does not: its header still says 0xA001, so the whole table no
  // longer counts.
  g_runtime.imageId = 0xB002;
  EXPECT_EQ(KwSym_GetGlobalTag(ws, "Counter", &tag), KWSYM_E_NO_SYMBOLS);
  WriteTable("KWSYMBOLS 1 0xB002\nFresh DINT 100 4\n");
  // The answer changes from no symbols to not found: the new table is already in use, and it has
  // no Counter.
  EXPECT_EQ(KwSym_GetGlobalTag(ws, "Counter", &tag), KWSYM_E_NOT_FOUND);
  EXPECT_EQ(KwSym_GetGlobalTag(ws, "Fresh", &tag), KWSYM_OK);
  // The file still fits the image id, but without a loaded program it is not used.
  g_runtime.loaded = 0;
  EXPECT_EQ(KwSym_GetGlobalTag(ws, "Fresh", &tag), KWSYM_E_NO_SYMBOLS);
  g_runtime.loaded = 1;
  // 8190 + 4 is 8194, past the 8192 bytes of the area. One bad entry refuses the whole table, so
  // Fresh is not found although its name is well formed.
  WriteTable("KWSYMBOLS 1 0xB002\nFresh DINT 8190 4\n");
  EXPECT_EQ(KwSym_GetGlobalTag(ws, "Fresh", &tag), KWSYM_E_NO_SYMBOLS);
  EXPECT_TRUE(fake_.LoggedContaining("PlcDebug0.bin refused, line 2: outside the DATA area"));
  std::filesystem::remove(dir_ + "/" + g_debugFile);
  EXPECT_EQ(KwSym_GetGlobalTag(ws, "Fresh", &tag), KWSYM_E_NO_SYMBOLS);
  // An area that the target does not have.
  KwSymHandle other = Remote(0, 3);
  // Opening a workspace for area 3 succeeds; the missing area shows only at the look-up.
  EXPECT_EQ(KwSym_GetGlobalTag(other, "Fresh", &tag), KWSYM_E_NO_SYMBOLS);
}

// The look-up command takes only well-formed requests.
TEST_F(TagSymbols, LookUpRequestsAreChecked) {
  ideclient::Client client;
  ASSERT_TRUE(client.Connect(port_));
  // Builds a request by hand: the command, two bytes of area with the low byte first, then the
  // name without a NUL. Area 300 is 0x012C and is sent as 0x2C, 0x01.
  auto ask = [&](const ideclient::Bytes& tail) {
    ideclient::Bytes p = ideclient::Text("symL");
    p.insert(p.end(), tail.begin(), tail.end());
    return client.Call(p);
  };
  struct {
    const char* name;
    ideclient::Bytes tail;
    uint8_t result;
  } cases[] = {
      {"no name", {0, 0}, KWSYM_E_ARGUMENT},
      {"no area", {}, KWSYM_E_ARGUMENT},
      {"NUL in the name", {0, 0, 'C', 0, 'x'}, KWSYM_E_ARGUMENT},
      {"name of 260 bytes",
       [] {
         // Two bytes of area plus 260 of name make 262.
         ideclient::Bytes b{0, 0};
         b.resize(262, 'a');
         return b;
       }(),
       KWSYM_E_ARGUMENT},
      {"area 300", {0x2C, 0x01, 'C', 'o', 'u', 'n', 't', 'e', 'r'}, KWSYM_E_NO_SYMBOLS},
      {"found", {0, 0, 'C', 'o', 'u', 'n', 't', 'e', 'r'}, KWSYM_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ideclient::Reply r = ask(c.tail);
    // The status of the frame is 0 even for a refused look-up, because the command itself was
    // carried out. The result of the look-up is the first data byte.
    ASSERT_EQ(r.status, 0);
    ASSERT_FALSE(r.data.empty());
    EXPECT_EQ(r.data[0], c.result);
    if (c.result == KWSYM_OK) {
      // A found tag is answered with 11 bytes, holding the result at 0, the address from 1 and the
      // size from 5, followed by the type name, here the 5 characters of UDINT.
      ASSERT_EQ(r.data.size(), 11u + 5u);
      EXPECT_EQ(LeGet32(&r.data[1]), AddressOf(g_data));
      EXPECT_EQ(LeGet32(&r.data[5]), 4u);
      EXPECT_EQ(std::string(r.data.begin() + 11, r.data.end()), "UDINT");
    }
  }
}

// A FIFO as the debug file is no table, and no look-up waits for its other
// end: neither the one that meets it nor those of other connections.
TEST_F(TagSymbols, AFifoAsTheDebugFileIsNotWaitedFor) {
  const std::string fifo = dir_ + "/" + g_debugFile;
  ASSERT_TRUE(kwtest::MakeFifo(fifo));
  // Two connections, so that a look-up stuck on one would also show whether it holds up the other.
  ideclient::Client first, second;
  ASSERT_TRUE(first.Connect(port_));
  ASSERT_TRUE(second.Connect(port_));
  ideclient::Bytes request = ideclient::Text("symL");
  request.insert(request.end(), {0, 0, 'C', 'o', 'u', 'n', 't', 'e', 'r'});
  ideclient::Reply replies[2];
  KwSymHandle tag = 0;
  // Starts as success, so the final check passes only if the local look-up really ran and failed.
  int32_t local = KWSYM_OK;
  // The remote and the local look-ups all run inside the guarded call, since each of them meets
  // the FIFO and must return on its own.
  EXPECT_TRUE(kwtest::ReturnsDespiteFifo(fifo, [&] {
    replies[0] = first.Call(request);
    replies[1] = second.Call(request);
    local = KwSym_GetGlobalTag(Local(), "Counter", &tag);
  }));
  for (const ideclient::Reply& r : replies) {
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.data.empty());
    EXPECT_EQ(r.data[0], KWSYM_E_NO_SYMBOLS);
  }
  EXPECT_EQ(local, KWSYM_E_NO_SYMBOLS);
}

TEST_F(TagSymbols, HandlesAreChecked) {
  KwSymHandle ws = Remote();
  KwSymHandle tag = Tag(ws, "Counter");
  KwSymHandle group = 0;
  ASSERT_EQ(KwSym_CreateGroup(ws, &group), KWSYM_OK);
  uint32_t size = 0;
  EXPECT_EQ(KwSym_GetTagDataSize(group, &size), KWSYM_E_HANDLE) << "a group is no tag";
  EXPECT_EQ(KwSym_ReadGroup(tag), KWSYM_E_HANDLE) << "a tag is no group";
  EXPECT_EQ(KwSym_GetTagDataSize(0, &size), KWSYM_E_HANDLE);
  EXPECT_EQ(KwSym_CloseTag(tag), KWSYM_OK);
  // A closed handle stays invalid: the second close is refused, and so is adding the tag to a
  // group.
  EXPECT_EQ(KwSym_CloseTag(tag), KWSYM_E_HANDLE);
  EXPECT_EQ(KwSym_AddTagToGroup(group, tag), KWSYM_E_HANDLE);
  KwSymHandle counter = Tag(ws, "Counter");
  ASSERT_EQ(KwSym_AddTagToGroup(group, counter), KWSYM_OK);
  ASSERT_EQ(KwSym_CloseWorkspace(ws), KWSYM_OK);
  // The group outlives its workspace as a handle. Reading reports the workspace as the cause, and
  // the group still has to be deleted on its own.
  EXPECT_EQ(KwSym_ReadGroup(group), KWSYM_E_WORKSPACE) << "the workspace was closed under the group";
  EXPECT_EQ(KwSym_IsValidWorkspace(ws), KWSYM_E_HANDLE);
  EXPECT_EQ(KwSym_DeleteGroup(group), KWSYM_OK);
  // The workspace is already closed, so TearDown must not close it again.
  open_.clear();

  KwSymWorkspaceParams p{};
  p.kind = KWSYM_WORKSPACE_LOCAL;
  p.server = 0;
  EXPECT_EQ(KwSym_OpenWorkspace(0, &p, &ws), KWSYM_E_SERVER);
  // A table that is present but has a wrong first field is refused in the same way as a missing
  // one.
  const KwSymServerApi wrong = {0x1234, 1, nullptr};
  p.server = AddressOf(&wrong);
  EXPECT_EQ(KwSym_OpenWorkspace(0, &p, &ws), KWSYM_E_SERVER);
  p.kind = 7;
  EXPECT_EQ(KwSym_OpenWorkspace(0, &p, &ws), KWSYM_E_ARGUMENT);
}

// A peer on 127.0.0.1 that plays the target with scripted answers: "+" for
// every frame, then the reply that the script makes of the payload.
class ScriptedPeer {
 public:
  using Script = std::function<ideclient::Bytes(const ideclient::Bytes& payload)>;
  // The zeroed address has port 0, so the system chooses one and getsockname reads it back. The
  // socket listens before the constructor returns, so a client can connect at once, and the thread
  // starts last because it uses the listener.
  explicit ScriptedPeer(Script script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(listener_, 1);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting the sockets down wakes the thread from accept or recv. They are closed only after the
  // join, so their numbers cannot be reused while the thread still has them.
  ~ScriptedPeer() {
    shutdown(listener_, SHUT_RDWR);
    if (connection_ >= 0) shutdown(connection_, SHUT_RDWR);
    thread_.join();
    close(listener_);
    if (connection_ >= 0) close(connection_);
  }
  uint16_t port() const { return port_; }

  // The reply as the target sends it, without an escape of its own.
  static ideclient::Bytes Reply(uint8_t status, const ideclient::Bytes& data) {
    return ideclient::EncodeReply(status, data, ideclient::Mode{});
  }

 private:
  // False when the client has closed the connection and on an error, which both end the serving
  // thread.
  bool Byte(uint8_t* b) { return recv(connection_, b, 1, 0) == 1; }
  // 0x1B announces a byte sent with bit 0x40 set, and clearing the bit restores it: 0x1B 0x50 is
  // read as 0x10.
  bool Unescaped(uint8_t* b) {
    if (!Byte(b)) return false;
    if (*b == 0x1B) {
      if (!Byte(b)) return false;
      *b &= ~0x40;
    }
    return true;
  }
  void Serve() {
    connection_ = accept(listener_, nullptr, nullptr);
    if (connection_ < 0) return;
    for (;;) {
      uint8_t b = 0;
      do {  // acknowledgements of the replies are skipped
        if (!Byte(&b)) return;
      } while (b != 0x10);
      uint8_t lo = 0, hi = 0;
      if (!Unescaped(&lo) || !Unescaped(&hi)) return;
      // The length comes low byte first and counts bytes after unescaping: 6, 0 announces the six
      // bytes of bufLen.
      ideclient::Bytes payload(lo | (hi << 8));
      for (auto& p : payload)
        if (!Unescaped(&p)) return;
      // The sum is read only to get past it; the peer does not check it.
      if (!Unescaped(&b)) return;  // the sum
      ideclient::Bytes out = {'+'};
      ideclient::Bytes reply = script_(payload);
      // Only shut down here, not closed: the destructor closes the descriptor after the join.
      if (reply.empty()) {  // the script ends the connection
        shutdown(connection_, SHUT_RDWR);
        return;
      }
      out.insert(out.end(), reply.begin(), reply.end());
      // Without MSG_NOSIGNAL, a client that has already gone would end the whole test program with
      // SIGPIPE.
      send(connection_, out.data(), out.size(), MSG_NOSIGNAL);
    }
  }

  Script script_;
  int listener_ = -1;
  int connection_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Whatever a peer answers, the library gives an error code and goes on.
TEST_F(TagSymbols, MisbehavingPeers) {
  // Answers the question for the buffer length with 0x0420, which is 1056, low byte first.
  // Anything else gets the empty answer that ends the connection.
  auto bufLen = [](const ideclient::Bytes& p) {
    return std::string(p.begin(), p.end()) == "bufLen" ? ScriptedPeer::Reply(0, {0x20, 0x04}) : ideclient::Bytes{};
  };
  // Builds a found answer whose size and type length are set freely. The length is not derived
  // from the type, so it can claim 40 characters where 4 follow.
  auto found = [](uint32_t size, uint8_t typeLength, const std::string& type) {
    ideclient::Bytes d = {0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, typeLength};
    LePut32(&d[5], size);
    for (char ch : type) d.push_back(static_cast<uint8_t>(ch));
    return ScriptedPeer::Reply(0, d);
  };
  struct Case {
    const char* name;
    std::function<ideclient::Bytes(const ideclient::Bytes&)> lookup;  // the answer to "symL"
    int32_t result;
  } cases[] = {
      {"size 0", [&](const ideclient::Bytes&) { return found(0, 4, "DINT"); }, KWSYM_E_PROTOCOL},
      {"huge size", [&](const ideclient::Bytes&) { return found(0x7FFFFFFF, 4, "DINT"); }, KWSYM_E_PROTOCOL},
      {"type longer than the reply", [&](const ideclient::Bytes&) { return found(4, 40, "DINT"); }, KWSYM_E_PROTOCOL},
      {"no type", [&](const ideclient::Bytes&) { return found(4, 0, ""); }, KWSYM_E_PROTOCOL},
      {"NUL in the type", [&](const ideclient::Bytes&) { return found(4, 4, std::string("DI\0T", 4)); },
       KWSYM_E_PROTOCOL},
      {"unknown result", [](const ideclient::Bytes&) { return ScriptedPeer::Reply(0, {99}); }, KWSYM_E_PROTOCOL},
      {"empty reply", [](const ideclient::Bytes&) { return ScriptedPeer::Reply(0, {}); }, KWSYM_E_PROTOCOL},
      {"unknown command", [](const ideclient::Bytes&) { return ScriptedPeer::Reply(2, {}); }, KWSYM_E_PROTOCOL},
      {"wrong sum",
       [](const ideclient::Bytes&) {
         // Flipping one bit of the last byte spoils the sum while the rest of the frame stays
         // correct.
         ideclient::Bytes r = ScriptedPeer::Reply(0, {0});
         r.back() ^= 0x01;
         return r;
       },
       KWSYM_E_LINK},
      {"connection closed", [](const ideclient::Bytes&) { return ideclient::Bytes{}; }, KWSYM_E_LINK},
      {"not found", [](const ideclient::Bytes&) { return ScriptedPeer::Reply(0, {KWSYM_E_NOT_FOUND}); },
       KWSYM_E_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer length is answered properly in every case, so that the workspace opens and the
    // misbehaviour starts with the look-up.
    ScriptedPeer peer([&](const ideclient::Bytes& p) {
      if (std::string(p.begin(), p.end()) == "bufLen") return bufLen(p);
      return c.lookup(p);
    });
    KwSymHandle ws = Remote(peer.port());
    KwSymHandle tag = 0;
    EXPECT_EQ(KwSym_GetGlobalTag(ws, "Counter", &tag), c.result);
    const bool linkBroken = c.result == KWSYM_E_LINK;
    // An answer that makes no sense fails only that call and the workspace stays valid. A wrong
    // sum or a lost connection makes the link itself unusable.
    EXPECT_EQ(KwSym_IsValidWorkspace(ws), linkBroken ? KWSYM_E_LINK : KWSYM_OK);
    // Closed here, while the peer of this round still exists, and then forgotten so that TearDown
    // does not close it a second time.
    KwSym_CloseWorkspace(ws);
    open_.clear();
  }
}

TEST_F(TagSymbols, TargetsThatCannotBeReached) {
  // A port where nobody listens.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // Bound but not listening: the port is reserved for this test, yet connecting to it is refused.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  KwSymWorkspaceParams p{};
  p.kind = KWSYM_WORKSPACE_REMOTE;
  strcpy(p.host, "127.0.0.1");
  p.port = ntohs(a.sin_port);
  KwSymHandle ws = 0;
  EXPECT_EQ(KwSym_OpenWorkspace(0, &p, &ws), KWSYM_E_CONNECT);
  // A peer that takes the connection but never answers.
  ASSERT_EQ(listen(s, 1), 0);
  // The system completes the connection from the backlog without any accept, so connecting works
  // and the failure is the answer that never comes.
  EXPECT_EQ(KwSym_OpenWorkspace(0, &p, &ws), KWSYM_E_PROTOCOL);
  close(s);
  // Port 0.
  p.port = 0;
  EXPECT_EQ(KwSym_OpenWorkspace(0, &p, &ws), KWSYM_E_CONNECT);
}

// A link that breaks while in use: the group read fails and the workspace
// says that it is no longer usable.
TEST_F(TagSymbols, ABrokenLinkMakesTheWorkspaceInvalid) {
  // Counts the requests that reach the peer, to show at the end that the last read sent none.
  int calls = 0;
  ScriptedPeer peer([&](const ideclient::Bytes& p) {
    ++calls;
    // Four bytes tell the commands apart; the minimum keeps a shorter payload from being read past
    // its end.
    std::string name(p.begin(), p.begin() + std::min<size_t>(p.size(), 4));
    if (name == "bufL") return ScriptedPeer::Reply(0, {0x20, 0x04});
    if (name == "symL") {
      // Result 0, address 0x1000, size 4 and a type of 4 characters: a valid tag, so that the
      // first failure is the memory read.
      ideclient::Bytes d = {0, 0, 0x10, 0, 0, 4, 0, 0, 0, 0, 4, 'D', 'I', 'N', 'T'};
      return ScriptedPeer::Reply(0, d);
    }
    return ideclient::Bytes{};  // the first memory read ends the connection
  });
  KwSymHandle ws = Remote(peer.port());
  KwSymHandle tag = Tag(ws, "Counter");
  KwSymHandle group = 0;
  ASSERT_EQ(KwSym_CreateGroup(ws, &group), KWSYM_OK);
  ASSERT_EQ(KwSym_AddTagToGroup(group, tag), KWSYM_OK);
  EXPECT_EQ(KwSym_ReadGroup(group), KWSYM_E_LINK);
  EXPECT_EQ(KwSym_IsValidWorkspace(ws), KWSYM_E_LINK);
  EXPECT_EQ(KwSym_ReadGroup(group), KWSYM_E_LINK) << "a broken link is not used again";
  // One request each for the buffer length, the look-up and the first read. The second read failed
  // without sending anything.
  EXPECT_EQ(calls, 3);
}

}  // namespace
