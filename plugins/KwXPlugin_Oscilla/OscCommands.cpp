// OscManage: the command that the IDE leaves in 65100 (argument in 65101),
// the state requests in 65102 and the start of an acquisition, once per
// control-task pass.
#include "OscCommands.h"

#include <ctime>
#include <optional>

#include "KwLittleEndian.h"
#include "OscAcquire.h"
#include "OscChannels.h"
#include "OscFiles.h"
#include "OscState.h"
#include "OscTrigger.h"

namespace osc {

namespace {

// Command codes.
enum : uint32_t {
  kCmdChannelDescr = 1,  // 1..8
  kCmdChannelAddr = 11,  // 11..18
  kCmdLevelHighOr = 19,
  kCmdTriggerDescr = 20,
  kCmdTriggerAddr = 21,
  kCmdPrescaler = 22,
  kCmdSamplesWanted = 23,
  kCmdEdge = 24,
  kCmdLevelLow = 25,
  kCmdPreTrigger = 26,
  kCmdRingSize = 27,
  kCmdChannelCount = 28,
  kCmdIoPeriod = 29,
  kCmdSampleArea = 30,
  // Groups 31, 39 and 47 lie back to back with eight codes each, which lets Execute split a code
  // into group and channel by division. Moving one group or changing kChannels breaks that
  // arithmetic.
  kCmdParField32 = 31,  // 31..38
  kCmdParField36 = 39,  // 39..46
  kCmdParTypes = 47,    // 47..54
  kCmdMode = 55,
  kCmdForceTrigger = 56,
  kCmdClearChannels = 117,
  kCmdStreaming = 118,
  kCmdSamplesPushed = 121,
  kCmdSetSaveFlag = 122,
  kCmdGetSaveFlag = 123,
  kCmdAllocDescription = 124,
  kCmdDescriptionAddr = 125,
  kCmdDescriptionReady = 126,
  kCmdReload = 127,
  kCmdDescriptionLength = 128,
  kCmdValueAddr = 132,
  kCmdValueDescr = 133,
  kCmdValueWrite = 134,
  kCmdValueRead = 135,
  kCmdValueVersion = 136,
  kCmdValueHigh = 137,
  kCmdValueSetHigh = 138,
};

constexpr uint32_t kValueVersion = 5;
// Fields of the parameter descriptor that the database hook returns.
constexpr uint32_t kDescrField32 = 32;
constexpr uint32_t kDescrField36 = 36;
constexpr uint32_t kDescrType3 = 3;
constexpr uint32_t kDescrType4 = 4;

uint32_t EpochSeconds() { return static_cast<uint32_t>(time(nullptr)); }
uint32_t (*g_epochSeconds)() = EpochSeconds;

bool In(uint32_t code, uint32_t first, uint32_t count) { return code >= first && code < first + count; }

// Parameter type code to IEC type code.
uint8_t ParTypeToIec(uint8_t type) {
  // Indexed by the parameter type code: 6 gives 10 (UDINT), and both 2 and 10 give 4 (BYTE). The 0
  // at index 9, like the answer for codes from 13 up, is no IEC type.
  static const uint8_t kMap[] = {0, 1, 4, 5, 7, 9, 10, 15, 17, 0, 4, 12, 13};
  return type < sizeof(kMap) ? kMap[type] : 0;
}

// The database descriptor of a channel's parameter variable, or nullptr.
const uint8_t* ChannelParDescr(uint32_t channel) {
  // The address word carries number and index together: 0x00020064 asks the hook for parameter
  // 100, index 2. The hook is fetched at each call because it may not be registered yet.
  DatabaseGetDescrFn getDescr = HookGetDescr();
  if (getDescr == nullptr) return nullptr;
  const uint32_t word = g_cfg.channelAddr[channel];
  return getDescr(ParNumber(word), ParIndex(word));
}

// In both states no acquisition runs, so the control task may replace the current record.
bool Idle() {
  const uint16_t state = Load(g_par.state);
  return state == kStateIdle || state == kStateStopped;
}

// Executes one command; false when it failed or is unknown.
bool Execute(uint32_t code, uint32_t arg, std::optional<uint32_t>* result) {
  // A command that only sets something leaves *result empty, and RunCommand then keeps the
  // argument cell as the IDE wrote it.
  if (In(code, kCmdChannelDescr, kChannels)) {
    const uint32_t ch = code - kCmdChannelDescr;
    g_cfg.channelDescr[ch] = arg;
    return true;
  }
  if (In(code, kCmdChannelAddr, kChannels)) {
    const uint32_t ch = code - kCmdChannelAddr;
    g_cfg.channelAddr[ch] = arg;
    return true;
  }
  if (In(code, kCmdParField32, kChannels) || In(code, kCmdParField36, kChannels) || In(code, kCmdParTypes, kChannels)) {
    // Code 45 gives 45 - 31 = 14: group 1 (field 36), channel 6, counted from 0.
    const uint32_t group = (code - kCmdParField32) / kChannels;
    const uint8_t* d = ChannelParDescr((code - kCmdParField32) % kChannels);
    if (d == nullptr) return false;
    if (group == 0) {
      *result = LeGet32(d + kDescrField32);
    } else if (group == 1) {
      *result = LeGet32(d + kDescrField36);
    } else {
      *result = (uint32_t{ParTypeToIec(d[kDescrType3])} << 8) | ParTypeToIec(d[kDescrType4]);
    }
    return true;
  }
  switch (code) {
    // ORs into the high half, which command 25 has cleared; sent before 25, the high half would be
    // lost.
    case kCmdLevelHighOr: g_cfg.levelHigh |= arg; return true;
    case kCmdTriggerDescr: g_cfg.triggerDescr = arg; return true;
    case kCmdTriggerAddr: g_cfg.triggerAddr = arg; return true;
    case kCmdPrescaler: g_cfg.prescaler = arg; return true;
    case kCmdSamplesWanted: g_cfg.samplesWanted = arg; return true;
    case kCmdEdge: g_cfg.edge = static_cast<uint16_t>(arg); return true;
    case kCmdLevelLow:
      g_cfg.levelLow = arg;
      g_cfg.levelHigh = 0;
      return true;
    case kCmdPreTrigger: g_cfg.preTrigger = arg; return true;
    case kCmdRingSize: *result = kRingWords; return true;
    case kCmdChannelCount: *result = kChannels; return true;
    case kCmdIoPeriod: *result = g_manage.ioPeriodNs; return true;
    case kCmdSampleArea: *result = AddressOf(CurrentRecord().samples); return true;
    case kCmdMode: g_cfg.mode = static_cast<uint16_t>(arg); return true;
    // Only an armed sampler still waits for its trigger, so other states answer failed. The
    // condition is atomic because the I/O thread may be using it at this moment.
    case kCmdForceTrigger:
      if (Load(g_par.state) != kStateArmed) return false;
      g_acq.condition.store(TriggerAlways);
      return true;
    case kCmdClearChannels:
      for (uint32_t ch = 0; ch < kChannels; ++ch) g_cfg.channelDescr[ch] = g_cfg.channelAddr[ch] = 0;
      return true;
    case kCmdStreaming: g_cfg.streaming = static_cast<uint16_t>(arg); return true;
    case kCmdSamplesPushed: *result = g_acq.samplesPushed.load(); return true;
    case kCmdSetSaveFlag: g_cfg.saveFlag = static_cast<uint8_t>(arg); return true;
    case kCmdGetSaveFlag: *result = g_cfg.saveFlag; return true;
    case kCmdAllocDescription: AllocateDescription(arg); return true;
    case kCmdDescriptionAddr: *result = AddressOf(g_cfg.description); return true;
    // Replacing the buffer with 124 clears this flag, so 126 has to come after 124 and after the
    // IDE has filled the buffer. Without it Start writes no description file.
    case kCmdDescriptionReady: g_cfg.descriptionReady = true; return true;
    // Only notes the wish: the files are read at the beginning of the next pass. Done therefore
    // means accepted, not loaded, and Reload checks the state again because a request in this same
    // pass may start an acquisition.
    case kCmdReload:
      if (!Idle()) return false;
      g_manage.reloadPending = true;
      return true;
    case kCmdDescriptionLength: *result = g_cfg.descriptionLength; return true;
    case kCmdValueAddr:
      g_cfg.valueAddr = arg;
      g_cfg.value[0] = g_cfg.value[1] = 0;
      return true;
    case kCmdValueDescr:
      g_cfg.valueDescr = arg;
      g_cfg.value[0] = g_cfg.value[1] = 0;
      return true;
    // The argument is merged into the low half, which 132, 133 and 138 set to zero. An 8-byte
    // value needs 138 with the high half first, then 134 with the low half, which also performs
    // the write.
    case kCmdValueWrite: g_cfg.value[0] |= arg; return WriteValue();
    case kCmdValueRead:
      // Cleared first so that bytes the read does not fill hold nothing of an earlier value. The
      // high half stays in the register for command 137.
      g_cfg.value[0] = g_cfg.value[1] = 0;
      if (!ReadValue()) return false;
      *result = g_cfg.value[0];
      return true;
    case kCmdValueVersion: *result = kValueVersion; return true;
    case kCmdValueHigh: *result = g_cfg.value[1]; return true;
    case kCmdValueSetHigh:
      g_cfg.value[1] = arg;
      g_cfg.value[0] = 0;
      return true;
    default: return false;
  }
}

// Codes 0, 170 and 171 mean that nothing is waiting, so a command runs once and its own result is
// not taken for a new one. The argument is stored before the result code: an IDE that sees 170
// already finds the answer in 65101.
void RunCommand() {
  const uint32_t code = Load(g_par.command);
  if (code == kCommandIdle || code == kCommandDone || code == kCommandFailed) return;
  std::optional<uint32_t> result;
  const bool ok = Execute(code, Load(g_par.argument), &result);
  if (ok && result.has_value()) Store(g_par.argument, *result);
  Store(g_par.command, ok ? kCommandDone : kCommandFailed);
}

// Step 5 of a pass: an acquisition starts.
void Start(uint16_t request) {
  // A new acquisition id saves the description once; a restart under the same id does not write it
  // again. A failed write ends the start before the sampler is touched.
  const uint32_t id = Load(g_par.acqId);
  if (id != g_manage.previousStartId) {
    g_manage.previousStartId = id;
    if (g_cfg.descriptionReady && g_cfg.saveFlag != 0 && !WriteDescriptionFile()) return;
  }
  if (!ResolveChannels()) return;
  StartAcquisition(request, g_epochSeconds());
}

// A start needs a change from 1 to 2 or 3 between two passes: 1, 2, 2 starts once, and 2 followed
// by 3 starts nothing. Stop needs no such change and acts in each pass until the state is stopped.
void HandleRequest() {
  const uint16_t request = Load(g_par.request);
  const uint16_t previous = g_manage.previousRequest;
  g_manage.previousRequest = request;
  if (request == kRequestStop) {
    if (Load(g_par.state) != kStateStopped) StopSampler();
    return;
  }
  if (previous == kRequestIdle && (request == kRequestFree || request == kRequestTriggered)) Start(request);
}

}  // namespace

void SetEpochClock(uint32_t (*seconds)()) { g_epochSeconds = seconds != nullptr ? seconds : EpochSeconds; }

uint32_t Reload() {
  if (!Idle()) return 0;
  // The state alone is not enough: an I/O cycle that began before the stop may still be using the
  // record that the load overwrites.
  WaitSamplerIdle();
  LoadLastAcquisition();
  return 1;
}

}  // namespace osc

extern "C" void OscManage() {
  using namespace osc;
  // Saving comes first, because a start later in this pass would reuse the record. The exchange
  // takes the flag in one step, so a wish raised meanwhile stays for the next pass.
  if (g_acq.samplesFileWanted.exchange(false)) WriteSamplesFile();
  if (g_manage.reloadPending) {
    g_manage.reloadPending = false;
    Reload();
  }
  RunCommand();
  HandleRequest();
}

extern "C" uint32_t OscLoad() { return osc::Reload(); }
