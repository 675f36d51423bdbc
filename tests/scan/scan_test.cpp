// Network scan service. Every case runs in a child process inside a network
// namespace of its own (root, unshare), with veth interfaces whose peers stay
// down: broadcasts never reach the machine's real interfaces. Without
// namespaces the cases are skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ide/IdeRuntimeAccess.h"
#include "ide/KwScan.h"
#include "kw_crc32.h"
#include "kw_shell.h"
#include "trace/KwLog.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The child's exit code for "cannot run here", which InNamespace turns into a skipped test. It
// must differ from the child's other codes: 0 for passed, 1 for failed checks and 3 for a failed
// file setup.
constexpr int kSkipCode = 77;
// Written into each request and bound by Peer: the service answers to the port named in the
// datagram, not to the sender's own port.
constexpr uint16_t kReplyPort = 6702;
constexpr uint16_t kIdePort = 5050;
// RunChild writes this into the cpuinfo file, and the cases expect the device id to be the CRC-32
// of these 16 characters without the terminating zero.
const char* kSerial = "00000000c0ffee42";

// ---- what the child checks -------------------------------------------------

std::string g_errors;
// Used instead of the gtest macros because the cases run in a forked child, whose test results the
// parent would not see. The texts gather in g_errors, and InNamespace sends them through a pipe. A
// failed check does not end the case, so code that depends on it has to test again, as the size
// checks before the field checks do.
void Check(bool ok, const std::string& what) {
  if (!ok) g_errors += what + "\n";
}

// The service logs while the case body runs, so the sink and LogCount both take this lock.
std::mutex g_logLock;
std::vector<std::string> g_log;
void LogSink(uint32_t, const char* text) {
  std::lock_guard<std::mutex> lock(g_logLock);
  g_log.emplace_back(text);
}
// Counts the lines that contain the text; a line with two occurrences counts once.
int LogCount(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_logLock);
  int n = 0;
  for (const auto& l : g_log) n += l.find(text) != std::string::npos;
  return n;
}

// Polls for up to 300 x 100 ms, about 30 s. The count covers the whole log since the child
// started, not only new lines, so a second restart has to be awaited with a higher number than the
// first.
bool WaitForLog(const std::string& text, int count) {
  for (int i = 0; i < 300 && LogCount(text) < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return LogCount(text) >= count;
}

// Runs the ip tool with an argument vector that needs the closing null pointer. The result is true
// only if the command could be run, its status yields an exit code and that code is 0.
bool Ip(std::initializer_list<const char*> args) {
  std::vector<const char*> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  int status = KwRunArgv(argv.data());
  uint32_t code = 0;
  return status >= 0 && KwShellExitCode(static_cast<uint32_t>(status), &code) && code == 0;
}

// An interface with an address; its veth peer stays down, so nothing leaves.
bool AddInterface(const char* name, const char* peer, const char* cidr) {
  // The order matters: the address and the link state need the device to exist, and && stops at
  // the first command that fails.
  return Ip({"link", "add", name, "type", "veth", "peer", "name", peer}) && Ip({"addr", "add", cidr, "dev", name}) &&
         Ip({"link", "set", name, "up"});
}

// A runtime record of the layout that the core fills.
uint8_t g_record[ide_rt::kRecordSize];
const char* g_targetId = "KW_TARGET_ARM";
const char* g_comm = "TCP:5050";
uint32_t OneRuntime() { return 1; }
void* Record(uint32_t) { return g_record; }

void FillRecord() {
  memset(g_record, 0, sizeof(g_record));
  // The record holds a pointer to the text, not the text: the four bytes copied are the pointer
  // itself, which takes a target with 32-bit pointers.
  memcpy(g_record + ide_rt::kTargetId, &g_targetId, 4);
  memcpy(g_record + ide_rt::kTargetComm, &g_comm, 4);
  g_record[ide_rt::kSourceAllowed] = 1;
  uint32_t image = 0xA1B2C3D4;
  memcpy(g_record + ide_rt::kImageId, &image, 4);
  memcpy(g_record + ide_rt::kAppName, "PumpCtrl12", 10);  // fills the field
  uint16_t major = 3, minor = 14;
  memcpy(g_record + ide_rt::kReleaseMajor, &major, 2);
  memcpy(g_record + ide_rt::kReleaseMinor, &minor, 2);
}

// What SetIp was last given and how often it was called. The case reads them only after it has
// waited for replies.
std::string g_setCurrent, g_setNew;
int g_setCalls = 0;
// Stands in for the set-address provider. Two null pointers only ask whether the function is
// supported; the 1 comes back in the discovery reply at offset 292, and the call is not counted. A
// real request returns 7, a value distinct from that 1, which the case looks for in the last byte
// of the set reply.
uint8_t SetIp(const char* current, const char* wanted) {
  if (current == nullptr && wanted == nullptr) return 1;
  g_setCalls++;
  g_setCurrent = current;
  g_setNew = wanted;
  return 7;
}

// The lookup handed to the service: it knows one name, and for others it returns 0 and leaves
// *function untouched.
uint32_t Find(const char* name, void** function) {
  if (strcmp(name, "KwScanSetIp") != 0) return 0;
  *function = reinterpret_cast<void*>(SetIp);
  return 1;
}

// Writes the low `width` bytes, lowest first: port 6702 is 0x1A2E and becomes 2E 1A. The vector
// must already reach to offset + width, as the index is not checked.
void PutLe(Bytes* b, size_t offset, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) (*b)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t Le32(const Bytes& b, size_t o) {
  // The top byte is cast before the shift: as a plain int, a byte of 0x80 or more, such as the A1
  // of the image id, would be shifted into the sign bit.
  return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<uint32_t>(b[o + 3]) << 24);
}
uint16_t Le16(const Bytes& b, size_t o) { return static_cast<uint16_t>(b[o] | (b[o + 1] << 8)); }
// Stops at the first zero but never reads beyond the field, so a text that fills its field comes
// back whole.
std::string TextAt(const Bytes& b, size_t o, size_t size) {
  return std::string(reinterpret_cast<const char*>(b.data() + o),
                     strnlen(reinterpret_cast<const char*>(b.data() + o), size));
}

