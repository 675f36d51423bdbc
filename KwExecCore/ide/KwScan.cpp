// Network scan service: discovery replies and set-address requests over UDP.
#include "ide/KwScan.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "ide/IdeCommon.h"
#include "ide/IdeRuntimeAccess.h"
#include "kw_crc32.h"
#include "kw_file.h"
#include "kw_join.h"
#include "trace/KwLog.h"

namespace {

// The four values differ only in the top byte, which little-endian order puts last: a discovery
// request begins 4D 3B 6E 10, its reply 4D 3B 6E 20.
constexpr uint32_t kMagicDiscovery = 0x106E3B4D;
constexpr uint32_t kMagicReply = 0x206E3B4D;
constexpr uint32_t kMagicSetAddress = 0x306E3B4D;
constexpr uint32_t kMagicSetReply = 0x406E3B4D;
// Magic (4), version (4) and vendor filter (128). Fields from byte 136 on may lie beyond the
// datagram and then read as zero.
constexpr size_t kMinRequest = 136;
constexpr size_t kMaxAddresses = 20;
constexpr size_t kReceiveSize = 2000;
// A reply is one header plus one block per runtime: with two runtimes the long form has 304 + 2 *
// 540 = 1384 bytes, the short one 300 + 2 * 280 = 860.
constexpr size_t kLongHeader = 304;
constexpr size_t kLongBlock = 540;
constexpr size_t kShortHeader = 300;
constexpr size_t kShortBlock = 280;
constexpr size_t kSetReplySize = 397;
constexpr int kPollMs = 250;

using SetIpFn = uint8_t (*)(const char* currentAddress, const char* newAddress);

// The threads read this without a lock, so it must be set before KwScanServer_Start.
KwScanSettings g_cfg;
std::atomic<KwScanFindFunctionFn> g_find{nullptr};
std::string g_cpuInfoPath = "/proc/cpuinfo";
std::string g_machineIdPath = "/etc/machine-id";

SetIpFn g_setIp = nullptr;
std::recursive_mutex g_mutex;       // held while a request is answered
std::vector<uint32_t> g_addresses;  // network byte order, under g_mutex
// Reply templates, sized once by BuildTemplates and then patched in place under g_mutex before
// each discovery reply.
std::vector<uint8_t> g_long;
std::vector<uint8_t> g_short;
uint32_t g_runtimes = 0;
// When true, the four bytes from IP_KWSCAN.dat go into the replies in place of the interface
// address.
bool g_haveFixedAddress = false;
uint8_t g_fixedAddress[4] = {};
uint32_t g_deviceId = 0;
// The handlers parse this buffer without a lock; the listener and the test entry must therefore
// not use it at the same time.
uint8_t g_rx[kReceiveSize];

std::atomic<bool> g_started{false};
std::atomic<bool> g_running{false};
// Set by a failing listener or by the watcher after an address change; only the watcher consumes
// it, so a listener does not have to join itself.
std::atomic<bool> g_restart{false};
std::atomic<bool> g_listenerStop{false};
pthread_t g_listener{};
bool g_listenerJoinable = false;  // written by the start and then the watcher only

// A text field of `size` bytes: at most size - 1 characters, zero-filled.
void PutText(uint8_t* p, size_t size, const char* text) {
  memset(p, 0, size);
  // Stopping at size - 1 leaves the last byte zero as terminator. The size must be at least 1, and
  // a null text leaves the field empty.
  if (text != nullptr) memcpy(p, text, strnlen(text, size - 1));
}

// For " 00ab\n" the first kept index is 1 and the last 4, so substr(1, 4) gives "00ab"; a blank
// line gives an empty string.
std::string TrimmedLine(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

std::string DeviceIdentity() {
  char line[256];
  if (FILE* f = fopen(g_cpuInfoPath.c_str(), "re")) {
    std::string serial;
    while (fgets(line, sizeof(line), f) != nullptr) {
      if (strncmp(line, "Serial", 6) != 0) continue;
      const char* colon = strchr(line, ':');
      if (colon != nullptr) serial = TrimmedLine(colon + 1);
      // Only the first "Serial" line counts. If it has no colon or no value, the machine id file
      // is tried next.
      break;
    }
    fclose(f);
    if (!serial.empty()) return serial;
  }
  if (FILE* f = fopen(g_machineIdPath.c_str(), "re")) {
    std::string id;
    if (fgets(line, sizeof(line), f) != nullptr) id = TrimmedLine(line);
    fclose(f);
    return id;
  }
  return "";
}

// Matches whole tokens exactly, without trimming blanks. For "eth1;wlan0" the tokens start at 0
// and 5, then start becomes 11, past the length of 10, and the loop ends. Empty tokens are
// skipped.
bool OnIgnoreList(const char* name, const char* address) {
  const char* list = g_cfg.ignoreList;
  size_t length = strnlen(list, sizeof(g_cfg.ignoreList));
  size_t start = 0;
  while (start <= length) {
    size_t end = start;
    while (end < length && list[end] != ';') ++end;
    std::string token(list + start, end - start);
    if (!token.empty() && (token == name || token == address)) return true;
    start = end + 1;
  }
  return false;
}

// Keeps the order of the system's list, because the watcher compares whole vectors. A failed query
// gives an empty list, the same as having no usable interface.
std::vector<uint32_t> ReadAddresses() {
  std::vector<uint32_t> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (ifaddrs* i = list; i != nullptr && result.size() < kMaxAddresses; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[NI_MAXHOST];
    int rc = getnameinfo(i->ifa_addr, sizeof(sockaddr_in), text, sizeof(text), nullptr, 0, NI_NUMERICHOST);
    if (rc != 0) {
      KwLog(KW_LOG_BASIC, "** KwScanServer error getnameinfo: err=%s\n", gai_strerror(rc));
      continue;
    }
    if (strcmp(text, "127.0.0.1") == 0 || OnIgnoreList(i->ifa_name, text)) continue;
    // Stays in network byte order, so it can be copied unchanged into a socket address or a reply.
    result.push_back(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
  }
  freeifaddrs(list);
  return result;
}

// Returns a copy, so the watcher can compare and sleep without holding the mutex.
std::vector<uint32_t> CurrentAddresses() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return g_addresses;
}

void SetAddresses(std::vector<uint32_t> addresses) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_addresses = std::move(addresses);
}

// Needs g_runtimes to be set already. Bytes 140 to 143 stay zero here; RefreshTemplates fills them
// for each address.
void FillHeader(std::vector<uint8_t>& t, uint32_t version) {
  uint8_t* p = t.data();
  LePut32(p, kMagicReply);
  LePut32(p + 4, version);
  PutText(p + 8, 128, g_cfg.vendor);
  LePut32(p + 136, 1);
  // Port 8000 (0x1F40) is stored as 1F 40, unlike the little-endian numbers around it.
  p[144] = static_cast<uint8_t>(g_cfg.ideTcpPort >> 8);  // big-endian
  p[145] = static_cast<uint8_t>(g_cfg.ideTcpPort);
  PutText(p + 156, 128, "ARM32_VFP2");
  LePut32(p + 284, g_runtimes);
}

// The fixed part of a runtime block; the short block is the first 280 bytes
// of the long one.
void FillBlock(uint8_t* b, uint32_t rt) {
  // Without a record the texts and the flag stay zero, but the port numbers below are still
  // written.
  const uint8_t* record = IdeRuntimeRecord(rt);
  if (record != nullptr) {
    PutText(b, 128, ide_rt::Read<const char*>(record, ide_rt::kTargetId));
    PutText(b + 128, 128, ide_rt::Read<const char*>(record, ide_rt::kTargetComm));
    b[274] = record[ide_rt::kSourceAllowed];
  }
  // Runtime 1 gets 65030, 65031, 65032, 65034, 65037 and so on up to 65041. The nine 16-bit values
  // fill bytes 256 to 273, directly before the flag at 274.
  const uint16_t base = static_cast<uint16_t>(65000 + 30 * rt);
  static const uint16_t kSteps[9] = {0, 1, 2, 4, 7, 8, 9, 10, 11};
  for (int i = 0; i < 9; ++i) LePut16(b + 256 + 2 * i, static_cast<uint16_t>(base + kSteps[i]));
}

void BuildTemplates(uint8_t support) {
  // The count is frozen here. RefreshTemplates loops over this stored value, so its writes stay
  // inside the buffers even if the core's count changes later.
  g_runtimes = IdeRuntimeCount();
  g_long.assign(kLongHeader + kLongBlock * g_runtimes, 0);
  g_short.assign(kShortHeader + kShortBlock * g_runtimes, 0);
  FillHeader(g_long, 2);
  FillHeader(g_short, 1);
  LePut32(g_long.data() + 288, g_deviceId);
  g_long[292] = support;
  for (uint32_t rt = 0; rt < g_runtimes; ++rt) {
    FillBlock(g_long.data() + kLongHeader + kLongBlock * rt, rt);
    FillBlock(g_short.data() + kShortHeader + kShortBlock * rt, rt);
  }
}

// Rewrites the fields that can differ between two replies: address, image id, application name and
// release. It changes shared buffers, so the caller holds g_mutex.
void RefreshTemplates(uint32_t address) {
  const uint8_t* bytes = g_haveFixedAddress ? g_fixedAddress : reinterpret_cast<const uint8_t*>(&address);
  memcpy(g_long.data() + 140, bytes, 4);
  memcpy(g_short.data() + 140, bytes, 4);
  for (uint32_t rt = 0; rt < g_runtimes; ++rt) {
    uint8_t* lb = g_long.data() + kLongHeader + kLongBlock * rt;
    uint8_t* sb = g_short.data() + kShortHeader + kShortBlock * rt;
    // Looked up again for each reply, so a record that has appeared or gone since the templates
    // were built is taken into account.
    const uint8_t* record = IdeRuntimeRecord(rt);
    uint32_t imageId = record != nullptr ? ide_rt::Read<uint32_t>(record, ide_rt::kImageId) : 0;
    LePut32(lb + 276, imageId);
    LePut32(sb + 276, imageId);
    // Clears 11 bytes but copies at most 10, so a name that uses all ten characters still ends in
    // a zero.
    memset(lb + 280, 0, 11);
    if (record != nullptr) {
      memcpy(lb + 280, record + ide_rt::kAppName, 10);
      LePut16(lb + 408, ide_rt::Read<uint16_t>(record, ide_rt::kReleaseMajor));
      LePut16(lb + 410, ide_rt::Read<uint16_t>(record, ide_rt::kReleaseMinor));
    } else {
      LePut16(lb + 408, 0);
      LePut16(lb + 410, 0);
    }
    // 412 + 128 = 540, so this field ends exactly at the end of the long block.
    PutText(lb + 412, 128, "(no label)");
  }
}

// The replies leave from the given address: the socket is bound to it by
// connecting, so that the limited broadcast goes out of its interface.
bool Associate(int tx, uint32_t address, uint16_t port) {
  // AF_UNSPEC dissolves the association left by the previous address, so that the next connect
  // selects the source address afresh. Connecting a UDP socket sends nothing.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  connect(tx, &unspecified, sizeof(unspecified));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = address;
  return connect(tx, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
}

void Broadcast(int tx, const uint8_t* data, size_t length, uint16_t port) {
  // The destination given to sendto overrides the connected one for this datagram. The send result
  // is ignored, so a failed send does not keep the remaining addresses from being served.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  (void)sendto(tx, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// Where the replies go: the listener's sending socket, or the test entry's
// receiver of the replies (then `tx` is not used).
struct Outlet {
  int tx = -1;
  const KwScanTestNetwork* test = nullptr;
};

// Sends `reply` (or the discovery template chosen by `version`) once per
// address; false when the socket could not be associated.
bool AnswerPerAddress(int intf, const Outlet& out, uint16_t port, uint32_t version, const uint8_t* reply,
                      size_t replyLength) {
  // The caller holds g_mutex, otherwise the watcher could replace the list during the loop. An
  // empty list sends nothing and counts as success.
  for (uint32_t address : g_addresses) {
    if (out.test == nullptr && !Associate(out.tx, address, port)) {
      KwLog(KW_LOG_BASIC, "!! KwScan(intf %d): !!! connect FAILED errno %d", intf, errno);
      return false;
    }
    const uint8_t* data = reply;
    size_t length = replyLength;
    if (reply == nullptr) {
      RefreshTemplates(address);
      // Version 1 selects the short form; any other version that gets here selects the long one.
      const std::vector<uint8_t>& t = version == 1 ? g_short : g_long;
      data = t.data();
      length = t.size();
    }
    if (out.test != nullptr) {
      // For discovery the data points into the shared template, which the pass for the next
      // address overwrites.
      out.test->sent(out.test->context, address, port, data, length);
    } else {
      Broadcast(out.tx, data, length, port);
    }
  }
  return true;
}

bool HandleDiscovery(int intf, const Outlet& out) {
  uint32_t version = LeGet32(g_rx + 4);
  // Version 0 is dropped without a reply; returning true keeps the listener running.
  if (version == 0) return true;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // The requester names its reply port at byte 136, little-endian. A request of exactly 136 bytes
  // yields port 0.
  return AnswerPerAddress(intf, out, LeGet16(g_rx + 136), version, nullptr, 0);
}

// Anyone on the network may send this request (the peers' protocol has no
// credentials): every one is logged with its sender.
bool HandleSetAddress(int intf, const Outlet& out, const char* sender) {
  const uint32_t deviceId = LeGet32(g_rx + 136);
  KwLog(KW_LOG_BASIC, "** KwScan(intf %d): set-address request from %s for device %08X", intf, sender, deviceId);
  // A request for another device is no failure, so the listener simply goes on.
  if (deviceId != g_deviceId) return true;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  char current[128] = {};
  char wanted[128] = {};
  // Copying 127 bytes into zeroed 128-byte buffers guarantees a terminator even when the field on
  // the wire has none.
  memcpy(current, g_rx + 144, 127);
  memcpy(wanted, g_rx + 272, 127);
  uint8_t reply[kSetReplySize] = {};
  LePut32(reply, kMagicSetReply);
  // Echoes the version and vendor fields, bytes 4 to 135, as the requester sent them.
  memcpy(reply + 4, g_rx + 4, 4);
  memcpy(reply + 8, g_rx + 8, 128);
  LePut32(reply + 136, g_deviceId);
  PutText(reply + 140, 128, current);
  PutText(reply + 268, 128, wanted);
  // The function runs before the reply goes out, because its result is the last byte, 268 + 128 =
  // 396. Without a function the result is 0. g_mutex stays held, so the reply still uses the
  // address list from before the call.
  reply[396] = g_setIp != nullptr ? g_setIp(current, wanted) : 0;
  return AnswerPerAddress(intf, out, LeGet16(g_rx + 140), 0, reply, sizeof(reply));
}

// One received datagram of n bytes in g_rx (zero beyond them) from `sender`
// (dotted address): ignored when short or not ours, else answered. False when
// answering failed.
bool HandleReceived(int intf, const Outlet& out, size_t n, const char* sender) {
  if (n < kMinRequest) return true;
  uint32_t magic = LeGet32(g_rx);
  // One byte more than the field, so a filter that fills all 128 bytes is still terminated.
  char filter[129] = {};
  memcpy(filter, g_rx + 8, 128);
  // An empty filter addresses every vendor; otherwise the whole vendor text must match, not just a
  // prefix.
  if ((magic != kMagicDiscovery && magic != kMagicSetAddress) ||
      (filter[0] != '\0' && strncmp(filter, g_cfg.vendor, 128) != 0)) {
    KwLog(KW_LOG_BASIC, "!! KwScan(intf %d): !!! wrong packet received", intf);
    return true;
  }
  return magic == kMagicDiscovery ? HandleDiscovery(intf, out) : HandleSetAddress(intf, out, sender);
}

// What the answers need: the set-address function, the device id, the fixed
// address and the reply templates.
void PrepareAnswers() {
  // BuildTemplates comes last because it copies the device id and the support flag into the long
  // template.
  void* function = nullptr;
  KwScanFindFunctionFn find = g_find.load();
  if (find != nullptr && find("KwScanSetIp", &function) != 0) g_setIp = reinterpret_cast<SetIpFn>(function);
  g_deviceId = ScanDeviceId();
  if (FILE* f = KwFopenRegularFile("IP_KWSCAN.dat", "rb")) {
    // Exactly four raw bytes are needed; a shorter file leaves the interface addresses in use.
    g_haveFixedAddress = fread(g_fixedAddress, 1, 4, f) == 4;
    fclose(f);
  }
  // Two null addresses ask the function whether it can be used; a nonzero result becomes the
  // support byte 292 of the long reply.
  uint8_t support = g_setIp != nullptr && g_setIp(nullptr, nullptr) != 0 ? 1 : 0;
  BuildTemplates(support);
}

// On success the caller owns the descriptor in *out; on failure *out is untouched and nothing
// stays open. The tx text is only a prefix for the log messages.
bool OpenSocket(int intf, uint16_t port, const char* tx, int* out) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    KwLog(KW_LOG_BASIC, "!! KwScan(intf %d): !!! %ssocket FAILED", intf, tx);
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    KwLog(KW_LOG_BASIC, "!! KwScan(intf %d): !!! %sbind FAILED errno %d", intf, tx, errno);
    close(fd);
    KwSleepMs(500);
    return false;
  }
  // Without SO_BROADCAST the system refuses to send to the limited broadcast address.
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
    KwLog(KW_LOG_BASIC, "!! KwScan(intf %d): !!! %ssetsockopt FAILED errno %d", intf, tx, errno);
    close(fd);
    KwSleepMs(500);
    return false;
  }
  *out = fd;
  return true;
}

