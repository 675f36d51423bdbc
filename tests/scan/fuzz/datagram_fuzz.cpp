// Fuzz target of the scan service's datagram handling: the input is one
// datagram received on UDP 6660. It is decoded and answered as the listener
// does, with no addresses to answer from (nothing is sent). The device
// identity files do not exist, so the device id is 0. KwScanSetIp is a test
// double found through the lookup; it checks that the addresses it is given
// are terminated texts of a field.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ide/KwScan.h"
#include "trace/KwLog.h"

namespace {

uint8_t SetIp(const char* current, const char* wanted) {
  if (current == nullptr && wanted == nullptr) return 1;  // asks for support
  if (current == nullptr || wanted == nullptr || strnlen(current, 128) >= 128 || strnlen(wanted, 128) >= 128) {
    __builtin_trap();
  }
  return 1;
}

uint32_t Find(const char* name, void** function) {
  if (strcmp(name, "KwScanSetIp") != 0) return 0;
  *function = reinterpret_cast<void*>(SetIp);
  return 1;
}

void Quiet(uint32_t, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    KwLogSetSink(Quiet);
    KwScanSettings s;
    strcpy(s.vendor, "KW");
    s.ideTcpPort = 5050;
    KwScanSetSettings(s);
    KwScanSetIdentitySources("/nonexistent/cpuinfo", "/nonexistent/machine-id");
    KwScanSetFunctionLookup(Find);
    return true;
  }();
  (void)ready;
  if (!KwScanHandleDatagramForTest(data, size)) __builtin_trap();
  return 0;
}