// Builds a request with the magic number at 0, the version at 4, the vendor at 8 and the reply
// port at 136. The vendor must fit the 128 bytes from 8 to 135, since its length is not checked;
// the zero fill terminates a shorter one.
Bytes Discovery(uint32_t version, const std::string& vendor = "") {
  Bytes d(138, 0);
  PutLe(&d, 0, 0x106E3B4D, 4);
  PutLe(&d, 4, version, 4);
  memcpy(d.data() + 8, vendor.data(), vendor.size());
  PutLe(&d, 136, kReplyPort, 2);
  return d;
}

// The value at 4 is arbitrary and serves to show that the reply echoes it. The two address texts
// have 128 bytes each, at 144 and 272, which gives 272 + 128 = 400 bytes in all. The vendor field
// at 8 stays zero.
Bytes SetAddress(uint32_t deviceId, const std::string& current, const std::string& wanted) {
  Bytes d(400, 0);
  PutLe(&d, 0, 0x306E3B4D, 4);
  PutLe(&d, 4, 0x5A5A1234, 4);
  PutLe(&d, 136, deviceId, 4);
  PutLe(&d, 140, kReplyPort, 2);
  memcpy(d.data() + 144, current.data(), current.size());
  memcpy(d.data() + 272, wanted.data(), wanted.size());
  return d;
}

struct Reply {
  Bytes data;
  std::string from;
};