// Does not retry after an error: it closes its sockets, sets g_restart and ends, and the watcher
// starts a new listener.
void* ListenerEntry(void* arg) {
  const int intf = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  KwLog(KW_LOG_BASIC, "** KwScanServer(intf %d) listening ...", intf);
  int rx = -1, tx = -1;
  if (!OpenSocket(intf, kKwScanPort, "", &rx)) {
    g_restart.store(true);
    return nullptr;
  }
  if (!OpenSocket(intf, kKwScanReplyPort, "tx ", &tx)) {
    // The receiving port has to be released here, or the next listener could not bind it.
    close(rx);
    g_restart.store(true);
    return nullptr;
  }
  bool failed = false;
  while (g_running.load() && !g_listenerStop.load()) {
    pollfd p{rx, POLLIN, 0};
    int ready = poll(&p, 1, kPollMs);
    // A timeout or a signal only leads back to the loop condition, where the stop flags are
    // checked again.
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    memset(g_rx, 0, sizeof(g_rx));  // fields beyond the datagram read as zero
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    // A failed poll is treated as a failed receive, so both share the error path below.
    ssize_t n = ready < 0 ? -1 : recvfrom(rx, g_rx, sizeof(g_rx), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      KwLog(KW_LOG_BASIC, "!! KwScan: !!! recvfrom FAILED");
      failed = true;
      break;
    }
    char sender[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &from.sin_addr, sender, sizeof(sender));
    // False means the sending socket could not be associated with an address, for example after an
    // interface went away; fresh sockets are then needed.
    if (!HandleReceived(intf, Outlet{tx, nullptr}, static_cast<size_t>(n), sender)) {
      KwSleepMs(500);
      failed = true;
      break;
    }
  }
  close(rx);
  close(tx);
  // A requested stop must not set the flag, or the watcher would restart the listener again and
  // again.
  if (failed) g_restart.store(true);
  return nullptr;
}

