// IDE command tables and the connection context handed to command handlers.
// Modules register tables of GdbCommand with the core (KwExecAPI slot 63) and
// answer through the reply slots (64, 65); handlers run on the connection's
// thread of the IDE server and may read the socket of the GdbConnection.
// Both records cross the module boundary: 32-bit, little-endian, fixed layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Mode bits of GdbConnection::mode.
enum {
  GDB_MODE_NO_ACK = 0x1,      // no "+"/"-" acknowledgement
  GDB_MODE_SEQUENCE = 0x2,    // frames and replies carry sequence numbers
  GDB_MODE_FAST_WRITE = 0x4,  // memory and file writes are not answered
  GDB_MODE_NO_ESCAPE = 0x8,   // bytes travel unescaped
};

// Reply status codes.
enum {
  GDB_STATUS_OK = 0,
  GDB_STATUS_TOO_LONG = 1,
  GDB_STATUS_UNKNOWN = 2,
  GDB_STATUS_FAILED = 4,
};

// Owned by the server; lives as long as the connection's thread.
typedef struct GdbConnection {
  uint32_t repliesSent;
  uint32_t framesReceived;
  uint32_t repliesNotAcked;
  uint32_t framesRefused;
  int32_t socket;  // -1 once the connection is closed
  uint32_t mode;   // GDB_MODE_* bits
  uint32_t unused24;
  uint32_t rxCount;  // bytes left in rxBuffer
  uint32_t rxPos;    // read position in rxBuffer
  uint8_t* rxBuffer;
  uint16_t lastSequence;  // sequence number of the last frame received
  uint8_t reserved42[2];
  uint32_t txCount;  // bytes in txBuffer
  uint8_t* txBuffer;
  uint8_t* packetBuffer;  // payload of the current frame
} GdbConnection;

// Handler of a command: the bytes behind the command name and their count.
// It answers with GdbReplyData/GdbReplyStatus (or not at all).
typedef void (*GdbCommandHandler)(const void* args, uint32_t length, GdbConnection* connection);

// A table of commands ends with an entry whose name is NULL. Names match as
// prefixes of the payload; only the low 8 bits of nameLength are used. The
// table stays the registering module's and must live until it is unloaded.
typedef struct GdbCommand {
  const char* name;
  uint32_t nameLength;
  GdbCommandHandler handler;
} GdbCommand;

// Byte input and output of a connection (KwExecAPI slots 46 to 48) and the
// outside hooks Override_Comm_Getchar/Putchar/Flush of the same shape.
// GetChar: 1 when a byte was stored, 0 when none came within timeoutMs
// (0 = no limit) or the connection ended.
// Output may come from any thread: the bytes that one thread puts up to its
// flush leave as one piece, never inside a reply of the connection or inside
// another thread's piece (the first put waits for the connection's send lock,
// the flush gives it back). A thread that puts must flush.
typedef uint32_t (*GdbGetCharFn)(GdbConnection* connection, uint8_t* byte, uint32_t timeoutMs);
typedef void (*GdbPutCharFn)(GdbConnection* connection, uint32_t byte);
typedef void (*GdbFlushFn)(GdbConnection* connection);

// Called with the socket of every connection that ends.
typedef void (*GdbCloseCallback)(uint32_t socket);

// Runtime data-block requests "db"/"DB" (GdbRuntimeRead, GdbRuntimeWrite):
// (address of the data, runtime number, selector, 16-bit value, two 32-bit
// values, length) -> nonzero when done.
typedef uint32_t (*GdbRuntimeDataFn)(uint32_t data, uint32_t runtime, uint32_t selector, uint32_t value16,
                                     uint32_t value1, uint32_t value2, uint16_t length);

#ifdef __cplusplus
static_assert(offsetof(GdbConnection, repliesSent) == 0);
static_assert(offsetof(GdbConnection, framesReceived) == 4);
static_assert(offsetof(GdbConnection, repliesNotAcked) == 8);
static_assert(offsetof(GdbConnection, framesRefused) == 12);
static_assert(offsetof(GdbConnection, socket) == 16);
static_assert(offsetof(GdbConnection, mode) == 20);
static_assert(offsetof(GdbConnection, rxCount) == 28);
static_assert(offsetof(GdbConnection, rxPos) == 32);
static_assert(offsetof(GdbConnection, rxBuffer) == 36);
static_assert(offsetof(GdbConnection, lastSequence) == 40);
static_assert(offsetof(GdbConnection, txCount) == 44);
static_assert(offsetof(GdbConnection, txBuffer) == 48);
static_assert(offsetof(GdbConnection, packetBuffer) == 52);
static_assert(sizeof(GdbConnection) == 56);
static_assert(offsetof(GdbCommand, name) == 0);
static_assert(offsetof(GdbCommand, nameLength) == 4);
static_assert(offsetof(GdbCommand, handler) == 8);
static_assert(sizeof(GdbCommand) == 12);
#endif

#ifdef __cplusplus
}
#endif
