/*
 * Fills a core API table with free functions that answer from the containers and fields of the one
 * live FakeExecApi. The table's entries carry no object pointer, so each function finds the
 * instance through a global and falls back to a neutral result, such as 0 or null, or to the real
 * clock when there is none. Log lines and connection output are written under two separate
 * mutexes, and the test reads them back as copies; the other recorded data has no lock.
 */
#include "FakeExecApi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "KwParameters.h"

// Reaches the private lists for the free functions below, which are not friends of the class
// themselves.
struct FakeExecApiAccess {
  static void Log(FakeExecApi* fake, uint32_t level, const std::string& text) {
    std::lock_guard<std::mutex> lock(fake->logMutex_);
    fake->logs_.push_back(text);
    fake->levels_.push_back(level);
  }
  static void Put(FakeExecApi* fake, GdbConnection* c, uint8_t byte) {
    std::lock_guard<std::mutex> lock(fake->outputMutex_);
    fake->pending_[c].push_back(byte);
  }
  static void Flush(FakeExecApi* fake, GdbConnection* c) {
    std::lock_guard<std::mutex> lock(fake->outputMutex_);
    auto it = fake->pending_.find(c);
    if (it == fake->pending_.end() || it->second.empty()) return;
    // One flush makes one Piece: three PutChar calls and a flush give a single Piece of three
    // bytes. Erasing the entry lets the next byte start a new buffer, and a flush with nothing
    // pending adds no Piece.
    fake->flushed_.push_back({c, std::move(it->second)});
    fake->pending_.erase(it);
  }
};