KwThreadOptions ScanThreadOptions(const char* name, bool detached) {
  return IdeThreadOptions(name, detached, g_cfg.cpuMask);
}

void StartListener() {
  // Has to be cleared before the thread exists, or the new listener would see the old request and
  // end at once.
  g_listenerStop.store(false);
  // Marked joinable only when the thread was really created, so StopListener does not join an
  // invalid handle.
  g_listenerJoinable = KwStartThread(ListenerEntry, reinterpret_cast<void*>(intptr_t{0}),
                                     ScanThreadOptions("KwScanServer_MainTask", false), &g_listener) == 0;
}

// The listener checks its stop flag between waits of 250 ms.
void StopListener() {
  if (!g_listenerJoinable) return;
  g_listenerStop.store(true);
  // 5000 ms is twenty poll waits. A listener that has not ended by then is detached, so the
  // watcher is not blocked for good.
  if (!KwJoinThreadTimed(g_listener, 5000, "KwScanServer_MainTask")) pthread_detach(g_listener);
  g_listenerJoinable = false;
}

void LogCountChange(size_t oldCount, size_t newCount) {
  KwLog(KW_LOG_BASIC, "** KwScan: num interfaces differ (old = %u  new = %u)", static_cast<unsigned>(oldCount),
        static_cast<unsigned>(newCount));
}

