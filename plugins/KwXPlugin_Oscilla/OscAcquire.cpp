/*
 * Samples the chosen channels in the I/O cycle into one of two records and either hands full
 * blocks to the push thread or ends a single shot at its depth. The control side resolves the
 * channels, sets up the acquisition and arms it by storing the state last. From then on the I/O
 * thread owns the sampling fields until the state leaves armed or triggered. Each record has an
 * atomic owner word that passes it between sampler and push thread without locks. Whoever changes
 * what the sampler reads must first stop it and wait until g_inside is 0.
 */
#include "OscAcquire.h"

#include <cstring>

#include "KwLittleEndian.h"
#include "KwModuleSupport.h"
#include "OscChannels.h"
#include "OscPush.h"
#include "OscState.h"
#include "OscTrigger.h"
#include "kw_clock.h"

namespace osc {

namespace {

constexpr uint32_t kMaxBlockBytes = 2000;
// These words of 4 bytes make exactly kMaxBlockBytes, so change both together.
constexpr uint32_t kSmallBlockWords = 500;
constexpr uint32_t kSamplerLeaveLimitMs = 1000;

// I/O threads inside the sampler (0 or 1). Entered before the state is
// looked at, so that a stop followed by a wait for 0 leaves nobody inside.
std::atomic<uint32_t> g_inside{0};

bool Active(uint16_t state) { return state == kStateArmed || state == kStateTriggered; }

// Takes the ring end from g_acq.ringWords, which must already be set for the new acquisition.
void ResetRecord(OscAcquisitionRecord& r) {
  r.samplesInBlock = 0;
  r.blockCheck = 0;
  r.writePos = AddressOf(&r.samples[0]);
  r.ringEnd = AddressOf(&r.samples[g_acq.ringWords]);
}

// Both records as the start leaves them: one written from its start, the
// other free, except one that the push thread still sends (it frees it).
void ResetRecords() {
  for (uint32_t r = 0; r < 2; ++r) {
    uint32_t filled = kRecordFilled;
    // A compare-exchange, because the push thread may take the filled record at this moment. On
    // failure, filled receives the actual owner, which the next line tests.
    if (g_acq.owner[r].compare_exchange_strong(filled, kRecordFree)) continue;
    if (filled != kRecordPushing) g_acq.owner[r].store(kRecordFree);
  }
  uint32_t current = g_acq.owner[0].load() == kRecordFree ? 0 : 1;
  g_acq.owner[current].store(kRecordWriting);
  Store(g_acq.current, current);
  for (uint32_t r = 0; r < 2; ++r) {
    // A record still being sent keeps its contents; HandOver resets it when the sampler later
    // takes it over.
    if (g_acq.owner[r].load() != kRecordPushing) ResetRecord(g_records[r]);
  }
  g_acq.writeIndex = 0;
}

// Returns samples per block: at most what the ring holds, about one second of sampling and
// kMaxBlockBytes. With 2 words, prescaler 10 and a 1 ms period, the rate is 100 samples per
// second; if the ring holds that many, the block is 100 samples or 800 bytes. A result of 1000
// samples would be 8000 bytes, so it becomes 500 / 2 = 250.
uint32_t PushBlockSize(uint32_t words, uint32_t prescaler, uint32_t ioPeriodNs) {
  uint32_t block = kRingWords / words;
  const uint64_t nsPerSample = uint64_t{prescaler == 0 ? 1u : prescaler} * ioPeriodNs;
  // Without an I/O period (no io task) the rate is unknown.
  const uint64_t perSecond = nsPerSample == 0 ? 0 : 1000000000ull / nsPerSample;
  if (perSecond != 0 && perSecond < block) block = static_cast<uint32_t>(perSecond);
  if (uint64_t{block} * words * 4 > kMaxBlockBytes) block = kSmallBlockWords / words;
  return block;
}

// Bytes beyond triggerBytes stay 0, so a narrow signed value is not sign-extended here.
uint64_t ReadTrigger() {
  uint64_t value = 0;
  CopyValue(&value, g_acq.triggerSource, g_acq.triggerBytes);
  return value;
}

// Packs the channels in list order, with the low word of an 8-byte value first. A one-word channel
// copies 4 bytes even when its type is smaller.
void StoreSample(OscAcquisitionRecord& r) {
  uint32_t* out = &r.samples[g_acq.writeIndex];
  for (uint32_t i = 0; i < g_acq.activeCount; ++i) {
    const ActiveChannel& ch = g_acq.active[i];
    if (ch.words == 2) {
      uint64_t wide;
      CopyValue(&wide, ch.source, 8);
      *out++ = static_cast<uint32_t>(wide);
      *out++ = static_cast<uint32_t>(wide >> 32);
    } else {
      CopyValue(out++, ch.source, 4);
    }
  }
  g_acq.writeIndex += g_acq.wordsPerSample;
  // ringWords is a multiple of wordsPerSample, so the index meets the end exactly and no sample is
  // split. With 3 words and depth 100, 297 + 3 = 300 wraps to 0.
  if (g_acq.writeIndex >= g_acq.ringWords) g_acq.writeIndex = 0;
  r.writePos = AddressOf(&r.samples[g_acq.writeIndex]);
}

// A full block goes to the push thread: the sampler goes on in the other
// record. It never waits: when the other record still holds a block that was
// not taken yet, that older block is dropped; when the push thread is still
// sending it, this block is dropped and its record written again.
void HandOver(OscAcquisitionRecord& full) {
  const uint32_t current = g_acq.current;
  const uint32_t other = 1 - current;
  uint32_t expected = kRecordFree;
  bool taken = g_acq.owner[other].compare_exchange_strong(expected, kRecordWriting);
  // The failed exchange left the real owner in expected. The second exchange can still fail if the
  // push thread takes the block in between; then the new block is the one dropped.
  if (!taken && expected == kRecordFilled) {
    taken = g_acq.owner[other].compare_exchange_strong(expected, kRecordWriting);
    if (taken) g_acq.blocksDropped.fetch_add(1);
  }
  if (!taken) {
    g_acq.blocksDropped.fetch_add(1);
    ResetRecord(full);
    g_acq.writeIndex = 0;
    return;
  }
  // The word count must be in place before the owner becomes filled, since that store lets the
  // push thread take the record.
  g_acq.recordWords[current] = g_acq.wordsPerSample;
  g_acq.owner[current].store(kRecordFilled);
  ResetRecord(g_records[other]);
  Store(g_acq.current, other);
  g_acq.writeIndex = 0;
  SignalPushEvent();
}

// A single-shot acquisition has its depth.
void Complete(OscAcquisitionRecord& r) {
  r.magic = kRecordMagic;
  r.version = kRecordVersion;
  r.size = kRecordSize;
  r.samplesTaken = Load(g_par.samplesTaken);
  r.triggerPosition = Load(g_par.triggerPos);
  r.acquisitionId = Load(g_par.acqId);
  r.startTime = Load(g_par.startTime);
  uint16_t triggered = kStateTriggered;
  // The header is complete before the state turns idle. The exchange lets a concurrent stop win,
  // in which case neither lastDoneId nor the file request is set.
  if (!__atomic_compare_exchange_n(&g_par.state, &triggered, uint16_t{kStateIdle}, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    return;  // stopped meanwhile
  }
  Store(g_par.lastDoneId, r.acquisitionId);
  if (g_cfg.saveFlag != 0) g_acq.samplesFileWanted.store(true);
}

// One sampling step. With prescaler 4, three calls only count and the fourth samples; 0 and 1
// sample in every call.
void Sample(uint16_t state) {
  if (g_acq.prescaler > 1) {
    const uint32_t count = Load(g_acq.prescalerCount) + 1;
    if (count < g_acq.prescaler) {
      Store(g_acq.prescalerCount, count);
      return;
    }
  }
  Store(g_acq.prescalerCount, 0);
  g_acq.previousValue = g_acq.currentValue;
  g_acq.currentValue = ReadTrigger();
  const uint32_t taken = Load(g_par.samplesTaken);
  // The trigger waits for preTrigger samples, and for at least one, so that previousValue is a
  // value really read and not the 0 set at the start.
  if (state == kStateArmed && taken != 0 && taken >= g_acq.preTrigger &&
      g_acq.condition.load(std::memory_order_acquire)(g_acq.previousValue, g_acq.currentValue, g_acq.level)) {
    uint16_t armed = kStateArmed;
    if (!__atomic_compare_exchange_n(&g_par.state, &armed, uint16_t{kStateTriggered}, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
      return;  // stopped meanwhile
    }
    // A word index into the ring, not a sample number: the place where StoreSample puts the
    // trigger sample below.
    Store(g_par.triggerPos, g_acq.writeIndex);
    // With depth 1000, preTrigger 200 and 500 samples taken, this gives 1300. The ring then holds
    // samples 300 to 1299, of which 200 precede the trigger sample 500.
    g_acq.stopCount = taken + g_acq.depth - g_acq.preTrigger;
    state = kStateTriggered;
  }
  OscAcquisitionRecord& r = CurrentRecord();
  StoreSample(r);
  r.samplesInBlock++;
  Store(g_par.samplesTaken, taken + 1);
  // Streaming does not end by depth: it passes on blocks until the state is changed from outside.
  if (g_acq.streaming == 1) {
    if (r.samplesInBlock >= g_acq.blockSize) HandOver(r);
  } else if (state == kStateTriggered && taken + 1 >= g_acq.stopCount) {
    Complete(r);
  }
}

}  // namespace

// Builds the list locally and copies it once the sampler is out, so a failure leaves the old list
// intact. If the wait fails, sampling has nevertheless been stopped.
bool ResolveChannels() {
  ActiveChannel active[kChannels];
  uint32_t count = 0, words = 0;
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    const uint32_t descr = g_cfg.channelDescr[ch];
    if (DescrType(descr) == 0) continue;
    const uint32_t w = TypeSize(DescrType(descr)) == 8 ? 2 : 1;
    const uint8_t* source = SampleSource(descr, g_cfg.channelAddr[ch]);
    // An address word of 0 samples zeros without a warning.
    if (source == kZeroSource && g_cfg.channelAddr[ch] != 0) {
      KwModLog(kKwLogModWarn, "Oscilloscope: channel %u (%08X at %08X) samples zeros", ch, descr,
               g_cfg.channelAddr[ch]);
    }
    active[count++] = ActiveChannel{source, w};
    words += w;
  }
  if (count == 0) return false;
  // The sampler reads the active list: it must be out of the way.
  if (Active(Load(g_par.state)) && !StopSampler()) return false;
  memcpy(g_acq.active, active, sizeof(active));
  g_acq.activeCount = count;
  g_acq.wordsPerSample = words;
  return true;
}

// Expects an inactive sampler and a wordsPerSample above 0, by which it divides. The fields are
// plain memory, so the armed state is stored last, after everything the sampler reads.
void StartAcquisition(uint16_t request, uint32_t now) {
  const uint32_t words = g_acq.wordsPerSample;
  if (request == kRequestTriggered) {
    const uint8_t type = DescrType(g_cfg.triggerDescr);
    g_acq.preTrigger = g_cfg.preTrigger;
    g_acq.level = (uint64_t{g_cfg.levelHigh} << 32) | g_cfg.levelLow;
    // For a BOOL edge the configured level is replaced by the value after the edge.
    if (type == kIecBool && (g_cfg.edge == kEdgeRising || g_cfg.edge == kEdgeFalling)) {
      g_acq.level = g_cfg.edge == kEdgeRising ? 1 : 0;
    }
    g_acq.triggerSource = SampleSource(g_cfg.triggerDescr, g_cfg.triggerAddr);
    g_acq.triggerBytes = static_cast<uint8_t>(TypeSize(type) == 0 ? 4 : TypeSize(type));
    g_acq.condition.store(ChooseTrigger(type, g_cfg.edge, g_cfg.mode));
  } else {
    g_acq.preTrigger = 0;
    g_acq.level = 0;
    g_acq.triggerSource = kZeroSource;
    g_acq.triggerBytes = 4;
    g_acq.condition.store(TriggerAlways);
  }
  // A wanted count of 0, or one above what the ring holds, keeps the full depth.
  g_acq.depth = kRingWords / words;
  if (g_cfg.samplesWanted != 0 && g_cfg.samplesWanted <= g_acq.depth) g_acq.depth = g_cfg.samplesWanted;
  // Keeps depth - preTrigger from going below zero in the stop count.
  if (g_acq.depth < g_acq.preTrigger) g_acq.preTrigger = g_acq.depth;
  g_acq.ringWords = g_acq.depth * words;
  g_acq.stopCount = 0;
  ResetRecords();
  g_acq.blockSize = PushBlockSize(words, g_cfg.prescaler, g_manage.ioPeriodNs);
  g_acq.prescaler = g_cfg.prescaler;
  g_acq.streaming = g_cfg.streaming;
  // Complete is not reached when streaming, so the id is entered at the start.
  if (g_cfg.streaming == 1) Store(g_par.lastDoneId, Load(g_par.acqId));
  g_acq.samplesPushed.store(0);
  g_acq.blocksDropped.store(0);
  Store(g_par.samplesTaken, 0);
  Store(g_par.startTime, now);
  Store(g_acq.prescalerCount, 0);
  g_acq.currentValue = 0;
  g_acq.previousValue = 0;
  Store(g_par.state, kStateArmed);
}

bool WaitSamplerIdle() {
  const uint64_t deadline = KwMonotonicMs() + kSamplerLeaveLimitMs;
  while (g_inside.load() != 0) {
    if (KwMonotonicMs() >= deadline) {
      KwModLog(kKwLogModError, "!! Oscilloscope: the I/O cycle did not leave the sampler within %u ms",
               kSamplerLeaveLimitMs);
      return false;
    }
    KwSleepMs(1);
  }
  return true;
}

// The state stays stopped even when the wait runs out and false is returned.
bool StopSampler() {
  // Sequentially consistent, like the sampler's entry: either the sampler
  // sees the stop, or this sees it inside.
  __atomic_store_n(&g_par.state, uint16_t{kStateStopped}, __ATOMIC_SEQ_CST);
  Store(g_acq.prescalerCount, 0);
  return WaitSamplerIdle();
}

}  // namespace osc

extern "C" void OscAcquire() {
  using namespace osc;
  // Must come before the state is read; otherwise a stop could find 0 inside while this call goes
  // on to sample.
  g_inside.fetch_add(1);
  const uint16_t state = __atomic_load_n(&g_par.state, __ATOMIC_SEQ_CST);
  if (Active(state)) Sample(state);
  g_inside.fetch_sub(1);
}
