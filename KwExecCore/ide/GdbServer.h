// The IDE server: TCP listener, one thread per connection, frames, replies,
// command tables and byte I/O. Private to the core; modules reach the server
// through the KwExecAPI slots and the records of KwGdb.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "KwGdb.h"

// Server settings, filled by the start-up from the XML configuration and the
// host block before GdbStartServer. Read-only while the server runs.
struct GdbServerSettings {
  uint32_t maxConnections = 10;       // max_num_gdb_tasks
  uint32_t inactivityTimeoutSec = 0;  // gdb_inactivity_timeout_sec, 0 = none
  bool fastWriteMemory = false;       // gdbFastWriteMemory
  uint32_t packetBufferSize = 1056;   // gdbBufLen: largest payload + 1, at most 65532
  uint32_t writeBufferSize = 4096;    // gdbWriteBufSize
  uint32_t readBufferSize = 2048;     // gdbReadBufSize
  uint16_t tcpPort = 0;               // HostInitBlock ideTcpPort (0: any free port)
  bool nextPortWhenBusy = false;      // HostInitBlock ideNextPortWhenBusy
  bool allInterfaces = false;         // HostInitBlock ideAllInterfaces, else 127.0.0.1
  uint64_t cpuMask = 0xFFFFFFFFu;     // background_affinity_mask
};

constexpr uint32_t kGdbMaxPacketBuffer = 65532;
constexpr uint32_t kGdbMaxCommandTables = 10;
constexpr uint32_t kGdbMaxCloseCallbacks = 5;

void GdbSetServerSettings(const GdbServerSettings& settings);
const GdbServerSettings& GdbGetServerSettings();

// 1 started / 0 failed. The listener runs when it returns 1.
uint32_t GdbStartServer();
// Ends the listener and every connection; 1.
uint32_t GdbStopServer();
// The port actually bound (KwXGetCommunicationTCPPort); 0 when not started.
uint16_t GdbGetServerPort();

// Command tables: entry 0 is always the built-in table. Only appended.
uint32_t GdbAddCommandTable(const GdbCommand* table);
uint32_t GdbRegisterCommandTable(const GdbCommand* table);  // KwExecAPI slot 63
void GdbResetCommandTables();
uint32_t GdbAddCloseCallback(GdbCloseCallback callback);  // slot 66

// Replies (slots 64, 65). 1 when the reply was sent (and acknowledged).
uint32_t GdbSendReply(uint8_t status, const void* data, uint32_t length, GdbConnection* connection);
uint32_t GdbReplyData(const void* data, uint32_t length, GdbConnection* connection);
// A status-0 reply carrying one 32-bit little-endian number.
uint32_t IdeReplyU32(GdbConnection* connection, uint32_t value);
uint32_t GdbReplyStatus(uint8_t status, GdbConnection* connection);

// The server's own byte functions (slots 46 to 48).
uint32_t GdbGetChar(GdbConnection* connection, uint8_t* byte, uint32_t timeoutMs);
void GdbPutChar(GdbConnection* connection, uint32_t byte);
void GdbFlush(GdbConnection* connection);

// One byte through the put hook in use, not escaped.
void GdbPutRaw(GdbConnection* connection, uint8_t byte);

// Outside replacements of the byte functions (Override_Comm_Getchar,
// Override_Comm_Putchar, Override_Comm_Flush): the start-up passes what it
// found in the registry; nullptr selects the server's own function.
void GdbSetByteIo(GdbGetCharFn getChar, GdbPutCharFn putChar, GdbFlushFn flush);

// 1 copied / 0 when a pointer is NULL, the length is 0, or the source is not
// readable or the destination not writable memory of this process.
uint32_t GdbCopyMemory(void* destination, const void* source, uint32_t length);

// Handlers of "db"/"DB" (GdbRuntimeRead, GdbRuntimeWrite); nullptr: none.
void GdbSetRuntimeDataHandlers(GdbRuntimeDataFn read, GdbRuntimeDataFn write);

// Working directory of the host block (ends in "/") for relative paths of the
// file service, and the recursive directory removal behind "@r".
void GdbfsSetWorkingDir(const char* workingDir);
using GdbRemoveDirFn = uint32_t (*)(const char* path);
void GdbfsSetRemoveDir(GdbRemoveDirFn removeDir);
// Adds the file service table; 1 added / 0 refused.
uint32_t GdbfsRegister();

// Lower level pieces, used by the connection thread and by tests that drive
// a connection without a socket (with GdbSetByteIo doubles).
GdbConnection* GdbConnectionCreate(int32_t socket);
void GdbConnectionDestroy(GdbConnection* connection);
uint32_t GdbPacketBufferSize(const GdbConnection* connection);
// Receives one frame after its start byte: payload length, or -1.
int32_t GdbReceiveFrame(GdbConnection* connection);
// Runs commands until the socket is -1, the stop request is set or no start
// byte came within timeoutMs (0 = no limit).
void GdbCommandLoop(GdbConnection* connection, const std::atomic<uint8_t>* stopRequest, uint32_t timeoutMs);

// The built-in command table (GdbCommands.cpp).
extern const GdbCommand kGdbBuiltinCommands[];