namespace {
FakeExecApi* g_fake = nullptr;

void Log(uint32_t level, const char* format, ...) {
  // A longer line is cut to 1023 characters and the terminator, so a test should not expect more
  // of it.
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (g_fake) FakeExecApiAccess::Log(g_fake, level, text);
}

uint32_t FindFunction(const char* name, void** function) {
  if (!g_fake || !name || !function) return 0;
  auto it = g_fake->functions.find(name);
  if (it == g_fake->functions.end()) return 0;
  *function = it->second;
  return 1;
}

void* DataBlockAddress(uint32_t type, uint32_t number, uint32_t index) {
  if (!g_fake) return nullptr;
  // Only the low two bits of the type count, as in AddDataBlock: type 6 finds a block added as
  // type 2.
  auto it = g_fake->blocks.find({type & 3u, number});
  if (it == g_fake->blocks.end()) return nullptr;
  auto size = g_fake->elementSizes.find({type & 3u, number});
  const uint32_t elementSize = size == g_fake->elementSizes.end() ? 0 : size->second;
  // With elements of 4 bytes, index 3 gives the address plus 12. The index is not checked against
  // the block's length, which the fake does not know.
  return static_cast<uint8_t*>(it->second) + index * elementSize;
}

HostInitBlock* HostBlock() { return g_fake ? &g_fake->host : nullptr; }
TCB* CurrentTcb() { return g_fake ? g_fake->currentTcb : nullptr; }
uint32_t SystemStatus() { return g_fake ? g_fake->systemStatus : 0; }

uint64_t NowNs() {
  // Zero means "not set", so a test cannot freeze the clock at 0.
  if (g_fake && g_fake->nowNs) return g_fake->nowNs;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
uint64_t TimeNs() { return NowNs(); }
// The cut to 32 bits makes this wrap after about 71.6 minutes of clock time, and the millisecond
// value after about 49.7 days.
uint32_t TimeUs() { return static_cast<uint32_t>(NowNs() / 1000u); }
uint32_t TimeMs() { return static_cast<uint32_t>(NowNs() / 1000000u); }

uint32_t GetParameter(uint32_t, uint16_t number, uint32_t, uint8_t*, void* out, uint32_t outSize, uint32_t* length) {
  if (!g_fake) return KW_PAR_UNKNOWN;
  auto it = g_fake->parameters.find(number);
  if (it == g_fake->parameters.end()) return KW_PAR_UNKNOWN;
  // A buffer larger than the value is accepted, and only the value's bytes are written. A 4-byte
  // value with outSize 2 is refused, leaving both the buffer and the length untouched.
  if (!out || outSize < it->second.size()) return KW_PAR_BAD_BUFFER;
  memcpy(out, it->second.data(), it->second.size());
  if (length) *length = static_cast<uint32_t>(it->second.size());
  return KW_PAR_OK;
}

uint32_t SetParameter(uint32_t, uint16_t number, uint32_t, uint8_t*, const void* value, uint32_t size, uint32_t*,
                      uint32_t) {
  if (!g_fake || !value) return KW_PAR_BAD_BUFFER;
  const auto* bytes = static_cast<const uint8_t*>(value);
  // Creates the parameter if it is new and otherwise replaces it whole, so its size may change.
  g_fake->parameters[number].assign(bytes, bytes + size);
  return KW_PAR_OK;
}

uint32_t RegisterCommandTable(const GdbCommand* table) {
  if (!g_fake || !table || g_fake->refuseRegistrations) return 0;
  g_fake->commandTables.push_back(table);
  return 1;
}

uint32_t AddCloseCallback(void (*onClose)(uint32_t)) {
  if (!g_fake || !onClose || g_fake->refuseRegistrations) return 0;
  g_fake->closeCallbacks.push_back(onClose);
  return 1;
}

uint32_t ReplyData(const void* data, uint32_t length, GdbConnection* c) {
  if (!g_fake) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // For null data the length counts as 0, which gives an empty reply instead of a read through
  // null.
  g_fake->replies.push_back({c, 0, std::vector<uint8_t>(bytes, bytes + (bytes ? length : 0))});
  return 1;
}

uint32_t ReplyStatus(uint8_t status, GdbConnection* c) {
  if (!g_fake) return 0;
  g_fake->replies.push_back({c, status, {}});
  return 1;
}

void PutChar(GdbConnection* c, uint32_t byte) {
  if (g_fake) FakeExecApiAccess::Put(g_fake, c, static_cast<uint8_t>(byte));
}

void FlushOutput(GdbConnection* c) {
  if (g_fake) FakeExecApiAccess::Flush(g_fake, c);
}

RuntimeData* Runtime(uint32_t rt) { return g_fake && rt < g_fake->runtimes.size() ? g_fake->runtimes[rt] : nullptr; }
uint64_t RealtimeAffinity() { return g_fake ? g_fake->realtimeAffinity : 0; }
uint64_t BackgroundAffinity() { return g_fake ? g_fake->backgroundAffinity : 0; }

const char* Version() { return "fake"; }
}  // namespace

FakeExecApi::FakeExecApi() {
  // From here the table's functions answer from this object; a second instance would take over
  // from the first.
  g_fake = this;
  api.KwLog = Log;
  api.KwFindFunction = FindFunction;
  api.KwGetDataBlockAddress = DataBlockAddress;
  api.KwGetHostInitBlock = HostBlock;
  api.KwGetCurrentTcb = CurrentTcb;
  api.KwXGetSystemStatus = SystemStatus;
  api.GetTime_ns = TimeNs;
  api.GetTime_us = TimeUs;
  api.GetTime_ms = TimeMs;
  api.KwGetParameter = GetParameter;
  api.KwSetParameter = SetParameter;
  api.GdbRegisterCommandTable = RegisterCommandTable;
  api.GdbAddCloseCallback = AddCloseCallback;
  api.GdbReplyData = ReplyData;
  api.GdbReplyStatus = ReplyStatus;
  api.GdbPutChar = PutChar;
  api.GdbFlush = FlushOutput;
  api.KwGetRuntimeData = Runtime;
  api.KwGetRealtimeAffinity = RealtimeAffinity;
  api.KwGetBackgroundAffinity = BackgroundAffinity;
  api.KwGetVersion = Version;
  snprintf(host.workingDir, sizeof(host.workingDir), "./");
}

FakeExecApi::~FakeExecApi() {
  // Clears the global only if it still points here, so a newer instance stays connected.
  if (g_fake == this) g_fake = nullptr;
}

std::vector<std::string> FakeExecApi::Logs() const {
  // Returns a copy made under the lock, so the caller can walk it while module threads go on
  // logging.
  std::lock_guard<std::mutex> lock(logMutex_);
  return logs_;
}

std::vector<uint32_t> FakeExecApi::LogLevels() const {
  std::lock_guard<std::mutex> lock(logMutex_);
  return levels_;
}

bool FakeExecApi::Logged(const std::string& text) const {
  for (const auto& line : Logs())
    if (line == text) return true;
  return false;
}

bool FakeExecApi::LoggedContaining(const std::string& part) const {
  for (const auto& line : Logs())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

std::vector<FakeExecApi::Piece> FakeExecApi::Flushed() const {
  std::lock_guard<std::mutex> lock(outputMutex_);
  return flushed_;
}

void FakeExecApi::ClearLogs() {
  // Both lists change under one lock, here and in Log, so that a text and its level keep the same
  // index.
  std::lock_guard<std::mutex> lock(logMutex_);
  logs_.clear();
  levels_.clear();
}
