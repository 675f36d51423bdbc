// The two function tables handed to modules (KwExecAPI, KwRuntimeServices)
// and the small core functions that belong to no other unit.
#pragma once

#include <cstdint>

#include "KwExecAPI.h"
#include "KwExport.h"
#include "KwHost.h"
#include "KwRuntimeServices.h"

// Start-up, first step: fills both tables, each slot once. Slots whose
// functions are not part of this build stay NULL.
void KwFillApiTables();

// The tables (static storage in the core: the addresses never change).
KwExecAPI* KwCoreApi();
KwRuntimeServices* KwCoreServices();

// Values that the start-up and the IDE server hand over.
void KwSetHostInitBlock(HostInitBlock* block);
void KwSetAffinityMasks(uint64_t realtime, uint64_t background);
void KwSetCommunicationTCPPort(uint16_t port);

extern "C" {
HostInitBlock* KwGetHostInitBlock(void);
const char* KwGetVersion(void);
RuntimeData* KwGetRuntimeData(uint32_t rt);
uint32_t KwGetRuntimeCount(void);
uint8_t KwIsHaltedAtBreakpoint(void);
uint32_t KwNoOperation(uint32_t x);
uint64_t KwGetRealtimeAffinity(void);
uint64_t KwGetBackgroundAffinity(void);
uint32_t KwRuntimeErrorMessage(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f);
// Handlers of the IDE's runtime data-block requests: forward to the read or
// write function of runtime rt's record without the runtime number.
uint32_t GdbRuntimeRead(uint32_t a, uint32_t rt, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint16_t g);
uint32_t GdbRuntimeWrite(uint32_t a, uint32_t rt, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint16_t g);

// Host exports.
KW_EXPORT KwExecAPI* KwXGetAPI(void);
KW_EXPORT uint16_t KwXGetCommunicationTCPPort(void);
}