void* WatcherEntry(void*) {
  for (;;) {
    // Each round either waits for a first address or compares the stored list with a fresh one
    // after a second. When the last address disappears, the empty list is stored and the next
    // round does the waiting.
    std::vector<uint32_t> current = CurrentAddresses();
    if (current.empty()) {
      std::vector<uint32_t> fresh;
      while ((fresh = ReadAddresses()).empty()) KwSleepMs(1000);
      LogCountChange(0, fresh.size());
      SetAddresses(std::move(fresh));
      g_restart.store(true);
    } else {
      KwSleepMs(1000);
      std::vector<uint32_t> fresh = ReadAddresses();
      // Compares values and order, so the same addresses in another order also cause a restart.
      if (fresh != current) {
        LogCountChange(current.size(), fresh.size());
        SetAddresses(std::move(fresh));
        KwSleepMs(1000);
        g_restart.store(true);
      }
    }
    // The exchange clears the flag before the restart, so a new listener that fails meanwhile sets
    // it again and gets another attempt, at least a second later.
    while (g_restart.exchange(false)) {
      StopListener();
      KwSleepMs(1000);
      StartListener();
    }
  }
  return nullptr;
}

}  // namespace

void KwScanSetSettings(const KwScanSettings& settings) {
  g_cfg = settings;
  // Both texts are later read as C strings, so the last byte is forced to zero even when the
  // caller filled the whole array.
  g_cfg.vendor[sizeof(g_cfg.vendor) - 1] = '\0';
  g_cfg.ignoreList[sizeof(g_cfg.ignoreList) - 1] = '\0';
}

