// The oscilloscope's state, shared by its jobs: the numbered parameters
// through which the IDE drives it, the configuration that the commands set,
// the two acquisition records and the working state of the sampler.
//
// Threads: the control task runs the commands and starts acquisitions
// (OscManage); the I/O thread samples (OscAcquire); the push thread streams
// filled records; the IDE connection threads write the parameter cells
// through the core's parameter database and run "push" and the close
// callback. Cells that more than one thread touches are read and written
// with the atomic helpers below. The configuration is written by the control
// task only while no acquisition runs (state 1 or 4) or before the state
// store that starts one, which publishes it to the I/O thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

namespace osc {

constexpr uint32_t kRingWords = 200000;
constexpr uint32_t kChannels = 8;

// Parameter numbers.
enum : uint16_t {
  kParCommand = 65100,
  kParArgument = 65101,
  kParRequest = 65102,
  kParAcqId = 65103,
  kParState = 65104,
  kParSamplesTaken = 65105,
  kParTriggerPos = 65106,
  kParLastDoneId = 65107,
  kParSpare = 65108,
  kParStartTime = 65109,
};

// Command results in 65100.
constexpr uint32_t kCommandIdle = 0;
constexpr uint32_t kCommandDone = 170;
constexpr uint32_t kCommandFailed = 171;

// 65104 and the requests in 65102.
enum : uint16_t { kStateIdle = 1, kStateArmed = 2, kStateTriggered = 3, kStateStopped = 4 };
enum : uint16_t { kRequestIdle = 1, kRequestFree = 2, kRequestTriggered = 3, kRequestStop = 4 };

// Trigger edge and mode settings.
constexpr uint16_t kEdgeRising = 1;
constexpr uint16_t kEdgeFalling = 0;
constexpr uint16_t kModeMask = 1;

// The acquisition record, also the samples file "LastAcq_FileSamples.dat".
// Little-endian (the targets are), 800044 bytes.
struct OscAcquisitionRecord {
  uint32_t magic;
  uint32_t version;
  uint32_t size;
  uint32_t samplesTaken;
  uint32_t triggerPosition;  // word index in the sample area
  uint32_t acquisitionId;
  uint32_t startTime;       // seconds since 1970
  uint32_t samplesInBlock;  // samples written since the record was last started
  uint32_t blockCheck;      // 0 until pushed, then ~samplesInBlock
  uint32_t samples[kRingWords];
  uint32_t writePos;  // the writer's bookkeeping: address of the next word
  uint32_t ringEnd;   // the writer's bookkeeping: address one past the last word in use
};

constexpr uint32_t kRecordMagic = 0x1122AABB;
constexpr uint32_t kRecordVersion = 1;
constexpr uint32_t kRecordSize = 800044;
// The pushed part of a record starts at samplesInBlock.
constexpr uint32_t kPushHeadBytes = 8;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are stored as the target holds them");
static_assert(sizeof(OscAcquisitionRecord) == kRecordSize);
static_assert(offsetof(OscAcquisitionRecord, samplesTaken) == 12);
static_assert(offsetof(OscAcquisitionRecord, startTime) == 24);
static_assert(offsetof(OscAcquisitionRecord, samplesInBlock) == 28);
static_assert(offsetof(OscAcquisitionRecord, blockCheck) == 32);
static_assert(offsetof(OscAcquisitionRecord, samples) == 36);
static_assert(offsetof(OscAcquisitionRecord, writePos) == 800036);
static_assert(offsetof(OscAcquisitionRecord, ringEnd) == 800040);

// Who holds a record. The sampler and the push thread hand records over by
// compare-and-swap only, so the push thread never reads a record that the
// sampler writes, and the sampler never waits.
enum RecordOwner : uint32_t {
  kRecordFree = 0,     // nobody: the sampler may take it
  kRecordWriting = 1,  // the sampler's current record
  kRecordFilled = 2,   // a full block waiting for the push thread
  kRecordPushing = 3,  // the push thread sends it
};

// The parameter cells. The core's parameter database reads and writes them
// from the IDE connection threads.
struct Params {
  uint32_t spare;         // 65108
  uint32_t command;       // 65100
  uint32_t argument;      // 65101
  uint16_t request;       // 65102
  uint32_t acqId;         // 65103
  uint16_t state;         // 65104
  uint32_t samplesTaken;  // 65105
  uint32_t triggerPos;    // 65106
  uint32_t lastDoneId;    // 65107
  uint32_t startTime;     // 65109
};

// Configuration set by the commands (all reset by OscInit).
struct Config {
  uint32_t channelDescr[kChannels];
  uint32_t channelAddr[kChannels];
  uint32_t triggerDescr;
  uint32_t triggerAddr;
  uint32_t levelLow;
  uint32_t levelHigh;
  uint16_t edge;
  uint16_t mode;
  uint32_t prescaler;
  uint32_t samplesWanted;
  uint32_t preTrigger;
  uint16_t streaming;
  uint8_t saveFlag;
  uint8_t* description;
  uint32_t descriptionLength;
  bool descriptionReady;
  uint32_t valueDescr;
  uint32_t valueAddr;
  uint32_t value[2];  // low, high
};

// The trigger rule chosen at the start: previous and current value against
// the working level.
using TriggerCondition = bool (*)(uint64_t previous, uint64_t current, uint64_t level);

// One active channel as the sampler reads it.
struct ActiveChannel {
  const uint8_t* source;
  uint32_t words;  // 1, or 2 for an 8-byte type
};

// The sampler's working state, set up by the start in the control task.
struct Acquisition {
  ActiveChannel active[kChannels];
  uint32_t activeCount;
  uint32_t wordsPerSample;
  uint32_t depth;
  uint32_t preTrigger;  // in use
  uint32_t stopCount;
  uint32_t ringWords;   // depth x words per sample
  uint32_t writeIndex;  // next word of the current record
  uint64_t level;
  uint64_t currentValue;
  uint64_t previousValue;
  const uint8_t* triggerSource;
  uint8_t triggerBytes;  // the trigger variable's own size: never read past it
  std::atomic<TriggerCondition> condition;
  uint32_t blockSize;  // samples per pushed block
  uint32_t prescaler;  // I/O cycles per sample (0 and 1: every cycle)
  uint16_t streaming;
  uint32_t prescalerCount;
  uint32_t current;  // index of the record being written (0 or 1)
  std::atomic<uint32_t> owner[2];
  uint32_t recordWords[2];  // words per sample of the block in each record
  std::atomic<uint32_t> samplesPushed;
  std::atomic<uint32_t> blocksDropped;
  std::atomic<bool> samplesFileWanted;
};

// Control-task bookkeeping of OscManage.
struct ManageState {
  uint16_t previousRequest;
  uint32_t previousStartId;
  bool reloadPending;
  uint32_t ioPeriodNs;
};

extern Params g_par;
extern Config g_cfg;
extern Acquisition g_acq;
extern ManageState g_manage;
extern OscAcquisitionRecord g_records[2];

// Atomic access to cells that another thread may touch.
template <typename T>
inline T Load(const T& cell) {
  return __atomic_load_n(&cell, __ATOMIC_ACQUIRE);
}
template <typename T, typename V>
inline void Store(T& cell, V value) {
  __atomic_store_n(&cell, static_cast<T>(value), __ATOMIC_RELEASE);
}

inline OscAcquisitionRecord& CurrentRecord() { return g_records[g_acq.current]; }

// Sets everything to the state after start-up (OscInit's reset).
void ResetState();

}  // namespace osc
