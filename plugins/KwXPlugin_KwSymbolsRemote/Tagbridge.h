// The Tagbridge service of KwXPlugin_KwSymbolsRemote: cyclic exchange of PLC
// variables with remote targets. One endpoint record per configured remote
// target, one mapping record per pair of a remote and a local tag.
//
// Ownership and threads: the records are built by the load (TbLoad, on the
// scheduler's thread during a system start) and freed by the stop
// (TbShutdown, at a system stop) after every exchange thread has been joined.
// While the threads run, each one touches only its own endpoint record;
// thread 0 also reads the flags of the others (atomics) to refresh the
// status blocks.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "KwSymbols.h"

constexpr uint32_t kTbMaxEndpoints = 100;
constexpr size_t kTbCaptionSize = 264;    // caption: up to 263 characters
constexpr size_t kTbNameSize = 260;       // remote tag and local type names: up to 259
constexpr size_t kTbMaxMappings = 32767;  // per side: the status block counts in int16
constexpr uint32_t kTbDefaultScanMs = 50;
// How long a stop waits for all exchange threads together.
constexpr uint32_t kTbStopBoundMs = 10000;

constexpr uint16_t kTbStatusBlock = 60096;
constexpr uint16_t kTbEndpointBlock = 60097;
constexpr uint32_t kTbStatusSize = 12;
constexpr uint16_t kTbCrcParameter = 65229;
constexpr char kTbConfigName[] = "KwSymbolsRemote.conf";

// Load errors (block 60096) and endpoint errors (block 60097).
enum TbError : int32_t {
  kTbNoMemory = -701,
  kTbReadFailed = -702,
  kTbNoFile = -703,
  kTbBadVersion = -704,
  kTbAllocFailed = -705,
  kTbNoServer = -706,
  kTbNoCaption = -707,
  kTbNoProtocol = -708,
  kTbBadProtocol = -709,
  kTbNoParams = -710,
  kTbBadParams = -711,
  kTbNoPlcArea = -712,
  kTbNoRemote = -713,
  kTbNoLocal = -714,
  kTbNoLocalSymbol = -715,
  kTbNoLocalAddress = -716,
  kTbNoLocalType = -717,
  kTbNoLocalSize = -718,
  kTbWrongEndpoint = -719,
  kTbConnect = -730,
  kTbInGetTag = -731,
  kTbInGetType = -732,
  kTbInType = -733,
  kTbInGetSize = -734,
  kTbInSize = -735,
  kTbOutGetTag = -736,
  kTbOutGetType = -737,
  kTbOutType = -738,
  kTbOutGetSize = -739,
  kTbOutSize = -740,
  kTbOutGetReadOnly = -741,
  kTbOutReadOnly = -742,
  kTbOpenGroup = -744,
  kTbAddToGroup = -745,
  kTbReadGroup = -746,
  kTbWriteGroup = -747,
  kTbReadInput = -748,
  kTbWriteOutput = -749,
};

// The workspace message's fixed first number.
constexpr int kTbWorkspaceMessageId = 460;
// A remote workspace that the library reports as open already.
constexpr int32_t kTbWorkspaceAlreadyOpen = 35;

struct TbMapping {
  void* localAddress = nullptr;
  KwSymHandle remoteTag = 0;
  uint32_t size = 0;  // of the local tag
  bool tagOpened = false;
  bool inGroup = false;
  char remoteName[kTbNameSize] = {};
  char localType[kTbNameSize] = {};
};

struct TbEndpoint {
  KwSymHandle workspace = 0;
  int16_t failingInput = 0;
  int16_t failingOutput = 0;
  std::vector<TbMapping> inputs;
  std::vector<TbMapping> outputs;
  KwSymHandle inputGroup = 0;  // 0: none
  KwSymHandle outputGroup = 0;
  uint8_t plcArea = 0;
  KwSymWorkspaceParams params{};
  char caption[kTbCaptionSize] = {};
  std::atomic<bool> connected{false};
  std::atomic<bool> workspaceOpen{false};
  std::atomic<bool> threadEnded{false};
  std::atomic<bool> stop{false};  // set once for good when its thread is to end
  std::atomic<int32_t> error{0};
  uint32_t index = 0;
  pthread_t thread{};
  bool threadStarted = false;
};

struct TbState {
  std::vector<std::unique_ptr<TbEndpoint>> endpoints;
  uint32_t scanRateMs = kTbDefaultScanMs;
  int32_t loadError = 0;
  std::atomic<bool> loaded{false};
  std::atomic<int> reportCount{0};
  uint8_t* statusBlock = nullptr;    // 60096, or nullptr when the core has none
  uint8_t* endpointBlock = nullptr;  // 60097
};

TbState& Tb();
// Parameter 65229: CRC-32 of the configuration file at the last load.
extern uint32_t g_tbConfigCrc;

// Loads the configuration file; 0 or the load error (also in Tb().loadError).
int32_t TbLoad(const char* path);

// Starts one exchange thread per endpoint (after a successful load).
void TbStartThreads();
// Stops and joins the exchange threads (within kTbStopBoundMs for all of
// them); false when one did not end in time.
bool TbStopThreads();
// One exchange pass of endpoint `index` (what its thread does between pauses).
void TbExchangePass(uint32_t index);
void TbDisconnect(TbEndpoint& e);
// Frees the records, disconnecting what is still connected.
void TbFreeEndpoints();

// Status blocks: the endpoint's error word, and the refresh of all the rest.
void TbSetEndpointError(uint32_t index, int32_t code);
void TbRefreshStatus();
void TbWriteLoadError();

// The init-level function and the stop function of the function table.
uint32_t SYMREM_init();
void SYMREM_shutdown();
