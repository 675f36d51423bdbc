// Fuzz target of the scan service's datagram handling: the input is one
// datagram received on UDP 6660. It is decoded and answered as the listener
// does, for a target with two addresses and one runtime; the replies come
// back here instead of going to a socket, and each is checked against the
// request: how many (one per address, or none), to which port, its size and
// magic number, and what a set-address reply echoes. The device identity
// files do not exist, so the device id is 0. KwScanSetIp is a test double
// found through the lookup; it checks that the addresses it is given are
// terminated texts of a field.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "KwLittleEndian.h"
#include "ide/IdeRuntimeAccess.h"
#include "ide/KwScan.h"
#include "trace/KwLog.h"

namespace {

constexpr uint32_t kDiscovery = 0x106E3B4D;
constexpr uint32_t kDiscoveryReply = 0x206E3B4D;
constexpr uint32_t kSetAddress = 0x306E3B4D;
constexpr uint32_t kSetAddressReply = 0x406E3B4D;
constexpr size_t kShortest = 136;   // shorter datagrams are ignored
constexpr size_t kReceived = 2000;  // the receive buffer: the rest is cut off
constexpr size_t kShortReply = 300 + 280;
constexpr size_t kLongReply = 304 + 540;
constexpr size_t kSetReply = 397;
constexpr uint8_t kSetIpResult = 1;
const char kVendor[] = "KW";
const uint32_t kAddresses[] = {0x01004D0A, 0x01004E0A};  // 10.77.0.1, 10.78.0.1

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

uint8_t SetIp(const char* current, const char* wanted) {
  if (current == nullptr && wanted == nullptr) return 1;  // asks for support
  Check(current != nullptr && wanted != nullptr && strnlen(current, 128) < 128 && strnlen(wanted, 128) < 128);
  return kSetIpResult;
}

uint32_t Find(const char* name, void** function) {
  if (strcmp(name, "KwScanSetIp") != 0) return 0;
  *function = reinterpret_cast<void*>(SetIp);
  return 1;
}

void Quiet(uint32_t, const char*) {}

// One runtime, its record as the core fills it.
uint8_t g_record[ide_rt::kRecordSize];
const char* g_targetId = "KW_TARGET_ARM";
const char* g_comm = "TCP:5050";
uint32_t OneRuntime() { return 1; }
void* Record(uint32_t) { return g_record; }

// The datagram as the listener holds it: zero beyond what was received.
uint8_t g_request[kReceived];

struct Replies {
  size_t count = 0;
};

void Sent(void* context, uint32_t from, uint16_t port, const uint8_t* reply, size_t length) {
  auto* replies = static_cast<Replies*>(context);
  Check(from == kAddresses[replies->count % 2]);  // in the order of the addresses
  ++replies->count;
  const uint32_t magic = LeGet32(g_request);
  if (magic == kDiscovery) {
    Check(port == LeGet16(g_request + 136));
    Check(length == (LeGet32(g_request + 4) == 1 ? kShortReply : kLongReply));
    Check(LeGet32(reply) == kDiscoveryReply && LeGet32(reply + 4) == (length == kShortReply ? 1u : 2u));
  } else {
    Check(port == LeGet16(g_request + 140));
    Check(length == kSetReply && LeGet32(reply) == kSetAddressReply);
    Check(memcmp(reply + 4, g_request + 4, 132) == 0 && reply[396] == kSetIpResult);
  }
}

// How many replies the request should get: one per address when it is ours
// and asks for an answer.
size_t Expected(size_t size) {
  if (size < kShortest) return 0;
  const uint32_t magic = LeGet32(g_request);
  const char* filter = reinterpret_cast<const char*>(g_request + 8);
  if (strnlen(filter, 128) != 0 && strncmp(filter, kVendor, 128) != 0) return 0;
  const size_t all = sizeof(kAddresses) / sizeof(kAddresses[0]);
  if (magic == kDiscovery) return LeGet32(g_request + 4) != 0 ? all : 0;
  if (magic == kSetAddress) return LeGet32(g_request + 136) == 0 ? all : 0;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    KwLogSetSink(Quiet);
    memcpy(g_record + ide_rt::kTargetId, &g_targetId, sizeof(g_targetId));
    memcpy(g_record + ide_rt::kTargetComm, &g_comm, sizeof(g_comm));
    memcpy(g_record + ide_rt::kAppName, "PumpCtrl12", 10);  // fills the field
    IdeSetRuntimeAccess(OneRuntime, Record);
    KwScanSettings s;
    strcpy(s.vendor, kVendor);
    s.ideTcpPort = 5050;
    KwScanSetSettings(s);
    KwScanSetIdentitySources("/nonexistent/cpuinfo", "/nonexistent/machine-id");
    KwScanSetFunctionLookup(Find);
    return true;
  }();
  (void)ready;
  const size_t kept = size < kReceived ? size : kReceived;
  memset(g_request, 0, sizeof(g_request));
  if (kept > 0) memcpy(g_request, data, kept);
  Replies replies;
  KwScanTestNetwork network;
  network.addresses = kAddresses;
  network.addressCount = sizeof(kAddresses) / sizeof(kAddresses[0]);
  network.sent = Sent;
  network.context = &replies;
  Check(KwScanHandleDatagramForTest(data, size, "127.0.0.1", &network));
  Check(replies.count == Expected(kept));
  return 0;
}
