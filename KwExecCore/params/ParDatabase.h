// The parameter database: registered tables, read and write fallbacks, the
// IDE heartbeat and the IDE commands "i" and "I". The lists are written only
// during start-up; reads and writes come from any thread without a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KwHost.h"
#include "KwParameters.h"

struct GdbConnection;  // the IDE server's connection record, opaque here

uint32_t KwGetParameter(uint32_t context, uint16_t number, uint32_t index, uint8_t* type, void* out, uint32_t outSize,
                        uint32_t* length);
uint32_t KwSetParameter(uint32_t context, uint16_t number, uint32_t index, uint8_t* type, const void* value,
                        uint32_t size, uint32_t* length, uint32_t origin);

// Empties the three lists and registers the IDE command table; 0 when the
// table cannot be registered.
uint32_t KwParInit();
// 0 when 40 tables are registered (or the table is NULL).
uint32_t KwParAddTable(const ParEntry* table);
// 0 for NULL or when 40 are registered.
uint32_t KwParAddReadFallback(KwParReadFn fn);
uint32_t KwParAddWriteFallback(KwParWriteFn fn);

// 1 while the IDE is present.
uint8_t KwGetIdeHeartbeat();
// Called by the background task: clears the heartbeat when more than 2000 ms
// have passed since the last heartbeat read. `nowMs` on the GetTime_ms clock.
void KwParCheckIdeHeartbeat(uint32_t nowMs);

// --- IDE commands ----------------------------------------------------------
// The IDE server owns the command table type, the reply functions and the
// registration. The parameter commands reach them through these hooks.
struct KwParIdeOps {
  // GdbAddCommandTable: registers a table of KwParIdeCommand rows (same
  // layout as the server's command rows); 1 added, 0 refused.
  int32_t (*addCommandTable)(const void* table);
  // GdbReplyData: status 0 with data.
  int32_t (*replyData)(const void* data, uint32_t length, GdbConnection* conn);
  // GdbReplyStatus: a status without data.
  int32_t (*replyStatus)(uint8_t status, GdbConnection* conn);
};
// Copies the hooks; NULL removes them (the commands then send nothing).
void KwParSetIdeOps(const KwParIdeOps* ops);

using KwParIdeHandler = void (*)(const void* args, uint32_t length, GdbConnection* conn);
// One row of an IDE command table: 12 bytes, ended by a row whose name is NULL.
struct KwParIdeCommand {
  const char* name;
  uint32_t nameLength;
  KwParIdeHandler handler;
};
static_assert(sizeof(KwParIdeCommand) == 12);
static_assert(offsetof(KwParIdeCommand, nameLength) == 4);
static_assert(offsetof(KwParIdeCommand, handler) == 8);

// The table that KwParInit registers: "i", "I", end row.
extern const KwParIdeCommand kParIdeCommands[3];

// Handlers of "i" (number low, number high, wire type) and "I" (number low,
// number high, wire type, value bytes).
void GdbCmdReadParameter(const void* args, uint32_t length, GdbConnection* conn);
void GdbCmdWriteParameter(const void* args, uint32_t length, GdbConnection* conn);

// --- Remote-control table (65150 to 65156, 65177 to 65179) -------------------
// What a write does belongs to the control task: it wires these actions; each
// runs on the writer's thread after any write, whatever the value.
struct KwRemoteControlHooks {
  void (*startSystem)();    // 65153
  void (*stopSystem)();     // 65154
  void (*shutdown)();       // 65155
  void (*startPlc)();       // 65177
  void (*haltPlc)();        // 65178
  void (*restartSystem)();  // 65179
};
void KwParSetRemoteControlHooks(const KwRemoteControlHooks* hooks);

// Where the read-only remote-control values live. A NULL member keeps the
// table's own storage (which reads 0).
struct KwRemoteControlSources {
  const uint32_t* systemStatus;  // 65150 (read as its low 16 bits)
  const uint32_t* ioPeriodUs;    // 65151, PLC_STATUS
  const uint32_t* ioDurationUs;  // 65152, PLC_STATUS
  const uint8_t* haltedByte;     // 65156, bit 0 of the PLC_STATUS byte
};
// Points the read entries at `sources` and registers the table when the host
// block asks for remote-control parameters. 1 registered, 0 not (switched
// off, no host block, or the table list is full).
uint32_t KwParAddRemoteControlTable(const HostInitBlock* host, const KwRemoteControlSources* sources);
