/*
 * Defines the state shared by the oscilloscope's threads and sets it up and takes it down with the
 * system. A start first clears away a push thread left from before, then makes the event, starts
 * the thread that waits on it, registers with the IDE and resets the state. Only a failed event
 * makes the start fail.
 */
#include "OscLifecycle.h"

#include <cstdio>
#include <cstring>

#include "KwDataBlockDef.h"
#include "KwModuleSupport.h"
#include "KwTcb.h"
#include "OscFiles.h"
#include "OscPush.h"
#include "OscState.h"
#include "OscTrigger.h"

namespace osc {

Params g_par;
Config g_cfg;
Acquisition g_acq;
ManageState g_manage;
OscAcquisitionRecord g_records[2];

namespace {

constexpr uint16_t kPlcStatusBlock = 60000;

// The IDE command table and the close callback are registered once per
// process: the core keeps them across system starts.
bool g_commandsRegistered = false;
bool g_closeRegistered = false;

uint32_t IoPeriodNs() {
  const auto* status = static_cast<const PLC_STATUS*>(KwModDataBlock(KW_DB_MEMORY, kPlcStatusBlock));
  if (status == nullptr) return 0;
  // Multiplied in 64 bits and capped: 5000000 us would be 5000000000 ns, which does not fit, and
  // becomes 4294967295. Without a status block the period is 0.
  const uint64_t ns = uint64_t{Load(status->ioPeriodUs)} * 1000;
  return ns > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ns);
}

// Each flag is set only when the core accepts, so a refused or unavailable registration is tried
// again at the next OscInit, and an accepted one is not repeated.
void RegisterWithIde() {
  const KwExecAPI* api = KwModApi();
  if (api == nullptr) return;
  if (!g_commandsRegistered && api->GdbRegisterCommandTable != nullptr) {
    g_commandsRegistered = api->GdbRegisterCommandTable(kPushCommands) != 0;
  }
  if (!g_closeRegistered && api->GdbAddCloseCallback != nullptr) {
    g_closeRegistered = api->GdbAddCloseCallback(OscConnectionClosed) != 0;
  }
}

}  // namespace

void ForgetIdeRegistration() {
  g_commandsRegistered = false;
  g_closeRegistered = false;
}

void ResetState() {
  Store(g_par.state, kStateIdle);
  Store(g_par.request, kRequestIdle);
  Store(g_par.samplesTaken, 0);
  // The same value as previousStartId below: until the IDE sets an id of its own, a start does not
  // count as a new acquisition and writes no description file.
  Store(g_par.acqId, 0xFFFFFFFFu);
  Store(g_par.lastDoneId, 0xFFFFFFFFu);
  Store(g_par.startTime, 0);
  FreeDescription();
  memset(g_cfg.channelDescr, 0, sizeof(g_cfg.channelDescr));
  memset(g_cfg.channelAddr, 0, sizeof(g_cfg.channelAddr));
  g_cfg.triggerDescr = g_cfg.triggerAddr = 0;
  g_cfg.levelLow = g_cfg.levelHigh = 0;
  g_cfg.prescaler = 1;
  g_cfg.preTrigger = 0;
  g_cfg.edge = 0;
  g_cfg.mode = 0;
  g_cfg.samplesWanted = 0;
  g_cfg.saveFlag = 0;
  g_cfg.streaming = 0;
  g_cfg.valueDescr = g_cfg.valueAddr = 0;
  g_cfg.value[0] = g_cfg.value[1] = 0;
  Store(g_acq.prescalerCount, 0);
  g_acq.activeCount = 0;
  g_acq.wordsPerSample = 0;
  g_acq.condition.store(TriggerAlways);
  g_acq.samplesPushed.store(0);
  g_acq.blocksDropped.store(0);
  g_acq.samplesFileWanted.store(false);
  // Must agree with current = 0: record 0 belongs to the sampler and record 1 is its spare.
  g_acq.owner[0].store(kRecordWriting);
  g_acq.owner[1].store(kRecordFree);
  Store(g_acq.current, 0);
  g_manage.previousRequest = kRequestIdle;
  g_manage.previousStartId = 0xFFFFFFFFu;
  g_manage.reloadPending = false;
}

}  // namespace osc

extern "C" uint32_t OscInit() {
  using namespace osc;
  // A system start that failed after this init level never ran OscShutdown.
  StopPushThread();
  g_manage.ioPeriodNs = IoPeriodNs();
  const char* failed = nullptr;
  // Before the thread, which waits on the event as soon as it runs.
  if (!CreatePushEvent(&failed)) {
    printf("\n\nFATAL ERROR %s\n", failed);
    fflush(stdout);
    KwModLog(kKwLogModError, "FATAL ERROR %s: the oscilloscope cannot start", failed);
    return 0;
  }
  StartPushThread();
  RegisterWithIde();
  ResetState();
  return 1;
}

extern "C" void OscShutdown() { osc::StopPushThread(); }