void KwScanSetFunctionLookup(KwScanFindFunctionFn find) { g_find.store(find); }

// A null path selects the system default again.
void KwScanSetIdentitySources(const char* cpuInfoPath, const char* machineIdPath) {
  g_cpuInfoPath = cpuInfoPath != nullptr ? cpuInfoPath : "/proc/cpuinfo";
  g_machineIdPath = machineIdPath != nullptr ? machineIdPath : "/etc/machine-id";
}

uint32_t ScanDeviceId() {
  std::string identity = DeviceIdentity();
  // The CRC covers the trimmed text only, so a trailing newline does not change the id; 0 stands
  // for no identity found.
  return identity.empty() ? 0 : KwCrc32(identity.data(), identity.size());
}

uint32_t KwScanServer_Start() {
  // The exchange lets only the first call start the service; later calls just report 1.
  if (g_started.exchange(true)) return 1;
  SetAddresses(ReadAddresses());
  // Runs before either thread exists, which is why the templates can be built without the mutex.
  PrepareAnswers();
  // Must precede StartListener, because the listener leaves its loop as soon as it reads false.
  g_running.store(true);
  // With no address yet, the watcher starts the listener once one appears.
  if (!CurrentAddresses().empty()) StartListener();
  pthread_t watcher;
  KwStartThread(WatcherEntry, nullptr, ScanThreadOptions("KwScanServer_Refresh", true), &watcher);
  return 1;
}