// The asking side of the scan protocol. One socket is bound to the reply port and only receives;
// the other sends the requests from whatever port the system picks. Answers thus arrive only if
// the service uses the port given in the request.
class Peer {
 public:
  Peer() {
    rx_ = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(rx_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    setsockopt(rx_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    // The address stays zero, which is INADDR_ANY, so replies are taken on every interface of the
    // namespace.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kReplyPort);
    Check(bind(rx_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0, "peer bind");
    tx_ = socket(AF_INET, SOCK_DGRAM, 0);
  }
  ~Peer() {
    close(rx_);
    close(tx_);
  }
  void Send(const Bytes& request) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(6660);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(tx_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  // Replies until none came for quietMs.
  std::vector<Reply> Collect(int quietMs) {
    std::vector<Reply> out;
    for (;;) {
      pollfd p{rx_, POLLIN, 0};
      // The waiting time starts anew with each datagram, so the whole call can last longer than
      // quietMs. A timeout and an error both end the collection.
      if (poll(&p, 1, quietMs) <= 0) return out;
      // Larger than the longest reply of 844 bytes, so an oversized reply is seen with its real
      // size instead of being cut to the expected one.
      uint8_t buffer[4096];
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = recvfrom(rx_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) return out;
      // inet_ntoa returns a static buffer that its next call overwrites; the string takes a copy
      // at once.
      out.push_back(Reply{Bytes(buffer, buffer + n), inet_ntoa(from.sin_addr)});
    }
  }
  // Sends discovery requests until `count` replies come in one round (the
  // listener may still be starting or restarting), then drops late replies.
  bool WaitReady(size_t count, int rounds = 40) {
    // With no replies at all, 40 rounds of 500 ms give the service about 20 s to come up.
    for (int i = 0; i < rounds; ++i) {
      Send(Discovery(2));
      if (Collect(500).size() >= count) {
        // Requests of earlier rounds may still be answered now; without this pause their replies
        // would be counted in the next Exchange.
        Collect(1000);
        return true;
      }
    }
    return false;
  }
  // One request: the replies that come until `count` are there (at most
  // 10 s) and none more for 700 ms.
  std::vector<Reply> Exchange(const Bytes& request, size_t count) {
    Send(request);
    std::vector<Reply> replies;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Short slices of 200 ms let the loop look at the deadline between them.
    while (replies.size() < count && std::chrono::steady_clock::now() < deadline) {
      auto more = Collect(200);
      replies.insert(replies.end(), more.begin(), more.end());
    }
    // Surplus replies are added to the result, so a check for exactly `count` also fails when the
    // service answers twice.
    auto late = Collect(700);
    replies.insert(replies.end(), late.begin(), late.end());
    return replies;
  }

 private:
  int rx_ = -1, tx_ = -1;
};

// ---- the child: namespace, interfaces, scan service -----------------------

struct ScanSetup {
  // Interface names separated by semicolons, as in "eth9;kww0".
  std::string ignore;
  // Puts an IP_KWSCAN.dat with four address bytes into the working directory before the service
  // starts.
  bool fixedAddressFile = false;
  bool fixedAddressFifo = false;  // a FIFO of that name instead
  std::string vendor;
};

// Builds the private network and the files, connects the service to the test doubles, starts it
// and runs the case body. Everything is set before the start, so the service meets the doubles
// from its first request on. Returns 0 when the body has run, even if checks failed; InNamespace
// then turns recorded errors into 1.
int RunChild(const ScanSetup& setup, const std::function<void(Peer&)>& body) {
  // Has to come before any thread is started: unshare moves only the calling thread, and threads
  // and ip commands started later inherit its namespace.
  if (unshare(CLONE_NEWNET) != 0) {
    fprintf(stderr, "no network namespace: %s\n", strerror(errno));
    return kSkipCode;
  }
  // In a new namespace even loopback is down, and the requests are sent over it.
  if (!Ip({"link", "set", "lo", "up"}) || !AddInterface("kwv0", "kwv0p", "10.77.0.1/24") ||
      !AddInterface("kww0", "kww0p", "10.78.0.1/24")) {
    fprintf(stderr, "cannot create veth interfaces in the namespace\n");
    return kSkipCode;
  }
  char dir[] = "/tmp/kw_scan_XXXXXX";
  // The case runs inside the new directory because IP_KWSCAN.dat is created under a relative name.
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 3;
  std::string cpuinfo = std::string(dir) + "/cpuinfo";
  if (FILE* f = fopen(cpuinfo.c_str(), "w")) {
    fprintf(f, "processor\t: 0\nHardware\t: BCM2835\nSerial\t\t: %s\n", kSerial);
    fclose(f);
  }
  if (setup.fixedAddressFile) {
    FILE* f = fopen("IP_KWSCAN.dat", "wb");
    // In the order in which the address is written, as AddressAt reads it back from the reply.
    const uint8_t fixed[4] = {192, 168, 0, 10};
    fwrite(fixed, 1, 4, f);
    fclose(f);
  }
  if (setup.fixedAddressFifo && mkfifo("IP_KWSCAN.dat", 0600) != 0) return 3;
  KwLogSetSink(LogSink);
  FillRecord();
  IdeSetRuntimeAccess(OneRuntime, Record);
  KwScanSetFunctionLookup(Find);
  // The second source does not exist, so the device id has to come from the serial number in the
  // cpuinfo file.
  KwScanSetIdentitySources(cpuinfo.c_str(), "/nonexistent");
  KwScanSettings settings;
  strncpy(settings.vendor, setup.vendor.c_str(), sizeof(settings.vendor) - 1);
  strncpy(settings.ignoreList, setup.ignore.c_str(), sizeof(settings.ignoreList) - 1);
  settings.ideTcpPort = kIdePort;
  KwScanSetSettings(settings);
  Check(KwScanServer_Start() == 1, "start");
  {
    Peer peer;
    body(peer);
  }
  // The service is still running here; the _exit in InNamespace ends it together with the process.
  const char* argv[] = {"rm", "-rf", dir, nullptr};
  KwRunArgv(argv);
  return 0;
}

// Forks, runs the case in the child and reports its findings here.
void InNamespace(const ScanSetup& setup, const std::function<void(Peer&)>& body) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Empties the stdio buffers first, so the child does not inherit a copy of output still pending
  // in the parent.
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    int code = RunChild(setup, body);
    if (code == 0 && !g_errors.empty()) code = 1;
    (void)!write(pipeFds[1], g_errors.data(), g_errors.size());
    // Ends the child without static destructors or exit handlers, which belong to the parent's
    // test run and could interfere with the running service.
    _exit(code);
  }
  // The parent must give up its own write end: while it is open, read would never report the end
  // of the pipe, and each case would last until the deadline.
  close(pipeFds[1]);
  std::string errors;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  for (;;) {
    pollfd p{pipeFds[0], POLLIN, 0};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      kill(child, SIGKILL);
      errors += "child did not end within 180 s\n";
      break;
    }
    // A timeout or an interrupted poll goes round again, where the remaining time is computed anew
    // and an expired deadline kills the child.
    if (poll(&p, 1, left) <= 0) continue;
    char buffer[1024];
    ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
    // Zero means that the write end is closed, normally because the child has ended.
    if (n <= 0) break;
    errors.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Tested before the expectations, since the skip code is not 0 and would count as a failure.
  // GTEST_SKIP also returns from this function.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSkipCode) {
    GTEST_SKIP() << "network namespaces with veth interfaces are not available "
                    "(needs root and unshare)";
  }
  // Both checks are needed: a child that crashes or is killed may leave no text, and the texts say
  // which checks failed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(errors, "");
}

bool HasReplyFrom(const std::vector<Reply>& replies, const std::string& address) {
  for (const auto& r : replies) {
    if (r.from == address) return true;
  }
  return false;
}

// Prints the four bytes in the order they are stored, so the address is expected in network byte
// order.
std::string AddressAt(const Bytes& b, size_t o) {
  char text[32];
  snprintf(text, sizeof(text), "%u.%u.%u.%u", b[o], b[o + 1], b[o + 2], b[o + 3]);
  return text;
}

// ---- cases -----------------------------------------------------------------

TEST(KwScan, DiscoveryRepliesOncePerAddressInBothForms) {
  InNamespace(ScanSetup{}, [](Peer& peer) {
    Check(peer.WaitReady(2), "ready");
    auto longReplies = peer.Exchange(Discovery(2), 2);
    Check(longReplies.size() == 2, "two long replies, got " + std::to_string(longReplies.size()));
    Check(HasReplyFrom(longReplies, "10.77.0.1") && HasReplyFrom(longReplies, "10.78.0.1"), "one per address");
    for (const auto& r : longReplies) {
      const Bytes& b = r.data;
      // 844 is a head of 304 bytes and one runtime entry of 540. The size is checked first because
      // the reads below do not check their offsets.
      if (b.size() != 844) {
        Check(false, "long reply size " + std::to_string(b.size()));
        continue;
      }
      Check(Le32(b, 0) == 0x206E3B4D && Le32(b, 4) == 2 && Le32(b, 136) == 1, "long header");
      Check(AddressAt(b, 140) == r.from, "address of the interface at 140");
      // Unlike the other numbers read here: 5050 is 0x13BA, so 13 comes first and BA second.
      Check(b[144] == (kIdePort >> 8) && b[145] == (kIdePort & 0xFF), "IDE port big-endian");
      Check(TextAt(b, 156, 128) == "ARM32_VFP2", "processor text");
      Check(Le32(b, 284) == 1, "runtime count");
      Check(Le32(b, 288) == KwCrc32(kSerial, strlen(kSerial)), "device id");
      Check(b[292] == 1, "set-address support flag");
      // Start of the runtime entry. In the short form it starts at 300.
      const size_t k = 304;
      Check(TextAt(b, k, 128) == g_targetId && TextAt(b, k + 128, 128) == g_comm, "runtime texts");
      // Nine 16-bit numbers fill the entry from 256 to 273, directly before the source flag at
      // 274.
      const uint16_t numbers[9] = {65000, 65001, 65002, 65004, 65007, 65008, 65009, 65010, 65011};
      for (int i = 0; i < 9; ++i)
        Check(Le16(b, k + 256 + 2 * i) == numbers[i], "parameter number " + std::to_string(i));
      Check(b[k + 274] == 1, "source flag");
      Check(Le32(b, k + 276) == 0xA1B2C3D4, "image id");
      // The name fills its ten bytes in the record without a terminator; the reply must carry a
      // zero after it, at 280 + 10.
      Check(std::string(reinterpret_cast<const char*>(b.data() + k + 280), 10) == "PumpCtrl12" && b[k + 290] == 0,
            "application name");
      Check(Le16(b, k + 408) == 3 && Le16(b, k + 410) == 14, "release");
      // The last field of the entry: 412 + 128 = 540.
      Check(TextAt(b, k + 412, 128) == "(no label)", "label");
    }
    auto shortReplies = peer.Exchange(Discovery(1), 2);
    Check(shortReplies.size() == 2, "two short replies");
    for (const auto& r : shortReplies) {
      Check(r.data.size() == 580, "short reply size " + std::to_string(r.data.size()));
      if (r.data.size() != 580) continue;
      // The short form has 0 at 288, where the long form carries the device id. The image id is
      // its last field: 300 + 276 + 4 = 580.
      Check(Le32(r.data, 4) == 1 && Le32(r.data, 288) == 0 && Le32(r.data, 300 + 276) == 0xA1B2C3D4, "short form");
    }
    peer.Send(Discovery(0));
    Check(peer.Collect(1500).empty(), "version 0 gets no reply");
  });
}

TEST(KwScan, BadRequestsAreIgnored) {
  ScanSetup setup;
  setup.vendor = "ACME";
  InNamespace(setup, [](Peer& peer) {
    Check(peer.WaitReady(2), "ready");
    Bytes shortRequest = Discovery(2);
    // One byte less than the 136 that the service accepts as the shortest datagram.
    shortRequest.resize(135);
    Bytes wrongMagic = Discovery(2);
    // The magic number of a discovery reply, which must not be answered as if it were a request.
    PutLe(&wrongMagic, 0, 0x206E3B4D, 4);
    int wrongBefore = LogCount("!!! wrong packet received");
    peer.Send(shortRequest);
    peer.Send(wrongMagic);
    peer.Send(Discovery(2, "OTHER"));
    Check(peer.Collect(1500).empty(), "no replies to bad requests");
    // Three bad requests but two log lines: the datagram that is too short is dropped without this
    // message.
    Check(LogCount("!!! wrong packet received") - wrongBefore == 2, "wrong magic and vendor logged");
    Check(peer.Exchange(Discovery(2, "ACME"), 2).size() == 2, "matching vendor answered");
    Bytes noPort = Discovery(2);
    // Long enough to be accepted, but it ends just before the port field at 136.
    noPort.resize(136);  // the reply port reads as 0
    peer.Send(noPort);
    // Nothing can be received for the request without a port, so the check is that the next normal
    // one still gets exactly two replies.
    Check(peer.Exchange(Discovery(2), 2).size() == 2, "still answering");
  });
}

TEST(KwScan, SetAddressGoesToTheProviderForThisDeviceOnly) {
  InNamespace(ScanSetup{}, [](Peer& peer) {
    Check(peer.WaitReady(2), "ready");
    const uint32_t id = KwCrc32(kSerial, strlen(kSerial));
    Check(ScanDeviceId() == id, "device id");
    peer.Send(SetAddress(id + 1, "10.77.0.1", "10.77.0.9"));
    // Also shows that the support queries made for the discovery replies are not counted as calls.
    Check(peer.Collect(1500).empty() && g_setCalls == 0, "other device ignored");
    auto replies = peer.Exchange(SetAddress(id, "10.77.0.1", "10.77.0.9"), 2);
    Check(replies.size() == 2, "one reply per address");
    for (const auto& r : replies) {
      const Bytes& b = r.data;
      if (b.size() != 397) {
        Check(false, "set reply size " + std::to_string(b.size()));
        continue;
      }
      Check(Le32(b, 0) == 0x406E3B4D && Le32(b, 4) == 0x5A5A1234 && Le32(b, 136) == id, "set reply header");
      Check(TextAt(b, 140, 128) == "10.77.0.1" && TextAt(b, 268, 128) == "10.77.0.9", "address texts");
      Check(b[396] == 7, "provider result");
    }
    // The address is set once per request, although the reply goes out once per interface address.
    Check(g_setCalls == 1 && g_setCurrent == "10.77.0.1" && g_setNew == "10.77.0.9", "provider called once");
    // Two lines, because the request for the other device is logged too, before it is ignored.
    Check(LogCount("** KwScan(intf 0): set-address request from 127.0.0.1 for device") == 2,
          "every set-address request logged with its sender");
  });
}

TEST(KwScan, FixedAddressFileAndIgnoreList) {
  ScanSetup setup;
  setup.fixedAddressFile = true;
  // The first name does not exist and the second does, so the service has to look beyond the first
  // entry of the list.
  setup.ignore = "eth9;kww0";
  InNamespace(setup, [](Peer& peer) {
    Check(peer.WaitReady(1), "ready");
    auto replies = peer.Exchange(Discovery(2), 1);
    Check(replies.size() == 1 && HasReplyFrom(replies, "10.77.0.1"), "ignored interface gets no reply");
    // The file changes only the address inside the reply; the datagram itself still comes from
    // 10.77.0.1.
    for (const auto& r : replies) Check(AddressAt(r.data, 140) == "192.168.0.10", "fixed address at 140");
  });
}

// A FIFO as the fixed-address file is not waited for: the service answers
// with the address of each interface.
TEST(KwScan, AFifoAsTheFixedAddressFileIsNotWaitedFor) {
  ScanSetup setup;
  // Opening a FIFO for reading normally blocks until a writer opens it, and here none ever does; a
  // service that waited would not pass WaitReady.
  setup.fixedAddressFifo = true;
  InNamespace(setup, [](Peer& peer) {
    Check(peer.WaitReady(2), "ready");
    auto replies = peer.Exchange(Discovery(2), 2);
    Check(replies.size() == 2, "two replies, got " + std::to_string(replies.size()));
    for (const auto& r : replies) {
      Check(r.data.size() == 844 && AddressAt(r.data, 140) == r.from, "the interface's own address at 140");
    }
  });
}

TEST(KwScan, ListenerRestartsWhenAddressesChange) {
  InNamespace(ScanSetup{}, [](Peer& peer) {
    Check(peer.WaitReady(2), "ready");
    Check(AddInterface("kwx0", "kwx0p", "10.79.0.1/24"), "third interface");
    // The old listener may still answer for the new list until the watcher
    // has restarted it: wait for the new listener first.
    Check(WaitForLog("listening ...", 2), "listener restarted");
    Check(peer.WaitReady(3), "ready with three addresses");
    auto replies = peer.Exchange(Discovery(2), 3);
    Check(replies.size() == 3 && HasReplyFrom(replies, "10.79.0.1"), "the new address answers");
    // The text includes the two spaces between the numbers, and one change must be reported once.
    Check(LogCount("** KwScan: num interfaces differ (old = 2  new = 3)") == 1, "change logged");
    // Deleting one end of a veth pair removes its peer as well, so kwx0p needs no command of its
    // own.
    Check(Ip({"link", "del", "kwx0"}), "remove interface");
    // The third line in total: the first start, the restart for the added address and this one.
    Check(WaitForLog("listening ...", 3), "listener restarted again");
    Check(peer.WaitReady(2), "ready with two addresses");
    replies = peer.Exchange(Discovery(2), 2);
    Check(replies.size() == 2 && !HasReplyFrom(replies, "10.79.0.1"), "removed address no longer answers");
  });
}

}  // namespace
