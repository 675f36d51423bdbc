// Network scan service: answers discovery broadcasts of the programming
// environment on UDP 6660 (replies leave from port 6661) and forwards
// set-address requests to the named service KwScanSetIp. Runs until the
// process ends.
#pragma once

#include <cstddef>
#include <cstdint>

// Filled by the start-up from the XML configuration and the host block
// before KwScanServer_Start.
struct KwScanSettings {
  char vendor[128] = {};           // kwscan_vendorstr
  char ignoreList[128] = {};       // kwscan_ignoreinterface: names and addresses, ";"-separated
  uint16_t ideTcpPort = 0;         // HostInitBlock ideTcpPort, announced as configured
  uint64_t cpuMask = 0xFFFFFFFFu;  // background_affinity_mask
};

constexpr uint16_t kKwScanPort = 6660;
constexpr uint16_t kKwScanReplyPort = 6661;

void KwScanSetSettings(const KwScanSettings& settings);

// Lookup by name in the registry (KwFindFunction): 1 and the function in
// *function when found. The start-up wires it; without it KwScanSetIp is
// missing.
using KwScanFindFunctionFn = uint32_t (*)(const char* name, void** function);
void KwScanSetFunctionLookup(KwScanFindFunctionFn find);

// Where the device identity comes from: the "Serial" line of the CPU
// information, else the machine id (defaults /proc/cpuinfo, /etc/machine-id).
void KwScanSetIdentitySources(const char* cpuInfoPath, const char* machineIdPath);

// CRC-32 of the device identity text; 0 for an empty text.
uint32_t ScanDeviceId();

// Starts the listener and the watcher; 1.
uint32_t KwScanServer_Start();

// The test entry's network: the addresses that stand for the target's own
// (network byte order, at most 20 are taken), and the function that receives
// every reply in place of the sending socket, with the address it would have
// left from and the port it would have gone to.
struct KwScanTestNetwork {
  const uint32_t* addresses = nullptr;
  size_t addressCount = 0;
  void (*sent)(void* context, uint32_t fromAddress, uint16_t port, const uint8_t* reply, size_t length) = nullptr;
  void* context = nullptr;
};

// Test entry (the fuzz target), never together with the start: decodes one
// datagram as the listener does and answers it, without the listener and
// without sockets. Without `network` (or without its function) there are no
// addresses, so nothing is answered; with it, every reply goes to its
// function, once per address. The first call prepares the answers as the
// start does, the set-address function from the lookup. `sender` stands for
// the datagram's source address. False when the service was started or
// answering failed.
bool KwScanHandleDatagramForTest(const uint8_t* datagram, size_t length, const char* sender = "127.0.0.1",
                                 const KwScanTestNetwork* network = nullptr);