bool KwScanHandleDatagramForTest(const uint8_t* datagram, size_t length, const char* sender,
                                 const KwScanTestNetwork* network) {
  // The initializer runs once, on the first call. If the service was already started by then, the
  // test entry stays refused.
  static const bool prepared = [] {
    if (g_started.load()) return false;
    PrepareAnswers();
    return true;
  }();
  // Checked on each call as well, because a service started after the preparation shares g_rx and
  // the address list.
  if (!prepared || g_started.load()) return false;
  Outlet out;
  std::vector<uint32_t> addresses;
  // Without a receiver the address list stays empty, so the datagram is parsed but the unset
  // socket in `out` is not used.
  if (network != nullptr && network->sent != nullptr) {
    out.test = network;
    const size_t count = network->addressCount < kMaxAddresses ? network->addressCount : kMaxAddresses;
    if (network->addresses != nullptr) addresses.assign(network->addresses, network->addresses + count);
  }
  SetAddresses(std::move(addresses));
  // Longer input is cut to 2000 bytes, as recvfrom does with the same buffer.
  const size_t n = length < sizeof(g_rx) ? length : sizeof(g_rx);
  memset(g_rx, 0, sizeof(g_rx));
  if (n > 0) memcpy(g_rx, datagram, n);
  return HandleReceived(0, out, n, sender != nullptr ? sender : "?");
}
